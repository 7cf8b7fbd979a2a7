#!/usr/bin/env bash
# Builds the fuzz targets (clang "fuzz" preset: libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each one for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET ...]   (600 s each and every target by default)
#
# A target starts from its checked-in seeds (fuzz/corpus/TARGET) and from the
# corpus it grew in earlier runs on this machine (build/fuzz/corpus/TARGET,
# not checked in; the seeds are never written). Targets run side by side,
# FUZZ_JOBS at a time (default: half the cores, 2 to 4). A finding fails
# the run: the target's log is printed and the input that did it is kept
# under build/fuzz/findings/; add it to the seeds and a unit test once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
cores=$(nproc)
jobs=${FUZZ_JOBS:-$(( cores / 2 < 2 ? 2 : (cores / 2 > 4 ? 4 : cores / 2) ))}
build_jobs=$(( cores < 8 ? cores : 8 ))

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$build_jobs" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in fuzz/corpus/*/; do
    target=$(basename "$seeds")
    [ -x "build/fuzz/fuzz/$target" ] && targets+=("$target")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no target built"; exit 1; }

out=build/fuzz/run
mkdir -p "$out/logs" build/fuzz/findings
run_target() {
  local target=$1
  mkdir -p "build/fuzz/corpus/$target"
  build/fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$PWD/build/fuzz/findings/$target-" \
    "$PWD/build/fuzz/corpus/$target" "$PWD/fuzz/corpus/$target" >"$out/logs/$target.log" 2>&1
  echo $? >"$out/logs/$target.rc"
}

echo "fuzzing ${#targets[@]} targets for ${seconds} s each, ${jobs} at a time"
rm -f "$out"/logs/*.rc
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  (set +e; run_target "$target") &
done
wait
failed=()
for target in "${targets[@]}"; do
  if [ "$(cat "$out/logs/$target.rc" 2>/dev/null)" = 0 ]; then
    runs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$target.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz ${target}: passed, ${runs} inputs"
  else
    failed+=("$target")
    echo "fuzz ${target}: FAILED; log build/fuzz/run/logs/${target}.log, last lines:"
    tail -n 40 "$out/logs/$target.log"
  fi
done
echo "fuzz: $(( ${#targets[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
