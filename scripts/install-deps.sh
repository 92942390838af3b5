#!/usr/bin/env bash
# Installs every system package the connector needs to build, test and run the demo.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(build-essential cmake ninja-build pkg-config ccache
      libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev sqlite3
      unixodbc unixodbc-dev odbcinst libsqliteodbc libcpp-httplib-dev libssl-dev
      libgtest-dev libgmock-dev libbenchmark-dev clang-format openssl curl python3)
# The package round trip (scripts/ci-package.sh): systemd-analyze rates the
# unit, adduser makes the service's user.
PKGS+=(systemd adduser)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
