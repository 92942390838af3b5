#!/usr/bin/env bash
# ThreadSanitizer run of the test programs that start threads: the logger's
# writer, the event loop and the signal bridge, the status listener, the
# query worker and the session lock, a pass's batch senders sharing the
# cloud client and its budget, the service process and the end-to-end runs
# (which start the connector, the fake cloud and the sample database tool,
# all built with ThreadSanitizer as well).
#
# Usage: bash scripts/test-tsan.sh [BUILD_DIR]   (default build-tsan)
# Exit codes: 0 when every test passed and no process reported a race;
# 1 otherwise (the reports are printed).
set -euo pipefail
case "${1:-}" in
  -h|--help)
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit 0 ;;
esac
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-tsan}
jobs=$(nproc)
export TZ=${TZ:-UTC}
bash scripts/install-deps.sh

suites=(logging_tests platform_tests service_tests rpro_tests sync_tests e2e_tests)
regex="^($(IFS='|'; echo "${suites[*]}"))$"

echo "== ThreadSanitizer build ($build) =="
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLUNE_SANITIZE=thread -DORLUNE_WERROR=ON \
  -DORLUNE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${suites[@]}"

# Every process writes its reports to its own file under reports/, so that a
# race inside a program an end-to-end test started is seen as well, and
# stops at the first one (exit code 66).
reports="$root/$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:history_size=4:log_path=$reports/tsan:suppressions=$root/scripts/tsan.supp"

status=0
# Tests are registered per program in a folder named after it.
dirs=()
for s in "${suites[@]}"; do dirs+=("$build/tests/${s%_tests}"); done
for d in "${dirs[@]}"; do
  ctest --test-dir "$d" --output-on-failure -j "$jobs" || status=1
done

shopt -s nullglob
found=("$reports"/tsan.*)
if [ ${#found[@]} -gt 0 ]; then
  echo "== ThreadSanitizer reports (${#found[@]} processes) =="
  for f in "${found[@]}"; do
    echo "--- $f"
    cat "$f"
  done
  status=1
fi
if [ "$status" = 0 ]; then
  echo "ThreadSanitizer: no races in ${suites[*]}"
else
  echo "ThreadSanitizer run failed" >&2
fi
exit "$status"
