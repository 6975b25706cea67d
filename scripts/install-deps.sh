#!/usr/bin/env bash
# Installs the Debian packages the project needs. Runs as root on a fresh machine.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libgl-dev
  libssl-dev
  python3-dbf python3-xlrd libxml2-utils
  libminizip-dev zlib1g-dev zip unzip
  clang libclang-rt-14-dev
  libcurl4-openssl-dev xdg-utils python3-aiosmtpd python3-pyftpdlib python3-openssl openssl
  poppler-utils antiword libreoffice-writer-nogui
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
