#!/usr/bin/env bash
# Runs clang-tidy (the repo's .clang-tidy) over the project's own sources,
# using the default preset's compile_commands.json. Extra arguments name
# files or path patterns to limit the run, e.g. scripts/tidy.sh host/main.cpp
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
[ -f "$build/compile_commands.json" ] ||
  cmake --preset default -DBREVANTI_TESTS=ON -DBREVANTI_BENCH=ON >/dev/null
dirs='application|bench|core|debugger|fuzz|host|persistence|platform|python|runtime|support|tests'
if [ $# -eq 0 ]; then set -- "^$PWD/($dirs)/"; fi
exec run-clang-tidy-14 -clang-tidy-binary clang-tidy-14 -p "$build" -j "${JOBS:-4}" -quiet "$@"
