"""Shared by scripts/measure and scripts/soak: starting the controller
simulator and the panel session, reading the simulator's frame log and the
panel's trace, sampling a process from /proc, and plain statistics.

Clocks: the simulator's log and the panel's `handled` lines are
CLOCK_MONOTONIC seconds, which is what Python's time.monotonic() reads on
Linux, so the three can be compared directly. The panel's `started` and
`shown` lines are CLOCK_REALTIME seconds, as time.time().
"""

import datetime
import os
import platform
import signal
import subprocess
import tempfile
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


class RunError(Exception):
    """Something needed for the run could not be started or did not work."""


# ---------------------------------------------------------------- binaries

def build_paths(build_dir):
    build_dir = os.path.join(ROOT, build_dir)
    paths = {
        "sim": os.path.join(build_dir, "sim", "controller_sim"),
        "session": os.path.join(build_dir, "tests", "e2e", "panel_session"),
        "panel": os.path.join(build_dir, "src", "app", "RQ_Modbus"),
    }
    for name, path in paths.items():
        if not os.access(path, os.X_OK):
            raise RunError(f"{path} is missing: build the project first")
    return paths


class WorkDir:
    """A private (0700) folder for logs, FIFOs and XDG_RUNTIME_DIR; removed
    at the end unless the caller asked to keep the logs."""

    def __init__(self, keep=None):
        if keep:
            os.makedirs(keep, exist_ok=True)
            self.path = os.path.realpath(keep)
            self.keep = True
        else:
            self.path = tempfile.mkdtemp(prefix="panel-measure-")
            self.keep = False
        self.xdg = tempfile.mkdtemp(prefix="xdg-", dir=self.path)
        os.chmod(self.xdg, 0o700)

    def file(self, name):
        return os.path.join(self.path, name)

    def cleanup(self):
        if self.keep:
            return
        for dirpath, dirnames, filenames in os.walk(self.path, topdown=False):
            for f in filenames:
                os.unlink(os.path.join(dirpath, f))
            for d in dirnames:
                full = os.path.join(dirpath, d)
                if os.path.islink(full):
                    os.unlink(full)
                else:
                    os.rmdir(full)
        os.rmdir(self.path)


def panel_env(work, display=None):
    """The panel's environment: a real X display when given, else Qt's
    offscreen platform."""
    env = dict(os.environ)
    if display is None:
        env["QT_QPA_PLATFORM"] = "offscreen"
    else:
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = display
    env["XDG_RUNTIME_DIR"] = work.xdg
    # The panel's remembered settings: its own, not the user's.
    env["XDG_CONFIG_HOME"] = work.xdg
    return env


class Xvfb:
    """A virtual X server of our own, so the real binary runs in a real
    window system (xcb), not the offscreen stand-in."""

    def __init__(self, work):
        read_fd, write_fd = os.pipe()
        with open(work.file("xvfb.err"), "w") as err:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=err,
                stdin=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise RunError("Xvfb did not start; its stderr:\n" + tail(work.file("xvfb.err")))
        self.display = ":" + number

    def stop(self):
        stop(self.proc)


def stop(proc, sig=signal.SIGTERM, timeout=10.0):
    """Sends sig to one process we started and waits; kills it if it does
    not end in time. Returns its exit code, or None if it had to be killed."""
    if proc is None or proc.poll() is not None:
        return None if proc is None else proc.returncode
    try:
        proc.send_signal(sig)
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


# --------------------------------------------------------------- simulator

# How the panel reaches the simulator: the port option the simulator is
# started with (none: its pty alone), and the framing of the requests.
TRANSPORTS = {
    "pty": {"option": (), "mbap": False},
    "tcp": {"option": ("--tcp", "0"), "mbap": True},
    "rtu-tcp": {"option": ("--rtu-tcp", "0"), "mbap": False},
}


