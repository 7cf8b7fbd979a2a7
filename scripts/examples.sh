#!/usr/bin/env bash
# The examples as a user builds them: the dev package of a build installed
# into a temporary prefix, each example configured against that prefix alone
# (no package registry, no path into this tree) and built, then run in the
# build's brevanti-host for a moment, checking a few of its outputs; the
# traffic light also changes its program with `load`, and the batch
# sequence's located outputs are read over Modbus by their IEC address; the
# Python demo gets its answers from the host's Python worker. The examples'
# sources must also be in the package, under share/brevanti/examples.
#
#   scripts/examples.sh [BUILD_DIR]            Linux (default build/default)
#       EXAMPLES="traffic-light python-demo" limits it to those (default all)
#   scripts/examples.sh --windows WIN_BUILD LINUX_BUILD
#       the Windows package of WIN_BUILD, the traffic light's DLL built with
#       it (and LINUX_BUILD's brevanti-stc), run under Wine in
#       WIN_BUILD's brevanti-host.exe (WINEPREFIX and the server as
#       .ci/windows.sh sets them up)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/brevanti-examples.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "examples: $*" >&2
  exit 1
}

# install BUILD PREFIX: the dev component, as brevanti-dev carries it.
install_package() {
  cmake --install "$1" --component dev --prefix "$2" >/dev/null
}

# build EXAMPLE PREFIX DIR [cmake options...]: a copy of the example, out of
# this tree, configured against PREFIX alone.
build_example() {
  local example=$1 prefix=$2 dir=$3
  shift 3
  cp -r "$root/examples/$example" "$dir.src"
  cmake -S "$dir.src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "$@" >"$dir.log" 2>&1 ||
    { cat "$dir.log" >&2; fail "$example: configure failed"; }
  grep -Eq "^Brevanti_DIR:[A-Z]+=$prefix/" "$dir/CMakeCache.txt" || fail "$example: found another Brevanti package"
  cmake --build "$dir" -j 2 >>"$dir.log" 2>&1 || { cat "$dir.log" >&2; fail "$example: build failed"; }
}

# expect FILE PATTERN WHAT: the output holds a line matching PATTERN.
expect() {
  grep -Eq "$2" "$1" || { cat "$1" >&2; fail "$3"; }
}

if [ "${1:-}" = "--windows" ]; then
  win_build=$2
  linux_build=$3
  install_package "$win_build" "$work/prefix-win32"
  build_example traffic-light "$work/prefix-win32" "$work/traffic-win32" \
    -DCMAKE_TOOLCHAIN_FILE="$work/prefix-win32/lib/cmake/Brevanti/toolchain-mingw-i686.cmake" \
    -DBrevanti_DIR="$work/prefix-win32/lib/cmake/Brevanti" -DBREVANTI_STC="$root/$linux_build/compiler/brevanti-stc"
  dll="$work/traffic-win32/traffic_light.dll"
  [ -f "$dll" ] && [ -f "$work/traffic-win32/traffic_light.vars" ] || fail "no traffic_light.dll with its .vars"
  exported=$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
  for name in startPLC GetDebugData config_run__ CONTROLLER_run__ TRAFFIC_LIGHT_body__ CONTROLLER__LIGHTS; do
    grep -q " $name\$" <<<"$exported" || fail "traffic_light.dll does not export $name"
  done
  (cd "$work" && wine "$root/$win_build/brevanti-host.exe" --library "$dll" --workdir run-win32 --no-python \
    --watch GREEN_LAMP --force RED_TIME=T#200ms --force RED_YELLOW_TIME=T#100ms --duration 2s \
    </dev/null >"$work/win32.out" 2>&1) || { cat "$work/win32.out" >&2; fail "brevanti-host.exe failed"; }
  expect "$work/win32.out" "GREEN_LAMP FALSE -> TRUE" "the traffic light under Wine never turned green"
  echo "examples: traffic_light.dll built with the Windows package and run in brevanti-host.exe under Wine"
  exit 0
fi

