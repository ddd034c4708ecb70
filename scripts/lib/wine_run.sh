#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: the CTest emulator of the
# cross build (CMAKE_CROSSCOMPILING_EMULATOR), also used by scripts/windows.
#
#   wine_run.sh BUILD_DIR PROGRAM.exe [ARGS...]
#
# Every run of the tests has a Wine prefix of its own, BUILD_DIR/wine/prefix
# (scripts/windows removes it before it runs the tests), made here on first
# use: wineboot once, no crash dialog, no Mono or Gecko installer, and the
# COM ports the tests use mapped the way Wine maps a real port
# (HKLM\Software\Wine\Ports), so the system lists them:
#   COM5 .. COM8, COM12  ->  BUILD_DIR/wine/com/COMn
# A test puts a pseudo-terminal there (tests/windows/with_ports.sh) while it
# runs. With PANEL_WINE_QTEST_LOG=1 the program is a QtTest suite whose log
# is shown. The Qt DLLs and the compiler's runtime DLLs are found through
# WINEPATH, Qt's plugins through QT_PLUGIN_PATH (read from
# BUILD_DIR/wine/paths, which the build writes).
set -euo pipefail
build=$(cd "$1" && pwd)
shift
wine_dir=$build/wine
# shellcheck source=/dev/null
source "$wine_dir/paths"
export WINEPREFIX=$wine_dir/prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
# A Linux folder as Wine sees it (the root is drive Z:).
windows_path() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}
dll_path=
for dir in "${PANEL_WINE_DLL_DIRS[@]}"; do
  dll_path+="${dll_path:+;}$(windows_path "$dir")"
done
export WINEPATH=$dll_path
export QT_PLUGIN_PATH=${PANEL_WINE_QT_PLUGINS:+$(windows_path "$PANEL_WINE_QT_PLUGINS")}

make_prefix() {
  mkdir -p "$wine_dir/com"
  local reg=$wine_dir/setup.reg
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    local n
    for n in 5 6 7 8 12; do
      printf '"COM%s"="%s"\r\n' "$n" "$wine_dir/com/COM$n"
    done
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n'
  } >"$reg"
  wineboot -i >"$wine_dir/wineboot.log" 2>&1
  wine regedit /S "$(winepath -w "$reg")" >>"$wine_dir/wineboot.log" 2>&1
  # The port map is read when Wine starts: start it again.
  wineserver -k || true
  wineserver -w || true
  touch "$WINEPREFIX/.panel-ready"
}

# A Wine that starts afresh takes tens of seconds on a busy machine; one
# that stays up between the tests' programs takes about one. It ends on its
# own five minutes after the last program (scripts/windows ends it at once).
# Wine's own background programs (services, device drivers, the desktop
# window) start with the first program and stay as long as the server;
# started by a test's program they would hold its output pipe open, and
# CTest would wait for that pipe until the test's time-out. So they are
# started here, on /dev/null, before each program (a quarter of a second
# when they run already).
keep_wine_up() {
  wineserver -p 300 </dev/null >/dev/null 2>&1 9>&- || true
  wine wineboot </dev/null >/dev/null 2>&1 9>&- || true
}

# Programs started side by side may all arrive at once: one makes the
# prefix and starts Wine, the others wait for it.
mkdir -p "$wine_dir"
exec 9>"$wine_dir/prefix.lock"
flock 9
if [ ! -f "$WINEPREFIX/.panel-ready" ]; then
  rm -rf "$WINEPREFIX"
  make_prefix 9>&-
fi
keep_wine_up
flock -u 9
exec 9>&-
if [ "${PANEL_WINE_QTEST_LOG:-}" = 1 ]; then
  # A QtTest suite on Windows sends a log meant for the standard output to
  # the debugger instead, where nobody reads it: it writes its log to a
  # file, shown here.
  log=$(mktemp "$wine_dir/qtest.XXXXXX.txt")
  status=0
  wine "$@" -o "$(windows_path "$log"),txt" || status=$?
  cat "$log"
  rm -f "$log"
  exit "$status"
fi
exec wine "$@"
