#!/usr/bin/env bash
# CI: the Release build (warnings are errors) and the Debian package round
# trip on this machine: build the package, check it with lintian (no error),
# rate its unit with systemd-analyze security (3.0 at most), install it with
# dpkg (the service's user, its state and log folders, their owners and
# modes), run the installed programs, edit the configuration as root and as a
# member of the group orlune, remove it (configuration and logs stay), purge
# it (they go, and so does everything the package and its programs created);
# then install a package of the earlier layout (everything in the program
# folder, run as root), configure it, upgrade it to this one and check that
# the configuration, its bookmarks, the logs and the set-aside records moved.
# Refuses to run where the connector is installed already, where its program,
# state or log folder exists, or where a unit of that name was written in
# /etc/systemd/system, so that it never touches a real installation.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
package=orlune-rpro9
dir=/opt/orlune-rpro9
state=/var/lib/orlune-rpro9
logs=/var/log/orlune-rpro9
cfg=$state/OrluneRPro9.cfg
user=orlune
member=orlune-ci-member
unit=OrluneRPro9Connector.service
wants=/etc/systemd/system/multi-user.target.wants/$unit
local_unit=/etc/systemd/system/$unit
registry_dir=/etc/orlune

fail() { echo "ci-package: $*" >&2; exit 1; }
# Owner, group and mode of a path, as "owner:group mode".
facts() { stat -c '%U:%G %a' "$1"; }
expect_facts() { [ "$(facts "$1")" = "$2" ] || fail "$1 is $(facts "$1"), not $2"; }

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv "not-installed"; then
  fail "$package is installed here already: not touching it"
fi
for d in "$dir" "$state" "$logs"; do
  [ ! -e "$d" ] || fail "$d exists here already (a connector's programs or state): not touching it"
done
[ ! -e "$registry_dir/registry.ini" ] ||
  fail "$registry_dir/registry.ini exists here already (a purge would remove it): not touching it"
! getent passwd "$member" >/dev/null || fail "the user $member exists here already: not touching it"
# The service's user may be there from an earlier purge (system users stay).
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

echo "== systemd-analyze security =="
# Rated from the unit file alone: no running systemd is needed.
generated_unit=$build/generated/package/$unit
rating=$(systemd-analyze security --offline=true "$generated_unit" 2>&1 |
  sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
[ -n "$rating" ] || fail "systemd-analyze security gave no rating for $generated_unit"
echo "exposure $rating"
awk -v r="$rating" 'BEGIN { exit !(r <= 3.0) }' || fail "the unit rates $rating, above 3.0"

echo "== lintian =="
# Errors fail; warnings are shown. The tags kept on purpose have overrides
# with their reasons (cmake/debian/lintian-overrides.in).
lintian --fail-on error "$deb" || fail "lintian reports errors"

cleanup() {
  $SUDO dpkg -P "$package" >/dev/null 2>&1 || true
  if getent passwd "$member" >/dev/null; then $SUDO deluser --quiet "$member" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

echo "== install =="
installed=$($SUDO dpkg -i "$deb" 2>&1) || { echo "$installed"; fail "dpkg -i"; }
echo "$installed"
# Not configured yet: how to start the connector once it is.
if [ -d /run/systemd/system ]; then
  echo "$installed" | grep -q "systemctl start OrluneRPro9Connector" || fail "postinst: no systemctl start"
else
  for hint in "systemd is not running" "runuser -u $user -- $dir/OrluneRPro9Service -console" \
    "nohup runuser -u $user -- $dir/OrluneRPro9Service"; do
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
echo "$installed" | grep -qF "write its configuration ($cfg)" || fail "postinst does not name $cfg"

# The service's user and its state: the programs root's and read-only, the
# state the user's (the group may edit the configuration), the logs the
# user's, readable by the group.
getent passwd "$user" >/dev/null || fail "no user $user"
getent group "$user" >/dev/null || fail "no group $user"
[ "$(id -gn "$user")" = "$user" ] || fail "the user $user is not in the group $user"
case "$(getent passwd "$user" | cut -d: -f7)" in */nologin|*/false) ;; *) fail "$user can log in" ;; esac
for program in OrluneRPro9Service orlune-config; do expect_facts "$dir/$program" "root:root 755"; done
expect_facts "$dir" "root:root 755"
expect_facts "$state" "$user:$user 770"
expect_facts "$logs" "$user:$user 750"
[ "$(readlink "$state/logs")" = "$logs" ] || fail "$state/logs does not lead to $logs"
expect_facts "$cfg" "$user:$user 660"
[ ! -s "$cfg" ] || fail "$cfg is not empty"
expect_facts "$cfg.lock" "$user:$user 660"
grep -qxF 'ServiceDirectory=/var/lib/orlune-rpro9/' "$registry_dir/registry.ini" ||
  fail "the registry store names no ServiceDirectory: $(cat "$registry_dir/registry.ini")"