build=${1:-build/default}
host="$root/$build/brevanti-host"
prefix="$work/prefix"
install_package "$build" "$prefix"
examples=" ${EXAMPLES:-traffic-light tank-level python-demo batch-sequence} "
wanted() { [[ "$examples" == *" $1 "* ]]; }
for example in $examples; do
  diff -r -x build "$root/examples/$example" "$prefix/share/brevanti/examples/$example" >/dev/null ||
    fail "$example: its sources are not installed as share/brevanti/examples/$example"
done

# ---- Traffic light: the phases in order, then a program change ----
if wanted traffic-light; then
build_example traffic-light "$prefix" "$work/traffic-light"
# Short phases (forced): red 10 cycles, red and yellow 5, green 10, yellow 5.
lights=(--force RED_TIME=T#200ms --force RED_YELLOW_TIME=T#100ms --force GREEN_TIME=T#200ms
        --force YELLOW_TIME=T#100ms --watch RED_LAMP,YELLOW_LAMP,GREEN_LAMP)
(cd "$work" && "$host" --library traffic-light/libtraffic_light.so --workdir run-traffic --no-python \
  "${lights[@]}" --duration 1s </dev/null >traffic.out 2>&1)
expect "$work/traffic.out" "^1 RED_LAMP = TRUE" "traffic light: not red at the start"
# The phases in order, each about as long as forced (the timers measure the
# wall clock: a late cycle may move a change by a tick or two).
tick_of() { grep -E "^[0-9]+ $1" "$work/traffic.out" | sed -n "${2}p" | cut -d' ' -f1; }
red_yellow=$(tick_of "YELLOW_LAMP FALSE -> TRUE" 1)
green=$(tick_of "GREEN_LAMP FALSE -> TRUE" 1)
yellow=$(tick_of "YELLOW_LAMP FALSE -> TRUE" 2)
red=$(tick_of "RED_LAMP FALSE -> TRUE" 1)
[ -n "$red_yellow" ] && [ -n "$green" ] && [ -n "$yellow" ] && [ -n "$red" ] ||
  { cat "$work/traffic.out" >&2; fail "traffic light: not every phase came"; }
within() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }
within "$red_yellow" 10 13 && within $((green - red_yellow)) 5 8 && within $((yellow - green)) 10 13 &&
  within $((red - yellow)) 5 8 ||
  { cat "$work/traffic.out" >&2; fail "traffic light: phases at ticks $red_yellow $green $yellow $red, not about 11 17 28 34"; }
# The same example with a longer green, loaded while the first one runs.
sed -i 's/GREEN_TIME : TIME := T#8s;/GREEN_TIME : TIME := T#12s;/' "$work/traffic-light.src/main.st"
cmake --build "$work/traffic-light" -j 2 >>"$work/traffic-light.log" 2>&1 || fail "traffic light: rebuild failed"
{ sleep 1; echo "load traffic-light/libtraffic_light.so"; sleep 1; echo "quit"; } |
  (cd "$work" && "$host" --library traffic-light/libtraffic_light.so --workdir run-load --no-python \
    --watch GREEN_TIME >load.out 2>&1)
expect "$work/load.out" "^load: .* checked: " "traffic light: the rebuilt program was not checked"
expect "$work/load.out" "^load: stopped .* \\(final save done\\), started .*: gap " "traffic light: no program change"
expect "$work/load.out" "GREEN_TIME = T#12s" "traffic light: the new program's green time is not T#12s"
echo "examples: traffic light ran its phases and changed its program with load"
fi

# ---- Tank level: the pump switches at the bounds; the fills are retained ----
if wanted tank-level; then
build_example tank-level "$prefix" "$work/tank-level"
# 1000 l/s in, 500 l/s out: +5 % a cycle while pumping, -5 % while not.
tank=(--force PUMP_RATE=1000.0 --force DEMAND=500.0 --watch PUMP,FILLS,HIGH_ALARM)
(cd "$work" && "$host" --library tank-level/libtank_level.so --workdir run-tank --no-python "${tank[@]}" \
  --duration 3s </dev/null >tank.out 2>&1)
