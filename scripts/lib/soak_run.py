"""The body of scripts/soak: the panel polls the controller simulator for N
minutes while line and controller faults come and go at random; its memory
and CPU are sampled every second. Fails when the panel dies, when its memory
grows, or when it does not poll and take answers again once the faults are
cleared."""

import argparse
import os
import random
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
import measure_lib as ml  # noqa: E402

ANSWER_BYTES = 45
# Memory growth rule (see --help): the median of the VmRSS samples in the last
# window may exceed the median of the baseline window by at most this much.
GROWTH_LIMIT_KIB = 3 * 1024
RECOVERY_S = 5.0  # after clearing all faults, requests and answers must come back within this

# name: (command that sets it, command that clears it). `set` has no clear.
FAULTS = {
    "silent": (lambda r: "silent on", "silent off"),
    "bad-crc": (lambda r: "bad-crc on", "bad-crc off"),
    # 700 ms: the answer comes one to two ticks late; 1200 ms: two to three.
    "delay-ms": (lambda r: f"delay-ms {r.choice([300, 700, 700, 1200])}", "delay-ms 0"),
    "noise-ms": (lambda r: f"noise-ms {r.choice([30, 100, 400])}", "noise-ms 0"),
    "no-echo": (lambda r: "no-echo on", "no-echo off"),
    "chunk-bytes": (lambda r: f"chunk-bytes {r.choice([300, 5000])}", "chunk-bytes 0"),
    "error-bits": (lambda r: f"error-bits {r.randint(1, 0x3F)}", "error-bits 0"),
}
SET_SHARE = 0.15  # share of injections that write the set value instead


class Control:
    """The simulator's control FIFO, held open for writing."""

    def __init__(self, path, timeout=10.0):
        end = time.monotonic() + timeout
        while True:
            try:
                self.fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
                break
            except (FileNotFoundError, OSError):
                if time.monotonic() > end:
                    raise ml.RunError(f"cannot open the control FIFO {path}")
                time.sleep(0.05)
        self.sent = []

    def send(self, line):
        data = (line + "\n").encode()
        end = time.monotonic() + 5
        while True:
            try:
                os.write(self.fd, data)
                break
            except BlockingIOError:
                if time.monotonic() > end:
                    raise ml.RunError("the simulator stopped reading its control FIFO")
                time.sleep(0.01)
        self.sent.append((time.monotonic(), line))

    def close(self):
        os.close(self.fd)


class LogFollower:
    """Reads the simulator's log as it grows."""

    def __init__(self, path):
        self.f = open(path, errors="replace")
        self.partial = ""

    def new_lines(self):
        data = self.partial + self.f.read()
        lines = data.split("\n")
        self.partial = lines.pop()
        out = []
        for line in lines:
            p = line.split(" ", 2)
            try:
                out.append((float(p[0]), p[1], p[2] if len(p) > 2 else ""))
            except (ValueError, IndexError):
                pass
        return out


def windows(total_s):
    """(warm-up end, baseline window, end window) in seconds from the start.
    From 3 minutes on: warm-up = first minute, baseline = second minute,
    end = last minute. Shorter runs are cut in thirds the same way."""
    if total_s >= 180:
        return 60.0, (60.0, 120.0), (total_s - 60.0, total_s)
    third = total_s / 3
    return third, (third, 2 * third), (2 * third, total_s)


def slope_kib_per_min(samples):
    n = len(samples)
    if n < 2:
        return 0.0
    mx = sum(t for t, _ in samples) / n
    my = sum(v for _, v in samples) / n
    sxx = sum((t - mx) ** 2 for t, _ in samples)
    sxy = sum((t - mx) * (v - my) for t, v in samples)
    return 60.0 * sxy / sxx if sxx else 0.0


