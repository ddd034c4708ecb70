# Qt for Windows, cross-built with mingw-w64 from Debian's own qtbase sources
# and kept in a cache outside the tree, with QCustomPlot and GoogleTest built
# by the same compiler beside it. Sourced by scripts/windows and scripts/test.
#
# The cache folder's name carries the Qt version and a hash of everything that
# shapes the build (the configure options, the compiler's version, the
# toolchain file), so a changed option makes a new folder and an unchanged one
# is reused as it is. A folder is complete only when its stamp file is there:
# a build that was stopped half-way is started again from scratch.

# The packages the Windows build needs on the Linux side.
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix wine wine64 nsis zip dpkg-dev
  xvfb xauth imagemagick googletest
)

QT_WINDOWS_VERSION=6.4.2

# qtbase as the panel uses it: Core, Gui, Widgets, Network, PrintSupport (the
# trend's plot), Test and the Windows platform plugin. SQL, D-Bus, XML and
# Concurrent are not used. Two things this source needs: Debian's tarball has
# no wintab.h, so tablet events are off; and the Windows platform plugin does
# not compile with OpenGL off, so OpenGL stays on (dynamic: opengl32 or
# nothing, chosen at run time). Host tools (moc, rcc, uic) come from the
# Linux Qt of the same version.
QT_WINDOWS_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_openssl=OFF
  -DFEATURE_system_zlib=OFF
  -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF
  -DFEATURE_system_png=OFF
  -DFEATURE_system_jpeg=OFF
  -DFEATURE_jpeg=OFF
)

qt_windows_cache_root() {
  echo "${RQ_MODBUS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/rq-modbus}"
}

qt_windows_toolchain() {
  echo "$(panel_root)/cmake/windows/mingw64-posix.cmake"
}

# The key of a build: its options, the compiler's version and the toolchain.
qt_windows_key() {
  {
    printf '%s\n' "$QT_WINDOWS_VERSION" "${QT_WINDOWS_OPTIONS[@]}"
    x86_64-w64-mingw32-g++-posix --version | head -1
    cat "$(qt_windows_toolchain)"
  } | sha256sum | cut -c1-12
}

qt_windows_prefix() {
  echo "$(qt_windows_cache_root)/qt-win64-$QT_WINDOWS_VERSION-$(qt_windows_key)"
}

qt_windows_ready() {
  [ -f "$(qt_windows_prefix)/.complete" ]
}

# Adds a deb-src entry made from the machine's own deb822 source lists (same
# mirrors, suites and keys), so that apt-get source finds qtbase and
# qcustomplot. Written once, by name, beside the lists it copies.
ensure_deb_src() {
  local entry=/etc/apt/sources.list.d/rq-modbus-deb-src.sources
  [ -f "$entry" ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  local lists=(/etc/apt/sources.list.d/*.sources)
  if [ ! -e "${lists[0]}" ]; then
    echo "No deb822 source list under /etc/apt/sources.list.d to copy a deb-src entry from." >&2
    return 1
  fi
  sed -e 's/^Types:.*/Types: deb-src/' "${lists[@]}" | "${sudo[@]}" tee "$entry" >/dev/null
  "${sudo[@]}" apt-get update -qq
}

# Unpacks the Debian source package $1 into the folder $2 and prints the
# folder it made.
fetch_debian_source() {
  local pkg=$1 dir=$2
  mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq "$pkg" >/dev/null 2>&1) || {
    echo "apt-get source $pkg failed" >&2
    return 1
  }
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1
}

# Builds Qt for Windows into the cache unless it is there. Logs go to
# <prefix>.log.
build_qt_windows() {
  local prefix work log started
  prefix=$(qt_windows_prefix)
  if qt_windows_ready; then
    echo "Qt for Windows: cached at $prefix"
    return 0
  fi
  ensure_packages "${WINDOWS_PACKAGES[@]}" qt6-base-dev
  ensure_deb_src
  work="$prefix.work"
  log="$prefix.log"
  rm -rf "$prefix" "$work"
  mkdir -p "$work"
  started=$SECONDS
  echo "Qt for Windows: building qtbase $QT_WINDOWS_VERSION into $prefix (about 30 minutes on 2 cores; log: $log)"
  {
    local src
    src=$(fetch_debian_source qt6-base "$work/src") || return 1
    local have
    have=$(sed -n 's/^Version: //p' "$src"/../*.dsc | head -1)
    case $have in
      "$QT_WINDOWS_VERSION"*) ;;
      *) echo "Debian serves qt6-base $have, not $QT_WINDOWS_VERSION" >&2; return 1 ;;
    esac
    cmake -S "$src" -B "$work/build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$(qt_windows_toolchain)" \
      -DCMAKE_INSTALL_PREFIX="$prefix" \
      "${QT_WINDOWS_OPTIONS[@]}" &&
    cmake --build "$work/build" &&
    cmake --install "$work/build"
  } >"$log" 2>&1 || {
    echo "Qt for Windows: the build failed; the end of $log:" >&2
    tail -40 "$log" >&2
    return 1
  }
  rm -rf "$work"
  echo "built in $(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s" >"$prefix/.complete"
  echo "Qt for Windows: built in $(( (SECONDS - started) / 60 )) min, $(du -sh "$prefix" | cut -f1)"
}

# QCustomPlot and GoogleTest for Windows, built against the cached Qt into a
# folder of their own (keyed by the Qt folder, their versions and their build
# file), so that changing them never costs a Qt build.
deps_windows_prefix() {
  local key
  key=$({
    basename "$(qt_windows_prefix)"
    dpkg-query -W -f='${Version}\n' googletest
    apt-cache showsrc qcustomplot 2>/dev/null | sed -n 's/^Version: //p' | head -1
    cat "$(panel_root)/cmake/windows/deps/CMakeLists.txt"
  } | sha256sum | cut -c1-12)
  echo "$(qt_windows_cache_root)/deps-win64-$key"
}

build_deps_windows() {
  local prefix work log
  prefix=$(deps_windows_prefix)
  [ -f "$prefix/.complete" ] && return 0
  work="$prefix.work"
  log="$prefix.log"
  rm -rf "$prefix" "$work"
  mkdir -p "$work"
  ensure_deb_src
  echo "QCustomPlot and GoogleTest for Windows: building into $prefix (log: $log)"
  {
    local src
    src=$(fetch_debian_source qcustomplot "$work/src") || return 1
    cmake -S "$(panel_root)/cmake/windows/deps" -B "$work/build" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$(qt_windows_prefix)/lib/cmake/Qt6/qt.toolchain.cmake" \
      -DQT_CHAINLOAD_TOOLCHAIN_FILE="$(qt_windows_toolchain)" \
      -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DQCUSTOMPLOT_SOURCE="$src" \
      -DGOOGLETEST_SOURCE=/usr/src/googletest &&
    cmake --build "$work/build" &&
    cmake --install "$work/build"
  } >"$log" 2>&1 || {
    echo "QCustomPlot and GoogleTest for Windows: the build failed; the end of $log:" >&2
    tail -40 "$log" >&2
    return 1
  }
  rm -rf "$work"
  touch "$prefix/.complete"
}
