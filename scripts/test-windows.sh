#!/usr/bin/env bash
# The Windows edition under Wine: builds the Windows programs and the test
# suites that need no Linux-only facility (scripts/build-windows.sh), runs
# each suite as a Windows program under Debian's Wine, then runs one
# end-to-end dry run: a sample database made by rpro9-sample-db.exe, a
# configuration written by orlune-config.exe with Z:/ paths, and
# OrluneRPro9Service.exe -runonce, whose dry-run files must hold every record
# of the local subsidiary; then the service through the service control
# manager and the console mode; then the installer of
# scripts/package-windows.sh, installed, upgraded to the next version and
# removed with msiexec. Ends with "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ORLUNE_WINDOWS_BUILD_DIR:-build-windows}
# notify_tests takes about a minute under Wine: Wine's WinHTTP keeps a
# finished connection open after its handles are closed, and each support
# stand-in waits out its 5 s keep-alive before it stops.
suites=(core_tests platform_tests api_tests rpro_tests notify_tests paths_tests)

ORLUNE_WINDOWS_BUILD_DIR="$build" \
  ORLUNE_WINDOWS_TARGETS="OrluneRPro9Service orlune-config rpro9-sample-db ${suites[*]}" \
  bash scripts/build-windows.sh

# A Wine prefix of its own, headless; console programs need no display.
export WINEPREFIX="$root/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export TZ=${TZ:-UTC}
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  # Wine's first boot of a prefix restarts the service control manager
  # (services.exe) and the first one keeps answering for a while beside the
  # second: a service created through one is then not found through the
  # other. Waiting for that session to end lets the suites start with one.
  wineserver -w
fi
# Descriptor 9 is the writing end of the pipe that keeps a Wine session
# open (see service_run): a program that held it, such as the session's
# services.exe when the program started the session, would keep that
# session open for ever. So no Wine program gets it.
run() { timeout 600 wine "$@" 9>&-; }
# The Windows name of a file (winepath is a Wine program too).
wpath() { winepath -w "$1" 9>&-; }
# Wine now and then fails to start a program at all: its loader falls back
# to start.exe, which says "ShellExecuteEx failed" before the program ran.
# Such a launch, and only such a launch, is tried once more.
run_started() {
  local out status=0
  out=$(run "$@" 2>&1) || status=$?
  printf '%s\n' "$out"
  if [ "$status" != 0 ] && grep -q "ShellExecuteEx failed" <<<"$out"; then
    echo "Wine could not start $1; trying once more"
    sleep 2
    run "$@"
    return
  fi
  return "$status"
}

passed=0
failed=0
echo "== Windows test suites under Wine =="
for suite in "${suites[@]}"; do
  log="$root/$build/tests/$suite.log"
  status=0
  (cd "$root/$build/tests" && run "./$suite.exe" --gtest_brief=1) >"$log" 2>&1 || status=$?
  ok=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -n1)
  bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$log" | tail -n1)
  # The brief form lists each failed test on a line of its own.
  listed=$({ grep '^\[  FAILED  \] [A-Za-z_0-9/]*\.[A-Za-z_0-9/]* ' "$log" || true; } | sed 's/ (.*//' | sort -u | wc -l)
  if [ -z "$bad" ] || [ "$bad" -lt "$listed" ]; then bad=$listed; fi
  ok=${ok:-0}
  bad=${bad:-0}
  if [ "$status" != 0 ] && [ "$bad" = 0 ]; then bad=1; fi  # crashed or hung
  passed=$((passed + ok))
  failed=$((failed + bad))
  echo "$suite: $ok passed, $bad failed"
  if [ "$bad" != 0 ]; then cat "$log"; fi
done

