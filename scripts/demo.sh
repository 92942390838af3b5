#!/usr/bin/env bash
# The demo: from nothing to a live sync against the local stand-in of the
# Orlune cloud. Installs the packages, builds the programs, creates a sample
# Retail Pro 9 database and a configuration in demo-run/, runs the connector
# once, changes a few rows and runs it again to show that only those travel.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

say "Installing packages and building"
bash scripts/install-deps.sh
# ORLUNE_BUILD_DIR picks another build folder (default build/).
build=${ORLUNE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target OrluneRPro9Service orlune-config orlune-fake-cloud rpro9-sample-db
bin=$(cd "$build/bin" && pwd)

demo="$root/demo-run"
rm -rf "$demo"
mkdir -p "$demo"
# The connector keeps its configuration and logs beside the program.
cp "$bin/OrluneRPro9Service" "$demo/"
export TZ=${TZ:-UTC}
# No settle pause after boot, and no registry outside the demo folder.
export ORLUNE_UPTIME_MS=600000
export ORLUNE_REGISTRY_FILE="$demo/registry.ini"
config() { "$bin/orlune-config" --dir "$demo" "$@"; }
service() { (cd "$demo" && ./OrluneRPro9Service "$@"); }

say "Creating a sample Retail Pro 9 database"
"$bin/rpro9-sample-db" "$demo/rpro9.sqlite"

say "Starting the local Orlune cloud stand-in"
cloud_pid=""
stop_cloud() {
  if [ -n "$cloud_pid" ]; then
    kill -TERM "$cloud_pid" 2>/dev/null || true
    wait "$cloud_pid" 2>/dev/null || true
    cloud_pid=""
  fi
}
trap stop_cloud EXIT
"$bin/orlune-fake-cloud" --port 0 --api-key demo-api-key >"$demo/fake-cloud.out" 2>&1 &
cloud_pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$demo/fake-cloud.out" 2>/dev/null && break
  sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$demo/fake-cloud.out" | head -n1)
[ -n "$address" ] || { echo "the fake cloud did not start:"; cat "$demo/fake-cloud.out"; exit 1; }
echo "listening on $address"

# A free local port nobody listens on stands in for the support service, so
# that the demo sends nothing to the outside world.
support_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')

say "Writing the demo configuration with orlune-config"
# By default every run also reads the last 300 seconds before each bookmark
# again (orlune_lookback_seconds), for rows committed late, and sends them
# again. The demo turns that off so that its runs show exactly the rows that
# changed.
echo "orlune_lookback_seconds=0: the runs below send only the rows that changed"
echo "(by default each run sends the last 300 seconds before every bookmark again)"
config set dbprovider=sqlite "dbfile=$demo/rpro9.sqlite" \
  "orlune_endpoint=http://$address/graphql" orlune_api_key=demo-api-key \
  "supporthost=127.0.0.1:$support_port" statusport=0 scanscheduling=0 scaninterval=600000 \
  orlune_lookback_seconds=0
config show

say "Checking the set-up (OrluneRPro9Service -check)"
service -check

show_arrived() {
  curl -s "http://$address/_fake/dump" >"$demo/dump-$1.json"
  python3 - "$demo/dump-$1.json" "${2:-}" <<'PY'
import json, sys
now = json.load(open(sys.argv[1]))["resources"]
before = json.load(open(sys.argv[2]))["resources"] if sys.argv[2] else {}
print(f"{'resource':<12}{'held':>6}{'sent this run':>15}  ids sent this run")
for name, items in now.items():
    old = before.get(name, {})
    moved = [i for i, e in items.items()
             if e["deliveries"] > old.get(i, {}).get("deliveries", 0)]
    shown = ", ".join(moved[:4]) + (" ..." if len(moved) > 4 else "")
    print(f"{name:<12}{len(items):>6}{len(moved):>15}  {shown}")
PY
}

say "First run (OrluneRPro9Service -runonce): everything travels"
service -runonce
say "What the cloud received"
show_arrived 1

say "Second run: nothing changed, nothing travels"
service -runonce
show_arrived 2 "$demo/dump-1.json"

stamp=$(date '+%Y-%m-%d %H:%M:%S')
say "Changing three customers and one invoice in the database (modified $stamp)"
"$bin/rpro9-sample-db" --touch-customers 7000000000000000002,7000000000000000004,7000000000000000005 \
  --touch-invoices 9000000000000000004 --at "$stamp" "$demo/rpro9.sqlite"

say "Third run: only those rows (and the invoice's lines) travel"
service -runonce
show_arrived 3 "$demo/dump-2.json"

say "The bookmarks stored in the configuration (orlune-config get)"
for key in orlune_last_sync_locations orlune_last_sync_users orlune_last_sync_customers \
  orlune_last_sync_products orlune_last_sync_orders orlune_last_sync_refunds lastsuccessfulupload; do
  printf '%-28s %s\n' "$key" "$(config get "$key")"
done

stop_cloud
say "Done. The demo folder is $demo (log files in $demo/logs/)"
