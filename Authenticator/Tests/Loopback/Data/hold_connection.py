"""Connects to 127.0.0.1:<port>, announces "READY <its own port>" and keeps the connection until it is stopped."""
import signal
import socket
import sys

signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])
connection = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
print("READY %d" % connection.getsockname()[1], flush=True)
signal.sigwait([signal.SIGTERM])
connection.close()
