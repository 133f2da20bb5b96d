"""What a desktop login gives a program, for the scripts that start the real application: a private XDG home and
the Secret Service unlocked on the session bus."""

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
