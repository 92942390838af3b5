#!/usr/bin/env bash
# The dry-run backfill of the full-size sample database side by side with two
# peers doing the same reading: the sqlite3 shell dumping the nine tables the
# connector reads as JSON, and a straightforward Python script (standard
# sqlite3 and json modules) that maps the rows and writes batch files. Each
# program runs as a whole process under /usr/bin/time; the CPU time (user +
# system) of the cheapest of several runs counts, since wall time on a shared
# machine is noise. Also prints the connector's peak memory at full and at
# quarter size (it must stay flat).
#
# usage: bench/sync/compare_peers.sh [WORK_DIR]
#   WORK_DIR            where the databases, runs and outputs go
#                       (default: build-release/compare-peers)
#   ORLUNE_BENCH_BUILD  Release build folder (default: build-release)
#   ORLUNE_BENCH_RUNS   runs per program, the lowest counts (default: 3)
#   ORLUNE_PYTHON_PEER  the Python peer (default: ../shared/bench/python_backfill.py
#                       beside the repository, or beside the main checkout of a
#                       worktree)
#
# Exit codes: 0 all figures measured and every target met; 1 a target missed;
# 2 a program could not be built or run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${ORLUNE_BENCH_BUILD:-build-release}
runs=${ORLUNE_BENCH_RUNS:-3}
work=${1:-$build/compare-peers}
peer=${ORLUNE_PYTHON_PEER:-}
if [ -z "$peer" ]; then
    # Beside the repository; from a worktree, beside the main checkout.
    peer=$root/../shared/bench/python_backfill.py
    common=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
    if [ ! -f "$peer" ] && [ -n "$common" ]; then
        peer=$(dirname "$common")/../shared/bench/python_backfill.py
    fi
fi
full_flags=(--customers 100000 --styles 20000 --items 100000 --invoices 100000 --returns 10000)
quarter_flags=(--customers 25000 --styles 5000 --items 25000 --invoices 25000 --returns 2500)
tables="store employee customer cust_address invn_style invn_sbs invn_sbs_price invoice invc_item"

fail() { echo "compare_peers: $*" >&2; exit 2; }
command -v sqlite3 >/dev/null || fail "sqlite3 is not installed (apt-get install sqlite3)"
command -v python3 >/dev/null || fail "python3 is not installed"
[ -x /usr/bin/time ] || fail "/usr/bin/time is not installed (apt-get install time)"
[ -f "$peer" ] || fail "the Python peer $peer is missing (set ORLUNE_PYTHON_PEER)"

echo "== Building (Release) in $build"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLUNE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target OrluneRPro9Service orlune-config rpro9-sample-db >/dev/null
bin=$(cd "$build/bin" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)

# A database is made once per size and kept for later runs.
make_db() {
    local db=$1; shift
    local stamp="$db.flags"
    if [ ! -f "$db" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$*" ]; then
        echo "== Creating $(basename "$db"): $*"
        rm -f "$db" "$stamp"
        "$bin/rpro9-sample-db" "$@" "$db" >/dev/null
        echo "$*" >"$stamp"
    fi
}
make_db "$work/full.db" "${full_flags[@]}"
make_db "$work/quarter.db" "${quarter_flags[@]}"

# The connector in its own folder, configured for a dry run of one database.
export TZ=UTC ORLUNE_REGISTRY_FILE="$work/registry.ini"
setup_connector() {
    local dir=$1 db=$2
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$bin/OrluneRPro9Service" "$dir/"
    "$bin/orlune-config" --dir "$dir" set dbprovider=sqlite "dbfile=$db" orlune_dry_run=1 \
        "orlune_dry_run_path=$dir/dry" statusport=0 supporthost=127.0.0.1:1 >/dev/null
}
setup_connector "$work/connector-full" "$work/full.db"
setup_connector "$work/connector-quarter" "$work/quarter.db"

# measure NAME COMMAND...: runs the command $runs times (the output folder
# emptied before each run) and keeps the lowest user+system seconds and the
# peak memory of that run in cpu_NAME / rss_NAME.
declare -A cpu rss
measure() {
    local name=$1; shift
    local best="" best_rss=""
    for _ in $(seq 1 "$runs"); do
        rm -rf "$work/out-$name" "$work/connector-full/dry" "$work/connector-quarter/dry"
        mkdir -p "$work/out-$name"
        if ! /usr/bin/time -f "%U %S %M" -o "$work/time-$name" "$@" \
            >"$work/stdout-$name" 2>"$work/stderr-$name"; then
            cat "$work/stderr-$name" >&2
            fail "$name failed (output in $work/stdout-$name)"
        fi
        read -r user sys kb <"$work/time-$name"
        local total
        total=$(echo "$user + $sys" | bc)
        if [ -z "$best" ] || [ "$(echo "$total < $best" | bc)" = 1 ]; then
            best=$total
            best_rss=$kb
        fi
    done
    cpu[$name]=$best
    rss[$name]=$best_rss
}

query=""
for t in $tables; do query="$query select * from $t;"; done
echo "== Measuring, $runs runs each (lowest CPU counts)"
measure connector bash -c "cd '$work/connector-full' && ./OrluneRPro9Service -runonce"
measure dump bash -c "sqlite3 -json '$work/full.db' '$query' > '$work/out-dump/dump.json'"
measure python python3 "$peer" "$work/full.db" "$work/out-python"
runs=1 measure quarter bash -c "cd '$work/connector-quarter' && ./OrluneRPro9Service -runonce"

ratio() { echo "scale=2; $1 / $2" | bc; }
dump_ratio=$(ratio "${cpu[connector]}" "${cpu[dump]}")
python_ratio=$(ratio "${cpu[python]}" "${cpu[connector]}")
mb() { echo "scale=1; $1 / 1024" | bc; }

echo
printf '%-44s %8s\n' "program (full-size database)" "CPU s"
printf '%-44s %8s\n' "connector: OrluneRPro9Service -runonce (dry)" "${cpu[connector]}"
printf '%-44s %8s\n' "sqlite3 -json dump of the nine tables" "${cpu[dump]}"
printf '%-44s %8s\n' "Python peer ($(basename "$peer"))" "${cpu[python]}"
echo
met=0
check() {  # check LABEL OK-EXPRESSION
    if [ "$(echo "$2" | bc)" = 1 ]; then echo "  $1  (met)"; else echo "  $1  (MISSED)"; met=1; fi
}
check "connector / sqlite3 dump   = ${dump_ratio}x  (target at most 1.5x)" "$dump_ratio <= 1.5"
check "Python / connector         = ${python_ratio}x  (target at least 6x)" "$python_ratio >= 6"
check "connector peak memory, full    = $(mb "${rss[connector]}") MB  (target under 32 MB)" \
    "${rss[connector]} < 32768"
check "connector peak memory, quarter = $(mb "${rss[quarter]}") MB  (flat with data size)" \
    "${rss[connector]} < ${rss[quarter]} + 4096"
echo
grep -E '^(total|Result)' "$work/stdout-connector" || true
exit $met
