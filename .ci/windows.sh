#!/usr/bin/env bash
# The Windows build: cross-compiles Brevanti1.dll (32-bit x86), brevanti-host.exe
# and their tests with MinGW-w64, checks what the DLL exports and what both
# import, and runs every Windows test under a headless Wine in a fresh,
# temporary prefix.
# Exits non-zero when anything fails. Usage: .ci/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
started=$SECONDS

# ---- Toolchain and Wine ------------------------------------------------------
packages=(cmake make googletest g++-mingw-w64-i686-posix libz-mingw-w64-dev wine wine32:i386 dpkg-dev
          libcli11-dev nlohmann-json3-dev libtomlplusplus-dev
          # The MQTT client's payload generator, and the broker its tests run against.
          protobuf-compiler nanopb mosquitto python3)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || "${as_root[@]}" dpkg --add-architecture i386
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The host's libraries that Debian has no MinGW build of, from its source packages.
bash scripts/fetch-windows-sources.sh

# ---- Build ---------------------------------------------------------------------
cmake --preset windows
cmake --build --preset windows -j "$jobs"

# ---- The DLL's exports and imports ----------------------------------------------
dll=build/windows/Brevanti1.dll
dump=$(i686-w64-mingw32-objdump -p "$dll")
exported=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
expected=$(awk '$1 == "func" || $1 == "data" { print $2 }' include/brevanti1.exports | sort)
if [ "$exported" != "$expected" ]; then
  echo "Brevanti1.dll does not export exactly include/brevanti1.exports:" >&2
  diff <(echo "$expected") <(echo "$exported") >&2 || true
  exit 1
fi
# Only DLLs that every Windows installation has.
imported=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr '[:lower:]' '[:upper:]' | sort -u)
unexpected=$(grep -vxE 'KERNEL32\.DLL|MSVCRT\.DLL|WINMM\.DLL' <<<"$imported" || true)
if [ -n "$unexpected" ]; then
  echo "Brevanti1.dll imports DLLs a plain Windows installation may lack: $unexpected" >&2
  exit 1
fi
echo "Brevanti1.dll: $(wc -l <<<"$exported") exports, imports $(echo $imported)"
host=build/windows/brevanti-host.exe
imported=$(i686-w64-mingw32-objdump -p "$host" | sed -n 's/^\s*DLL Name: //p' | tr '[:lower:]' '[:upper:]' | sort -u)
unexpected=$(grep -vxE 'KERNEL32\.DLL|MSVCRT\.DLL|WS2_32\.DLL|CRYPT32\.DLL|ADVAPI32\.DLL' <<<"$imported" || true)
if [ -n "$unexpected" ]; then
  echo "brevanti-host.exe imports DLLs a plain Windows installation may lack: $unexpected" >&2
  exit 1
fi
echo "brevanti-host.exe: imports $(echo $imported)"

# ---- Tests under Wine -------------------------------------------------------------
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/brevanti-wine.XXXXXX")
export WINEDEBUG=-all WINEARCH=win32
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# One Wine server for the whole run, started before anything else, and the
# service processes that wineboot starts: with their output on /dev/null
# they never hold the output pipe of a test (or of this script) open.
wineserver -p </dev/null >/dev/null 2>&1
wineboot --init </dev/null >/dev/null 2>&1

ctest --preset windows -j "$jobs"

# One example's DLL, built against the Windows package with the build
# machine's compiler (the default build's brevanti-stc), run in brevanti-host.exe.
if [ -x build/default/compiler/brevanti-stc ]; then
  bash scripts/examples.sh --windows build/windows build/default
else
  echo "examples: build/default/compiler/brevanti-stc is missing (the default build runs first in CI);" \
    "the Windows example is not built" >&2
  exit 1
fi
echo "windows: built and tested in $(( SECONDS - started )) s"
