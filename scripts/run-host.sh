#!/usr/bin/env bash
# Builds Brevanti1 and brevanti-host and runs the door simulation with a live
# status line. Extra arguments go to brevanti-host (see brevanti-host --help).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
bash scripts/install-deps.sh
cmake --preset default -DBREVANTI_TESTS=OFF >/dev/null
cmake --build --preset default -j "$jobs" --target brevanti-host
workdir=${BREVANTI_WORKDIR:-"$PWD/build/default/run"}
exec build/default/brevanti-host --simulate --workdir "$workdir" "$@"