expect "$work/tank.out" "^1 PUMP = TRUE" "tank: the pump does not run at 50 %"
expect "$work/tank.out" "PUMP TRUE -> FALSE" "tank: the pump never stopped at 80 %"
expect "$work/tank.out" "PUMP FALSE -> TRUE" "tank: the pump never started again at 20 %"
expect "$work/tank.out" "FILLS 0 -> 1" "tank: no fill counted"
fills=$(grep -Eo "FILLS [0-9]+ -> [0-9]+" "$work/tank.out" | tail -1 | grep -Eo "[0-9]+$")
(cd "$work" && "$host" --library tank-level/libtank_level.so --workdir run-tank --no-python "${tank[@]}" \
  --duration 300ms </dev/null >tank2.out 2>&1)
expect "$work/tank2.out" "^retain: restored" "tank: the restart did not restore the retain file"
# At least the last value shown: the final cycle, never shown, may count one more.
restored=$(grep -Eo "^1 FILLS = [0-9]+" "$work/tank2.out" | grep -Eo "[0-9]+$" || true)
[ -n "$restored" ] && [ "$restored" -ge "$fills" ] && [ "$restored" -le $((fills + 1)) ] ||
  { cat "$work/tank2.out" >&2; fail "tank: FILLS ($fills when last shown) not restored after the restart"; }
echo "examples: tank level switched its pump at the bounds and kept its fills ($restored) across a restart"
fi

# ---- Python demo: an answer to a forced text, the clock read each second ----
if wanted python-demo; then
build_example python-demo "$prefix" "$work/python-demo"
(cd "$work" && "$host" --library python-demo/libpython_demo.so --workdir run-python \
  --force "PY.SCRIPT='6 * 7'" --force PY.TRIGGER=TRUE --watch PY.ANSWER,READINGS --duration 1500ms \
  </dev/null >python.out 2>&1)
expect "$work/python.out" "^python \"6 \* 7\" -> \"42\"$" "python demo: the worker did not answer PY.SCRIPT"
expect "$work/python.out" "PY.ANSWER '' -> '42'$" "python demo: PY.ANSWER never became '42'"
expect "$work/python.out" "READINGS 0 -> 1$" "python demo: the clock was not read within a second and a half"
echo "examples: python demo got its answer (42) and read the clock from the Python worker"
fi

# ---- Batch sequence: the steps, a LOGGER record each, Modbus by IEC address ----
wanted batch-sequence || exit 0
build_example batch-sequence "$prefix" "$work/batch-sequence"
port=$(( 20000 + RANDOM % 20000 ))
batch=(--force START=TRUE --force LEVEL=800 --force TEMPERATURE=650 --force MIX_TIME=T#200ms
       --force TANK_EMPTY=TRUE --watch STEP,BATCHES --modbus "127.0.0.1:$port")
(cd "$work" && "$host" --library batch-sequence/libbatch_sequence.so --workdir run-batch --no-python \
  "${batch[@]}" --duration 2s </dev/null >batch.out 2>&1) &
hostpid=$!
registers=""
for _ in $(seq 1 30); do
  sleep 0.1
  # %QW0 STEP and %QW1 BATCHES are holding registers 0 and 1 (mbpoll counts from 1).
  registers=$(mbpoll -m tcp -p "$port" -t 4 -r 1 -c 2 -1 127.0.0.1 2>/dev/null | grep -E '^\[[12]\]' || true)
  grep -Eq '^\[2\]:\s+1$' <<<"$registers" && break
done
wait "$hostpid" || { cat "$work/batch.out" >&2; fail "batch: brevanti-host failed"; }
for step in "step 1: filling" "step 2: heating" "step 3: mixing" "step 4: draining" "batch done: idle"; do
  expect "$work/batch.out" "^log 2#[0-9]+ info .* $step" "batch: no log record '$step'"
done
expect "$work/batch.out" "BATCHES 0 -> 1" "batch: the batch was not counted"
grep -Eq '^\[2\]:\s+1$' <<<"$registers" || { cat "$work/batch.out" >&2; fail "batch: %QW1 over Modbus is not 1: $registers"; }
echo "examples: batch sequence ran its steps with a log record each; %QW1 read 1 over Modbus"
