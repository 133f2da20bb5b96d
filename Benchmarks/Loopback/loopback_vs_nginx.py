"""The running application's loopback sign-in server against Debian's nginx-light doing comparable work on the same
machine: a CORS preflight (OPTIONS) and a POST answered 400 (a body whose challenge is no token), each at
concurrency 1 and 32, one request per connection, through the same load generator (http-load, built beside this
script). The two servers alternate within every run; the medians of the runs give the ratios. Soaks follow:
32-way load on the application with 1,000 idle and 1,000 byte-per-second connections held open, three times in a
row, with its descriptors and resident memory after each against their values before.

    loopback_vs_nginx.py --quarnel PATH [--quarnel PATH] --load PATH [--runs 5] [--seconds 3] [--nginx-workers auto]
                         [--perf]

Given two applications (a build before a change and one after), both run side by side and take turns with nginx
within every run, and the medians give each one's ratios and the second's against the first; the soaks run on the
first.

nginx-light is installed with apt-get when no nginx is found (through sudo when not root). The application runs on
a virtual display and a session bus of its own (Xvfb, dbus-run-session) in a private XDG home, as the start-up
benchmark runs it; nginx runs from a private configuration on a port of its own.
"""

import argparse
import json
import os
import pathlib
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

PEERS = pathlib.Path(__file__).resolve().parents[2] / "IntegrationTests" / "peers"
VIRTUAL_DISPLAY = PEERS.parent / "Support" / "with-virtual-display"

ORIGIN = "http://127.0.0.1:4000"
PREFLIGHT = ("OPTIONS /challenge HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: %s\r\n"
             "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n"
             "Connection: close\r\n\r\n" % ORIGIN)
