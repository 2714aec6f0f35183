#!/usr/bin/env bash
# bench/compile/run.sh [lines]: compile time and memory of zup -parse against luac5.4 -p on a generated script.
# Builds build/bin/zup (Release) when needed, writes bench/out/big.{zup,lua} with `lines` lines
# (default 200000) and big2.{zup,lua} with twice as many, and prints both times, their ratio,
# zup's peak memory and how the time grows when the script doubles, and what -warn adds to zup -parse.
# ZUP_BUILD_DIR names another build directory to use instead of build.
set -euo pipefail
cd "$(dirname "$0")/../.."
lines="${1:-200000}"
build="${ZUP_BUILD_DIR:-build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target zup >/dev/null
mkdir -p bench/out
python3 bench/compile/generate.py "$lines" bench/out/big
python3 bench/compile/generate.py "$((lines * 2))" bench/out/big2
python3 bench/compile/measure.py "$build/bin/zup" bench/out "$lines"
