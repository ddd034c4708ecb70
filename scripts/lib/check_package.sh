#!/usr/bin/env bash
# Checks a Debian package of the panel:
#   scripts/lib/check_package.sh DEB [BUILD_DIR]
# the file list against packaging/deb_contents.txt, the control fields, the
# desktop entry (desktop-file-validate), the AppStream metadata (appstreamcli,
# offline), the icon sizes, the man page (rendered where man-db is
# installed), and the program unpacked with dpkg -x into a scratch root: its
# --version, its window starting, and no path of the source or build tree
# inside it. Installs the tools it needs.
set -euo pipefail
source "$(dirname "$0")/common.sh"
root=$(panel_root)

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 DEB [BUILD_DIR]" >&2
  exit 2
fi
deb=$(realpath "$1")
build_dir=${2:+$(realpath "$2")}

# How long the unpacked window must stay up to count as started.
readonly start_seconds=3

ensure_packages dpkg-dev desktop-file-utils appstream file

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

echo "== $deb ($(stat -c %s "$deb") bytes, installed size $(control_field Installed-Size) KiB)"

echo "-- file list"
grep -v -e '^#' -e '^$' "$root/packaging/deb_contents.txt" | sort >"$scratch/expected"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >"$scratch/actual"
if diff -u "$scratch/expected" "$scratch/actual" >"$scratch/list.diff"; then
  pass "the package holds exactly the $(wc -l <"$scratch/expected") expected files"
else
  fail "file list differs from packaging/deb_contents.txt (- expected, + in the package):"
  tail -n +3 "$scratch/list.diff"
fi

echo "-- control fields"
version=$(control_field Version)
for name in Package Version Section Priority Maintainer Depends Recommends; do
  echo "   $name: $(control_field "$name")"
done
depends=$(control_field Depends)
for needed in fonts-arphic-uming libqt6widgets6 libqt6serialport6 libc6; do
  if [[ ", $depends," == *", $needed"[\ ,]* ]]; then
    pass "Depends names $needed"
  else
    fail "Depends does not name $needed"
  fi
done
case $(control_field Section) in
  electronics | science) pass "section $(control_field Section)" ;;
  *) fail "section $(control_field Section)" ;;
esac
if [[ $(control_field Maintainer) == *maintainers*"<"*"@"*">" ]]; then
  pass "maintainer is the team"
else
  fail "maintainer is not the team's address: $(control_field Maintainer)"
fi

dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr

echo "-- desktop entry"
# Hints count too: the entry is to pass without a word.
for desktop in "$usr"/share/applications/*.desktop; do
  if desktop-file-validate "$desktop" >"$scratch/validate.log" 2>&1 && [ ! -s "$scratch/validate.log" ]; then
    pass "desktop-file-validate $(basename "$desktop")"
  else
    fail "desktop-file-validate $(basename "$desktop"):"
    cat "$scratch/validate.log"
  fi
done

echo "-- AppStream metadata"
for metainfo in "$usr"/share/metainfo/*.metainfo.xml; do
  # Pedantic notes count too.
  if appstreamcli validate --no-net --pedantic "$metainfo" >"$scratch/validate.log" 2>&1 &&
    ! grep -q '^ *[EWIP]: ' "$scratch/validate.log"; then
    pass "appstreamcli validate --pedantic $(basename "$metainfo"): $(tail -n 1 "$scratch/validate.log")"
  else
    fail "appstreamcli validate --pedantic $(basename "$metainfo"):"
    cat "$scratch/validate.log"
  fi
  # The newest release is listed first and names this version.
  newest=$(grep -o -m 1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
  if [ "$newest" = "$version" ]; then
    pass "newest release in the metadata is $newest"
  else
    fail "newest release in the metadata is '$newest', the package is $version"
  fi
done
if appstreamcli validate-tree --no-net "$scratch/root" >"$scratch/validate.log" 2>&1; then
  pass "appstreamcli validate-tree: the metadata's launchable is the desktop entry"
else
  fail "appstreamcli validate-tree:"
  cat "$scratch/validate.log"
fi

echo "-- icons"
icon=$(sed -n 's/^Icon=//p' "$usr"/share/applications/*.desktop)
if [ -f "$usr/share/icons/hicolor/scalable/apps/$icon.svg" ]; then
  pass "the desktop entry's icon $icon is installed"
else
  fail "the desktop entry names the icon '$icon', which is not installed"
fi
for png in "$usr"/share/icons/hicolor/*x*/apps/*.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  if file "$png" | grep -q "PNG image data, ${size/x/ x }"; then
    pass "$size icon"
  else
    fail "$size icon is $(file -b "$png")"
  fi
done

echo "-- man page"
man1=$usr/share/man/man1/RQ_Modbus.1.gz
if ! command -v man >/dev/null; then
  echo "skipped: man (package man-db) is not installed, so the page is not rendered"
elif man --warnings -E UTF-8 -l "$man1" 2>"$scratch/man.err" | grep -q -- '--port'; then
  if [ -s "$scratch/man.err" ]; then
    fail "man page renders with warnings:"
    cat "$scratch/man.err"
  else
    pass "man -l renders RQ_Modbus.1 without warnings"
  fi
else
  fail "man -l could not render RQ_Modbus.1"
  cat "$scratch/man.err"
fi

echo "-- the unpacked program"
program=$usr/bin/RQ_Modbus
mkdir -m 700 "$scratch/runtime"
# No display here: the offscreen platform stands in for one.
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$scratch/runtime
answer=$(cd / && "$program" --version)
if [ "$answer" = "RQ_Modbus $version" ]; then
  pass "RQ_Modbus --version says '$answer'"
else
  fail "RQ_Modbus --version says '$answer', the package is $version"
fi
status=0
(cd / && timeout "$start_seconds" "$program" >"$scratch/run.log" 2>&1) || status=$?
if [ "$status" -eq 124 ]; then
  pass "the window was still up after ${start_seconds} s"
else
  fail "the program ended with status $status within ${start_seconds} s:"
  cat "$scratch/run.log"
fi
for tree in "$root" ${build_dir:+"$build_dir"}; do
  if grep -q -a -F "$tree" "$program"; then
    fail "the program holds the path $tree"
  else
    pass "the program does not name $tree"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed."
  exit 1
fi
echo "Package checks passed."