BAD_BODY = '{"challengeRequest":"not a token"}'
BAD_POST = ("POST /challenge HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: %s\r\nContent-Type: application/json\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (ORIGIN, len(BAD_BODY), BAD_BODY))
CASES = [("preflight", PREFLIGHT, 1), ("preflight", PREFLIGHT, 32), ("POST 400", BAD_POST, 1),
         ("POST 400", BAD_POST, 32)]

NGINX_CONFIG = """
worker_processes %(workers)s;
daemon off;
pid %(folder)s/nginx.pid;
error_log %(folder)s/error.log;
events { worker_connections 8192; }
http {
    access_log %(folder)s/access.log;
    client_body_temp_path %(folder)s/body;
    proxy_temp_path %(folder)s/proxy;
    fastcgi_temp_path %(folder)s/fastcgi;
    uwsgi_temp_path %(folder)s/uwsgi;
    scgi_temp_path %(folder)s/scgi;
    server {
        listen 127.0.0.1:%(port)d;
        location / {
            if ($request_method = OPTIONS) {
                add_header Access-Control-Allow-Methods "GET, OPTIONS, POST, HEAD" always;
                add_header Access-Control-Allow-Origin $http_origin always;
                add_header Access-Control-Allow-Headers "x-velk-xsrftoken, Origin, X-Requested-With, Content-Type, Accept" always;
                add_header Access-Control-Request-Headers "Origin, X-Requested-With, Content-Type, Accept" always;
                return 200;
            }
            return 400;
        }
    }
}
"""


def ensure_nginx():
    found = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
    if found:
        return found
    command = ["apt-get", "install", "-y", "nginx-light"]
    if os.geteuid() != 0:
        if not shutil.which("sudo"):
            raise SystemExit("nginx is not installed and neither root nor sudo can install nginx-light")
        command.insert(0, "sudo")
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return shutil.which("nginx") or "/usr/sbin/nginx"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nothing listens on port %d" % port)


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def resident_kib(pid):
    for line in pathlib.Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


class Load:
    def __init__(self, program, folder):
        self.program, self.folder, self.files = program, pathlib.Path(folder), {}

    def run(self, port, request, concurrency, seconds, idle=0, trickle=0):
        if request not in self.files:
            path = self.folder / ("request-%d" % len(self.files))
            path.write_bytes(request.encode())
            self.files[request] = path
        result = self.folder / "result.json"
        done = subprocess.run([self.program, str(port), str(self.files[request]), str(concurrency), str(seconds),
                               str(result), str(idle), str(trickle)], capture_output=True, text=True,
                              timeout=seconds + 120)
        if done.returncode != 0:
            raise SystemExit("http-load failed: " + done.stderr.strip())
        return json.loads(result.read_text())


class CpuPerRequest:
    """perf stat on a running process while a load runs: its CPU time and context switches, to be divided by the
    answers. Shows whether a connection wakes more threads than the one that serves it."""

    def __init__(self, pid):
        self.perf = subprocess.Popen(["perf", "stat", "-x,", "-e", "context-switches,task-clock", "-p", str(pid)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        time.sleep(0.2)  # attached before the first request

    def per_request(self, answers):
        self.perf.send_signal(signal.SIGINT)
        counts = {}
        for line in self.perf.communicate(timeout=30)[1].splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[0].replace(".", "", 1).isdigit():
                counts[fields[2].split(":")[0]] = float(fields[0])
        answers = max(answers, 1)
        return counts.get("task-clock", 0) * 1000 / answers, counts.get("context-switches", 0) / answers


def start_quarnel(program, home):
    sys.path.insert(0, str(PEERS))
    from desktop_session import listening_ports, private_home_environment, unlock_secret_service
    environment = private_home_environment(home)
    unlock_secret_service(environment, "quarnel-benchmark")
    process = subprocess.Popen([program], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise SystemExit("quarnel ended with %d before it listened" % process.returncode)
        ports = listening_ports(process.pid)
        if ports:
            return process, min(ports)
        time.sleep(0.05)
    raise SystemExit("quarnel did not listen within 60 s")


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def idle_setup():
    """How this machine's idle processors wait, as one line for the header. At concurrency 1 every request wakes a
    server thread and the client on processors that have gone idle, and on a virtual machine whose idle processors
    halt without polling first (cpuidle "haltpoll" with guest_halt_poll_ns 0) each such wake-up leaves the guest: a
    one-thread server then answers less than half as many requests a second as on the same machine with polling."""
    def read(path):
        try:
            return pathlib.Path(path).read_text().strip()
        except OSError:
            return None
    driver = read("/sys/devices/system/cpu/cpuidle/current_driver") or "unknown"
    polling = read("/sys/module/haltpoll/parameters/guest_halt_poll_ns")
    return "idle driver %s%s" % (driver, "" if polling is None else ", guest halt polling %s ns" % polling)


def compare(arguments):
    nginx = ensure_nginx()
    with tempfile.TemporaryDirectory() as folder:
        load = Load(arguments.load, folder)
        nginx_port = free_port()
        config = pathlib.Path(folder) / "nginx.conf"
        config.write_text(NGINX_CONFIG % {"workers": arguments.nginx_workers, "folder": folder, "port": nginx_port})
        nginx_process = subprocess.Popen([nginx, "-c", str(config), "-p", folder], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        # One application, named "quarnel", or two, named "A" and "B" in the order given.
        names = ["quarnel"] if len(arguments.quarnel) == 1 else ["A", "B"]
        applications = {}
        try:
            for name, program in zip(names, arguments.quarnel):
                home = pathlib.Path(folder) / ("home-" + name)
                home.mkdir()
                applications[name] = start_quarnel(program, home)
            quarnel, quarnel_port = applications[names[0]]
            wait_for_port(nginx_port)
            servers = {"nginx": nginx_port}
            servers.update({name: port for name, (_, port) in applications.items()})
            print("%d processors (%s); load average %s; %s, nginx on %d (%s workers)" % (
                os.cpu_count(), idle_setup(), " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3]),
                ", ".join("%s on %d" % (name, port) for name, (_, port) in applications.items()), nginx_port,
                arguments.nginx_workers), flush=True)
            results = {}
            for run in range(arguments.runs):
                # The servers take turns, in the opposite order in every other run.
                order = ["nginx"] + names if run % 2 == 0 else list(reversed(["nginx"] + names))
                for name, request, concurrency in CASES:
                    for server in order:
                        cpu = (CpuPerRequest(applications[server][0].pid)
                               if arguments.perf and server != "nginx" else None)
                        result = load.run(servers[server], request, concurrency, arguments.seconds)
                        results.setdefault((name, concurrency, server), []).append(result)
                        seen = ""
                        if cpu:
                            result["cpu_us"], result["switches"] = cpu.per_request(result["answers"])
                            seen = "  %.1f us CPU, %.2f context switches a request" % (result["cpu_us"],
                                                                                       result["switches"])
                        print("run %d  %-9s c=%-2d %-7s %9.0f/s  p50 %7.3f ms  p99 %7.3f ms  errors %d  %s%s" % (
                            run + 1, name, concurrency, server, result["rps"], result["p50_ms"], result["p99_ms"],
                            result["errors"], result["statuses"], seen), flush=True)
            print("\nmedians of %d runs of %g s" % (arguments.runs, arguments.seconds))
            for application in names:
                if len(names) > 1:
                    print("\n%s: %s" % (application, arguments.quarnel[names.index(application)]))
                print("%-9s %4s %12s %12s %9s %10s %10s %9s" % ("", "c", "nginx /s", "quarnel /s", "ratio",
                                                              "nginx p99", "quarnel p99", "p99 x"))
                for name, _, concurrency in CASES:
                    def median(server, key):
                        return statistics.median(r[key] for r in results[(name, concurrency, server)])
                    print("%-9s %4d %12.0f %12.0f %8.2fx %9.3fms %9.3fms %8.2fx" % (
                        name, concurrency, median("nginx", "rps"), median(application, "rps"),
                        median(application, "rps") / median("nginx", "rps"), median("nginx", "p99_ms"),
                        median(application, "p99_ms"), median(application, "p99_ms") / median("nginx", "p99_ms")))
                    if arguments.perf:
                        print("%-9s %4s %35.1f us CPU, %.2f context switches a request (%s)" % (
                            "", "", median(application, "cpu_us"), median(application, "switches"), application))
            if len(names) > 1:
                print("\nB against A: medians of the runs")
                for name, _, concurrency in CASES:
                    def median(server, key):
                        return statistics.median(r[key] for r in results[(name, concurrency, server)])
                    line = "%-9s %4d  throughput %5.2fx  p99 %5.2fx" % (
                        name, concurrency, median("B", "rps") / median("A", "rps"),
                        median("B", "p99_ms") / median("A", "p99_ms"))
                    if arguments.perf:
                        line += "  CPU a request %.1f -> %.1f us" % (median("A", "cpu_us"), median("B", "cpu_us"))
                    print(line)

            if arguments.soak > 0:
                time.sleep(1)
                print("\nsoaks of %g s: 32-way preflights with 1,000 idle and 1,000 byte-per-second connections held"
                      % arguments.soak)
                before = descriptors(quarnel.pid), resident_kib(quarnel.pid)
                print("  before: descriptors %d, RSS %.1f MiB" % (before[0], before[1] / 1024))
                for soak in range(arguments.soaks):
                    result = load.run(quarnel_port, PREFLIGHT, 32, arguments.soak, idle=1000, trickle=1000)
                    time.sleep(arguments.settle)
                    after = descriptors(quarnel.pid), resident_kib(quarnel.pid)
                    print("  soak %d: %d answers, %d errors, %.0f/s, p99 %.3f ms, %s; %g s after: descriptors %d, "
                          "RSS %.1f MiB" % (soak + 1, result["answers"], result["errors"], result["rps"],
                                            result["p99_ms"], result["statuses"], arguments.settle, after[0],
                                            after[1] / 1024), flush=True)
        finally:
            for process, _ in applications.values():
                stop(process)
            stop(nginx_process)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quarnel", required=True, action="append",
                        help="the quarnel executable; given twice, the two run side by side (A, then B)")
    parser.add_argument("--load", required=True, help="the http-load executable")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=3, help="length of each measured load")
    parser.add_argument("--nginx-workers", default="auto", help="nginx's worker_processes (Debian's default: auto)")
    parser.add_argument("--soak", type=float, default=10, help="seconds of the soak (0: none)")
    parser.add_argument("--soaks", type=int, default=3,
                        help="soaks in a row: the first may raise the memory's high-water mark, the later ones must not")
    parser.add_argument("--settle", type=float, default=3, help="seconds after the soak before the second reading")
    parser.add_argument("--perf", action="store_true",
                        help="also the application's CPU time and context switches per request (perf stat)")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.runs < 3:
        parser.error("at least 3 runs: the ratios are medians")
    if len(arguments.quarnel) > 2:
        parser.error("one application, or two to compare")
    if arguments.inside:
        compare(arguments)
        return
    # The application needs a display and a session bus of its own.
    command = [str(VIRTUAL_DISPLAY), "dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inside"]
    command += sys.argv[1:]
    raise SystemExit(subprocess.run(command).returncode)


if __name__ == "__main__":
    main()
