#!/usr/bin/env bash
# A live backfill of a sample database of about 530 requests against the
# local stand-in of the cloud (orlune-fake-cloud), answering at once, after
# 150 ms and after 300 ms: for each, the requests the stand-in answered, the
# wall time of OrluneRPro9Service -runonce, requests per second, the wall
# time over the budget's floor ((requests - 100) / 10 s: the first 100 go at
# once, then 10 a second), the wall time over the least time the budget
# allows (the answer of request R comes at least 10 s after that of request
# R - 100, so 10 s x floor((R - 1) / 100) after the first), the connector's
# CPU seconds (user + system) and its peak memory, and the most answers the
# stand-in gave in any 10 s. Then the CPU seconds of a dry run of the same
# rows, and of the HTTP exchanges alone: the batches the dry run wrote,
# posted one after another through the connector's HTTP client
# (bench/api/post_bodies.cpp) with no database, budget or threads. CPU time
# on a shared machine is noisy: the live run without delay and the dry run
# are each made ORLUNE_BENCH_RUNS times (default 3) and the lowest CPU
# counts. Each live run starts from empty bookmarks and a fresh
# stand-in.
#
# usage: bench/sync/live_backfill.sh [WORK_DIR]
#   WORK_DIR             where the database, the runs and their outputs go
#                        (default: build-release/live-backfill)
#   ORLUNE_BENCH_BUILD   Release build folder (default: build-release)
#   ORLUNE_BENCH_DELAYS  answer delays in ms (default: "0 150 300")
#   ORLUNE_MAX_IN_FLIGHT orlune_max_in_flight of the live runs (default: unset,
#                        the connector's default)
#   ORLUNE_BENCH_RUNS    runs of the live run without delay and of the dry run
#                        (default: 3)
#   ORLUNE_BENCH_INSTRUCTIONS=1  also count the instructions (user space) of a
#                        live run against the instant stand-in and of a dry
#                        run under valgrind's callgrind: the same count for the
#                        same program and rows whatever else the machine does,
#                        where CPU seconds move by a third from run to run
#                        (needs valgrind; adds about two minutes)
#
# Exit codes: 0 all figures measured and every target met; 1 a target missed;
# 2 a program could not be built or run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${ORLUNE_BENCH_BUILD:-build-release}
delays=${ORLUNE_BENCH_DELAYS:-"0 150 300"}
runs=${ORLUNE_BENCH_RUNS:-3}
work=${1:-$build/live-backfill}
flags=(--customers 7500 --styles 1500 --items 7500 --invoices 3750 --returns 375)
key=bench-api-key

fail() { echo "live_backfill: $*" >&2; exit 2; }
command -v curl >/dev/null || fail "curl is not installed"
command -v python3 >/dev/null || fail "python3 is not installed"
command -v bc >/dev/null || fail "bc is not installed (apt-get install bc)"
count_instructions=${ORLUNE_BENCH_INSTRUCTIONS:-0}
if [ "$count_instructions" = 1 ]; then
    command -v valgrind >/dev/null || fail "valgrind is not installed (apt-get install valgrind)"
fi
[ -x /usr/bin/time ] || fail "/usr/bin/time is not installed (apt-get install time)"

echo "== Building (Release) in $build"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLUNE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target OrluneRPro9Service orlune-config orlune-fake-cloud \
    rpro9-sample-db orlune-post-bodies >/dev/null
bin=$(cd "$build/bin" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)

db=$work/sample.db
if [ ! -f "$db" ] || [ "$(cat "$db.flags" 2>/dev/null)" != "${flags[*]}" ]; then
    echo "== Creating the sample database: ${flags[*]}"
    rm -f "$db" "$db.flags"
    "$bin/rpro9-sample-db" "${flags[@]}" "$db" >/dev/null
    echo "${flags[*]}" >"$db.flags"
fi

export TZ=UTC ORLUNE_REGISTRY_FILE="$work/registry.ini"
# setup_connector DIR KEY=VALUE...: the connector in a folder of its own,
# without bookmarks.
setup_connector() {
    local dir=$1; shift
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$bin/OrluneRPro9Service" "$dir/"
    "$bin/orlune-config" --dir "$dir" set dbprovider=sqlite "dbfile=$db" statusport=0 \
        supporthost=127.0.0.1:1 "$@" >/dev/null
}

