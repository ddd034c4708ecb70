"""The body of scripts/measure: measures the panel polling the controller
simulator, its start-up, and mbpoll polling the same registers, and prints
one table. Exits non-zero only when something could not be run."""

import argparse
import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
import measure_lib as ml  # noqa: E402

TICK_MS = 500.0
CYCLE_S = 1.5
ANSWER_BYTES = 45  # 01 03 28 <40 data bytes> <CRC 2>
MBAP_ANSWER_BYTES = 49  # <MBAP header 7> 03 28 <40 data bytes>


def mbpoll_args(port):
    # The same 60 holding registers (references 1..60 = registers 0..59) at
    # the panel's serial settings, one read every 500 ms, until stopped; over
    # Modbus TCP when the port is a tcp:// address.
    if port.startswith("tcp://"):
        host, tcp_port = port[len("tcp://"):].rsplit(":", 1)
        link = ["-m", "tcp", "-p", tcp_port]
        port = host
    else:
        link = ["-m", "rtu", "-b", "9600", "-P", "none", "-d", "8"]
    return ["mbpoll", *link, "-s", "1", "-a", "1", "-t", "4", "-r", "1", "-c", "60",
            "-l", "500", port]


def pair_answers(answers, handled):
    """Pairs each 45-byte answer the simulator sent with the panel's
    `handled` line for it, in order: one answer is one chunk (answers are
    500 ms apart, the chunk ends after 100 ms of silence)."""
    lat = []
    j = 0
    for i, a in enumerate(answers):
        while j < len(handled) and handled[j] <= a:
            j += 1  # a chunk handled before this answer was sent is not its own
        if j >= len(handled):
            break
        nxt = answers[i + 1] if i + 1 < len(answers) else None
        if nxt is not None and handled[j] > nxt + TICK_MS / 1000:
            continue  # this answer's chunk was never handled; keep the line for the next
        lat.append(handled[j] - a)
        j += 1
    return lat


def poll_window(paths, work, seconds, display, monitor, transport):
    """Panel and mbpoll side by side, each on its own simulator, both over
    the transport."""
    sims, procs = [], []
    mbap = ml.TRANSPORTS[transport]["mbap"]
    try:
        sim_p = ml.Simulator(paths["sim"], work, "sim-panel", transport=transport)
        sims.append(sim_p)
        sim_m = ml.Simulator(paths["sim"], work, "sim-mbpoll", transport=transport)
        sims.append(sim_m)
        panel = ml.Panel(paths["panel"], work, "panel", sim_p.port, display, monitor)
        procs.append(panel.proc)
        with open(work.file("mbpoll.err"), "w") as err:
            # mbpoll has no RTU over TCP: there it polls its simulator's pty.
            mb_port = sim_m.pty if transport == "rtu-tcp" else sim_m.port
            mb = subprocess.Popen(mbpoll_args(mb_port), stdout=subprocess.DEVNULL,
                                  stderr=err, stdin=subprocess.DEVNULL)
        procs.append(mb)

        if not panel.wait_handled(20):
            raise ml.RunError("the panel put no answer on screen within 20 s; its stderr:\n"
                              + ml.tail(panel.err_path))
        if not ml.wait_for(lambda: ml.read_answers(sim_m.log_path, 125, mbap), 10):
            raise ml.RunError("mbpoll got no answer within 10 s; its stderr:\n"
                              + ml.tail(work.file("mbpoll.err")))

        # The window starts once both are polling: start-up is left out.
        cpu_p, cpu_m = ml.CpuWindow(panel.pid), ml.CpuWindow(mb.pid)
        w0 = cpu_p.t0
        rss_p, rss_m = [], []
        while True:
            for name, proc in (("panel", panel.proc), ("mbpoll", mb)):
                if proc.poll() is not None:
                    raise ml.RunError(f"{name} ended during the measurement "
                                      f"(exit {proc.returncode})")
            rss_p.append(ml.memory_kib(panel.pid)["VmRSS"])
            rss_m.append(ml.memory_kib(mb.pid)["VmRSS"])
            left = w0 + seconds - time.monotonic()
            if left <= 0:
                break
            time.sleep(min(1.0, left))
        cpu_p.close()
        cpu_m.close()
        w1 = cpu_p.t1
        mem_p = ml.memory_kib(panel.pid)
        hwm_p = mem_p["VmHWM"]
        hwm_m = ml.memory_kib(mb.pid)["VmHWM"]

        # Let the last answer of the window reach the screen, then stop.
        time.sleep(1.0)
        panel_rc = panel.stop()
        ml.stop(mb, signal.SIGINT)
        for s in sims:
            s.stop()

        return {
            "w0": w0, "w1": w1,
            "sim_panel_log": sim_p.log_path, "sim_mbpoll_log": sim_m.log_path,
            "trace": panel.trace(), "panel_rc": panel_rc, "panel_err": panel.err_path,
            "cpu_p": cpu_p, "cpu_m": cpu_m, "rss_p": rss_p, "rss_m": rss_m,
            "hwm_p": hwm_p, "hwm_m": hwm_m, "mem_p": mem_p,
        }
    finally:
        for p in procs:
            ml.stop(p)
        for s in sims:
            s.stop()


