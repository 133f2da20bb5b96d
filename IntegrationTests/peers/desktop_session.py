"""What a desktop login gives a program, for the scripts that start the real application: a private XDG home and
the Secret Service unlocked on the session bus; and what such a program listens on."""

import os
import pathlib
import subprocess


def private_home_environment(home):
    """The current environment with the XDG folders and the managed preferences in folders of their own (0700)
    under home, and Qt on the X server."""
    home = pathlib.Path(home)
    for name in ("config", "data", "runtime", "managed"):
        (home / name).mkdir(mode=0o700)
    environment = dict(os.environ)
    environment.update(XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"),
                       XDG_RUNTIME_DIR=str(home / "runtime"),
                       QUARNEL_MANAGED_PREFERENCES_DIR=str(home / "managed"), QT_QPA_PLATFORM="xcb")
    return environment


def unlock_secret_service(environment, password):
    """Starts gnome-keyring's Secret Service on the session bus with its login keyring unlocked by password; it
    ends with the bus."""
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=password.encode(),
                   env=environment, check=True, timeout=30, stdout=subprocess.DEVNULL)


def listening_ports(pid):
    """The TCP ports the process listens on: its sockets' inodes looked up in its network namespace's tables."""
    folder = "/proc/%d/fd" % pid
    inodes = set()
    try:
        descriptors = os.listdir(folder)
    except OSError:
        return set()
    for descriptor in descriptors:
        try:
            target = os.readlink(os.path.join(folder, descriptor))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    ports = set()
    for table in ("tcp", "tcp6"):
        try:
            lines = pathlib.Path("/proc/%d/net/%s" % (pid, table)).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            # local address, state (0A: listening) and inode, as proc(5) lays the table out
            if len(fields) > 9 and fields[3] == "0A" and fields[9] in inodes:
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports
