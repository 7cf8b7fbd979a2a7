#!/usr/bin/env bash
# Fetches the sources of the host's libraries that Debian ships no MinGW
# build of, for the Windows build: Debian's source packages of cpp-httplib
# (its single header), libmodbus (compiled by cmake/LibmodbusMinGW.cmake),
# mosquitto and nanopb (libmosquitto and nanopb's runtime, compiled by
# cmake/MosquittoMinGW.cmake), unpacked into build/host-sources/. Adds a
# deb-src entry beside the system's own Debian sources when there is none.
# Skips what is there.
# Usage: scripts/fetch-windows-sources.sh
set -euo pipefail
cd "$(dirname "$0")/.."
destination=build/host-sources
sources=(cpp-httplib libmodbus mosquitto nanopb)

wanted=()
for source in "${sources[@]}"; do
  compgen -G "$destination/$source-*/" >/dev/null || wanted+=("$source")
done
[ ${#wanted[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
command -v dpkg-source >/dev/null || {
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends dpkg-dev
}

# The same archives and suites as the system's deb entries, for sources.
system_list=/etc/apt/sources.list.d/debian.sources
source_list=/etc/apt/sources.list.d/brevanti-deb-src.sources
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  [ -f "$system_list" ] || { echo "no $system_list to take the Debian archives from" >&2; exit 1; }
  sed 's/^Types: deb$/Types: deb-src/' "$system_list" | "${as_root[@]}" tee "$source_list" >/dev/null
fi
# apt's lock may be held by another run: try again a few times.
for attempt in 1 2 3 4 5; do
  "${as_root[@]}" apt-get update -q >/dev/null && break
  [ "$attempt" -lt 5 ] || exit 1
  sleep 10
done

mkdir -p "$destination"
(cd "$destination" && apt-get source -q "${wanted[@]}" >/dev/null)
# Only the unpacked trees are used.
rm -f "$destination"/*.dsc "$destination"/*.tar.* "$destination"/*.diff.gz
echo "sources in $destination: $(cd "$destination" && echo */)"
