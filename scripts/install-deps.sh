#!/usr/bin/env bash
# Installs what building and testing Brevanti1 needs on Debian, skipping what is
# already there. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          python3 libpython3-dev pybind11-dev)
# brevanti-host's options, configuration file and JSON.
packages+=(libcli11-dev libtomlplusplus-dev nlohmann-json3-dev)
# brevanti-host as a service: sd_notify, and the Debian package (cpack, dpkg-shlibdeps).
packages+=(pkg-config libsystemd-dev dpkg-dev)
# The fuzz targets: clang with libFuzzer and its sanitizer runtimes.
packages+=(clang libclang-rt-14-dev libfuzzer-14-dev)
# The host's Modbus TCP server, and the real clients its tests run against.
packages+=(libmodbus-dev mbpoll python3-pymodbus python3-serial-asyncio)
# The web console: its HTTP server library, and the browser its tests drive.
packages+=(libcpp-httplib-dev chromium)
# The host's MQTT client (libmosquitto), the broker and clients its tests
# run against, and openssl for their certificates.
packages+=(libmosquitto-dev mosquitto mosquitto-clients openssl)
# Sparkplug B payloads: nanopb (its generator as protoc's plugin and its
# runtime), and python3-protobuf to decode them in the tests.
packages+=(protobuf-compiler nanopb libnanopb-dev python3-protobuf)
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
if [ ! -f "$web/node_modules/uplot/dist/uPlot.iife.min.js" ] || [ ! -d "$web/node_modules/playwright-core" ]; then
  (cd "$web" && npm ci --no-audit --no-fund)
fi
