#!/usr/bin/env bash
# CI: the Release build (warnings are errors) and the Debian package round
# trip on this machine: build the package, install it with dpkg, run the
# installed programs, remove it (configuration and logs stay), purge it
# (they go). Refuses to run where the connector is installed already, so that
# it never touches a real installation.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
package=orlune-rpro9
dir=/opt/orlune-rpro9
unit=OrluneRPro9Connector.service
wants=/etc/systemd/system/multi-user.target.wants/$unit

fail() { echo "ci-package: $*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv "not-installed" || [ -e "$dir" ]; then
  fail "$package is installed here already (or $dir exists): not touching it"
fi

bash scripts/install-deps.sh
build=build-release
echo "== Release build =="
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLUNE_BUILD_BENCH=OFF \
  -DORLUNE_WERROR=ON >/dev/null
cmake --build "$build"

echo "== cmake --install =="
stage=$(mktemp -d)
cmake --install "$build" --prefix "$stage" >/dev/null
for f in opt/orlune-rpro9/OrluneRPro9Service opt/orlune-rpro9/orlune-config \
  opt/orlune-rpro9/orlune-fake-cloud opt/orlune-rpro9/rpro9-sample-db \
  lib/systemd/system/$unit usr/share/doc/$package/README.md; do
  [ -f "$stage/$f" ] || fail "cmake --install did not install $f"
done
rm -rf "$stage"

echo "== Debian package =="
deb=$(ORLUNE_BUILD_DIR=$build bash scripts/package.sh | tail -n1)
echo "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libcurl4 libodbc2 libsqlite3-0 libstdc++6; do
  case ", $depends" in *", $lib "*|*", $lib,"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done
version=$(dpkg-deb -f "$deb" Version)

echo "== install =="
trap '$SUDO dpkg -P "$package" >/dev/null 2>&1 || true' EXIT
$SUDO dpkg -i "$deb"
"$dir/OrluneRPro9Service" -help | grep -q "^Usage: OrluneRPro9Service" || fail "-help"
for program in OrluneRPro9Service orlune-config orlune-fake-cloud rpro9-sample-db; do
  [ "$("$dir/$program" --version)" = "$program $version" ] || fail "$program --version"
done
[ -f "/lib/systemd/system/$unit" ] || fail "the unit is not installed"
[ -L "$wants" ] || fail "the unit is not enabled"
[ -f "/usr/share/doc/$package/README.md" ] || fail "README not installed"
[ -f "/usr/share/doc/$package/ORACLE_ODBC.md" ] || fail "ORACLE_ODBC.md not installed"
if pgrep -f "^$dir/OrluneRPro9Service" >/dev/null; then
  fail "the service started without a configuration"
fi

# What an operator leaves behind: a configuration and a log.
$SUDO "$dir/orlune-config" set statusport=0 scaninterval=600000 >/dev/null
$SUDO mkdir -p "$dir/logs"
echo "a log line" | $SUDO tee "$dir/logs/OrluneRPro9Service.log" >/dev/null

echo "== remove =="
$SUDO dpkg -r "$package"
for program in OrluneRPro9Service orlune-config orlune-fake-cloud rpro9-sample-db; do
  [ ! -e "$dir/$program" ] || fail "$program left after removal"
done
[ ! -e "/lib/systemd/system/$unit" ] || fail "the unit left after removal"
[ ! -L "$wants" ] || fail "the unit still enabled after removal"
[ -f "$dir/OrluneRPro9.cfg" ] || fail "the configuration went with the removal"
[ -f "$dir/logs/OrluneRPro9Service.log" ] || fail "the logs went with the removal"

echo "== purge =="
$SUDO dpkg -P "$package"
[ ! -e "$dir" ] || fail "$dir left after purge"
trap - EXIT
echo "ci-package: the package installs, runs, removes and purges cleanly"
