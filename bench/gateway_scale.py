#!/usr/bin/python3
"""The gateway at scale, measured (a benchmark, not a test).

LINES simulated lines with STATIONS controllers each, every line at BAUD
bit/s, polled by one rq-modbus-gateway for MINUTES, published to a local
Mosquitto, and a subscriber that records every value it receives. Reports:

- per station cycle time (between two answers to its block 0, from the
  simulators' own value logs) against the wire's floor;
- publish latency, from the moment the gateway handed a value to the broker
  connection (its --trace, right at the decode) to the subscriber's receipt,
  p50 and p99;
- the gateway's CPU and RSS;
- no value lost or misfiled: each station's published PV sequence compared
  with the PVs its own simulator sent (its value log);
- with --outage-seconds N: the broker is stopped for N s in the middle of the
  run; the gateway's RSS is sampled every second across it;
- with --silent-stations K: the last K configured stations of each line
  never answer (a controller unplugged or switched off): the cycle of the
  others shows what a dead controller costs its line, mean and median,
  against a run with those stations left out of the configuration;
- with --transport tcp or rtu-tcp: each line is behind a socket (the
  simulator as a Modbus TCP server or a serial device server on the loopback
  interface) that answers at once: there the line's poll pace, not the
  wire, sets each station's cycle, and --poll-cycle S sets that pace
  (poll_cycle in the configuration; 0: as fast as the line allows), and the
  gateway's request rate is reported from the simulators' frame counts.

Runs on Debian's python3 with python3-paho-mqtt (the subscriber).

A simulator on a pseudo-terminal answers at once; --delay-ms stands in for
the time the request and the answer take on a real wire (55 ms at 9600
bit/s: 8 + 45 bytes of 10 bits).

  bench/gateway_scale.py --build build/normal [--lines 3] [--stations 8]
      [--minutes 10] [--outage-seconds 120] [--transport pty|tcp|rtu-tcp]
      [--poll-cycle S] [--silent-stations K] [--out DIR]
"""

import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as mqtt

REQUEST_BYTES = 8
ANSWER_BYTES = 45
BITS_PER_BYTE = 10  # start, 8 data, one stop
CHUNK_SILENCE_S = 0.100  # the line cuts a chunk after this much silence
BLOCKS = 3
NETWORK_POLL_CYCLE_S = 1.5  # a network line's pace unless poll_cycle says otherwise


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def proc_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def percentile(values, q):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q / 100 * (len(ordered) - 1))))]


