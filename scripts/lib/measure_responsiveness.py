"""The body of scripts/measure --responsiveness: how the real binary answers
the operator while it polls, measured from outside in a real X server
(Xvfb), for one build or two side by side (--before OTHER_BINARY).

  input → screen   a key typed into the SP edit cell (XTEST, as a keyboard
                   does) until its pixels change on the screen (XGetImage of
                   the cell, read back as fast as the server answers);
                   presses spread over the poll cycle
  launch → mapped  process start until the X server maps the window
                   (MapNotify), median of several launches
  first request    launch (and, where the panel tells it, the port's open)
                   until the simulator receives the first read request,
                   with --open
  close            the window asked to close (WM_DELETE_WINDOW, as a window
                   manager sends it) until the process has ended: polling,
                   during a controller search, under a flood of random bytes
  CPU, RSS         while polling with every tool window closed

Runs under the system's python3, which has python3-xlib."""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
import measure_lib as ml  # noqa: E402

from Xlib import X, Xatom, display as xdisplay, protocol  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

TITLE = "RQ_Modbus RTU"
# The SP edit cell and its SET button on the panel, in panel coordinates
# (the panel is the window below its menu bar): Panel2 (40, 24) > Panel4
# (0, 106) > Memo1 (417, 7, 73 x 27) and BitBtn5 (352, 8, 57 x 25).
MEMO1 = (40 + 0 + 417, 24 + 106 + 7, 73, 27)
BITBTN5 = (40 + 0 + 352, 24 + 106 + 8, 57, 25)
# The title strip along the panel's top edge is this blue.
TITLE_BLUE = (0, 102, 204)
FINDER_TITLE = "查找控制器"


def pct(values, p):
    return ml.percentile(sorted(values), p)


