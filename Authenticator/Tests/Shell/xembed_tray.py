"""The tray item docked by an XEmbed tray: Debian's trayer on the display, no StatusNotifierWatcher on the session
bus, so Qt falls back to the system tray protocol and the tray reparents the item's window into its panel.

    xembed_tray.py <tray executable>

Starts trayer, waits for its panel, starts the executable (which puts the application's tray item up) and waits
until a window of the executable's class sits inside trayer's panel with room to be seen. Every wait is bounded.
"""

import os
import pathlib
import re
import subprocess
import sys
import tempfile

from running_application import wait_for

# One line of `xwininfo -root -tree`: indentation, id, name, optional ("instance" "class"), then WxH+X+Y.
WINDOW_LINE = re.compile(r'^(?P<indent> *)0x[0-9a-f]+ (?:"[^"]*"|\(has no name\)): '
                         r'\((?:"(?P<instance>[^"]*)" "(?P<class>[^"]*)")?\)\s+(?P<width>\d+)x(?P<height>\d+)')

PANEL = ("panel", "trayer")


def windows():
    """Each window of the display as (depth, instance, class, width, height), in the tree's order."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], check=True, timeout=60, capture_output=True,
                          text=True).stdout
    found = []
    for line in tree.splitlines():
        match = WINDOW_LINE.match(line)
        if match:
            found.append((len(match["indent"]), match["instance"] or "", match["class"] or "", int(match["width"]),
                          int(match["height"])))
    return found


def docked_in_panel(window_class):
    """The sizes of the windows of that class inside trayer's panel."""
    inside, panel_depth, sizes = False, 0, []
    for depth, instance, klass, width, height in windows():
        if inside and depth <= panel_depth:
            inside = False
        if not inside and (instance, klass) == PANEL:
            inside, panel_depth = True, depth
            continue
        if inside and klass == window_class:
            sizes.append((width, height))
    return sizes


def main():
    executable = sys.argv[1]
    window_class = pathlib.Path(executable).name
    environment = dict(os.environ, QT_QPA_PLATFORM="xcb")
    # trayer's own messages are kept, to say why when its panel never shows.
    tray_messages = tempfile.TemporaryFile()
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                             "--height", "32", "--transparent", "false"],
                            stdout=subprocess.DEVNULL, stderr=tray_messages)
    item = None
    try:
        wait_for(lambda: tray.poll() is not None
                 or any((instance, klass) == PANEL for _, instance, klass, _, _ in windows()), 30, "trayer's panel")
        if tray.poll() is not None:
            tray_messages.seek(0)
            raise SystemExit("trayer ended with %d before its panel showed: %s" % (
                tray.returncode, tray_messages.read().decode(errors="replace").strip()[-2000:]))
        item = subprocess.Popen([executable], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sizes = wait_for(lambda: docked_in_panel(window_class) or item.poll() is not None, 30,
                         "the tray item in trayer's panel")
        if item.poll() is not None:
            raise SystemExit("the tray item's process ended with %d" % item.returncode)
        width, height = sizes[0]
        if width < 16 or height < 16:
            raise SystemExit("the docked item is %dx%d" % (width, height))
        print("OK: docked in trayer's panel, %dx%d" % (width, height))
    finally:
        for process in (item, tray):
            if process is not None and process.poll() is None:
                process.terminate()
                process.wait(timeout=30)


if __name__ == "__main__":
    main()
