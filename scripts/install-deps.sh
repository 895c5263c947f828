#!/usr/bin/env bash
# Installs what building, running and testing Threadkeep needs on Debian 12:
# the Debian packages that are missing (through sudo when not root) and the
# page's npm packages from the lockfile.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev libzstd-dev libicu-dev
  nlohmann-json3-dev libcli11-dev libayatana-appindicator3-dev libsodium-dev libsoup-3.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm
  xvfb xauth dbus dbus-x11 at-spi2-core webkit2gtk-driver zstd sqlite3
  desktop-file-utils appstream
  x11-apps imagemagick fonts-noto-color-emoji fonts-droid-fallback python3-gi tmux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A machine that already has node and npm from elsewhere keeps them.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  echo "Installing Debian packages: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
