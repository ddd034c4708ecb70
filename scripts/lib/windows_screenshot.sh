#!/usr/bin/env bash
# A picture of the Windows program under Wine on a virtual screen, polling
# the simulator on COM5, and its start-up time there (called by
# scripts/windows --screenshot):
#
#   windows_screenshot.sh BUILD_DIR SIMULATOR FILE
#
# The start-up time runs from starting `wine RQ_Modbus.exe` (Wine already
# up, as on a PC where Windows is) until the window is first on screen
# (the program's --trace).
set -euo pipefail
build=$(cd "$1" && pwd)
sim=$2
file=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export DISPLAY_SIZE=1280x1024
xvfb-run -a -s "-screen 0 ${DISPLAY_SIZE}x24" bash -c '
  set -euo pipefail
  build=$1 sim=$2 file=$3 root=$4 work=$5
  export WINEPREFIX=$build/wine/prefix
  # Wine up before the clock starts.
  "$root/scripts/lib/wine_run.sh" "$build" cmd /c exit 0 >/dev/null 2>&1 || true
  date +%s.%N >"$work/launched"
  "$root/tests/windows/with_ports.sh" "$build" --sim 5 "$sim" --tau-s 600 -- \
      --control "set 1 1000" -- "$build/RQ_Modbus.exe" --port COM5 --open \
      --trace "Z:$work/trace.txt" >"$work/panel.log" 2>&1 &
  panel=$!
  for _ in $(seq 1 600); do
    grep -q "^shown" "$work/trace.txt" 2>/dev/null && grep -c "^handled" "$work/trace.txt" 2>/dev/null | grep -q "^[1-9][0-9]" && break
    sleep 0.1
  done
  sleep 3
  # The screen has no window manager (no title bar) and is black around the
  # window: the picture is the window.
  import -window root png:- | convert - -trim +repage "$file"
  WINEPREFIX=$build/wine/prefix wineserver -k || true
  wait "$panel" || true
' _ "$build" "$sim" "$file" "$root" "$work"

launched=$(cat "$work/launched")
shown=$(sed -n 's/^shown //p' "$work/trace.txt" | head -1)
if [ -n "$shown" ]; then
  python3 -c "import sys; print('The window was on screen %.1f s after wine was started.' % (float(sys.argv[2]) - float(sys.argv[1])))" "$launched" "$shown"
fi
echo "Saved the picture of the panel under Wine in $file."
