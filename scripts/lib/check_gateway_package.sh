#!/usr/bin/env bash
# Checks the Debian package of the gateway service:
#   scripts/lib/check_gateway_package.sh DEB [BUILD_DIR]
# the file list against packaging/gateway_deb_contents.txt; the control
# fields; that neither the package's dependencies nor anything they pull in
# is a Qt Widgets, Qt Gui, X11, Wayland, OpenGL or font package (each one
# found is named); the systemd unit and the maintainer scripts; the man
# page; and the program unpacked with dpkg -x: its --version, the example
# configuration read by --check, its libraries, and no path of the source or
# build tree inside it. Prints the installed size of the package and of what
# it pulls in.
set -euo pipefail
source "$(dirname "$0")/common.sh"
root=$(panel_root)

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 DEB [BUILD_DIR]" >&2
  exit 2
fi
deb=$(realpath "$1")
build_dir=${2:+$(realpath "$2")}

ensure_packages dpkg-dev file

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
}
control_field() {
  dpkg-deb -f "$deb" "$1"
}

# What a headless line host must not install: a display stack or fonts.
display_package='^(libqt6widgets|libqt6gui|libqt6opengl|libqt6xcb|qt6-qpa|libx11|libxcb|libxkb|libxext|libxrender|libxi6|libwayland|libgl1|libglx|libegl|libopengl|libgbm|libdrm|libvulkan|libfontconfig|libfreetype|fontconfig|fonts-|libharfbuzz|libpango|libcairo|libgtk)'

echo "== $deb ($(stat -c %s "$deb") bytes, installed size $(control_field Installed-Size) KiB)"

echo "-- file list"
grep -v -e '^#' -e '^$' "$root/packaging/gateway_deb_contents.txt" | sort >"$scratch/expected"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >"$scratch/actual"
if diff -u "$scratch/expected" "$scratch/actual" >"$scratch/list.diff"; then
  pass "the package holds exactly the $(wc -l <"$scratch/expected") expected files"
else
  fail "file list differs from packaging/gateway_deb_contents.txt (- expected, + in the package):"
  tail -n +3 "$scratch/list.diff"
fi

echo "-- control fields"
for name in Package Version Section Maintainer Depends; do
  echo "   $name: $(control_field "$name")"
done
[ "$(control_field Package)" = rq-modbus-gateway ] && pass "package rq-modbus-gateway" ||
  fail "the package is called $(control_field Package)"
depends=$(control_field Depends)
for needed in libmosquitto1 libqt6core6 libqt6serialport6 adduser libc6; do
  if [[ ", $depends," == *", $needed"[\ ,]* ]]; then
    pass "Depends names $needed"
  else
    fail "Depends does not name $needed"
  fi
done
if dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null | grep -qx /etc/rq-modbus-gateway/gateway.conf; then
  pass "the example configuration is a conffile (an edited one survives upgrades)"
else
  fail "/etc/rq-modbus-gateway/gateway.conf is no conffile"
fi

echo "-- dependencies: no display stack, no fonts"
# The package's Depends and everything they pull in, as apt sees them here.
mapfile -t direct < <(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[( |].*//' | grep -v '^$')
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances "${direct[@]}" 2>/dev/null | grep -v '^ ' | grep -v '^<' | sort -u)
forbidden=$(echo "$closure" | grep -E "$display_package" || true)
if [ -z "$closure" ]; then
  fail "apt-cache could not list the dependencies (apt-get update first)"
elif [ -z "$forbidden" ]; then
  pass "none of the $(echo "$closure" | wc -l) packages the gateway pulls in is a display or font package"
else
  fail "the gateway pulls in display or font packages:"
  echo "$forbidden" | sed 's/^/   /'
fi
closure_kib=0
while read -r size; do
  closure_kib=$((closure_kib + size))
done < <(echo "$closure" | xargs -r apt-cache show --no-all-versions 2>/dev/null |
  sed -n 's/^Installed-Size: //p')
echo "   installed size: the package $(control_field Installed-Size) KiB; with all it pulls in $((closure_kib / 1024)) MiB ($(echo "$closure" | wc -l) packages)"

dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"

echo "-- systemd unit and maintainer scripts"
unit=$scratch/root/lib/systemd/system/rq-modbus-gateway.service
for line in "User=rq-gateway" "SupplementaryGroups=dialout" "Restart=on-failure" \
  "ExecStart=/usr/bin/rq-modbus-gateway /etc/rq-modbus-gateway/gateway.conf" \
  "WantedBy=multi-user.target" "NoNewPrivileges=yes" "CapabilityBoundingSet=" \
  "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" "DevicePolicy=closed"; do
  if grep -qx "$line" "$unit"; then
    pass "the unit says $line"
  else
    fail "the unit does not say $line"
  fi
done
if grep -rq 'systemctl enable' "$scratch/control" || [ -e "$scratch/root/etc/systemd" ]; then
  fail "the package enables the service"
else
  pass "the service is installed disabled"
fi
if grep -q 'adduser --system --group' "$scratch/control/postinst" &&
  grep -q 'adduser rq-gateway dialout' "$scratch/control/postinst"; then
  pass "postinst makes the user rq-gateway, in dialout"
else
  fail "postinst does not make the user rq-gateway in dialout"
fi

echo "-- man page"
man8=$scratch/root/usr/share/man/man8/rq-modbus-gateway.8.gz
if ! command -v man >/dev/null; then
  echo "skipped: man (package man-db) is not installed, so the page is not rendered"
elif man --warnings -E UTF-8 -l "$man8" 2>"$scratch/man.err" | grep -q -- '--check' &&
  [ ! -s "$scratch/man.err" ]; then
  pass "man -l renders rq-modbus-gateway.8 without warnings"
else
  fail "man -l rq-modbus-gateway.8:"
  cat "$scratch/man.err"
fi

echo "-- the unpacked program"
program=$scratch/root/usr/bin/rq-modbus-gateway
version=$(control_field Version)
answer=$(cd / && "$program" --version)
if [ "$answer" = "rq-modbus-gateway $version" ]; then
  pass "--version says '$answer'"
else
  fail "--version says '$answer', the package is $version"
fi
if (cd / && "$program" --check "$scratch/root/etc/rq-modbus-gateway/gateway.conf") >"$scratch/check.log" 2>&1; then
  pass "the example configuration reads: $(cat "$scratch/check.log")"
else
  fail "the example configuration does not read:"
  cat "$scratch/check.log"
fi
libraries=$(ldd "$program" | awk '{print $1}')
if echo "$libraries" | grep -qE 'libQt6(Widgets|Gui)|libX11|libxcb|libwayland|libGL|libEGL|libfontconfig|libfreetype'; then
  fail "the program needs a display library: $(echo "$libraries" | tr '\n' ' ')"
else
  pass "the program needs no display library"
fi
for tree in "$root" ${build_dir:+"$build_dir"}; do
  if grep -q -a -F "$tree" "$program"; then
    fail "the program holds the path $tree"
  else
    pass "the program does not name $tree"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures gateway package check(s) failed."
  exit 1
fi
echo "Gateway package checks passed."
