#!/usr/bin/env bash
# Makes the Windows build's portable zip and installer (called by
# scripts/windows):
#
#   windows_package.sh BUILD_DIR QT_PREFIX VERSION OUT_DIR
#
# The folder both are made from holds RQ_Modbus.exe, every DLL it and its
# plugins load that is not part of Windows (the Qt DLLs, the compiler's
# runtime: libstdc++, libgcc, winpthread), found by following the DLL
# imports, and the plugins Qt loads from beside the program
# (platforms\qwindows.dll, styles\qwindowsvistastyle.dll), all stripped.
set -euo pipefail
build=$1
qt=$2
version=$3
out=$(realpath -m "$4")
root=$(cd "$(dirname "$0")/../.." && pwd)
name=RQ_Modbus-$version-win64
stage=$(realpath -m "$build/stage/$name")
triple=x86_64-w64-mingw32

rm -rf "$stage"
mkdir -p "$stage/platforms" "$stage/styles" "$out"
cp "$build/RQ_Modbus.exe" "$build/RQ_Modbus.com" "$stage/"
# Qt's own Chinese texts (Debian's translation, the same file on every
# system), in translations/ beside the program.
if [ -f /usr/share/qt6/translations/qtbase_zh_CN.qm ]; then
  mkdir -p "$stage/translations"
  cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$stage/translations/"
fi
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
if [ -f "$qt/plugins/styles/qwindowsvistastyle.dll" ]; then
  cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
else
  rmdir "$stage/styles"
fi

# Where a DLL that is not Windows' own comes from.
search=("$qt/bin"
        "$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")"
        "$(dirname "$("$triple-g++-posix" -print-file-name=libwinpthread-1.dll)")"
        "/usr/$triple/lib")
find_dll() {
  local dir
  for dir in "${search[@]}"; do
    if [ -f "$dir/$1" ]; then
      echo "$dir/$1"
      return
    fi
  done
}

# Follows the imports of everything in the folder until no new DLL comes.
added=1
while [ "$added" -eq 1 ]; do
  added=0
  while IFS= read -r binary; do
    while IFS= read -r dll; do
      [ -e "$stage/$dll" ] && continue
      found=$(find_dll "$dll")
      [ -z "$found" ] && continue  # a DLL of Windows itself
      cp "$found" "$stage/$dll"
      added=1
    done < <("$triple-objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p')
  done < <(find "$stage" -name "*.exe" -o -name "*.com" -o -name "*.dll")
done

find "$stage" \( -name '*.exe' -o -name '*.com' -o -name '*.dll' \) -exec "$triple-strip" --strip-unneeded {} +

zip_file=$out/$name.zip
rm -f "$zip_file"
(cd "$(dirname "$stage")" && zip -q -r -9 "$zip_file" "$name")

# The uninstaller deletes what the installer put there, and nothing else.
file_list=$build/stage/uninstall-files.nsh
{
  (cd "$stage" && find . -type f | sort) | while IFS= read -r file; do
    file=${file#./}
    printf '  Delete "$INSTDIR\\%s"\n' "${file//\//\\}"
  done
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while IFS= read -r dir; do
    dir=${dir#./}
    printf '  RMDir "$INSTDIR\\%s"\n' "${dir//\//\\}"
  done
} >"$file_list"

setup=$out/$name-setup.exe
rm -f "$setup"
makensis -V2 -DVERSION="$version" -DSOURCE="$stage" -DICON="$(realpath "$build/src/app/RQ_Modbus.ico")" \
  -DFILELIST="$(realpath "$file_list")" -DOUTFILE="$setup" "$root/packaging/windows/installer.nsi"

echo "Made $zip_file ($(du -h "$zip_file" | cut -f1)) and $setup ($(du -h "$setup" | cut -f1));"
echo "the program and its DLLs take $(du -sh "$stage" | cut -f1) unpacked."