def startups(paths, work, count, display):
    """Separate launches, each ended once its window is on screen; returns
    [(launch->shown, started->shown, launch->started)] in seconds."""
    out = []
    sim = ml.Simulator(paths["sim"], work, "sim-startup")
    try:
        for i in range(count):
            panel = ml.Panel(paths["panel"], work, f"startup-{i + 1}", sim.port, display)
            shown = panel.wait_shown(30)
            panel.stop()
            tr = panel.trace()
            if not shown or tr["started"] is None:
                raise ml.RunError(f"start-up run {i + 1} failed; its stderr:\n"
                                  + ml.tail(panel.err_path))
            out.append((tr["shown"] - panel.launched_at, tr["shown"] - tr["started"],
                        tr["started"] - panel.launched_at))
            time.sleep(0.5)
    finally:
        sim.stop()
    return out


def yes(ok):
    return "yes" if ok else "**no**"


def sched(cpu):
    p = cpu.sched_percent
    return "" if p is None else f"; schedstat {p:.4f} %"


def rss_verdict(kib):
    """40 MB read as 40·10⁶ bytes; says so when only the 40 MiB reading holds."""
    if kib * 1024 <= 40e6:
        return "yes"
    if kib <= 40 * 1024:
        return "**no** (within 40 MiB)"
    return "**no**"