grep -qx '\[SOFTWARE\\Orlune\\dlgConnectorLogic\]' "$registry_dir/registry.ini" ||
  fail "ServiceDirectory is not under SOFTWARE\\Orlune\\dlgConnectorLogic"
grep -q "^User=$user\$" "/lib/systemd/system/$unit" || fail "the unit does not run as $user"
# Every setting of the installed unit is one this systemd knows.
verified=$(systemd-analyze verify "/lib/systemd/system/$unit" 2>&1) || true
if echo "$verified" | grep -F "$unit" | grep -qiE "unknown|invalid|ignoring|failed"; then
  fail "systemd-analyze verify: $verified"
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

# orlune-config works on the service's configuration as root and as a member
# of the group, and the service's user can still read and write it.
$SUDO "$dir/orlune-config" set statusport=0 scaninterval=600000 >/dev/null
expect_facts "$cfg" "$user:$user 660"
$SUDO adduser --system --quiet --no-create-home "$member"
$SUDO adduser --quiet "$member" "$user"
$SUDO runuser -u "$member" -- "$dir/orlune-config" set scaninterval=700000 >/dev/null ||
  fail "orlune-config as a member of the group $user"
[ "$(stat -c '%G %a' "$cfg")" = "$user 660" ] || fail "$cfg after a member's edit: $(facts "$cfg")"
[ "$($SUDO runuser -u "$user" -- "$dir/orlune-config" get scaninterval)" = 700000 ] ||
  fail "$user cannot read what a member wrote"
$SUDO runuser -u "$user" -- "$dir/orlune-config" set scaninterval=600000 >/dev/null ||
  fail "$user cannot write what a member wrote"
[ "$($SUDO "$dir/orlune-config" get scaninterval)" = 600000 ] || fail "root cannot read it back"
# -check, run as the service's user, uses the same configuration and log.
checked=$($SUDO runuser -u "$user" -- "$dir/OrluneRPro9Service" -check 2>&1) || true
echo "$checked" | grep -qF "Configuration ($cfg)" || fail "-check does not use $cfg: $checked"
log=$(ls "$logs"/OrluneRPro9Service_*.log 2>/dev/null | head -n1)
[ -n "$log" ] || fail "-check wrote no log in $logs"
[ "$(stat -c %U "$log")" = "$user" ] || fail "$log is not $user's: $(facts "$log")"

# Reinstalling the same package keeps the configuration as it is.
before=$(md5sum <"$cfg")
$SUDO dpkg -i "$deb" >/dev/null || fail "dpkg -i again"
[ "$(md5sum <"$cfg")" = "$before" ] || fail "a reinstall changed $cfg"
expect_facts "$cfg" "$user:$user 660"

# What an operator leaves behind: a registry store with its lock as -INSTALL
# writes them (its unit into a folder of its own, where no package unit lies).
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
[ -s "$cfg" ] || fail "the configuration went with the removal"
[ -f "$log" ] || fail "the logs went with the removal"
getent passwd "$user" >/dev/null || fail "the user $user went with the removal"

echo "== purge =="
$SUDO dpkg -P "$package"
for d in "$dir" "$state" "$logs"; do [ ! -e "$d" ] || fail "$d left after purge"; done
for f in registry.ini registry.ini.lock; do
  [ ! -e "$registry_dir/$f" ] || fail "$registry_dir/$f left after purge"
done
if [ "$registry_dir_before" = no ]; then
  [ ! -e "$registry_dir" ] || fail "$registry_dir left after purge: $(ls -A "$registry_dir")"
fi

echo "== upgrade from the earlier layout =="
# A package of the layout before this one: the same programs, everything the
# connector writes in the program folder, the unit running as root, an
# earlier version.
old=$(mktemp -d)
mkdir -p "$old/root/DEBIAN" "$old/root$dir" "$old/root/lib/systemd/system"
cp "$build/bin/OrluneRPro9Service" "$build/bin/orlune-config" "$old/root$dir/"
cat >"$old/root/lib/systemd/system/$unit" <<UNIT
[Unit]
Description=Orlune Service for Retail Pro 9
ConditionPathExists=$dir/OrluneRPro9.cfg

