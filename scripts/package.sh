#!/usr/bin/env bash
# Builds the Debian package of the connector: a Release build of the two
# programs it ships, the service and orlune-config (build-package/, or
# $ORLUNE_BUILD_DIR), packed by CPack with their symbols stripped. Prints the
# path of the .deb as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh   # apt-get update + install of every package the build needs
build=${ORLUNE_BUILD_DIR:-build-package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLUNE_BUILD_BENCH=OFF \
  -DORLUNE_WERROR=ON >/dev/null
cmake --build "$build" --target OrluneRPro9Service orlune-config
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/*.deb)
[ "$(echo "$deb" | wc -l)" = 1 ] || { echo "expected one package, found: $deb" >&2; exit 1; }
echo "$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