def report(info, seconds, r, starts):
    w0, w1 = r["w0"], r["w1"]
    transport = r["transport"]
    mbap = ml.TRANSPORTS[transport]["mbap"]
    answer_bytes = MBAP_ANSWER_BYTES if mbap else ANSWER_BYTES
    reqs = [q for q in ml.read_requests(r["sim_panel_log"], mbap) if w0 <= q[0] <= w1]
    if len(reqs) < 3:
        raise ml.RunError("too few read requests in the simulator's log")
    periods = [d * 1000 for d in ml.diffs([q[0] for q in reqs])]
    jitter = [abs(p - TICK_MS) for p in periods]
    cycles = ml.diffs([q[0] for q in reqs if q[1] == 0])
    blocks = sorted({q[1] for q in reqs})

    answers = [t for t in ml.read_answers(r["sim_panel_log"], ANSWER_BYTES, mbap) if w0 <= t <= w1]
    handled = [t for t, n in r["trace"]["handled"] if n == answer_bytes]
    odd_chunks = sum(1 for t, n in r["trace"]["handled"]
                     if w0 < t <= w1 + 1.0 and n != answer_bytes)
    lat = [x * 1000 for x in pair_answers(answers, handled)]

    mb_reqs = [q[0] for q in ml.read_requests(r["sim_mbpoll_log"], mbap) if w0 <= q[0] <= w1]
    mb_periods = [d * 1000 for d in ml.diffs(mb_reqs)]

    cpu_p, cpu_m = r["cpu_p"], r["cpu_m"]
    tick_s = 1.0 / ml.CLK_TCK

    print(f"Panel measurements, {info['date']}")
    print(f"Machine: {info['cpu']}, {info['cores']} cores, Linux {info['kernel']}, "
          f"{info['os']}, Qt {info['qt']}")
    print(f"Load average (1 min) before / after the run: {info['load']:.2f} / "
          f"{ml.load_average():.2f} on {info['cores']} cores.")
    monitor = "open" if r["monitor"] else "closed"
    over = {"pty": "on a pty", "tcp": "over Modbus TCP (loopback)",
            "rtu-tcp": "over RTU frames through a socket (loopback)"}[transport]
    print(f"Polling window: {w1 - w0:.1f} s, from the first answer on screen; the panel "
          f"(RQ_Modbus --open, in a real X server: Xvfb; line monitor {monitor}) and mbpoll "
          f"ran at the same time, each against its own controller simulator {over}. "
          f"Start-up: {len(starts)} separate launch(es).")
    print()

    rows = []
    rows.append([
        "Request period p50 / p99",
        f"{ml.percentile(periods, 50):.1f} / {ml.percentile(periods, 99):.1f} ms "
        f"(min {min(periods):.1f}, max {max(periods):.1f}, n={len(periods)})",
        "500 ms", "—"])
    p99j = ml.percentile(jitter, 99)
    rows.append([
        "Tick period: median; \\|period − 500 ms\\| p50 / p99",
        f"{ml.median(periods):.1f} ms; {ml.percentile(jitter, 50):.1f} / {p99j:.1f} ms "
        f"(max {max(jitter):.1f}, n={len(periods)})",
        "500 ms, p99 ≤ 10 ms", yes(p99j <= 10.0)])
    if cycles:
        lo, hi = min(cycles), max(cycles)
        cyc_ok = all(abs(c - CYCLE_S) <= 0.01 * CYCLE_S for c in cycles)
        rows.append([
            "Full cycle, block 0 → block 0: median (min–max)",
            f"{ml.median(cycles):.3f} s ({lo:.3f}–{hi:.3f} s, n={len(cycles)})",
            "1.50 s ± 1 % (every cycle)", yes(cyc_ok)])
    else:
        rows.append(["Full cycle, block 0 → block 0", "no block-0 requests", "1.50 s ± 1 %",
                     "**no**"])
    if lat:
        p50 = ml.percentile(lat, 50)
        rows.append([
            "Answer → screen (last byte sent → chunk shown): p50 / p99",
            f"{p50:.1f} / {ml.percentile(lat, 99):.1f} ms "
            f"(min {min(lat):.1f}, max {max(lat):.1f}, n={len(lat)} of {len(answers)})",
            "p50 ≤ 305 ms", yes(p50 <= 305.0)])
    else:
        rows.append(["Answer → screen", "no answer was matched", "p50 ≤ 305 ms", "**no**"])
    rows.append([
        "Panel CPU, % of one core while polling",
        f"{cpu_p.percent:.3f} % ({cpu_p.cpu_s:.2f} s CPU in {cpu_p.wall_s:.1f} s)"
        + sched(cpu_p),
        "≤ 0.2 %", yes(cpu_p.percent <= 0.2)])
    th = cpu_p.threads()
    if th:
        rows.append([
            "Panel by thread: CPU % (schedstat), context switches/s",
            "; ".join(f"{n}: {c:.3f} %, {w:.1f}/s" for n, c, w in th),
            "—", "—"])
    rss_max = max(r["rss_p"])
    rows.append([
        "Panel RSS while polling (VmRSS): median / max",
        f"{ml.mib(ml.median(r['rss_p'])):.1f} / {ml.mib(rss_max):.1f} MiB "
        f"(max = {rss_max * 1024 / 1e6:.1f} MB; n={len(r['rss_p'])} samples, 1 s apart)",
        "≤ 40 MB", rss_verdict(rss_max)])
    m = r["mem_p"]
    rows.append([
        "Panel RSS at the end, by kind: anonymous / file-backed / shared",
        f"{ml.mib(m.get('RssAnon', 0)):.1f} / {ml.mib(m.get('RssFile', 0)):.1f} / "
        f"{ml.mib(m.get('RssShmem', 0)):.1f} MiB",
        "—", "—"])
    rows.append([
        "Panel peak RSS since launch (VmHWM)",
        f"{ml.mib(r['hwm_p']):.1f} MiB ({r['hwm_p'] * 1024 / 1e6:.1f} MB)", "≤ 40 MB",
        rss_verdict(r["hwm_p"])])
    ls = [s[0] * 1000 for s in starts]
    rows.append([
        "Start-up, launch → window shown: median (min–max)",
        f"{ml.median(ls):.0f} ms ({min(ls):.0f}–{max(ls):.0f} ms, n={len(ls)})",
        "≤ 200 ms", yes(ml.median(ls) <= 200.0)])
    rows.append([
        "Start-up, main() entered → window shown: median",
        f"{ml.median([s[1] * 1000 for s in starts]):.0f} ms "
        f"(launch → main(): {ml.median([s[2] * 1000 for s in starts]):.0f} ms)",
        "—", "—"])
    rows.append([
        "mbpoll CPU, % of one core (same 60 registers, 500 ms)",
        f"{cpu_m.percent:.3f} % ({cpu_m.cpu_s:.2f} s CPU in {cpu_m.wall_s:.1f} s)"
        + sched(cpu_m),
        "reference", "—"])
    rows.append([
        "mbpoll RSS (VmRSS): median / max; peak (VmHWM)",
        f"{ml.mib(ml.median(r['rss_m'])):.1f} / {ml.mib(max(r['rss_m'])):.1f} MiB; "
        f"{ml.mib(r['hwm_m']):.1f} MiB",
        "reference", "—"])
    if mb_periods:
        rows.append([
            "mbpoll request period: median (max)",
            f"{ml.median(mb_periods):.1f} ms ({max(mb_periods):.1f} ms, n={len(mb_periods)})",
            "reference", "—"])
    ml.print_table(["Figure", "Measured", "Target", "Within target"], rows)

    print()
    print(f"Notes: percentiles are nearest-rank (a measured value); CPU is utime+stime "
          f"from /proc/PID/stat, resolution {tick_s * 1000:.0f} ms of CPU "
          f"(= {100 * tick_s / (w1 - w0):.3f} % over this window), the schedstat figure "
          f"sums /proc/PID/task/*/schedstat (ns); MiB = 1024² bytes, "
          f"40 MB taken as 40·10⁶ bytes ({40e6 / 1048576:.1f} MiB).")
    print(f"Blocks requested: {', '.join(str(b) for b in blocks)}; read requests in the window: "
          f"{len(reqs)}; {answer_bytes}-byte answers sent: {len(answers)}; chunks handled that "
          f"were not {answer_bytes} bytes: {odd_chunks}.")
    print("Start-up runs (launch → shown, ms): "
          + ", ".join(f"{s[0] * 1000:.0f}" for s in starts))
    if r["panel_rc"] not in (0, -signal.SIGTERM):
        print(f"The panel exited with {r['panel_rc']} on SIGTERM.")
    err = ml.tail(r["panel_err"], 5).strip()
    if err:
        print("The panel's stderr (last lines):")
        print(err)


