#!/usr/bin/env bash
# CI: the Release build (warnings are errors) and the Debian package round
# trip on this machine: build the package, check it with lintian (no error),
# install it with dpkg, run the installed programs, remove it (configuration
# and logs stay), purge it (they go, and so does everything the package and
# its programs created). Refuses to run where the connector is installed
# already, or where a unit of that name was written in /etc/systemd/system,
# so that it never touches a real installation.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
package=orlune-rpro9
dir=/opt/orlune-rpro9
unit=OrluneRPro9Connector.service
wants=/etc/systemd/system/multi-user.target.wants/$unit
local_unit=/etc/systemd/system/$unit
registry_dir=/etc/orlune

fail() { echo "ci-package: $*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv "not-installed" || [ -e "$dir" ]; then
  fail "$package is installed here already (or $dir exists): not touching it"
fi
[ ! -e "$local_unit" ] || fail "$local_unit exists here already: not touching it"
# The registry store's folder is checked for leftovers only when this run
# made it.
registry_dir_before=no
[ ! -e "$registry_dir" ] || registry_dir_before=yes

bash scripts/install-deps.sh
if ! command -v lintian >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends lintian
fi
build=build-release
echo "== Release build =="
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLUNE_BUILD_BENCH=OFF \
  -DORLUNE_WERROR=ON >/dev/null
cmake --build "$build"

echo "== cmake --install =="
stage=$(mktemp -d)
cmake --install "$build" --prefix "$stage" >/dev/null
for f in opt/orlune-rpro9/OrluneRPro9Service opt/orlune-rpro9/orlune-config \
  lib/systemd/system/$unit usr/share/doc/$package/README.md usr/share/doc/$package/copyright \
  usr/share/doc/$package/changelog.Debian.gz usr/share/lintian/overrides/$package; do
  [ -f "$stage/$f" ] || fail "cmake --install did not install $f"
done
# The stand-in and the sample generator are for development only.
for f in opt/orlune-rpro9/orlune-fake-cloud opt/orlune-rpro9/rpro9-sample-db; do
  [ ! -e "$stage/$f" ] || fail "cmake --install installed $f"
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
upstream=${version%-*}
if dpkg-deb -c "$deb" | grep -E 'orlune-fake-cloud|rpro9-sample-db'; then
  fail "the package holds the development programs"
fi
top=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/changelog.Debian.gz" | gzip -dc | head -n1)
case "$top" in "$package ($version) "*) ;; *) fail "the changelog's top entry is not $version: $top" ;; esac

echo "== lintian =="
# Errors fail; warnings are shown. The tags kept on purpose have overrides
# with their reasons (cmake/debian/lintian-overrides.in).
lintian --fail-on error "$deb" || fail "lintian reports errors"

echo "== install =="
trap '$SUDO dpkg -P "$package" >/dev/null 2>&1 || true' EXIT
installed=$($SUDO dpkg -i "$deb" 2>&1) || { echo "$installed"; fail "dpkg -i"; }
echo "$installed"
# Not configured yet: how to start the connector once it is.
if [ -d /run/systemd/system ]; then
  echo "$installed" | grep -q "systemctl start OrluneRPro9Connector" || fail "postinst: no systemctl start"
else
  for hint in "systemd is not running" "$dir/OrluneRPro9Service -console" \
    "nohup $dir/OrluneRPro9Service"; do
    echo "$installed" | grep -qF -- "$hint" || fail "postinst without systemd does not say: $hint"
  done
fi
"$dir/OrluneRPro9Service" -help | grep -q "^Usage: OrluneRPro9Service" || fail "-help"
for program in OrluneRPro9Service orlune-config; do
  [ "$("$dir/$program" --version)" = "$program $upstream" ] || fail "$program --version"
done
for program in orlune-fake-cloud rpro9-sample-db; do
  [ ! -e "$dir/$program" ] || fail "$program installed"
done
[ -f "/lib/systemd/system/$unit" ] || fail "the unit is not installed"
[ -L "$wants" ] || fail "the unit is not enabled"
[ -f "/usr/share/doc/$package/README.md" ] || fail "README not installed"
[ -f "/usr/share/doc/$package/ORACLE_ODBC.md" ] || fail "ORACLE_ODBC.md not installed"
if pgrep -f "^$dir/OrluneRPro9Service" >/dev/null; then
  fail "the service started without a configuration"
fi

# -INSTALL beside the package's unit writes no second one and names
# systemctl enable.
refused=0
said=$($SUDO "$dir/OrluneRPro9Service" -INSTALL 2>&1) || refused=$?
if [ -e "$local_unit" ]; then
  $SUDO rm -f "$local_unit"
  fail "-INSTALL wrote $local_unit beside the package's unit"
fi
[ "$refused" != 0 ] || fail "-INSTALL beside the package's unit exited 0"
echo "$said" | grep -qF "systemctl enable $unit" || fail "-INSTALL does not name systemctl enable: $said"

# What an operator leaves behind: a configuration and a log, and a registry
# store with its lock as -INSTALL writes them (its unit into a folder of its
# own, where no package unit lies).
$SUDO "$dir/orlune-config" set statusport=0 scaninterval=600000 >/dev/null
$SUDO mkdir -p "$dir/logs"
echo "a log line" | $SUDO tee "$dir/logs/OrluneRPro9Service.log" >/dev/null
units=$(mktemp -d)
$SUDO env ORLUNE_SYSTEMD_DIR="$units" ORLUNE_PACKAGE_UNIT_DIR="$units" \
  "$dir/OrluneRPro9Service" -INSTALL -SILENT || fail "-INSTALL into $units"
$SUDO rm -rf "$units"
for f in registry.ini registry.ini.lock; do
  [ -f "$registry_dir/$f" ] || fail "-INSTALL did not write $registry_dir/$f"
done

echo "== remove =="
$SUDO dpkg -r "$package"
for program in OrluneRPro9Service orlune-config; do
  [ ! -e "$dir/$program" ] || fail "$program left after removal"
done
[ ! -e "/lib/systemd/system/$unit" ] || fail "the unit left after removal"
[ ! -L "$wants" ] || fail "the unit still enabled after removal"
[ -f "$dir/OrluneRPro9.cfg" ] || fail "the configuration went with the removal"
[ -f "$dir/logs/OrluneRPro9Service.log" ] || fail "the logs went with the removal"

echo "== purge =="
$SUDO dpkg -P "$package"
[ ! -e "$dir" ] || fail "$dir left after purge"
for f in registry.ini registry.ini.lock; do
  [ ! -e "$registry_dir/$f" ] || fail "$registry_dir/$f left after purge"
done
if [ "$registry_dir_before" = no ]; then
  [ ! -e "$registry_dir" ] || fail "$registry_dir left after purge: $(ls -A "$registry_dir")"
fi
trap - EXIT
echo "ci-package: the package installs, runs, removes and purges cleanly"