class Simulator:
    """controller_sim on its own pty (and a socket, for a network
    transport), logging every frame to a file. `port` is what the panel
    opens: the pty's path, or the socket's port text."""

    def __init__(self, binary, work, name, extra=(), transport="pty"):
        self.log_path = work.file(f"{name}.log")
        self.out_path = work.file(f"{name}.out")
        self.control_path = None
        option = TRANSPORTS[transport]["option"]
        args = [binary, "--log", *option, *extra]
        if "--control" in extra:
            self.control_path = extra[list(extra).index("--control") + 1]
        with open(self.out_path, "w") as out, open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(args, stdout=out, stderr=log,
                                         stdin=subprocess.DEVNULL)
        lines = self._wait_lines(1 + (1 if option else 0))
        self.pty = lines[0]
        self.port = lines[-1]

    def _wait_lines(self, count, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with open(self.out_path) as f:
                text = f.read()
            lines = text.split("\n")
            if len(lines) > count:
                return [line.strip() for line in lines[:count]]
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise RunError(f"the simulator did not start; its log:\n{tail(self.log_path)}")

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        return stop(self.proc)


def parse_sim_log(path):
    """Yields (t, kind, rest) from the simulator's log lines
    `<monotonic s> rx|tx|drop|fault|note|control|info <text>`."""
    with open(path, errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 2)
            if len(parts) < 2:
                continue
            try:
                t = float(parts[0])
            except ValueError:
                continue
            yield t, parts[1], parts[2] if len(parts) > 2 else ""


# An MBAP frame: transaction id (2), protocol 0 (2), length (2), then the
# unit and the PDU as an RTU frame has them, without the CRC.
MBAP_HEAD = 6


def is_read_request(kind, rest, mbap=False):
    """A read request as the master sends it: 01 03 <addr> <count> <crc>, or
    in Modbus TCP <tid> 00 00 00 06 01 03 <addr> <count>."""
    b = rest.split()
    if mbap:
        return kind == "rx" and len(b) == 12 and b[2:8] == ["00", "00", "00", "06", "01", "03"]
    return kind == "rx" and len(b) == 8 and b[0] == "01" and b[1] == "03"


def read_requests(path, mbap=False):
    """[(t, start register, count)] of every read request the simulator got."""
    out = []
    for t, kind, rest in parse_sim_log(path):
        if is_read_request(kind, rest, mbap):
            b = rest.split()[MBAP_HEAD if mbap else 0:]
            out.append((t, int(b[2] + b[3], 16), int(b[4] + b[5], 16)))
    return out


def read_answers(path, size=45, mbap=False):
    """Times of the read answers the simulator sent: `size` bytes as RTU
    frames (the MBAP frame of the same answer is 4 bytes longer)."""
    out = []
    for t, kind, rest in parse_sim_log(path):
        b = rest.split()
        if mbap:
            if kind == "tx" and len(b) == size + 4 and b[2:4] == ["00", "00"] and \
                    b[MBAP_HEAD:MBAP_HEAD + 2] == ["01", "03"]:
                out.append(t)
        elif kind == "tx" and len(b) == size and b[:2] == ["01", "03"]:
            out.append(t)
    return out


# ------------------------------------------------------------ panel session

class Panel:
    """The real binary, RQ_Modbus, on the given port in the given X display,
    started with --open (and --monitor when asked) and a --trace file;
    stderr goes to a file. Ends on SIGTERM."""

    def __init__(self, binary, work, name, port, display, monitor=False):
        self.trace_path = work.file(f"{name}.trace")
        self.err_path = work.file(f"{name}.err")
        args = [binary, "--port", port, "--open", "--trace", self.trace_path]
        if monitor:
            args.append("--monitor")
        with open(self.err_path, "w") as err:
            self.launched_at = time.time()  # CLOCK_REALTIME, right before the launch
            self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err,
                                         stdin=subprocess.DEVNULL, env=panel_env(work, display))

    pid = property(lambda self: self.proc.pid)

    def alive(self):
        return self.proc.poll() is None

    def trace(self):
        return read_trace(self.trace_path)

    def wait_shown(self, timeout):
        return wait_for(lambda: self.trace()["shown"] is not None or not self.alive(), timeout) \
            and self.trace()["shown"] is not None

    def wait_handled(self, timeout):
        return wait_for(lambda: bool(self.trace()["handled"]) or not self.alive(), timeout) \
            and bool(self.trace()["handled"])

    def stop(self):
        return stop(self.proc)


def read_trace(path):
    """{'started': realtime, 'shown': realtime, 'handled': [(mono, bytes)]}"""
    out = {"started": None, "shown": None, "handled": []}
    try:
        with open(path, errors="replace") as f:
            for line in f:
                p = line.split()
                if len(p) >= 2 and p[0] in ("started", "shown"):
                    out[p[0]] = float(p[1])
                elif len(p) == 3 and p[0] == "handled" and line.endswith("\n"):
                    out["handled"].append((float(p[1]), int(p[2])))
    except OSError:
        pass
    return out