def main():
    ap = argparse.ArgumentParser(prog="scripts/measure", description=__doc__)
    ap.add_argument("--seconds", type=int, default=60,
                    help="length of the polling window (default 60)")
    ap.add_argument("--startups", type=int, default=5,
                    help="number of separate start-up launches (default 5)")
    ap.add_argument("--logs", metavar="DIR",
                    help="keep the simulator logs and the panel's trace in DIR")
    ap.add_argument("--monitor", action="store_true",
                    help="measure with the line monitor open")
    ap.add_argument("--transport", choices=sorted(ml.TRANSPORTS), default="pty",
                    help="how the panel and mbpoll reach their simulators: pty (default), "
                         "tcp (Modbus TCP) or rtu-tcp (RTU frames through a socket)")
    ap.add_argument("--build-dir", default="build/normal")
    args = ap.parse_args()
    if args.seconds < 5 or args.startups < 1:
        ap.error("--seconds must be at least 5 and --startups at least 1")

    work = None
    try:
        info = ml.machine_info()
        paths = ml.build_paths(args.build_dir)
        work = ml.WorkDir(args.logs)
        xvfb = ml.Xvfb(work)
        try:
            print(f"Polling for {args.seconds} s (panel and mbpoll side by side)...", flush=True)
            r = poll_window(paths, work, args.seconds, xvfb.display, args.monitor,
                            args.transport)
            r["monitor"] = args.monitor
            r["transport"] = args.transport
            print(f"Start-up: {args.startups} separate launch(es)...", flush=True)
            starts = startups(paths, work, args.startups, xvfb.display)
        finally:
            xvfb.stop()
        print()
        report(info, args.seconds, r, starts)
        if work.keep:
            print(f"Logs kept in {work.path}")
        return 0
    except ml.RunError as e:
        print(f"measure: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    finally:
        if work is not None:
            work.cleanup()


if __name__ == "__main__":
    sys.exit(main())
