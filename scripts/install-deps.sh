#!/usr/bin/env bash
# Installs the Debian packages the build, the app and the test suites need, and any package
# named as an argument (`make fuzz` adds its compiler that way).
# Idempotent and non-interactive: apt-get update runs only when something is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev
  libdbus-1-dev libgumbo-dev libssl-dev libbrotli-dev libsecret-1-dev libnotify-dev libspdlog-dev libfmt-dev
  libhowardhinnant-date-dev libcpp-httplib-dev libgtest-dev libgmock-dev
  webkit2gtk-driver xvfb xauth xdotool x11-utils dbus dbus-x11 gnome-keyring libglib2.0-bin minisign sqlite3
  desktop-file-utils
  "$@"
)
missing=()
# Node may come from elsewhere than Debian (it ships npm itself); only add Debian's when there is none.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "installing: ${missing[*]}"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