class Screen:
    """The X display, for the panel's window."""

    def __init__(self, name):
        self.d = xdisplay.Display(name)
        self.root = self.d.screen().root

    def windows(self, title):
        found = []
        for w in self.root.query_tree().children:
            try:
                name = w.get_wm_name()
                if isinstance(name, bytes):
                    name = name.decode("utf-8", "replace")
                net = w.get_full_property(self.d.intern_atom("_NET_WM_NAME"),
                                          self.d.intern_atom("UTF8_STRING"))
                if net is not None:
                    name = net.value.decode("utf-8", "replace")
                attrs = w.get_attributes()
                if name == title and attrs.map_state == X.IsViewable:
                    found.append(w)
            except Exception:  # a window that went meanwhile
                continue
        return found

    def wait_window(self, title, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            found = self.windows(title)
            if found:
                return found[0]
            time.sleep(0.01)
        return None

    def origin(self, window):
        g = window.get_geometry()
        t = window.translate_coords(self.root, 0, 0)
        return -t.x, -t.y, g.width, g.height

    def pixels(self, x, y, w, h):
        return self.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data

    def pixel(self, x, y):
        data = self.pixels(x, y, 1, 1)
        return data[2], data[1], data[0]  # BGRX

    def panel_top(self, window):
        """Where the panel starts below the menu bar, in window coordinates."""
        x0, y0, w, h = self.origin(window)
        for dy in range(0, min(h, 120)):
            if self.pixel(x0 + 400, y0 + dy) == TITLE_BLUE:
                return dy
        raise ml.RunError("the panel's title strip was not found")

    def click(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def key(self, keysym_name, modifier=None):
        from Xlib import XK
        code = self.d.keysym_to_keycode(XK.string_to_keysym(keysym_name))
        mod = None
        if modifier:
            mod = self.d.keysym_to_keycode(XK.string_to_keysym(modifier))
            xtest.fake_input(self.d, X.KeyPress, mod)
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        if mod:
            xtest.fake_input(self.d, X.KeyRelease, mod)
        self.d.sync()

    def focus(self, window):
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()

    def ask_to_close(self, window):
        protocols = self.d.intern_atom("WM_PROTOCOLS")
        delete = self.d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.d.sync()


def launch(binary, work, name, port, display):
    panel = ml.Panel(binary, work, name, port, display)
    panel.started_mono = time.monotonic()
    return panel


def first_request_after(sim_log, t0):
    for t, kind, rest in ml.parse_sim_log(sim_log):
        if t >= t0 and ml.is_read_request(kind, rest):
            return t
    return None


def trace_value(path, key):
    try:
        with open(path) as f:
            for line in f:
                p = line.split()
                if len(p) >= 2 and p[0] == key:
                    return float(p[1])
    except OSError:
        pass
    return None


def wait_exit(proc, timeout):
    try:
        proc.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        return False


def startups(binary, work, sim, screen, display, count, label):
    """Launch → mapped, launch → first request, open → first request, and the
    close while polling, over `count` launches."""
    mapped, first, opened_first, closes = [], [], [], []
    screen.root.change_attributes(event_mask=X.SubstructureNotifyMask)
    for i in range(count):
        while screen.d.pending_events():
            screen.d.next_event()
        panel = launch(binary, work, f"{label}-start{i}", sim.port, display)
        t0 = panel.started_mono
        mapped_at = None
        end = time.monotonic() + 20
        while mapped_at is None and time.monotonic() < end:
            while screen.d.pending_events():
                e = screen.d.next_event()
                if e.type == X.MapNotify and mapped_at is None:
                    mapped_at = time.monotonic()
            time.sleep(0.0005)
        if mapped_at is None:
            raise ml.RunError(f"{label}: the window was not mapped")
        mapped.append((mapped_at - t0) * 1000)
        end = time.monotonic() + 20
        request = None
        while request is None and time.monotonic() < end:
            request = first_request_after(sim.log_path, t0)
            time.sleep(0.02)
        if request is None:
            raise ml.RunError(f"{label}: no request reached the simulator")
        first.append((request - t0) * 1000)
        opened = trace_value(panel.trace_path, "opened")
        if opened is not None:
            opened_first.append((request - opened) * 1000)
        time.sleep(1.0)  # polling
        window = screen.wait_window(TITLE, 5)
        asked = time.monotonic()
        screen.ask_to_close(window)
        if not wait_exit(panel.proc, 20):
            ml.stop(panel.proc)
            raise ml.RunError(f"{label}: the panel did not end when its window closed")
        closes.append((time.monotonic() - asked) * 1000)
        time.sleep(0.3)
    screen.root.change_attributes(event_mask=0)
    return mapped, first, opened_first, closes


def input_latency(binary, work, sim, screen, display, presses, label):
    """Key presses into the open SP edit cell while the panel polls."""
    panel = launch(binary, work, f"{label}-input", sim.port, display)
    try:
        window = screen.wait_window(TITLE, 20)
        if window is None or not panel.wait_handled(20):
            raise ml.RunError(f"{label}: the panel did not come up polling")
        time.sleep(1.5)
        x0, y0, _, _ = screen.origin(window)
        top = screen.panel_top(window)
        screen.focus(window)
        bx, by, bw, bh = BITBTN5
        screen.click(x0 + bx + bw // 2, y0 + top + by + bh // 2)  # SET: the edit cell opens
        time.sleep(0.5)
        mx, my, mw, mh = MEMO1
        cell = (x0 + mx, y0 + top + my, mw, mh)
        screen.click(cell[0] + mw - 6, cell[1] + mh // 2)
        screen.key("End")
        time.sleep(0.5)
        latencies = []
        rng = random.Random(7)
        for i in range(presses):
            time.sleep(0.15 + rng.random() * 0.5)  # spread over the poll cycle
            before = screen.pixels(*cell)
            key = "1" if i % 2 == 0 else "BackSpace"
            pressed = time.monotonic()
            screen.key(key)
            seen = None
            while time.monotonic() - pressed < 2.0:
                if screen.pixels(*cell) != before:
                    seen = time.monotonic()
                    break
            if seen is None:
                raise ml.RunError(f"{label}: a key press never showed in the SP edit cell")
            latencies.append((seen - pressed) * 1000)
        return latencies
    finally:
        ml.stop(panel.proc)


def polling_cost(binary, work, sim, display, seconds, label):
    panel = launch(binary, work, f"{label}-cost", sim.port, display)
    try:
        if not panel.wait_handled(20):
            raise ml.RunError(f"{label}: the panel did not poll")
        time.sleep(3)
        window = ml.CpuWindow(panel.pid)
        time.sleep(seconds)
        window.close()
        return window.percent, ml.memory_kib(panel.pid)["VmRSS"]
    finally:
        ml.stop(panel.proc)


def close_during_search(binary, work, sim, screen, display, label):
    panel = launch(binary, work, f"{label}-search", sim.port, display)
    try:
        window = screen.wait_window(TITLE, 20)
        if window is None or not panel.wait_handled(20):
            raise ml.RunError(f"{label}: the panel did not come up polling")
        screen.focus(window)
        screen.key("t", "Alt_L")
        time.sleep(0.5)
        screen.key("f")
        finder = screen.wait_window(FINDER_TITLE, 10)
        if finder is None:
            raise ml.RunError(f"{label}: the finder did not open")
        screen.focus(finder)
        time.sleep(0.3)
        t0 = time.monotonic()
        screen.key("space")  # the quick search, the finder's first button
        end = time.monotonic() + 10
        searching = False
        while not searching and time.monotonic() < end:
            for t, kind, rest in ml.parse_sim_log(sim.log_path):
                b = rest.split()
                if t >= t0 and kind == "rx" and len(b) == 8 and b[1] == "03" and b[0] != "01":
                    searching = True
                    break
            time.sleep(0.05)
        if not searching:
            raise ml.RunError(f"{label}: the search did not start")
        time.sleep(1.0)
        asked = time.monotonic()
        screen.ask_to_close(window)
        if not wait_exit(panel.proc, 30):
            raise ml.RunError(f"{label}: the panel did not end during a search")
        return (time.monotonic() - asked) * 1000
    finally:
        ml.stop(panel.proc)


def close_under_flood(binary, work, sim_binary, screen, display, label):
    control = work.file(f"{label}-flood.control")
    os.mkfifo(control)
    sim = ml.Simulator(sim_binary, work, f"{label}-flood-sim", ("--control", control))
    panel = launch(binary, work, f"{label}-flood", sim.port, display)
    try:
        window = screen.wait_window(TITLE, 20)
        if window is None or not panel.wait_handled(20):
            raise ml.RunError(f"{label}: the panel did not come up polling")
        with open(control, "w") as c:
            c.write("flood on\n")
        time.sleep(3)
        asked = time.monotonic()
        screen.ask_to_close(window)
        if not wait_exit(panel.proc, 30):
            raise ml.RunError(f"{label}: the panel did not end under a flood")
        return (time.monotonic() - asked) * 1000
    finally:
        ml.stop(panel.proc)
        sim.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--before", help="another build's binary, measured the same way")
    ap.add_argument("--presses", type=int, default=60)
    ap.add_argument("--launches", type=int, default=7)
    ap.add_argument("--seconds", type=int, default=60, help="for CPU and RSS")
    ap.add_argument("--logs")
    args = ap.parse_args()

    builds = [("this build", args.binary)]
    if args.before:
        builds.append(("before", args.before))
    work = ml.WorkDir(keep=args.logs)
    xvfb = None
    rows = {}
    try:
        xvfb = ml.Xvfb(work)
        screen = Screen(xvfb.display)
        sim = ml.Simulator(args.sim, work, "sim")
        for label, binary in builds:
            print(f"== {label}: {binary}", flush=True)
            r = rows[label] = {}
            tag = label.replace(" ", "-")
            mapped, first, opened_first, closes = startups(
                binary, work, sim, screen, xvfb.display, args.launches, tag)
            r["mapped"] = statistics.median(mapped)
            r["first"] = statistics.median(first)
            r["opened_first"] = statistics.median(opened_first) if opened_first else None
            r["close_polling"] = max(closes)
            lat = input_latency(binary, work, sim, screen, xvfb.display, args.presses, tag)
            r["input"] = (pct(lat, 50), pct(lat, 90), pct(lat, 99), max(lat))
            r["close_search"] = close_during_search(binary, work, sim, screen, xvfb.display, tag)
            r["close_flood"] = close_under_flood(binary, work, args.sim, screen, xvfb.display, tag)
            r["cpu"], r["rss"] = polling_cost(binary, work, sim, xvfb.display, args.seconds, tag)
        sim.stop()
    except ml.RunError as error:
        print(f"measure: {error}", file=sys.stderr)
        return 1
    finally:
        if xvfb:
            xvfb.stop()
        work.cleanup()

    labels = [label for label, _ in builds]
    def cell(label, key, fmt):
        value = rows[label].get(key)
        return "–" if value is None else fmt(value)
    lines = [
        ("Input → screen p50 / p90 / p99 / max (ms)", "input",
         lambda v: f"{v[0]:.1f} / {v[1]:.1f} / {v[2]:.1f} / {v[3]:.1f}"),
        ("Launch → window mapped, median (ms)", "mapped", lambda v: f"{v:.0f}"),
        ("Launch → first request at the controller, median (ms)", "first", lambda v: f"{v:.0f}"),
        ("Port open → first request, median (ms)", "opened_first", lambda v: f"{v:.1f}"),
        ("Close while polling, worst of the launches (ms)", "close_polling", lambda v: f"{v:.0f}"),
        ("Close during a controller search (ms)", "close_search", lambda v: f"{v:.0f}"),
        ("Close under a flood of random bytes (ms)", "close_flood", lambda v: f"{v:.0f}"),
        ("CPU while polling, tools closed (% of a core)", "cpu", lambda v: f"{v:.3f}"),
        ("RSS while polling, tools closed (MiB)", "rss", lambda v: f"{v / 1024:.1f}"),
    ]
    print()
    print("| Figure | " + " | ".join(labels) + " |")
    print("|---|" + "---|" * len(labels))
    for title, key, fmt in lines:
        print(f"| {title} | " + " | ".join(cell(l, key, fmt) for l in labels) + " |")
    print()
    print(ml.machine_info())
    return 0


if __name__ == "__main__":
    sys.exit(main())
