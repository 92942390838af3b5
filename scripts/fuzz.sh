#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (fuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS
# (default 60), starting from its seed corpus in fuzz/corpus/<harness>/.
#
# Usage: bash scripts/fuzz.sh [SECONDS] [HARNESS...]
# Exit codes: 0 when no harness found anything; 1 when one did (its name, the
# input as hex and base64, and the command that reproduces it are printed);
# 2 for a usage error.
set -euo pipefail
case "${1:-}" in
  -h|--help)
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    exit 0 ;;
esac
seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz.sh: SECONDS must be a whole number above 0, not '$seconds'" >&2
  exit 2
fi
shift || true
cd "$(dirname "$0")/.."
root=$(pwd)
build=build-fuzz

bash scripts/install-deps.sh
# clang and its fuzzer runtime come from Debian as well.
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
missing=()
for p in clang libclang-rt-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do harnesses+=("$(basename "$f" .cpp)"); done
fi

echo "== fuzz harnesses build ($build) =="
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORLUNE_BUILD_FUZZ=ON -DORLUNE_BUILD_BENCH=OFF -DORLUNE_WERROR=ON >/dev/null
cmake --build "$build" --target "${harnesses[@]}"

export TZ=UTC
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for h in "${harnesses[@]}"; do
  work="$build/fuzz-work/$h"
  findings="$build/fuzz-findings/$h"
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  echo "== $h: ${seconds} s =="
  # The seed corpus is only read; what the run adds goes to its work folder.
  if ! "$build/fuzz/$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$work" "fuzz/corpus/$h" >"$build/fuzz-work/$h.log" 2>&1; then
    status=1
    echo "FINDING in $h"
    # The report: the broken property or the sanitizer's message.
    grep -E -A12 'PROPERTY BROKEN|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error|==ERROR|deadly signal' \
      "$build/fuzz-work/$h.log" | head -60 || tail -40 "$build/fuzz-work/$h.log"
    for f in "$findings"/*; do
      [ -f "$f" ] || continue
      echo "-- reproducer: $build/fuzz/$h $f"
      echo "-- input ($(stat -c %s "$f") bytes), hex:"
      od -An -tx1 -v "$f" | head -32
      echo "-- input, base64:"
      base64 -w 76 "$f" | head -32
    done
  else
    grep -E '^stat::number_of_executed_units' "$build/fuzz-work/$h.log" | sed "s/^/$h: /" || true
  fi
done
if [ "$status" = 0 ]; then
  echo "fuzz: no findings in ${harnesses[*]} (${seconds} s each)"
else
  echo "fuzz: findings (see above; full logs in $root/$build/fuzz-work/)" >&2
fi
exit "$status"