echo "== End-to-end dry run of OrluneRPro9Service.exe -runonce =="
e2e="$root/$build/e2e"
rm -rf "$e2e"
mkdir -p "$e2e"
cp "$build"/bin/OrluneRPro9Service.exe "$build"/bin/orlune-config.exe "$build"/bin/rpro9-sample-db.exe "$e2e/"
# A loopback port nobody listens on stands in for the cloud and the support
# service: a dry run sends nothing.
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
e2e_ok=1
(
  cd "$e2e"
  run ./rpro9-sample-db.exe "Z:$e2e/rpro9.sqlite"
  run ./orlune-config.exe --dir "Z:$e2e" set dbprovider=sqlite "dbfile=Z:$e2e/rpro9.sqlite" \
    "orlune_endpoint=http://127.0.0.1:$closed_port/graphql" orlune_api_key=windows-e2e \
    "supporthost=127.0.0.1:$closed_port" statusport=0 scanscheduling=0 \
    orlune_dry_run=1 "orlune_dry_run_path=Z:$e2e/dry"
  ORLUNE_UPTIME_MS=600000 run ./OrluneRPro9Service.exe -runonce
) >"$e2e/run.log" 2>&1 || e2e_ok=0
if [ "$e2e_ok" = 1 ]; then
  python3 - "$e2e" <<'PY' || e2e_ok=0
import glob, json, os, sqlite3, sys
folder = sys.argv[1]
db = sqlite3.connect(os.path.join(folder, "rpro9.sqlite"))
def ids(sql):
    return {str(row[0]) for row in db.execute(sql)}
live = "(i.archived is null or i.archived = 0)"
orders = ("select i.invc_sid from invoice i join store s on s.sbs_no = i.sbs_no and "
          "s.store_no = i.store_no where i.invc_type = 0 and " + live + " and i.sbs_no = 1")
expected = {
    "locations": ids("select sbs_no || '-' || store_no from store where (archived is null or "
                     "archived = 0) and active = 1 and sbs_no = 1"),
    "users": ids("select sbs_no || '-' || empl_id from employee where active = 1 and "
                 "(archived is null or archived = 0) and sbs_no = 1"),
    "customers": ids("select cust_sid from customer where (archived is null or archived = 0) "
                     "and sbs_no = 1"),
    "products": ids("select distinct s.style_sid from invn_style s join invn_sbs i on "
                    "i.style_sid = s.style_sid where s.style_sid > 0 and " + live +
                    " and i.sbs_no = 1"),
    "variants": ids("select i.item_sid from invn_sbs i where " + live + " and i.sbs_no = 1"),
    "orders": ids(orders),
    "orderitems": ids("select invc_sid || '-' || item_pos from invc_item where qty > 0 and "
                      "invc_sid in (" + orders + ")"),
    "refunds": ids("select ii.invc_sid || '-' || ii.item_pos || '-R' from invc_item ii join "
                   "invoice i on i.invc_sid = ii.invc_sid where " + live + " and i.sbs_no = 1 "
                   "and ((i.invc_type = 0 and ii.qty < 0 and ii.ref_invc_sid is not null) or "
                   "(i.invc_type = 2 and i.ref_invc_sid is not null))"),
}
bad = 0
for resource, want in expected.items():
    got = []
    for path in glob.glob(os.path.join(folder, "dry", "*_%s_b*.json" % resource)):
        got += [str(record["id"]) for record in json.load(open(path, encoding="utf-8"))]
    same = sorted(got) == sorted(want) and len(want) > 0
    print("%-11s %4d in the database, %4d written%s" %
          (resource, len(want), len(got), "" if same else "  <-- differs"))
    bad += 0 if same else 1
sys.exit(1 if bad else 0)
PY
fi
if [ "$e2e_ok" = 1 ]; then
  passed=$((passed + 1))
  echo "end-to-end dry run: passed"
