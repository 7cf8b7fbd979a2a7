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
# `--mqtt` alone keeps those and publishes to a broker on 127.0.0.1:1883
# (see docs/mqtt.md): `mosquitto_sub -t 'brevanti/#' -v` shows the door.
if [ "$*" = "--mqtt" ]; then
  set -- --open-at 2s,40s --http 127.0.0.1:8080 --mqtt
fi
[ $# -gt 0 ] || set -- --open-at 2s,40s --http 127.0.0.1:8080
# With --mqtt and no broker on 127.0.0.1:1883, Debian's mosquitto runs there
# for the time of the run.
broker=
if printf '%s\n' "$@" | grep -qx -- '--mqtt' && ! (exec 3<>/dev/tcp/127.0.0.1/1883) 2>/dev/null; then
  mkdir -p "$workdir"
  printf 'listener 1883 127.0.0.1\nallow_anonymous true\n' >"$workdir/mosquitto.conf"
  mosquitto -c "$workdir/mosquitto.conf" >"$workdir/mosquitto.log" 2>&1 &
  broker=$!
  trap 'kill "$broker" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/1883) 2>/dev/null && break; sleep 0.1; done
fi
if [ -z "$broker" ]; then
  exec build/default/brevanti-host --simulate --modbus 127.0.0.1:1502 --workdir "$workdir" "$@"
fi
build/default/brevanti-host --simulate --modbus 127.0.0.1:1502 --workdir "$workdir" "$@"