def soak(paths, work, minutes, rng):
    total_s = minutes * 60.0
    fifo = work.file("control.fifo")
    sim = ml.Simulator(paths["sim"], work, "sim-soak", extra=("--control", fifo))
    panel = None
    control = None
    failures = []
    try:
        control = Control(fifo)
        panel = ml.PanelSession(paths["session"], work, "panel-soak", sim.port, 0)
        if not panel.wait_handled(20):
            raise ml.RunError("the panel put no answer on screen within 20 s; its stderr:\n"
                              + ml.tail(panel.err_path))
        t0 = time.monotonic()
        c0 = ml.cpu_seconds(panel.pid)
        samples = []  # (s from start, VmRSS kiB, CPU s since start)
        injected = {}  # kind -> count
        events = []  # (s from start, text)
        active = {}  # kind -> clear time (monotonic)
        next_sample = t0
        next_inject = t0 + rng.uniform(2, 6)
        died = None
        end = t0 + total_s
        last_note = t0
        while True:
            now = time.monotonic()
            if now >= end:
                break
            if not panel.alive():
                died = panel.proc.returncode
                break
            if not sim.alive():
                raise ml.RunError("the simulator ended during the soak:\n" + ml.tail(sim.log_path))
            if now >= next_sample:
                samples.append((now - t0, ml.memory_kib(panel.pid)["VmRSS"],
                                ml.cpu_seconds(panel.pid) - c0))
                next_sample += 1.0
            for kind, clear_at in list(active.items()):
                if now >= clear_at:
                    control.send(FAULTS[kind][1])
                    events.append((now - t0, FAULTS[kind][1]))
                    del active[kind]
            if now >= next_inject:
                idle = [k for k in FAULTS if k not in active]
                if rng.random() < SET_SHARE or not idle:
                    cmd = f"set 1 {rng.randint(200, 1500)}"
                    injected["set 1"] = injected.get("set 1", 0) + 1
                else:
                    kind = rng.choice(idle)
                    cmd = FAULTS[kind][0](rng)
                    active[kind] = now + rng.uniform(2, 10)
                    injected[kind] = injected.get(kind, 0) + 1
                control.send(cmd)
                events.append((now - t0, cmd))
                next_inject = now + rng.uniform(2, 6)
            if now - last_note >= 60:
                last_note = now
                rss = samples[-1][1] if samples else 0
                print(f"  {int((now - t0) // 60)} min: VmRSS {ml.mib(rss):.1f} MiB, "
                      f"{sum(injected.values())} faults so far", flush=True)
            time.sleep(max(0.0, min(0.1, next_sample - time.monotonic())))

        with open(work.file("samples.csv"), "w") as f:
            f.write("seconds,vmrss_kib,cpu_seconds\n")
            f.writelines(f"{t:.3f},{v},{c:.2f}\n" for t, v, c in samples)
        with open(work.file("faults.txt"), "w") as f:
            f.writelines(f"{t:8.3f} {e}\n" for t, e in events)
        result = {"samples": samples, "injected": injected, "events": events, "t0": t0,
                  "total_s": total_s, "died": died, "sim_log": sim.log_path,
                  "panel_err": panel.err_path}
        result["elapsed"] = min(time.monotonic(), end) - t0
        if died is not None:
            result["trace"] = panel.trace()
            failures.append(f"the panel ended during the soak (exit {died}) after "
                            f"{time.monotonic() - t0:.0f} s")
            result["failures"] = failures
            return result

        # Clear everything, then the panel must poll and take answers again.
        follower = LogFollower(sim.log_path)
        follower.new_lines()
        t_clear = time.monotonic()
        for kind, (_, off) in FAULTS.items():
            control.send(off)
        events.append((t_clear - t0, "all faults cleared"))
        # An answer counts once it was sent after the clearing (not one in flight).
        first_req = first_tx = first_ans = None
        while time.monotonic() < t_clear + RECOVERY_S:
            for t, kind, rest in follower.new_lines():
                if t <= t_clear:
                    continue
                if first_req is None and ml.is_read_request(kind, rest):
                    first_req = t - t_clear
                b = rest.split()
                if first_tx is None and kind == "tx" and len(b) == ANSWER_BYTES and b[:2] == ["01", "03"]:
                    first_tx = t
            if first_tx is not None and first_ans is None:
                got = [t for t, n in panel.trace()["handled"] if t > first_tx and n == ANSWER_BYTES]
                if got:
                    first_ans = got[0] - t_clear
            time.sleep(0.1)
        reqs_after = [q for q in ml.read_requests(sim.log_path)
                      if t_clear < q[0] <= t_clear + RECOVERY_S]
        result.update(first_req=first_req, first_ans=first_ans, reqs_after=len(reqs_after))
        if first_req is None:
            failures.append(f"no read request reached the simulator within {RECOVERY_S:.0f} s "
                            "of clearing the faults: the panel stopped polling")
        if first_ans is None:
            failures.append(f"no answer was put on screen within {RECOVERY_S:.0f} s of "
                            "clearing the faults")
        if panel.alive():
            result["final_rss"] = ml.memory_kib(panel.pid)
            result["cpu_total"] = ml.cpu_seconds(panel.pid) - c0
            result["wall_total"] = time.monotonic() - t0
            rc = panel.stop()
            result["exit"] = rc
            if rc != 0:
                failures.append("the panel did not end cleanly on SIGTERM "
                                f"({'killed after 10 s' if rc is None else f'exit {rc}'})")
        else:
            failures.append(f"the panel ended after the faults were cleared "
                            f"(exit {panel.proc.returncode})")
        result["trace"] = panel.trace()
        result["failures"] = failures
        return result
    finally:
        if control is not None:
            control.close()
        if panel is not None:
            panel.stop()
        sim.stop()


