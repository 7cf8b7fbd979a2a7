#!/usr/bin/env bash
# Builds and runs every test: the default build, AddressSanitizer with
# UndefinedBehaviorSanitizer, ThreadSanitizer, the fuzz targets for a bounded
# time (FUZZ_SECONDS each, 30 by default; scripts/fuzz.sh runs them longer),
# and the Windows DLL under Wine.
# Usage: scripts/run-tests.sh [default|asan|tsan|fuzz|windows ...]   (all by default)
set -euo pipefail
cd "$(dirname "$0")/.."

configurations=("$@")
if [ ${#configurations[@]} -eq 0 ]; then
  configurations=(default asan tsan fuzz)
  [ -f .ci/windows.sh ] && configurations+=(windows)
fi
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

bash scripts/install-deps.sh
for configuration in "${configurations[@]}"; do
  echo "=== ${configuration} ==="
  if [ "$configuration" = windows ]; then
    bash .ci/windows.sh
    continue
  fi
  if [ "$configuration" = fuzz ]; then
    bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
    continue
  fi
  extra=(-DBREVANTI_TESTS=ON)
  [ "$configuration" = default ] && extra+=(-DBREVANTI_BENCH=ON)
  cmake --preset "$configuration" "${extra[@]}"
  cmake --build --preset "$configuration" -j "$jobs"
  ctest --preset "$configuration" -j "$jobs"
  if [ "$configuration" = default ]; then
    # The cycle benchmark fails if a cycle allocates: a quick run is the check.
    build/default/bench/brevanti_cycle_bench --benchmark_min_time=0.01 >/dev/null
    echo "cycle path: no allocation"
    # The examples against the installed package, run in the host.
    EXAMPLES="${BREVANTI_EXAMPLES:-traffic-light tank-level python-demo batch-sequence}" bash scripts/examples.sh build/default
  fi
done
