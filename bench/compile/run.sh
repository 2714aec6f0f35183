#!/usr/bin/env bash
# bench/compile/run.sh [lines] [--growth MB]: compile time and memory of zup -parse against luac5.4 -p on a generated script.
# Builds build/bin/zup (Release) when needed, writes bench/out/big.{zup,lua} with `lines` lines
# (default 200000), big2.{zup,lua} with twice as many and plain.{zup,lua} with `lines` lines of
# plain statements (the same line for line in both languages), and prints both programs' CPU time
# and peak memory (GNU time's %M of separate processes; min/median/max of 7 interleaved runs) and
# their ratios on both inputs, instruction counts under
# callgrind, how time and memory grow when the script doubles, and what -warn adds to zup -parse.
# --growth MB also compiles MB/4 and MB megabytes of short assignments and prints zup's peak
# memory per megabyte of script at both sizes.
# ZUP_BUILD_DIR names another build directory to use instead of build.
set -euo pipefail
cd "$(dirname "$0")/../.."
lines=200000
growth=()
while [ $# -gt 0 ]; do
  case "$1" in
    --growth) growth=(--growth "$2"); shift 2 ;;
    *) lines="$1"; shift ;;
  esac
done
build="${ZUP_BUILD_DIR:-build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target zup >/dev/null
mkdir -p bench/out
python3 bench/compile/generate.py "$lines" bench/out/big
python3 bench/compile/generate.py "$((lines * 2))" bench/out/big2
python3 bench/compile/generate.py --plain "$lines" bench/out/plain
python3 bench/compile/measure.py "$build/bin/zup" bench/out "$lines" "${growth[@]}"
