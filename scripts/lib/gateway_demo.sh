#!/usr/bin/env bash
# The gateway demo (scripts/demo --gateway): a Mosquitto broker on a free
# loopback port with a login for the gateway and one for a subscriber (a
# password file and an ACL made here), three simulated controllers on two
# lines (stations 3 and 5 on one pseudo-terminal, 7 on another), the gateway
# polling them, and the topics as the subscriber sees them.
#
#   scripts/lib/gateway_demo.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(realpath "$1")
seconds=$2

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
gateway_password=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
viewer_password=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
(umask 077 && : >"$work/passwords")
mosquitto_passwd -b "$work/passwords" rq-gateway "$gateway_password"
mosquitto_passwd -b "$work/passwords" viewer "$viewer_password"
cat >"$work/acl" <<ACL
user rq-gateway
topic write rq/#
topic read rq/+/set/+
topic write homeassistant/#

user viewer
topic read rq/#
topic read homeassistant/#
topic write rq/+/set/+
ACL
{
  # Run as root, the broker would drop to the user mosquitto, who cannot
  # read this folder.
  [ "$(id -u)" -eq 0 ] && echo "user root"
  cat <<CONF
allow_anonymous false
password_file $work/passwords
acl_file $work/acl
persistence false
listener $port 127.0.0.1
CONF
} >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2>"$work/broker.log" &
pids+=($!)

"$build/sim/controller_sim" --station 3,5 --link "$work/line-a" >/dev/null 2>"$work/sim-a.log" &
pids+=($!)
"$build/sim/controller_sim" --station 7 --seed 2 --manual --link "$work/line-b" >/dev/null 2>"$work/sim-b.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -e "$work/line-a" ] && [ -e "$work/line-b" ] && break
  sleep 0.05
done

(umask 077 && printf 'username = rq-gateway\npassword = %s\n' "$gateway_password" >"$work/credentials")
cat >"$work/gateway.conf" <<CONF
[broker]
host = 127.0.0.1
port = $port
credentials = $work/credentials
topic_prefix = rq

[line a]
port = $work/line-a

[line b]
port = $work/line-b

[controller oven-1]
line = a
station = 3
commands = on

[controller oven-2]
line = a
station = 5

[controller kiln]
line = b
station = 7
CONF
echo "Broker on 127.0.0.1:$port; controllers oven-1 and oven-2 (stations 3, 5) on line a, kiln (7) on line b."
echo "Gateway configuration:"
sed 's/^/    /' "$work/gateway.conf"
sleep 0.5
"$build/src/gateway/rq-modbus-gateway" "$work/gateway.conf" 2>"$work/gateway.log" &
gateway_pid=$!
pids+=("$gateway_pid")

echo
echo "The topics as a subscriber sees them for $seconds s (mosquitto_sub -v -t 'rq/#'):"
timeout "$seconds" mosquitto_sub -h 127.0.0.1 -p "$port" -u viewer -P "$viewer_password" -V 5 \
  -v -t 'rq/#' | cut -c1-160 || true
# A command while the demo runs: oven-1's set value, and its result.
echo
echo "SP of oven-1 set to 150.0 through rq/oven-1/set/SP; what follows on the broker:"
timeout 6 mosquitto_sub -h 127.0.0.1 -p "$port" -u viewer -P "$viewer_password" -V 5 -v \
  -t 'rq/oven-1/result' -t 'rq/oven-1/sp' &
sub_pid=$!
sleep 1
mosquitto_pub -h 127.0.0.1 -p "$port" -u viewer -P "$viewer_password" -V 5 -q 1 \
  -t rq/oven-1/set/SP -m '{"value": "150.0", "id": "demo-1"}'
wait "$sub_pid" || true

kill -TERM "$gateway_pid"
wait "$gateway_pid" || true
echo
echo "The gateway's log:"
sed 's/^/    /' "$work/gateway.log"
