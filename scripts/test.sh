#!/usr/bin/env bash
# The test command: installs the packages, then builds and runs the whole
# suite twice, once normally (build/) and once with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/). Ends with CTest's summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh   # apt-get update + install of every package the build and tests need
jobs=$(nproc)
export TZ=${TZ:-UTC}

echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORLUNE_SANITIZE=ON -DORLUNE_BUILD_BENCH=OFF -DORLUNE_WERROR=ON >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== normal build =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLUNE_WERROR=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"