else
  failed=$((failed + 1))
  echo "end-to-end dry run: FAILED"
  cat "$e2e/run.log"
  cat "$e2e"/logs/*.log 2>/dev/null | tail -n 60 || true
fi
echo "== Program folders named beyond ASCII =="
# Each folder of the table gets the programs, a sample database made there
# (its path given on the command line) and a configuration written by
# orlune-config --dir with the folder's name; the folder holds a logs\ made
# by hand with more old files than are kept. -check, then -runonce (a dry
# run) must write the log there, prune the old files to the newest 30 and
# write the dry-run files there, and nothing may appear under another
# spelling of the name. The first folder is also installed as the service:
# orlune-config run elsewhere finds its configuration through
# ServiceDirectory, the service started and stopped by the service control
# manager and -INSTALL / -UNINSTALL log in that folder. The configuration
# file holds Windows-1252 text, so the database is named relative to the
# program folder.
wide_names=("Café Store" "Año ñ" "Caja €" "店舗" "Two Words")
wide_run() {
  local ok=0 name dir i logs
  rm -rf "$e2e/wide"
  mkdir -p "$e2e/wide"
  for name in "${wide_names[@]}"; do
    echo "-- $name"
    dir="$e2e/wide/$name"
    mkdir -p "$dir/logs"
    cp "$root/$build"/bin/OrluneRPro9Service.exe "$root/$build"/bin/orlune-config.exe \
      "$root/$build"/bin/rpro9-sample-db.exe "$dir/"
    for i in $(seq 0 34); do
      touch -d "@$((1546300800 + i * 86400))" \
        "$dir/logs/OrluneRPro9Service_2019$(printf '%02d%02d' $((1 + i / 28)) $((1 + i % 28))).log"
    done
    cd "$dir" || return 1
    run_started ./rpro9-sample-db.exe "Z:$dir/rpro9.sqlite" >/dev/null || { echo "rpro9-sample-db failed"; ok=1; }
    [ -f "$dir/rpro9.sqlite" ] || { echo "no sample database in the folder"; ok=1; }
    run_started ./orlune-config.exe --dir "Z:$dir" set dbprovider=sqlite dbfile=rpro9.sqlite \
      "orlune_endpoint=http://127.0.0.1:$closed_port/graphql" orlune_api_key=windows-wide \
      "supporthost=127.0.0.1:$closed_port" statusport=0 scanscheduling=0 dbconnectdelay=0 \
      orlune_dry_run=1 >/dev/null || { echo "orlune-config failed"; ok=1; }
    [ -f "$dir/OrluneRPro9.cfg" ] || { echo "no configuration in the folder"; ok=1; }
    run_started ./OrluneRPro9Service.exe -check >check.out 2>&1 || true
    grep -q "OK      loaded" check.out || { echo "-check did not load the configuration:"; cat check.out; ok=1; }
    grep -q "OK      connected to the SQLite file" check.out || { echo "-check found no database:"; cat check.out; ok=1; }
    rm -f check.out
    ORLUNE_UPTIME_MS=600000 run_started ./OrluneRPro9Service.exe -runonce >/dev/null 2>&1 ||
      { echo "-runonce failed"; ok=1; }
    logs=$(find "$dir/logs" -maxdepth 1 -name 'OrluneRPro9Service_*.log' | wc -l)
    [ "$logs" = 30 ] || { echo "logs\\ holds $logs log files, not 30"; ok=1; }
    if ! find "$dir/logs" -maxdepth 1 -name 'OrluneRPro9Service_*.log' -newer "$dir/rpro9.sqlite" \
         -exec grep -l "Orlune sync cycle complete" {} + | grep -q .; then
      echo "no log of the run in the folder"; ok=1
    fi
    # Wine finds "Logs\OrluneDryRun" in the folder "logs".
    for resource in locations users customers products variants orders orderitems refunds; do
      find "$dir" -ipath "*/logs/OrluneDryRun/*_${resource}_b*.json" | grep -q . ||
        { echo "no dry-run file of $resource in the folder"; ok=1; }
    done
  done
  local listed
  listed=$(cd "$e2e/wide" && ls -1 | sort)
  [ "$listed" = "$(printf '%s\n' "${wide_names[@]}" | sort)" ] ||
    { echo "the folders are:"; echo "$listed"; ok=1; }

  name=${wide_names[0]}
  dir="$e2e/wide/$name"
  echo "-- the service from $name"
  cd "$dir" || return 1
  rm -f keep
  mkfifo keep
  timeout 600 wine cmd <keep >/dev/null 2>&1 &
  local keeper=$!
  exec 9>keep
  run_started ./OrluneRPro9Service.exe -INSTALL -SILENT || { echo "-INSTALL failed"; ok=1; }
  # orlune-config in another folder, without --dir, changes this folder's file.
  rm -rf "$e2e/wide-other"
  mkdir -p "$e2e/wide-other"
  cp "$root/$build"/bin/orlune-config.exe "$e2e/wide-other/"
  (cd "$e2e/wide-other" && run_started ./orlune-config.exe set orlune_integration_id=wide >/dev/null) || ok=1
  [ ! -e "$e2e/wide-other/OrluneRPro9.cfg" ] || { echo "orlune-config wrote its own folder's file"; ok=1; }
  [ "$(run_started ./orlune-config.exe --dir "Z:$dir" get orlune_integration_id | tr -d '\r')" = wide ] ||
    { echo "orlune-config did not find the folder through ServiceDirectory"; ok=1; }
  run_started net start OrluneRPro9Connector >/dev/null || ok=1
  for _ in $(seq 1 60); do
    grep -qF "service entering execution loop" "$dir"/logs/*.log 2>/dev/null && break
    sleep 1
  done
  run_started net stop OrluneRPro9Connector >/dev/null || ok=1
  run_started ./OrluneRPro9Service.exe -UNINSTALL -SILENT || { echo "-UNINSTALL failed"; ok=1; }
  exec 9>&-
  wait "$keeper" || true
  for line in "Service installed." "service entering execution loop" "Service stopped" \
              "Service uninstalled."; do
    grep -qF -- "$line" "$dir"/logs/*.log || { echo "the folder's log lacks \"$line\""; ok=1; }
  done
  rm -f keep
  return $ok
}
if (wide_run) >"$e2e/wide.log" 2>&1; then
  passed=$((passed + 1))
  echo "program folders named beyond ASCII: passed"
else
  failed=$((failed + 1))
  echo "program folders named beyond ASCII: FAILED"
  cat "$e2e/wide.log"
fi
echo "== The service under the service control manager, and the console mode with its status endpoint =="
# Waits up to 60 s for a line of the program folder's log that holds $1.
wait_for_log() {
  for _ in $(seq 1 60); do
    if grep -qF -- "$1" "$e2e"/logs/*.log 2>/dev/null; then return 0; fi
    sleep 1
  done
  echo "no log line holds \"$1\""
  return 1
}
# Whether the registry holds a value: "wine reg query KEY /v NAME" succeeds.
has_value() { run reg query "$1" /v "$2" >/dev/null 2>&1; }
service_dir_key='HKLM\SOFTWARE\BraskSoftware\Orlune\OrluneRPro9Connector'
# A mistyped switch is refused with the help text and exit code 1. Then
# -INSTALL (which records ServiceDirectory), a start and a stop through the
# service control manager (Wine's "net"), a second start, and -UNINSTALL of
# the running service, which must stop it first and remove ServiceDirectory;
# each must succeed and the log must show the service stopping on the
# control request both times. Then -console, once idle, must end with
# exit code 0 on Ctrl+C (a stop its console handler took without ending the
# loop would run into the time-out), its status endpoint stopped.
service_run() {
  cd "$e2e" || return 1
  rm -rf logs keep
  # A service process ends with its Wine session: a cmd waiting on a pipe
  # keeps one session open from the install to the removal.
  mkfifo keep
  timeout 600 wine cmd <keep >/dev/null 2>&1 &
  local keeper=$! ok=0
  exec 9>keep
  local refused=0
  run ./OrluneRPro9Service.exe -instal >refused.log 2>&1 || refused=$?
  if [ "$refused" != 1 ] || ! grep -q 'Unknown switch "-instal"' refused.log ||
     ! grep -q "^Usage: OrluneRPro9Service" refused.log; then
    echo "-instal ended with exit code $refused:"; cat refused.log; ok=1
  fi
  run ./OrluneRPro9Service.exe -INSTALL -SILENT || ok=1
  has_value "$service_dir_key" ServiceDirectory || { echo "-INSTALL wrote no ServiceDirectory"; ok=1; }
  if [ "$ok" = 0 ]; then
    run_started net start OrluneRPro9Connector || ok=1
    run_started net stop OrluneRPro9Connector || ok=1
    run_started net start OrluneRPro9Connector || ok=1
    wait_for_log "service entering execution loop" || ok=1
  fi
  run ./OrluneRPro9Service.exe -UNINSTALL || ok=1
  if has_value "$service_dir_key" ServiceDirectory; then
    echo "-UNINSTALL left ServiceDirectory behind"; ok=1
  fi
  exec 9>&-
  wait "$keeper" || true
  for line in "service entering execution loop" "Service stopping..." "Service stopped" \
              "service shutting down" "Service uninstalled."; do
    wait_for_log "$line" || ok=1
  done
  # The uninstall stopped the second run before it removed the service.
  local stops
  stops=$(cat logs/*.log | grep -c "| Service stopped" || true)
  if [ "$stops" != 2 ]; then echo "the service stopped $stops times, not twice"; ok=1; fi

  # The console run serves the status endpoint: asked over IPv4, and over
  # IPv6 where this machine has it, it answers with the version.
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
  run ./orlune-config.exe --dir "Z:$e2e" set "statusport=$port" >/dev/null || ok=1
  local hosts=(127.0.0.1)
  if python3 -c 'import socket; socket.socket(socket.AF_INET6).bind(("::1", 0))' 2>/dev/null; then
    hosts+=("[::1]")
  fi
  rm -rf logs
  timeout 120 wine ./OrluneRPro9Service.exe -console >console.log 2>&1 &
  local console=$! code=0 host answer
  if wait_for_log "awaiting trigger" && wait_for_log "Status endpoint listening on port $port"; then
    for host in "${hosts[@]}"; do
      answer=$(python3 -c 'import sys, urllib.request as u; print(u.urlopen(sys.argv[1], timeout=20).read().decode("latin-1"))' \
               "http://$host:$port/version" 2>&1 || true)
      case "$answer" in
        "V:3.1;"*) ;;
        *) echo "the status endpoint at $host answered \"$answer\""; ok=1 ;;
      esac
    done
    kill -INT "$console"
  else
    ok=1
  fi
  wait "$console" || code=$?
  if [ "$code" != 0 ]; then
    echo "-console ended with exit code $code after Ctrl+C"
    ok=1
  fi
  wait_for_log "Status endpoint stopped" || ok=1
  return $ok
}
if (service_run) >"$e2e/service.log" 2>&1; then
  passed=$((passed + 1))
  echo "service, console mode and status endpoint: passed"
else
  failed=$((failed + 1))
  echo "service, console mode and status endpoint: FAILED"
  cat "$e2e/service.log"
  cat "$e2e"/logs/*.log 2>/dev/null | tail -n 40 || true
fi
echo "== The installer: install, upgrade and uninstall with msiexec =="
# Two packages of the same programs: this build's version and the next one.
version=$(sed -n 's/^ORLUNE_FILE_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
next_version="${version%.*}.$((${version##*.} + 1))"
msi_old=$(ORLUNE_WINDOWS_BUILD_DIR="$build" bash scripts/package-windows.sh 2>"$e2e/package.log" | tail -n1)
msi_new=$(ORLUNE_WINDOWS_BUILD_DIR="$build" ORLUNE_MSI_VERSION="$next_version" \
          bash scripts/package-windows.sh 2>>"$e2e/package.log" | tail -n1)
# The values of a registry key and its subkeys ("wine reg query KEY /s").
reg_dump() { run reg query "$1" /s 2>/dev/null | tr -d '\r' || true; }
service_key='HKLM\SYSTEM\CurrentControlSet\Services\OrluneRPro9Connector'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The Add/Remove Programs entries of the connector: "DisplayVersion" lines
# of the keys whose DisplayName is the product's.
arp_versions() {
  reg_dump "$uninstall_key" | awk '/^HKEY/ { name = ""; ver = ""; pub = "" }
    /DisplayName.*Orlune for Retail Pro 9$/ { name = 1 }
    /DisplayVersion/ { ver = $NF }
    /Publisher.*Brask Software$/ { pub = 1 }
    name && ver && pub { print ver; name = ""; ver = ""; pub = "" }'
}
# Waits up to 60 s until the installed connector's log holds $1 $2 times.
wait_for_count() {
  for _ in $(seq 1 60); do
    [ "$(cat "$pf"/logs/*.log 2>/dev/null | grep -cF -- "$1" || true)" -ge "$2" ] && return 0
    sleep 1
  done
  echo "the log holds \"$1\" fewer than $2 times"
  return 1
}
msi_run() {
  local ok=0 f
  pf="$WINEPREFIX/drive_c/Program Files/Orlune"
  rm -rf "$pf"
  cd "$e2e" || return 1
  rm -f keep
  mkfifo keep
  timeout 900 wine cmd <keep >/dev/null 2>&1 &
  local keeper=$!
  exec 9>keep
  echo "-- install $msi_old"
  run msiexec /i "$(wpath "$msi_old")" /qn || { echo "the install failed"; ok=1; }
  for f in OrluneRPro9Service.exe orlune-config.exe rpro9-sample-db.exe; do
    [ -f "$pf/$f" ] || { echo "$f is not installed"; ok=1; }
  done
  local service
  service=$(reg_dump "$service_key")
  # The entry of the ServiceInstall table, and what -SETUPSERVICE adds: the
  # quoted program path and the pre-shutdown time (180 s). Wine keeps
  # neither the delayed start nor the recovery actions (see the README).
  for want in "DisplayName    REG_SZ    Orlune Service for Retail Pro 9" \
              "Description    REG_SZ    Orlune connector service for Retail Pro 9." \
              "Start    REG_DWORD    0x2" "PreshutdownTimeout    REG_DWORD    0x2bf20" \
              'ImagePath    REG_SZ    "C:\Program Files\Orlune\OrluneRPro9Service.exe"'; do
    grep -qF -- "$want" <<<"$service" || { echo "the service entry lacks \"$want\""; ok=1; }
  done
  [ "$(arp_versions)" = "$version" ] || { echo "Add/Remove Programs shows \"$(arp_versions)\""; ok=1; }
  # No configuration yet: the service was not started, so it logged nothing.
  [ ! -e "$pf/logs" ] || { echo "the service started without a configuration"; ok=1; }
  # orlune-config finds the folder through ServiceDirectory.
  run_started "C:\\Program Files\\Orlune\\orlune-config.exe" set dbprovider=sqlite \
    "dbfile=Z:$e2e/rpro9.sqlite" "orlune_endpoint=http://127.0.0.1:$closed_port/graphql" \
    orlune_api_key=windows-msi "supporthost=127.0.0.1:$closed_port" statusport=0 \
    scanscheduling=0 dbconnectdelay=0 orlune_dry_run=1 "orlune_dry_run_path=Z:$e2e/msi-dry" \
    >/dev/null || ok=1
  [ -f "$pf/OrluneRPro9.cfg" ] || { echo "orlune-config did not write the installed folder's file"; ok=1; }
  mkdir -p "$pf/rejected"
  echo kept >"$pf/rejected/kept.json"
  run_started net start OrluneRPro9Connector || ok=1
  wait_for_count "service entering execution loop" 1 || ok=1
  local cfg_sum
  cfg_sum=$(sha256sum <"$pf/OrluneRPro9.cfg")

  echo "-- upgrade to $msi_new"
  run msiexec /i "$(wpath "$msi_new")" /qn || { echo "the upgrade failed"; ok=1; }
  [ "$(arp_versions)" = "$next_version" ] || { echo "Add/Remove Programs shows \"$(arp_versions)\""; ok=1; }
  [ -f "$pf/OrluneRPro9Service.exe" ] || { echo "the upgrade left no program"; ok=1; }
  [ "$(sha256sum <"$pf/OrluneRPro9.cfg")" = "$cfg_sum" ] || { echo "the configuration changed"; ok=1; }
  # Stopped for the upgrade, started again with its configuration.
  wait_for_count "Service stopped" 1 || ok=1
  wait_for_count "service entering execution loop" 2 || ok=1

  echo "-- uninstall"
  run msiexec /x "$(wpath "$msi_new")" /qn || { echo "the uninstall failed"; ok=1; }
  # The service reports "stopped" just before its process ends, and the
  # uninstall removes the files once it has that report. On a loaded
  # machine the process can outlive the removal by a moment; the program is
  # then in use and stays, as with any file Windows Installer finds in use.
  # Only that case is let through: the process must still be there.
  if [ -e "$pf/OrluneRPro9Service.exe" ] && pgrep -f 'Orlune.OrluneRPro9Service\.exe' >/dev/null; then
    echo "the service's process outlived the uninstall's removal of its program"
    for _ in $(seq 1 60); do pgrep -f 'Orlune.OrluneRPro9Service\.exe' >/dev/null || break; sleep 1; done
    rm -f "$pf/OrluneRPro9Service.exe"
  fi
  for f in OrluneRPro9Service.exe orlune-config.exe rpro9-sample-db.exe; do
    [ ! -e "$pf/$f" ] || { echo "$f is still there"; ok=1; }
  done
  if run reg query "$service_key" >/dev/null 2>&1; then echo "the service is still entered"; ok=1; fi
  [ -z "$(arp_versions)" ] || { echo "Add/Remove Programs still shows $(arp_versions)"; ok=1; }
  if has_value "$service_dir_key" ServiceDirectory; then echo "ServiceDirectory is left"; ok=1; fi
  [ "$(sha256sum <"$pf/OrluneRPro9.cfg")" = "$cfg_sum" ] || { echo "the configuration went"; ok=1; }
  [ -f "$pf/rejected/kept.json" ] || { echo "rejected\\ went"; ok=1; }
  wait_for_count "Service stopped" 2 || ok=1
  exec 9>&-
  wait "$keeper" || true
  return $ok
}
if [ -n "$msi_old" ] && [ -f "$msi_old" ] && [ -f "$msi_new" ] && (msi_run) >"$e2e/msi.log" 2>&1; then
  passed=$((passed + 1))
  echo "installer: passed"
else
  failed=$((failed + 1))
  echo "installer: FAILED"
  cat "$e2e/package.log" "$e2e/msi.log" 2>/dev/null | tail -n 80
  cat "$WINEPREFIX/drive_c/Program Files/Orlune"/logs/*.log 2>/dev/null | tail -n 40 || true
fi
echo "== The Event Log: the event source of -INSTALL and of the installer, and the service's events =="
# Wine keeps no Application log that a viewer could show. Its ReportEventW
# writes each event's text to its "eventlog" debug channel instead (errors as
# "err:", warnings as "warn:", information as "trace:"), and a service writes
# its debug output where the session's first process does. So the block
# starts a session of its own with that channel on, after the previous one
# has ended, and searches its output for the events the service reported.
event_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\OrluneRPro9Connector'
evl="$root/$build/e2e-eventlog"
evl_out="$root/$build/eventlog.log"
# Waits up to 60 s for a line of the block's connector log that holds $1.
wait_for_evl_log() {
  for _ in $(seq 1 60); do
    if grep -qF -- "$1" "$evl"/logs/*.log 2>/dev/null; then return 0; fi
    sleep 1
  done
  echo "no log line holds \"$1\""
  return 1
}
# The values of the event source's key, or nothing.
event_source() {
  local out
  if out=$(run reg query "$event_key" 2>/dev/null); then tr -d '\r' <<<"$out"; fi
}
eventlog_run() {
  local ok=0 values wrote want evl_msi
  export WINEDEBUG=err+eventlog,warn+eventlog,trace+eventlog
  rm -rf "$evl"
  mkdir -p "$evl"
  cp "$root/$build"/bin/OrluneRPro9Service.exe "$root/$build"/bin/orlune-config.exe \
     "$root/$build"/bin/rpro9-sample-db.exe "$evl/"
  cd "$evl" || return 1
  mkfifo keep
  timeout 600 wine cmd <keep >/dev/null &
  local keeper=$!
  exec 9>keep
  run ./rpro9-sample-db.exe "Z:$evl/rpro9.sqlite" >/dev/null || return 1
  # One customer whose creation date cannot be read: the run sets it aside.
  python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("update customer set created_date = ? where cust_sid = (select min(cust_sid) "
           "from customer where sbs_no = 1)", ("soon",))
db.commit()' "$evl/rpro9.sqlite" || return 1

  echo "-- -INSTALL registers the event source"
  run ./OrluneRPro9Service.exe -INSTALL -SILENT || { echo "-INSTALL failed"; ok=1; }
  values=$(event_source)
  for want in "EventMessageFile    REG_EXPAND_SZ    $(wpath "$evl")\\OrluneRPro9Service.exe" \
              "TypesSupported    REG_DWORD    0x7"; do
    grep -qF -- "$want" <<<"$values" || { echo "the event source lacks \"$want\": $values"; ok=1; }
  done
  # orlune-config finds the folder -INSTALL recorded and names the file.
  # Live, the customers only, to an endpoint nobody listens on: the run sets
  # the unreadable row aside, and its first batch fails with ERROR lines.
  wrote=$(run ./orlune-config.exe set dbprovider=sqlite "dbfile=Z:$evl/rpro9.sqlite" \
    "orlune_endpoint=http://127.0.0.1:$closed_port/graphql" orlune_api_key=windows-events \
    "supporthost=127.0.0.1:$closed_port" statusport=0 scanscheduling=0 scaninterval=600000 \
    dbconnectdelay=0 orlune_dry_run=0 orlune_sync_locations=0 orlune_sync_users=0 \
    orlune_sync_products=0 orlune_sync_variants=0 orlune_sync_orders=0 orlune_sync_refunds=0 \
    runimmediate=1 | tr -d '\r') || ok=1
  if [ "$wrote" != "Wrote $(wpath "$evl")\\OrluneRPro9.cfg" ]; then
    echo "orlune-config said \"$wrote\""; ok=1
  fi
  echo "-- the service reports its start, its errors, the records set aside and its stop"
  run net start OrluneRPro9Connector || ok=1
  wait_for_evl_log "======Run completed=======" || ok=1
  run net stop OrluneRPro9Connector || ok=1
  wait_for_evl_log "| Service stopped" || ok=1
  echo "-- -UNINSTALL removes the event source"
  run ./OrluneRPro9Service.exe -UNINSTALL -SILENT || ok=1
  [ -z "$(event_source)" ] || { echo "-UNINSTALL left the event source: $(event_source)"; ok=1; }
  exec 9>&-
  wait "$keeper" || true

  echo "-- the installer registers the event source and its uninstall removes it"
  evl_msi=$(ORLUNE_WINDOWS_BUILD_DIR="$build" bash "$root/scripts/package-windows.sh" 2>/dev/null | tail -n1)
  run msiexec /i "$(wpath "$evl_msi")" /qn || { echo "the install failed"; ok=1; }
  values=$(event_source)
  for want in 'EventMessageFile    REG_SZ    C:\Program Files\Orlune\OrluneRPro9Service.exe' \
              "TypesSupported    REG_DWORD    0x7"; do
    grep -qF -- "$want" <<<"$values" || { echo "the installed event source lacks \"$want\": $values"; ok=1; }
  done
  run msiexec /x "$(wpath "$evl_msi")" /qn || { echo "the uninstall failed"; ok=1; }
  [ -z "$(event_source)" ] || { echo "the uninstall left the event source: $(event_source)"; ok=1; }
  return $ok
}
# The events of the block's own service in its output, before the
# installer's part (whose service may run with the configuration an earlier
# installation left): "<kind> <text>" lines, as Wine's ReportEventW wrote
# them.
events_reported() {
  sed '/^-- the installer registers/q' "$evl_out" | tr -d '\r' |
    sed -n 's/^[0-9a-f]*:\(err\|warn\|trace\):eventlog:ReportEventW L"\(.*\)"$/\1 \2/p'
}
wineserver -w 2>/dev/null || true
evl_ok=1
(eventlog_run) >"$evl_out" 2>&1 || evl_ok=0
wineserver -w 2>/dev/null || true
if [ "$evl_ok" = 1 ]; then
  evl_version=$(sed -n 's/^ORLUNE_FILE_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
  evl_folder=$(wpath "$evl" 2>/dev/null | sed 's/\\/\\\\/g')
  evl_events=$(events_reported)
  for want in "trace version $evl_version, program folder $evl_folder\\\\, log folder $evl_folder\\\\logs\\\\." \
              "warn Records set aside in this run: customers 1 (see $evl_folder\\\\rejected\\\\)" \
              "err OrluneSync.SyncCustomers: SyncCustomers completed with batch failures." \
              "trace on request."; do
    grep -qF -- "$want" <<<"$evl_events" || { echo "no event \"$want\""; evl_ok=0; }
  done
  # Every ERROR line of the log (all are level 0) is an error event.
  evl_errors=$(cat "$evl"/logs/*.log | grep -c '^[0-9: .-]* |  ERROR   |' || true)
  evl_error_events=$(grep -c '^err ' <<<"$evl_events" || true)
  if [ "$evl_errors" = 0 ] || [ "$evl_errors" != "$evl_error_events" ]; then
    echo "$evl_errors ERROR lines in the log, $evl_error_events error events"; evl_ok=0
  fi
fi
if [ "$evl_ok" = 1 ]; then
  passed=$((passed + 1))
  echo "event log: passed"
else
  failed=$((failed + 1))
  echo "event log: FAILED"
  cat "$evl_out"
  cat "$evl"/logs/*.log 2>/dev/null | tail -n 40 || true
fi
wineserver -w 2>/dev/null || true
echo "windows: $passed passed, $failed failed"
[ "$failed" = 0 ]
