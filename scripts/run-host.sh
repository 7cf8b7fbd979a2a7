#!/usr/bin/env bash
# Builds Brevanti1 and brevanti-host and runs the door simulation with a live
# status line. Installs only what building and running needs (no test tools).
#
# Without arguments it runs
#   brevanti-host --simulate --modbus 127.0.0.1:1502 --open-at 2s,40s --http 127.0.0.1:8080
# in build/default/run: the door is asked to open 2 s after the start and
# again at 40 s, so a first run shows a whole cycle (type `open` for more,
# `quit` to stop); the web console listens on 127.0.0.1:8080 (the start line
# shows its URL), the variables are served over Modbus TCP on 127.0.0.1:1502
# (no privileges needed): `mbpoll -m tcp -p 1502 -t 0 -r 1 -c 8 127.0.0.1`.
# `--mqtt` alone keeps those and also publishes to a broker on
# 127.0.0.1:1883 (see docs/mqtt.md): `mosquitto_sub -t 'brevanti/#' -v`.
#
# Arguments replace all of those (`run-host.sh --simulate --travel 2s`); the
# run stays in build/default/run (BREVANTI_WORKDIR) unless they give --workdir.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
defaults=(--simulate --modbus 127.0.0.1:1502 --open-at 2s,40s --http 127.0.0.1:8080)
if [ "$*" = --mqtt ]; then
  set -- "${defaults[@]}" --mqtt
fi
[ $# -gt 0 ] || set -- "${defaults[@]}"
mqtt=false
printf '%s\n' "$@" | grep -qx -- '--mqtt' && mqtt=true
if $mqtt; then bash scripts/install-deps.sh --run mosquitto; else bash scripts/install-deps.sh --run; fi
# A first configure builds no tests (they need the test tools); a build
# directory configured before keeps its settings.
configure=()
[ -f build/default/CMakeCache.txt ] || configure=(-DBREVANTI_TESTS=OFF)
cmake --preset default "${configure[@]}" >/dev/null
cmake --build --preset default -j "$jobs" --target brevanti-host
workdir=${BREVANTI_WORKDIR:-"$PWD/build/default/run"}
printf '%s\n' "$@" | grep -q -- '^--workdir' || set -- "$@" --workdir "$workdir"
# With --mqtt and no broker on 127.0.0.1:1883, Debian's mosquitto runs there
# for the time of the run.
broker=
if $mqtt && ! (exec 3<>/dev/tcp/127.0.0.1/1883) 2>/dev/null; then
  mkdir -p "$workdir"
  printf 'listener 1883 127.0.0.1\nallow_anonymous true\n' >"$workdir/mosquitto.conf"
  mosquitto -c "$workdir/mosquitto.conf" >"$workdir/mosquitto.log" 2>&1 &
  broker=$!
  trap 'kill "$broker" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/1883) 2>/dev/null && break; sleep 0.1; done
fi
if [ -z "$broker" ]; then
  exec build/default/brevanti-host "$@"
fi
build/default/brevanti-host "$@"
