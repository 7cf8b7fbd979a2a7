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
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