cloud_pid=""
stop_cloud() {
    if [ -n "$cloud_pid" ]; then
        kill -TERM "$cloud_pid" 2>/dev/null || true
        wait "$cloud_pid" 2>/dev/null || true
        cloud_pid=""
    fi
}
trap stop_cloud EXIT
start_cloud() {  # start_cloud DELAY_MS: sets address
    local out=$work/cloud.out
    "$bin/orlune-fake-cloud" --port 0 --api-key "$key" --delay-ms "$1" >"$out" 2>&1 &
    cloud_pid=$!
    address=""
    for _ in $(seq 1 600); do
        address=$(sed -n 's/^listening on //p' "$out" | head -n1)
        [ -n "$address" ] && break
        sleep 0.1
    done
    [ -n "$address" ] || fail "the stand-in did not start: $(cat "$out")"
}

# timed NAME DIR: runs -runonce in DIR under /usr/bin/time; sets wall, cpu, rss.
timed() {
    local name=$1 dir=$2 rc=0
    (cd "$dir" && /usr/bin/time -f "%e %U %S %M" -o "$work/time-$name" ./OrluneRPro9Service \
        -runonce >"$work/stdout-$name" 2>"$work/stderr-$name") || rc=$?
    [ "$rc" = 0 ] || fail "$name: -runonce exited with $rc (output in $work/stdout-$name)"
    local user sys
    read -r wall user sys rss <"$work/time-$name"
    cpu=$(echo "$user + $sys" | bc)
}

