#!/usr/bin/env bash
# Installs what building and testing Brevanti1 needs on Debian, skipping what is
# already there. Runs apt-get as root, or through sudo.
# Usage: scripts/install-deps.sh [--run [PACKAGE...]]
#   --run: only what building and running brevanti-host needs (the quick
#          start, scripts/run-host.sh), and the PACKAGEs named after it: no
#          test, fuzz or browser tools.
set -euo pipefail

run_only=false
extra=()
if [ "${1:-}" = --run ]; then
  run_only=true
  extra=("${@:2}")
fi

# Building the library, its compiler and brevanti-host with the Python worker.
packages=(cmake make g++ python3 libpython3-dev pybind11-dev)
# brevanti-host's options, configuration file and JSON.
packages+=(libcli11-dev libtomlplusplus-dev nlohmann-json3-dev)
# sd_notify for the service.
packages+=(pkg-config libsystemd-dev)
# The host's front ends: Modbus TCP, the web console's HTTP server, MQTT.
packages+=(libmodbus-dev libcpp-httplib-dev libmosquitto-dev)
# Sparkplug B payloads: nanopb (its generator as protoc's plugin and its runtime).
packages+=(protobuf-compiler nanopb libnanopb-dev)
if ! $run_only; then
  # The tests and benchmarks, and the Debian package (cpack, dpkg-shlibdeps, lintian).
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev dpkg-dev lintian)
  # The manual page, written from the option table.
  packages+=(help2man)
  # The fuzz targets: clang with libFuzzer and its sanitizer runtimes.
  packages+=(clang libclang-rt-14-dev libfuzzer-14-dev)
  # The real Modbus clients the tests run against.
  packages+=(mbpoll python3-pymodbus python3-serial-asyncio)
  # The browser the web console's tests drive.
  packages+=(chromium)
  # The MQTT broker and clients the tests run against, and openssl for
  # their certificates.
  packages+=(mosquitto mosquitto-clients openssl)
  # python3-protobuf decodes the Sparkplug B payloads in the tests.
  packages+=(python3-protobuf)
fi
packages+=("${extra[@]}")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# Node and npm by command: a system may have them from another source.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The web console's npm packages (uPlot, built into the host; playwright-core
# for its browser tests), as package-lock.json pins them. playwright-core
# downloads no browser: the tests drive the system's chromium.
web="$(dirname "$0")/../host/web"
if [ ! -f "$web/node_modules/uplot/dist/uPlot.iife.min.js" ] ||
   { ! $run_only && [ ! -d "$web/node_modules/playwright-core" ]; }; then
  (cd "$web" && npm ci --no-audit --no-fund)
fi
