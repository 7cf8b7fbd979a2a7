#!/usr/bin/env bash
# The gap of a program change: brevanti-host runs a program and `load`s
# the same build LOADS times (each a full switch: the checks, the old
# program's final save, the new one's start and restore); every "load:"
# line gives the gap from the old program's stopPLC to the new program's
# first cycle, in periods. Goal: under 3 periods.
#
#   bench/program_change_gap.sh [BUILD_DIR] [LOADS]
#
# Programs: the door (libBrevanti1.so, 20 ms) and the plant of the package
# tests (10 ms); the tank example (100 ms) too when TANK_LIBRARY names its
# library (scripts/examples.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
loads=${2:-10}
host="$(pwd)/$build/brevanti-host"
work=$(mktemp -d "${TMPDIR:-/tmp}/brevanti-gap.XXXXXX")
trap 'rm -rf "$work"' EXIT

measure() {
  local name=$1 library=$2
  {
    sleep 0.5
    for _ in $(seq 1 "$loads"); do
      echo "load $library"
      sleep 0.4
    done
    echo quit
  } | "$host" --library "$library" --workdir "$work/$name" --no-python >"$work/$name.out" 2>&1
  grep -Eo 'gap T#[0-9a-z]+ \([0-9.]+ cycles' "$work/$name.out" | grep -Eo '[0-9.]+ cycles' | cut -d' ' -f1 |
    awk -v name="$name" '{ n++; s += $1; if (n == 1 || $1 < min) min = $1; if ($1 > max) max = $1 }
      END { if (n == 0) { print name ": no program change measured"; exit 1 }
            printf "%-6s %2d loads: gap min %.2f, mean %.2f, max %.2f periods\n", name, n, min, s / n, max }'
}

measure door "$(pwd)/$build/libBrevanti1.so"
measure plant "$(pwd)/$build/tests/package/libplant.so"
if [ -n "${TANK_LIBRARY:-}" ]; then
  measure tank "$TANK_LIBRARY"
fi
