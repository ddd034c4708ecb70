#!/usr/bin/env bash
# Runs a program of the Windows build under Wine with devices behind the COM
# ports its Wine prefix maps (scripts/lib/wine_run.sh maps COM5 to COM8 and
# COM12 to BUILD_DIR/wine/com/COMn):
#
#   with_ports.sh BUILD_DIR [--pair A:B]... [--sim N SIMULATOR [OPTION...] --]
#                 [--control "COMMAND"]... -- PROGRAM.exe [ARGS...]
#
#   --pair A:B  COMa and COMb joined to each other (socat, two
#               pseudo-terminals): what one end writes, the other reads.
#   --sim N     the controller simulator (the Linux build's) on a
#               pseudo-terminal at COMn, logging the frames it receives
#               and sends; the program finds the log's path in
#               PANEL_SIM_LOG (a Linux path: Wine's drive Z: is the root).
#   --control   a command for the simulator's control FIFO before the
#               program starts ("set 1 1000").
#
# Everything started here is stopped when the program ends; the program's
# exit status is this script's.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../scripts/lib/wine_run.sh
com=$build/wine/com
mkdir -p "$com"

pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}

# Waits until each path stands, up to 20 s.
wait_for() {
  local path tries
  for path in "$@"; do
    for ((tries = 0; tries < 200; tries++)); do
      [ -e "$path" ] && break
      sleep 0.1
    done
    if [ ! -e "$path" ]; then
      echo "with_ports.sh: $path did not appear" >&2
      exit 1
    fi
  done
}

controls=()
work=$(mktemp -d "$build/wine/run.XXXXXX")
trap 'stop_all; rm -rf "$work"' EXIT

while [ $# -gt 0 ]; do
  case $1 in
    --pair)
      a=${2%%:*}
      b=${2##*:}
      rm -f "$com/COM$a" "$com/COM$b"
      socat "pty,link=$com/COM$a,raw,echo=0" "pty,link=$com/COM$b,raw,echo=0" 2>"$work/socat-$a-$b.log" &
      pids+=($!)
      wait_for "$com/COM$a" "$com/COM$b"
      shift 2
      ;;
    --sim)
      n=$2
      sim=$3
      shift 3
      options=()
      while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
      done
      shift
      rm -f "$com/COM$n"
      export PANEL_SIM_LOG=$work/sim.log
      "$sim" --log --link "$com/COM$n" --control "$work/control" "${options[@]}" \
        >"$work/sim.out" 2>"$PANEL_SIM_LOG" &
      pids+=($!)
      wait_for "$com/COM$n" "$work/control"
      ;;
    --control)
      controls+=("$2")
      shift 2
      ;;
    --)
      shift
      break
      ;;
    *)
      echo "with_ports.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
done

for line in "${controls[@]}"; do
  printf '%s\n' "$line" >"$work/control"
done

status=0
"$run" "$build" "$@" || status=$?
exit "$status"