class PanelSession:
    """tests/e2e/panel_session on the given port, offscreen, with --trace;
    stdout (the trace) and stderr go to files."""

    def __init__(self, binary, work, name, port, seconds=0):
        self.trace_path = work.file(f"{name}.trace")
        self.err_path = work.file(f"{name}.err")
        with open(self.trace_path, "w") as out, open(self.err_path, "w") as err:
            self.launched_at = time.time()  # CLOCK_REALTIME, right before the launch
            self.proc = subprocess.Popen(
                [binary, "--port", port, "--seconds", str(seconds), "--trace"],
                stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=panel_env(work))

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def trace(self):
        """{'started': realtime, 'shown': realtime, 'handled': [(mono, bytes)]}"""
        out = {"started": None, "shown": None, "handled": []}
        with open(self.trace_path, errors="replace") as f:
            for line in f:
                p = line.split()
                if len(p) >= 2 and p[0] in ("started", "shown"):
                    out[p[0]] = float(p[1])
                elif len(p) == 3 and p[0] == "handled" and line.endswith("\n"):
                    out["handled"].append((float(p[1]), int(p[2])))
        return out

    def wait_handled(self, timeout):
        """Waits until the panel has put a received chunk on screen."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.trace()["handled"]:
                return True
            if not self.alive():
                return False
            time.sleep(0.1)
        return False

    def stop(self):
        return stop(self.proc)


def wait_for(predicate, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def tail(path, lines=10):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


# --------------------------------------------------------------- /proc

def cpu_seconds(pid):
    """utime + stime of a process (all its threads, live and ended), in
    seconds, from /proc/PID/stat. Resolution: one clock tick (1/CLK_TCK s)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is field 3 (state); utime is field 14, stime field 15.
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def sched_cpu_seconds(pid):
    """CPU time of the process's live threads in seconds, to the nanosecond,
    summed from /proc/PID/task/*/schedstat (first field: time on a CPU).
    Threads that have already ended are not counted."""
    total = 0
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def thread_stats(pid):
    """{tid: (name, ns on a CPU, voluntary + involuntary context switches)}
    of the process's live threads, from /proc/PID/task/*."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(f"{base}/comm") as f:
                name = f.read().strip()
            with open(f"{base}/schedstat") as f:
                ns = int(f.read().split()[0])
            switches = 0
            with open(f"{base}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            continue
        out[tid] = (name, ns, switches)
    return out


def memory_kib(pid):
    """VmRSS, VmHWM and RSS's parts (RssAnon, RssFile, RssShmem), in kiB,
    from /proc/PID/status."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM", "RssAnon", "RssFile", "RssShmem"):
                out[key] = int(value.split()[0])
    return out


class CpuWindow:
    """CPU % of one core over a wall-clock window, from two readings."""

    def __init__(self, pid):
        self.pid = pid
        self.t0 = time.monotonic()
        self.c0 = cpu_seconds(pid)
        self.s0 = sched_cpu_seconds(pid)
        self.th0 = thread_stats(pid)
        self.t1 = self.c1 = self.s1 = self.th1 = None

    def close(self):
        self.t1 = time.monotonic()
        self.c1 = cpu_seconds(self.pid)
        self.s1 = sched_cpu_seconds(self.pid)
        self.th1 = thread_stats(self.pid)

    def threads(self):
        """[(name, CPU %, context switches per second)] of the threads that
        lived through the whole window."""
        out = []
        for tid, (name, ns1, sw1) in sorted(self.th1.items(), key=lambda x: int(x[0])):
            if tid in self.th0:
                _, ns0, sw0 = self.th0[tid]
                out.append((name, 100.0 * (ns1 - ns0) / 1e9 / self.wall_s,
                            (sw1 - sw0) / self.wall_s))
        return out

    @property
    def cpu_s(self):
        return self.c1 - self.c0

    @property
    def wall_s(self):
        return self.t1 - self.t0

    @property
    def percent(self):
        return 100.0 * self.cpu_s / self.wall_s

    @property
    def sched_percent(self):
        """The same from schedstat (finer; live threads only)."""
        if self.s0 is None or self.s1 is None:
            return None
        return 100.0 * (self.s1 - self.s0) / self.wall_s


# --------------------------------------------------------------- statistics

def percentile(values, p):
    """Nearest-rank percentile: the smallest value with at least p % of the
    values at or below it (always a value that was measured)."""
    if not values:
        return None
    s = sorted(values)
    rank = max(1, -(-len(s) * p // 100))  # ceil(n * p / 100)
    return s[int(rank) - 1]


def median(values):
    if not values:
        return None
    s = sorted(values)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2


def diffs(times):
    return [b - a for a, b in zip(times, times[1:])]


def mib(kib):
    return kib / 1024.0


# --------------------------------------------------------------- machine

def load_average():
    """The 1-minute load average: other work on the machine while measuring."""
    try:
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def machine_info():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    qt = "unknown"
    try:
        qt = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libqt6core6"],
                            capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        pass
    try:
        with open("/etc/debian_version") as f:
            debian = "Debian " + f.read().strip()
    except OSError:
        debian = platform.system()
    return {
        "cpu": model,
        "cores": os.cpu_count(),
        "kernel": platform.release(),
        "os": debian,
        "qt": qt,
        "python": platform.python_version(),
        "date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
        "clk_tck": CLK_TCK,
        "load": load_average(),
    }


def print_table(header, rows):
    """A Markdown table, columns padded so it also reads well as text."""
    widths = [max(len(str(r[i])) for r in [header, *rows]) for i in range(len(header))]

    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