class Broker:
    def __init__(self, work, port):
        self.conf = os.path.join(work, "mosquitto.conf")
        with open(self.conf, "w") as f:
            if os.geteuid() == 0:
                f.write("user root\n")
            f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
        self.port = port
        self.process = None

    def start(self):
        self.process = subprocess.Popen(["mosquitto", "-c", self.conf], stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("mosquitto did not listen")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Subscriber:
    """Records (receipt time in µs, topic, payload) of every pv message."""

    def __init__(self, port):
        self.records = []
        self.lock = threading.Lock()
        self.client = mqtt.Client(client_id="bench-subscriber", protocol=mqtt.MQTTv5)
        self.client.on_connect = lambda c, u, f, rc, p=None: c.subscribe("rq/+/pv", qos=1)
        self.client.on_message = self.on_message
        self.client.reconnect_delay_set(1, 2)
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()

    def on_message(self, client, userdata, message):
        now = time.time_ns() // 1000
        with self.lock:
            self.records.append((now, message.topic, message.payload.decode(), message.retain))

    def stop(self):
        self.client.loop_stop()
        self.client.disconnect()


def frames_log_answers(path, transport, line, sent):
    """Adds each block-0 answer of the simulator's frame log to `sent` as for
    the values log; returns the number of requests it heard."""
    mbap = transport == "tcp"
    requests = 0
    asked = {}  # station -> start register of its last read request
    with open(path) as f:
        for row in f:
            parts = row.split()
            if len(parts) < 3 or parts[1] not in ("rx", "tx"):
                continue
            data = [int(b, 16) for b in parts[2:]]
            if mbap:
                if len(data) < 8:
                    continue
                data = data[6:]  # unit id onwards, as an RTU frame without its CRC
            if len(data) < 2 or data[1] != 0x03:
                continue
            station = data[0]
            if parts[1] == "rx":
                requests += 1
                if len(data) >= 4:
                    asked[station] = data[2] << 8 | data[3]
            elif asked.get(station) == 0 and len(data) >= 5:
                pv = data[3] << 8 | data[4]
                pv = pv - 0x10000 if pv >= 0x8000 else pv
                sent.setdefault(f"c{line}-{station}", []).append((int(float(parts[0]) * 1e6), pv))
    return requests


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/normal")
    parser.add_argument("--lines", type=int, default=3)
    parser.add_argument("--stations", type=int, default=8)
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--delay-ms", type=int, default=None)
    parser.add_argument("--outage-seconds", type=float, default=0)
    parser.add_argument("--transport", choices=["pty", "tcp", "rtu-tcp"], default="pty")
    parser.add_argument("--poll-cycle", type=float, default=None)
    parser.add_argument("--silent-stations", type=int, default=0)
    parser.add_argument("--out", default=None)
    args = parser.parse_args()

    byte_s = BITS_PER_BYTE / args.baud
    wire_s = (REQUEST_BYTES + ANSWER_BYTES) * byte_s
    network = args.transport != "pty"
    default_delay = 0 if network else round(wire_s * 1000)
    delay_ms = args.delay_ms if args.delay_ms is not None else default_delay
    transactions = BLOCKS * args.stations
    floor_wire = transactions * wire_s
    floor_line = transactions * (wire_s + CHUNK_SILENCE_S)

    work = args.out or tempfile.mkdtemp(prefix="gateway-bench-")
    os.makedirs(work, exist_ok=True)
    port = free_port()
    broker = Broker(work, port)
    broker.start()

    sims = []
    config = [f"[broker]\nhost = 127.0.0.1\nport = {port}\ntopic_prefix = rq\n"]
    stations = list(range(1, args.stations + 1))
    answering = stations[:len(stations) - args.silent_stations]
    for line in range(args.lines):
        link = os.path.join(work, f"line{line}")
        values = os.path.join(work, f"values{line}.log")
        command = [os.path.join(args.build, "sim/controller_sim"), "--station",
                   ",".join(map(str, answering)), "--baud", str(args.baud), "--seed", str(line + 1),
                   "--delay-ms", str(delay_ms), "--link", link, "--values-log", values]
        if network:
            # The values log has no Modbus TCP answers: the frame log stands in.
            command += [f"--{args.transport}", "0", "--log"]
        sim = subprocess.Popen(command, stdout=subprocess.PIPE if network else subprocess.DEVNULL,
                               stderr=open(os.path.join(work, f"frames{line}.log"), "w")
                               if network else subprocess.DEVNULL, text=True)
        sims.append(sim)
        port_text = link
        if network:
            sim.stdout.readline()  # the pty
            port_text = sim.stdout.readline().strip()  # tcp://127.0.0.1:PORT
        section = f"[line l{line}]\nport = {port_text}\nbaud = {args.baud}\n"
        if args.poll_cycle is not None:
            section += f"poll_cycle = {args.poll_cycle:g}\n"
        config.append(section)
        for station in stations:
            config.append(f"[controller c{line}-{station}]\nline = l{line}\nstation = {station}\n")
    for line in range(args.lines):
        for _ in range(100):
            if os.path.exists(os.path.join(work, f"line{line}")):
                break
            time.sleep(0.05)
    config_path = os.path.join(work, "gateway.conf")
    with open(config_path, "w") as f:
        f.write("\n".join(config))

    subscriber = Subscriber(port)
    trace = os.path.join(work, "trace.log")
    gateway = subprocess.Popen(
        [os.path.join(args.build, "src/gateway/rq-modbus-gateway"), "--trace", trace, config_path],
        stderr=open(os.path.join(work, "gateway.log"), "w"))

    samples = []  # (seconds since start, cpu seconds, rss KiB)
    start = time.monotonic()
    duration = args.minutes * 60
    outage = None
    if args.outage_seconds > 0:
        outage = (duration / 2 - args.outage_seconds / 2, duration / 2 + args.outage_seconds / 2)
    broker_down = False
    period = 1.0 if outage else 5.0
    while True:
        elapsed = time.monotonic() - start
        if elapsed >= duration:
            break
        samples.append((elapsed, proc_cpu_seconds(gateway.pid), proc_rss_kib(gateway.pid)))
        if outage and not broker_down and outage[0] <= elapsed < outage[1]:
            broker.stop()
            broker_down = True
        if outage and broker_down and elapsed >= outage[1]:
            broker.start()
            broker_down = False
        time.sleep(period)

    stop_started = time.monotonic()
    gateway.send_signal(signal.SIGTERM)
    gateway.wait(30)
    stop_ms = (time.monotonic() - stop_started) * 1000
    time.sleep(0.5)
    subscriber.stop()
    for sim in sims:
        sim.terminate()
        sim.wait(10)
    broker.stop()

    # --- what the simulators sent: per station, (wall µs, pv) of each block-0 answer
    sent = {}
    requests_total = 0
    for line in range(args.lines):
        if network:
            requests_total += frames_log_answers(os.path.join(work, f"frames{line}.log"),
                                                 args.transport, line, sent)
            continue
        with open(os.path.join(work, f"values{line}.log")) as f:
            for row in f:
                parts = row.split()
                fields = dict(p.split("=") for p in parts[2:])
                if fields.get("crc") != "ok":
                    continue
                key = f"c{line}-{fields['station']}"
                sent.setdefault(key, []).append((int(float(parts[1]) * 1e6), int(fields["pv"])))
    cycles = []
    per_station = {}
    for key, answers in sent.items():
        steady = [b[0] - a[0] for a, b in zip(answers, answers[1:])]
        steady = steady[2:]  # the first cycles include the start
        per_station[key] = statistics.median(steady) / 1e6 if steady else float("nan")
        cycles.extend(s / 1e6 for s in steady)

    # --- publish latency: trace (handed to the broker) -> subscriber receipt
    handed = {}
    with open(trace) as f:
        for row in f:
            micros, topic, payload = row.rstrip("\n").split(" ", 2)
            if topic.endswith("/pv"):
                handed.setdefault((topic, payload), []).append(int(micros))
    latencies = []
    received = {}
    for micros, topic, payload, retained in subscriber.records:
        received.setdefault(topic, []).append((micros, payload, retained))
        if retained:
            continue
        times = handed.get((topic, payload), [])
        before = [t for t in times if t <= micros]
        if before:
            latencies.append((micros - max(before)) / 1000)

    # --- lost or misfiled: each station's received PVs, in order, are its own
    # simulator's PVs (changes only), with none of its changes skipped
    lost = misfiled = checked = 0
    for key, answers in sent.items():
        topic = f"rq/{key}/pv"
        changes = []
        for _, pv in answers:
            text = f"{pv / 10:.1f}"
            if not changes or changes[-1] != text:
                changes.append(text)
        got = [payload for _, payload, retained in received.get(topic, []) if not retained]
        dedup = []
        for payload in got:
            if not dedup or dedup[-1] != payload:
                dedup.append(payload)
        position = 0
        for payload in dedup:
            checked += 1
            try:
                found = changes.index(payload, position)
            except ValueError:
                misfiled += 1
                continue
            if position and found > position:
                lost += found - position
            position = found + 1

    answers_total = sum(len(a) for a in sent.values())
    run_s = duration

    cpu_total = samples[-1][1] - samples[0][1] if len(samples) > 1 else float("nan")
    wall = samples[-1][0] - samples[0][0] if len(samples) > 1 else float("nan")
    rss = [s[2] for s in samples]

    where = "on pseudo-terminals" if not network else f"behind {args.transport} sockets"
    print(f"# gateway scale: {args.lines} lines x {args.stations} stations at {args.baud} bit/s "
          f"{where}, {args.minutes:g} min (answers delayed {delay_ms} ms)"
          + (f", poll_cycle {args.poll_cycle:g} s" if args.poll_cycle is not None else ""))
    if network:
        cycle = args.poll_cycle if args.poll_cycle is not None else NETWORK_POLL_CYCLE_S
        print(f"cycle floor per station: the line's poll cycle, {cycle:g} s (a socket answers at once)")
    else:
        print(f"wire floor per transaction: {wire_s * 1000:.1f} ms (request {REQUEST_BYTES} + answer "
              f"{ANSWER_BYTES} bytes); with the {CHUNK_SILENCE_S * 1000:.0f} ms that ends a chunk: "
              f"{(wire_s + CHUNK_SILENCE_S) * 1000:.1f} ms")
        print(f"cycle floor per station ({transactions} transactions on its line): wire {floor_wire:.2f} s, "
              f"with the chunk silence {floor_line:.2f} s")
    if args.silent_stations:
        print(f"stations that never answer: {args.silent_stations} per line (stations "
              f"{', '.join(map(str, stations[len(answering):]))}); the cycles below are the others'")
    print(f"cycle measured per station: median {statistics.median(cycles):.2f} s, "
          f"mean {statistics.mean(cycles):.2f} s, "
          f"p95 {percentile(cycles, 95):.2f} s, max {max(cycles):.2f} s over {len(per_station)} stations")
    print(f"publish latency handed -> subscriber: p50 {percentile(latencies, 50):.1f} ms, "
          f"p99 {percentile(latencies, 99):.1f} ms, max {max(latencies):.1f} ms ({len(latencies)} values)")
    print(f"gateway CPU: {cpu_total:.1f} s over {wall:.0f} s = {100 * cpu_total / wall:.2f} % of one core, "
          f"{100 * cpu_total / wall / (args.lines * args.stations):.3f} % per station")
    print(f"block-0 answers: {answers_total / run_s:.1f} a second over all stations "
          f"({answers_total / run_s / (args.lines * args.stations):.2f} per station; three blocks a cycle)")
    if network:
        print(f"requests heard by the simulators: {requests_total / run_s:.0f} a second")
    print(f"gateway RSS: start {rss[0] / 1024:.1f} MiB, max {max(rss) / 1024:.1f} MiB, end {rss[-1] / 1024:.1f} MiB")
    print(f"values: {checked} published PV changes checked, {misfiled} misfiled, {lost} lost")
    print(f"SIGTERM to exit: {stop_ms:.0f} ms")
    if outage:
        print(f"broker outage {outage[0]:.0f} s .. {outage[1]:.0f} s; RSS (KiB) every second:")
        before = [s[2] for s in samples if s[0] < outage[0]]
        during = [s[2] for s in samples if outage[0] <= s[0] < outage[1]]
        after = [s[2] for s in samples if s[0] >= outage[1]]
        print(f"  before max {max(before)}, during min {min(during)} max {max(during)}, "
              f"after max {max(after)}")
        with open(os.path.join(work, "rss.csv"), "w") as f:
            f.write("seconds,rss_kib\n")
            for s in samples:
                f.write(f"{s[0]:.1f},{s[2]}\n")
        print(f"  series: {os.path.join(work, 'rss.csv')}")
    print(f"files: {work}")
    # During an outage only the latest value of each topic reaches the
    # broker afterwards, by design: there, only misfiled values count.
    return 0 if misfiled == 0 and (lost == 0 or outage) else 1


if __name__ == "__main__":
    sys.exit(main())
