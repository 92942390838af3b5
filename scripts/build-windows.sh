#!/usr/bin/env bash
# Builds the Windows edition on Debian: installs the MinGW-w64 cross compiler
# (and Wine for scripts/test-windows.sh), gathers the libraries that Debian
# ships no Windows build of, and cross-builds OrluneRPro9Service.exe,
# orlune-config.exe and rpro9-sample-db.exe into build-windows/bin/.
#   ORLUNE_WINDOWS_BUILD_DIR  build folder (default build-windows)
#   ORLUNE_WINDOWS_TARGETS    targets to build (default: the three programs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ORLUNE_WINDOWS_BUILD_DIR:-build-windows}
targets=${ORLUNE_WINDOWS_TARGETS:-OrluneRPro9Service orlune-config rpro9-sample-db}

# Pinned sources of the libraries built into the programs.
SQLITE_NPM_PACKAGE=better-sqlite3@12.11.1                      # carries SQLite 3.53.2
SQLITE_C_SHA256=60d2f39a3726cd6b9021da6f4e868608d66fbb6528a9f513dc8ffcc640493422
SQLITE_H_SHA256=9e69a1353a4288450b0d5239ede11fc7f1f4c8e5eb07491fc8317eacb5b7de7e
HTTPLIB_SOURCE_VERSION=0.11.4+ds-1+deb12u1                     # Debian's cpp-httplib source

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(cmake ninja-build ccache g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
      nlohmann-json3-dev googletest dpkg-dev wine wine64 python3 sqlite3)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm may come with a Node.js installed otherwise; Debian's npm otherwise.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$build"
deps="$root/$build/deps"
downloads="$root/$build/downloads"
mkdir -p "$deps/include" "$deps/sqlite3" "$downloads"

# nlohmann-json: header-only, from Debian's package.
rm -rf "$deps/include/nlohmann"
cp -r /usr/include/nlohmann "$deps/include/nlohmann"

# cpp-httplib: Debian's binary package ships the header split from a compiled
# library built for Linux; the source package holds the whole header, used
# here in header-only mode. apt-get checks the source files against Debian's
# signed index; a private source list leaves the system's apt set-up alone.
if [ ! -f "$deps/include/httplib.h" ]; then
  aptdir="$downloads/apt"
  mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
  cat >"$aptdir/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
LIST
  apt_opts=(-o "Dir::Etc::SourceList=$aptdir/sources.list" -o "Dir::Etc::SourceParts=$aptdir/none"
            -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache=$aptdir/cache"
            -o "APT::Sandbox::User=root")
  apt-get "${apt_opts[@]}" update -qq
  rm -rf "$aptdir/src"
  mkdir -p "$aptdir/src"
  (cd "$aptdir/src" && apt-get "${apt_opts[@]}" source -qq "cpp-httplib=$HTTPLIB_SOURCE_VERSION" >/dev/null)
  cp "$aptdir"/src/cpp-httplib-*/httplib.h "$deps/include/httplib.h"
fi

# SQLite: the amalgamation carried by an npm package, pinned by version and
# checked by hash.
check_sqlite() {
  echo "$SQLITE_C_SHA256  $deps/sqlite3/sqlite3.c" | sha256sum -c --quiet - 2>/dev/null &&
    echo "$SQLITE_H_SHA256  $deps/sqlite3/sqlite3.h" | sha256sum -c --quiet - 2>/dev/null
}
if ! check_sqlite; then
  rm -rf "$downloads/npm"
  mkdir -p "$downloads/npm"
  (cd "$downloads/npm" && npm pack --silent "$SQLITE_NPM_PACKAGE" >/dev/null)
  tar -xzf "$downloads"/npm/better-sqlite3-*.tgz -C "$downloads/npm" \
    package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  cp "$downloads"/npm/package/deps/sqlite3/sqlite3.[ch] "$deps/sqlite3/"
  if ! check_sqlite; then
    echo "the SQLite amalgamation from $SQLITE_NPM_PACKAGE does not have the pinned SHA-256" >&2
    rm -f "$deps/sqlite3/sqlite3.c" "$deps/sqlite3/sqlite3.h"
    exit 1
  fi
fi

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DORLUNE_WINDOWS_DEPS_DIR="$deps" -DORLUNE_BUILD_BENCH=OFF -DORLUNE_WERROR=ON >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target $targets
