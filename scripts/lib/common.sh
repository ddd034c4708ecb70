# Shared by the scripts: the Debian packages the project needs and a way to
# install the ones that are missing.

# Build, window, serial, the English translation (Qt's translation tools;
# python3 checks that every text has one), the trend's plot (QCustomPlot's
# Qt 6 build), the font subset (HarfBuzz, fontconfig), tests, simulator,
# fonts for the Chinese captions, the icon drawing (rsvg-convert), the
# locale sources the tests make their locales from (locales); the gateway's
# MQTT client (libmosquitto; OpenSSL's headers to say why a broker's
# certificate failed), and the broker, its command-line clients and openssl
# for the gateway's tests and demo.
PANEL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-serialport-dev libgl-dev
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n python3
  libqcustomplot-dev libqcustomplot2.1-qt6
  libharfbuzz-dev libfontconfig-dev
  googletest libgtest-dev libgmock-dev
  libmodbus-dev socat
  xvfb xauth imagemagick
  librsvg2-bin
  fonts-arphic-uming fonts-wqy-microhei
  locales
  libmosquitto-dev libssl-dev mosquitto mosquitto-clients openssl
)

panel_root() {
  cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd
}

# Installs the given Debian packages that are not installed yet.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds one build tree: configure_and_build DIR [cmake args...]
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$(panel_root)" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}