def report(info, minutes, seed, r):
    samples = r["samples"]
    failures = r["failures"]
    total_s = r["total_s"]
    warm, base_w, end_w = windows(total_s)
    print()
    print(f"Soak, {info['date']}: {minutes} min, seed {seed}")
    print(f"Machine: {info['cpu']}, {info['cores']} cores, Linux {info['kernel']}, "
          f"{info['os']}, Qt {info['qt']}")
    print(f"Load average (1 min) before / after the run: {info['load']:.2f} / "
          f"{ml.load_average():.2f} on {info['cores']} cores.")

    # Per-minute view.
    rows = []
    per_min = max(1, int(-(-total_s // 60)))
    events = r["events"]
    handled = r.get("trace", {}).get("handled", [])
    reqs = ml.read_requests(r["sim_log"])
    t0 = r["t0"]
    for m in range(per_min):
        a, b = m * 60.0, (m + 1) * 60.0
        s = [x for x in samples if a <= x[0] < b]
        if not s:
            continue
        prev = [x for x in samples if x[0] < a]
        cpu0 = prev[-1][2] if prev else 0.0
        t_prev = prev[-1][0] if prev else 0.0
        cpu_pct = 100.0 * (s[-1][2] - cpu0) / max(1e-9, s[-1][0] - t_prev)
        rows.append([
            f"{m + 1}",
            f"{ml.mib(ml.median([x[1] for x in s])):.1f}",
            f"{ml.mib(max(x[1] for x in s)):.1f}",
            f"{cpu_pct:.2f}",
            str(sum(1 for e in events if a <= e[0] < b and not e[1].endswith((" off", " 0"))
                    and e[1] != "all faults cleared")),
            str(sum(1 for q in reqs if a <= q[0] - t0 < b)),
            str(sum(1 for t, n in handled if a <= t - t0 < b)),
        ])
    print()
    ml.print_table(["Minute", "VmRSS median (MiB)", "VmRSS max (MiB)", "CPU % of one core",
                    "Faults set", "Read requests", "Chunks handled"], rows)

    rss = [x[1] for x in samples]
    base = [x[1] for x in samples if base_w[0] <= x[0] < base_w[1]]
    last = [x[1] for x in samples if end_w[0] <= x[0] <= end_w[1]]
    growth = None
    if base and last:
        growth = ml.median(last) - ml.median(base)
        if growth > GROWTH_LIMIT_KIB:
            failures.append(f"memory grew: VmRSS median {ml.mib(ml.median(last)):.1f} MiB in the "
                            f"last window against {ml.mib(ml.median(base)):.1f} MiB in the "
                            f"baseline window (+{ml.mib(growth):.1f} MiB, limit "
                            f"{ml.mib(GROWTH_LIMIT_KIB):.0f} MiB)")
    after_warm = [(x[0], x[1]) for x in samples if x[0] >= warm]
    slope = slope_kib_per_min(after_warm)
    warm_cpu = [x for x in samples if x[0] >= warm]
    cpu_after = (100.0 * (warm_cpu[-1][2] - warm_cpu[0][2]) / (warm_cpu[-1][0] - warm_cpu[0][0])
                 if len(warm_cpu) > 1 else None)
    cpu_all = (100.0 * samples[-1][2] / samples[-1][0]) if samples and samples[-1][0] else None

    summary = []
    summary.append(["Panel", "died during the soak" if r["died"] is not None else
                    f"alive to the end; exit {r.get('exit')} on SIGTERM"])
    if rss:
        summary.append(["VmRSS start / end / max",
                        f"{ml.mib(rss[0]):.1f} / {ml.mib(rss[-1]):.1f} / {ml.mib(max(rss)):.1f} MiB"
                        + (f" (VmHWM {ml.mib(r['final_rss']['VmHWM']):.1f} MiB)"
                           if "final_rss" in r else "")])
    if growth is not None:
        summary.append([
            "VmRSS growth rule",
            f"median {base_w[0]:.0f}–{base_w[1]:.0f} s: {ml.mib(ml.median(base)):.2f} MiB; "
            f"median {end_w[0]:.0f}–{end_w[1]:.0f} s: {ml.mib(ml.median(last)):.2f} MiB; "
            f"growth {growth / 1024:+.2f} MiB (limit +{ml.mib(GROWTH_LIMIT_KIB):.0f} MiB)"])
    summary.append(["VmRSS trend after warm-up", f"{slope:+.1f} kiB/min (least squares, "
                    f"{len(after_warm)} samples)"])
    if cpu_all is not None:
        summary.append(["CPU average, % of one core",
                        f"{cpu_all:.3f} % whole run"
                        + (f"; {cpu_after:.3f} % after warm-up" if cpu_after is not None else "")])
    n_inj = sum(r["injected"].values())
    summary.append(["Faults injected", f"{n_inj}: " + ", ".join(
        f"{k} {v}" for k, v in sorted(r["injected"].items()))])
    elapsed = r["elapsed"]
    in_soak = [q for q in reqs if t0 <= q[0] < t0 + total_s]
    answers = [t for t in ml.read_answers(r["sim_log"], ANSWER_BYTES)
               if t0 <= t < t0 + total_s]
    summary.append(["Read requests seen by the simulator",
                    f"{len(in_soak)} in {elapsed:.0f} s ({len(in_soak) / elapsed * 60:.1f}/min; "
                    f"{elapsed * 2:.0f} at one per 500 ms); {len(answers)} answered in full"])
    h45 = sum(1 for t, n in handled if t0 <= t < t0 + total_s and n == ANSWER_BYTES)
    hother = sum(1 for t, n in handled if t0 <= t < t0 + total_s and n != ANSWER_BYTES)
    summary.append(["Chunks the panel handled", f"{h45} of 45 bytes, {hother} of other sizes"])
    if r["died"] is None:
        fr, fa = r.get("first_req"), r.get("first_ans")
        summary.append(["After clearing all faults",
                        (f"first read request after {fr:.2f} s, " if fr is not None
                         else "no read request, ")
                        + (f"first new answer on screen after {fa:.2f} s, " if fa is not None
                           else "no answer on screen, ")
                        + f"{r.get('reqs_after', 0)} read requests in the "
                        f"{RECOVERY_S:.0f} s after clearing"])
    print()
    ml.print_table(["Soak", "Result"], summary)
    err = ml.tail(r["panel_err"], 5).strip()
    if err:
        print("\nThe panel's stderr (last lines):\n" + err)
    print()
    if failures:
        for f in failures:
            print(f"FAIL: {f}")
    else:
        print("PASS: the panel stayed up, its memory did not grow, and it polled again "
              "once the faults were cleared.")
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser(
        prog="scripts/soak", description=__doc__,
        epilog="Memory rule: the first minute is warm-up (fonts, caches, the first large "
               "chunks); the median of the once-a-second VmRSS samples in the last minute "
               "may exceed that of the second minute by at most 3 MiB. Medians, so that a "
               "short-lived buffer does not decide. Runs shorter than 3 minutes use thirds "
               "(warm-up, baseline, end) instead of minutes.")
    ap.add_argument("--minutes", type=float, default=10, help="length (default 10)")
    ap.add_argument("--seed", type=int, help="seed of the fault choice (default: random)")
    ap.add_argument("--logs", metavar="DIR", help="keep the simulator log and the trace in DIR")
    ap.add_argument("--build-dir", default="build/normal")
    args = ap.parse_args()
    if args.minutes < 0.5:
        ap.error("--minutes must be at least 0.5")
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
    rng = random.Random(seed)

    work = None
    try:
        info = ml.machine_info()
        paths = ml.build_paths(args.build_dir)
        work = ml.WorkDir(args.logs)
        print(f"Soak for {args.minutes:g} min (seed {seed}): faults every 2–6 s...", flush=True)
        r = soak(paths, work, args.minutes, rng)
        code = report(info, f"{args.minutes:g}", seed, r)
        if work.keep:
            print(f"Logs kept in {work.path}")
        return code
    except ml.RunError as e:
        print(f"soak: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    finally:
        if work is not None:
            work.cleanup()


if __name__ == "__main__":
    sys.exit(main())
