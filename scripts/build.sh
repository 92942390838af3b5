#!/usr/bin/env bash
# Installs the packages, configures and builds the connector into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh   # apt-get update + install of every package the build and tests need
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLUNE_WERROR=ON >/dev/null
cmake --build build
