"""Listens on 127.0.0.1:<port> and announces "READY <port>" until it is stopped."""
import signal
import socket
import sys

signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
# Connections of earlier tests may linger on the port in TIME_WAIT; a listener still refuses the bind.
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[1])))
listener.listen()
print("READY %d" % listener.getsockname()[1], flush=True)
signal.sigwait([signal.SIGTERM])
