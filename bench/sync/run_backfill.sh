#!/bin/sh
# Dry-run backfill of a full-size and a quarter-size sample database, each as
# a whole process under /usr/bin/time -v: records per second and peak memory.
#
# usage: bench/sync/run_backfill.sh [BUILD_DIR] [WORK_DIR]
# Needs the targets rpro9-sample-db and orlune-sync-backfill built in BUILD_DIR.
set -eu
build=${1:-build}
work=${2:-$(mktemp -d)}
bin="$build/bin"
mkdir -p "$work"

run() {
    name=$1; shift
    db="$work/$name.db"
    out="$work/$name"
    rm -rf "$out"; mkdir -p "$out"
    "$bin/rpro9-sample-db" "$@" "$db" > /dev/null
    echo "== $name: $*"
    /usr/bin/time -v "$bin/orlune-sync-backfill" "$db" "$out" 2> "$work/$name.time"
    grep -E "Maximum resident set size|Elapsed \(wall clock\)" "$work/$name.time"
    echo "files written: $(ls "$out/dry" | wc -l)"
    rm -rf "$out/dry"
}

run full --customers 100000 --styles 20000 --items 100000 --invoices 100000 --returns 10000
run quarter --customers 25000 --styles 5000 --items 25000 --invoices 25000 --returns 2500
echo "work folder: $work"
