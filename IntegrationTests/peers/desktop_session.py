"""What a desktop login gives a program, for the scripts that start the real application: a private XDG home, the
Secret Service unlocked and the accessibility bus on the session bus; and what such a program listens on."""

import contextlib
import os
import pathlib
import socket
import struct
import subprocess
import time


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


AT_SPI_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


@contextlib.contextmanager
def accessibility_bus(environment, folder):
    """The session's accessibility bus (at-spi2-core's launcher), its socket in a folder of the test's own, while the
    block runs, as a desktop login starts it: a program started in the block finds it there rather than seeing it
    come up later (started on demand by another program, a browser), when Qt asks it on the program's main thread,
    and waits for the answer, whether a screen reader is on. A bus the session has already is kept."""
    import dbus  # python3-dbus

    session = dbus.bus.BusConnection(environment["DBUS_SESSION_BUS_ADDRESS"])
    launcher = None
    try:
        if not session.name_has_owner("org.a11y.Bus"):
            runtime = pathlib.Path(folder) / "accessibility-runtime"
            runtime.mkdir(mode=0o700)
            launcher = subprocess.Popen([AT_SPI_BUS_LAUNCHER, "--launch-immediately"],
                                        env=dict(environment, XDG_RUNTIME_DIR=str(runtime)),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 60
            while not session.name_has_owner("org.a11y.Bus"):
                if time.monotonic() > deadline or launcher.poll() is not None:
                    raise SystemExit("the accessibility bus did not start (its launcher: %r)" % launcher.poll())
                time.sleep(0.1)
        yield
    finally:
        session.close()
        if launcher is not None:
            launcher.terminate()
            launcher.wait(timeout=30)


def unlock_secret_service(environment, password):
    """Starts gnome-keyring's Secret Service on the session bus with its login keyring unlocked by password; it
    ends with the bus."""
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=password.encode(),
                   env=environment, check=True, timeout=30, stdout=subprocess.DEVNULL)


def listening_ports(pid):
    """The TCP ports the process listens on: its sockets' inodes looked up among the listening sockets of its network
    namespace. Asked of the kernel's socket diagnostics (netlink) when the process shares this one's namespace: a read
    of /proc/<pid>/net/tcp walks every TCP socket of the machine, over a millisecond each time, which a caller
    polling for the port would add to what it measures."""
    inodes = socket_inodes(pid)
    if not inodes:
        return set()
    try:
        same_namespace = os.stat("/proc/self/ns/net").st_ino == os.stat("/proc/%d/ns/net" % pid).st_ino
    except OSError:
        return set()
    listening = listening_sockets_from_netlink() if same_namespace else None
    if listening is None:
        listening = listening_sockets_from_proc(pid)
    return {port for inode, port in listening if inode in inodes}


def socket_inodes(pid):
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
            inodes.add(int(target[len("socket:["):-1]))
    return inodes


def listening_sockets_from_proc(pid):
    """(inode, port) of each listening TCP socket in the process's network namespace, from its tables."""
    sockets = []
    for table in ("tcp", "tcp6"):
        try:
            lines = pathlib.Path("/proc/%d/net/%s" % (pid, table)).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            # local address, state (0A: listening) and inode, as proc(5) lays the table out
            if len(fields) > 9 and fields[3] == "0A":
                sockets.append((int(fields[9]), int(fields[1].rsplit(":", 1)[1], 16)))
    return sockets


NETLINK_SOCK_DIAG = 4
SOCK_DIAG_BY_FAMILY = 20
NLM_F_REQUEST, NLM_F_DUMP = 0x1, 0x300
NLMSG_ERROR, NLMSG_DONE = 2, 3
TCP_LISTEN = 10


def listening_sockets_from_netlink():
    """(inode, port) of each listening TCP socket in this process's network namespace, from sock_diag(7); nothing
    when the kernel does not answer."""
    sockets = []
    try:
        with socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, NETLINK_SOCK_DIAG) as diag:
            for family in (socket.AF_INET, socket.AF_INET6):
                # struct inet_diag_req_v2: family, protocol, extensions, pad, states, and a zero socket id (48 bytes)
                request = struct.pack("=BBBxI48x", family, socket.IPPROTO_TCP, 0, 1 << TCP_LISTEN)
                diag.send(struct.pack("=IHHII", 16 + len(request), SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP,
                                      family, 0) + request)
                if not read_diag_answers(diag, sockets):
                    return None
    except OSError:
        return None
    return sockets


def read_diag_answers(diag, sockets):
    """Adds (inode, port) of each inet_diag_msg of one dump; False when the kernel answered with an error."""
    while True:
        data = diag.recv(65536)
        offset = 0
        while offset + 16 <= len(data):
            length, kind = struct.unpack_from("=IH", data, offset)
            if length < 16:
                return False
            if kind == NLMSG_DONE:
                return True
            if kind == NLMSG_ERROR:
                return False
            # struct inet_diag_msg: family, state, timer, retrans, then the socket id (source port first, big-endian)
            # and, after its 48 bytes, expires, rqueue, wqueue, uid and inode
            body = offset + 16
            port = struct.unpack_from("!H", data, body + 4)[0]
            inode = struct.unpack_from("=I", data, body + 4 + 48 + 16)[0]
            sockets.append((inode, port))
            offset += (length + 3) & ~3
