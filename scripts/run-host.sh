#!/usr/bin/env bash
# Builds Brevanti1 and brevanti-host and runs the door simulation with a live
# status line. Arguments go to brevanti-host (see brevanti-host --help).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target brevanti-host
workdir=${BREVANTI_WORKDIR:-"$PWD/build/default/run"}
# Without arguments the door is asked to open 2 s after the start and again
# at 40 s, so a first run shows a whole cycle; type `open` for more, `quit` to stop.
# The web console listens on 127.0.0.1:8080 (the start line shows its URL).
# The variables are served over Modbus TCP on 127.0.0.1:1502 (no privileges
# needed), e.g. `mbpoll -m tcp -p 1502 -t 0 -r 1 -c 8 127.0.0.1`.
[ $# -gt 0 ] || set -- --open-at 2s,40s --http 127.0.0.1:8080
exec build/default/brevanti-host --simulate --modbus 127.0.0.1:1502 --workdir "$workdir" "$@"
