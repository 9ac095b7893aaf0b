#!/usr/bin/env bash
# Installs the Debian packages Kivora needs to build, test and run its demo.
# Only packages that are missing are installed, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  lighttpd curl wrk
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql sqlite3
  postgresql
  python3 python3-aiosmtpd
  chromium
)
# The browser tests run on Node.js; a machine that already has node and npm
# (from Debian or elsewhere) keeps them.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The package starts a system web server on port 80; the demo and the tests
# run their own on loopback ports instead.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet lighttpd 2>/dev/null; then
  systemctl stop lighttpd || true
fi
