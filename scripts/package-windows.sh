#!/usr/bin/env bash
# Builds the Windows installer OrluneRPro9-<version>-x64.msi from the three
# programs of scripts/build-windows.sh with wixl (packaging/windows/) and
# prints its path as the last line.
#   ORLUNE_WINDOWS_BUILD_DIR  build folder (default build-windows); the
#                             package goes there
#   ORLUNE_MSI_VERSION        the package's version (default: the version
#                             the programs embed, ORLUNE_FILE_VERSION);
#                             scripts/test-windows.sh builds "the next
#                             version" with it to test an upgrade
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ORLUNE_WINDOWS_BUILD_DIR:-build-windows}

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
if ! dpkg-query -W -f='${Status}' wixl 2>/dev/null | grep -q "install ok installed"; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends wixl
fi

ORLUNE_WINDOWS_BUILD_DIR="$build" \
  ORLUNE_WINDOWS_TARGETS="OrluneRPro9Service orlune-config rpro9-sample-db" \
  bash scripts/build-windows.sh >&2

version=${ORLUNE_MSI_VERSION:-$(sed -n 's/^ORLUNE_FILE_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")}
if ! [[ "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)\.([0-9]+)$ ]]; then
  echo "the version must be major.minor.release.build, not \"$version\"" >&2
  exit 1
fi
next_release="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))"

msi="$(cd "$build" && pwd)/OrluneRPro9-$version-x64.msi"
rm -f "$msi"
# wixl looks the files up relative to the folder it runs in.
(cd "$build/bin" && wixl -a x64 -D "Version=$version" -D "NextRelease=$next_release" -D BinDir=. \
   -o "$msi" "$root/packaging/windows/OrluneRPro9.wxs") >&2
echo "$msi"