in_flight=()
[ -n "${ORLUNE_MAX_IN_FLIGHT:-}" ] && in_flight=("orlune_max_in_flight=$ORLUNE_MAX_IN_FLIGHT")
declare -A r_req r_wall r_cpu r_rss r_most
for delay in $delays; do
    repeat=1
    [ "$delay" = 0 ] && repeat=$runs
    for run in $(seq 1 "$repeat"); do
        echo "== Live run, answers after $delay ms (run $run of $repeat)"
        start_cloud "$delay"
        setup_connector "$work/live-$delay" "orlune_endpoint=http://$address/graphql" \
            "orlune_api_key=$key" ${in_flight[@]+"${in_flight[@]}"}
        timed "live-$delay" "$work/live-$delay"
        curl -s "http://$address/_fake/answers" >"$work/answers-$delay.json"
        stop_cloud
        read -r requests most < <(python3 -c '
import json, sys
a = json.load(open(sys.argv[1]))
print(a["answered"], a["most_in_10s"])' "$work/answers-$delay.json")
        if [ -z "${r_cpu[$delay]:-}" ] || [ "$(echo "$cpu < ${r_cpu[$delay]}" | bc)" = 1 ]; then
            r_req[$delay]=$requests r_wall[$delay]=$wall r_cpu[$delay]=$cpu r_rss[$delay]=$rss
        fi
        # The budget must hold in every run.
        if [ -z "${r_most[$delay]:-}" ] || [ "$most" -gt "${r_most[$delay]}" ]; then
            r_most[$delay]=$most
        fi
    done
done

echo "== Dry runs of the same rows ($runs runs, the lowest CPU counts)"
dry_cpu=""
for run in $(seq 1 "$runs"); do
    setup_connector "$work/dry" orlune_dry_run=1 "orlune_dry_run_path=$work/dry/out"
    timed "dry-$run" "$work/dry"
    if [ -z "$dry_cpu" ] || [ "$(echo "$cpu < $dry_cpu" | bc)" = 1 ]; then dry_cpu=$cpu; fi
done

# The HTTP exchanges alone: the batches the last dry run wrote, posted one
# after another on one connection through the connector's HTTP client (no
# database, no budget, no threads), against an instant stand-in. What no
# live run can do without.
echo "== The HTTP exchanges alone ($runs runs, the lowest CPU counts)"
post_cpu=""
for run in $(seq 1 "$runs"); do
    start_cloud 0
    read -r _ _ _ _ _ user _ sys < <("$bin/orlune-post-bodies" "http://$address/graphql" "$key" \
        "$work/dry/out"/*.json) || fail "orlune-post-bodies failed"
    stop_cloud
    cpu=$(echo "$user + $sys" | bc)
    if [ -z "$post_cpu" ] || [ "$(echo "$cpu < $post_cpu" | bc)" = 1 ]; then post_cpu=$cpu; fi
done

# counted NAME DIR: runs -runonce in DIR under callgrind; sets instructions.
counted() {
    local name=$1 dir=$2 rc=0
    (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file="$work/callgrind-$name.out" \
        ./OrluneRPro9Service -runonce >"$work/stdout-$name" 2>"$work/callgrind-$name.txt") || rc=$?
    [ "$rc" = 0 ] || fail "$name: -runonce under callgrind exited with $rc"
    instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind-$name.txt")
    [ -n "$instructions" ] || fail "$name: no instruction count in $work/callgrind-$name.txt"
}
if [ "$count_instructions" = 1 ]; then
    echo "== Instructions of a live run (answers at once) and of a dry run, under callgrind"
    start_cloud 0
    setup_connector "$work/live-counted" "orlune_endpoint=http://$address/graphql" \
        "orlune_api_key=$key" ${in_flight[@]+"${in_flight[@]}"}
    counted live "$work/live-counted"
    stop_cloud
    live_instructions=$instructions
    setup_connector "$work/dry-counted" orlune_dry_run=1 "orlune_dry_run_path=$work/dry-counted/out"
    counted dry "$work/dry-counted"
    dry_instructions=$instructions
fi

echo
least() { echo "10 * (($1 - 1) / 100)" | bc; }  # integer division: floor
echo "| Answer delay | Requests | Wall s | Requests/s | × floor | × least possible | CPU s | Peak MB | Most in 10 s |"
echo "|---|---|---|---|---|---|---|---|---|"
for delay in $delays; do
    req=${r_req[$delay]} wall=${r_wall[$delay]}
    floor=$(echo "scale=3; ($req - 100) / 10" | bc)
    printf '| %s ms | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$delay" "$req" "$wall" \
        "$(echo "scale=1; $req / $wall" | bc)" "$(echo "scale=2; $wall / $floor" | bc)" \
        "$(echo "scale=2; $wall / $(least "$req")" | bc)" "${r_cpu[$delay]}" \
        "$(echo "scale=1; ${r_rss[$delay]} / 1024" | bc)" "${r_most[$delay]}"
done
echo "| dry run | - | - | - | - | - | $dry_cpu | - | - |"
echo "| HTTP exchanges alone | ${r_req[0]:--} | - | - | - | - | $post_cpu | - | - |"
if [ "$count_instructions" = 1 ]; then
    echo
    echo "Instructions (user space, callgrind): live $live_instructions, dry run" \
        "$dry_instructions: $(echo "scale=3; $live_instructions / $dry_instructions" | bc)x"
fi
echo
met=0
check() {  # check LABEL OK-EXPRESSION
    if [ "$(echo "$2" | bc)" = 1 ]; then echo "  $1  (met)"; else echo "  $1  (MISSED)"; met=1; fi
}
for delay in $delays; do
    req=${r_req[$delay]} wall=${r_wall[$delay]}
    ratio=$(echo "scale=2; $wall / (($req - 100) / 10)" | bc)
    check "at most 100 answers in any 10 s at $delay ms: ${r_most[$delay]}" "${r_most[$delay]} <= 100"
    if [ "$delay" != 0 ]; then
        check "wall / floor at $delay ms = ${ratio}x  (target at most 1.15x)" "$ratio <= 1.15"
        least_ratio=$(echo "scale=2; $wall / $(least "$req")" | bc)
        check "wall / least possible at $delay ms = ${least_ratio}x  (at most 1.15x)" \
            "$least_ratio <= 1.15"
    else
        cpu_ratio=$(echo "scale=2; ${r_cpu[0]} / $dry_cpu" | bc)
        check "live CPU / dry-run CPU at 0 ms = ${cpu_ratio}x  (target at most 1.3x)" \
            "$cpu_ratio <= 1.3"
        echo "  the HTTP exchanges alone take $(echo "scale=2; $post_cpu / $dry_cpu" | bc)x" \
            "the dry run's CPU; the rest of the live run $(echo "scale=2; \
            (${r_cpu[0]} - $post_cpu) / $dry_cpu" | bc)x"
    fi
done
exit $met