[Service]
Type=simple
ExecStart=$dir/OrluneRPro9Service
WorkingDirectory=$dir
LimitCORE=0

[Install]
WantedBy=multi-user.target
UNIT
cat >"$old/root/DEBIAN/control" <<CONTROL
Package: $package
Version: 2.0.0.0-1
Architecture: $(dpkg --print-architecture)
Maintainer: Orlune connector team <connector@orlune.invalid>
Description: Orlune connector for Retail Pro 9 (earlier layout, for the upgrade check)
CONTROL
cat >"$old/root/DEBIAN/postrm" <<'POSTRM'
#!/bin/sh
set -e
if [ "$1" = "purge" ]; then rm -rf /opt/orlune-rpro9; fi
exit 0
POSTRM
chmod 0755 "$old/root/DEBIAN/postrm"
dpkg-deb --root-owner-group --build "$old/root" "$old/old.deb" >/dev/null
$SUDO dpkg -i "$old/old.deb" >/dev/null || fail "dpkg -i of the earlier layout"
# Configured, run and set records aside as root, in the program folder.
$SUDO "$dir/orlune-config" set statusport=0 scaninterval=600000 \
  orlune_last_sync_customers=2026-11-02T10:11:12.345Z >/dev/null
[ -f "$dir/OrluneRPro9.cfg" ] || fail "the earlier layout's configuration is not in $dir"
$SUDO "$dir/OrluneRPro9Service" -check >/dev/null 2>&1 || true
old_log=$(cd "$dir/logs" && ls OrluneRPro9Service_*.log | head -n1)
[ -n "$old_log" ] || fail "the earlier layout wrote no log in $dir/logs"
$SUDO install -d -m 0700 "$dir/rejected" "$dir/Logs/OrluneDryRun"
echo '{"id":"1"}' | $SUDO tee "$dir/rejected/rejected_20261201.jsonl" >/dev/null
echo '[]' | $SUDO tee "$dir/Logs/OrluneDryRun/customers_1.json" >/dev/null
$SUDO chmod 0600 "$dir/rejected/rejected_20261201.jsonl" "$dir/Logs/OrluneDryRun/customers_1.json"
old_sum=$(md5sum <"$dir/OrluneRPro9.cfg")

upgraded=$($SUDO dpkg -i "$deb" 2>&1) || { echo "$upgraded"; fail "dpkg -i over the earlier layout"; }
echo "$upgraded"
echo "$upgraded" | grep -qF "moved the configuration with its bookmarks from $dir/OrluneRPro9.cfg to $cfg" ||
  fail "the upgrade does not say that it moved the configuration"
[ "$(md5sum <"$cfg")" = "$old_sum" ] || fail "the moved configuration differs from the earlier one"
expect_facts "$cfg" "$user:$user 660"
[ "$($SUDO "$dir/orlune-config" get orlune_last_sync_customers)" = 2026-11-02T10:11:12.345Z ] ||
  fail "the bookmark did not move"
[ "$($SUDO runuser -u "$user" -- "$dir/orlune-config" get scaninterval)" = 600000 ] ||
  fail "$user cannot read the moved configuration"
left=$(cd "$dir" && ls -A | sort | tr '\n' ' ')
[ "$left" = "OrluneRPro9Service orlune-config " ] || fail "$dir holds more than the programs: $left"
expect_facts "$logs/$old_log" "$user:$user 640"
expect_facts "$state/rejected/rejected_20261201.jsonl" "$user:$user 600"
expect_facts "$state/Logs/OrluneDryRun/customers_1.json" "$user:$user 600"
for what in "the logs" "the records set aside" "the dry-run files"; do
  echo "$upgraded" | grep -qF "moved $what from" || fail "the upgrade does not say that it moved $what"
done
if [ ! -d /run/systemd/system ]; then
  echo "$upgraded" | grep -qF "configured, but" || fail "postinst does not see the moved configuration"
fi
checked=$($SUDO runuser -u "$user" -- "$dir/OrluneRPro9Service" -check 2>&1) || true
echo "$checked" | grep -qF "Configuration ($cfg)" || fail "-check after the upgrade: $checked"
$SUDO dpkg -P "$package"
for d in "$dir" "$state" "$logs"; do [ ! -e "$d" ] || fail "$d left after purge"; done
rm -rf "$old"

cleanup
trap - EXIT
echo "ci-package: the package installs, runs, removes, purges and upgrades the earlier layout cleanly"
