#!/usr/bin/env bash
# bench/exec/run.sh [passes]: the execution benchmark: loops in ZUP (run by zup against zupsim), Lua 5.4, Python 3 and Tcl 8.6.
#
# zup runs with -nomm against zupsim on a private broker of our own (free loopback port). The
# loops are described in generate.py; BENCH_RUNS rounds (default 7) are interleaved, and
# callgrind counts instructions with BENCH_COUNTED_PASSES passes. Generated files go to
# bench/out/exec/.
# BENCH_VARIANTS=texts,copies runs only those loops; BENCH_RUNS and BENCH_COUNTED_PASSES as above.
# ZUP_BUILD names the build directory (default build/; built with scripts/build.sh if zup is missing).
# ZUP_BEFORE=path/to/zup counts that binary's instructions per pass beside ours (an earlier build).
set -euo pipefail
cd "$(dirname "$0")/../.."
passes="${1:-20000000}"
build="${ZUP_BUILD:-build}"
[ -x "$build/bin/zup" ] && [ -x "$build/bin/zupsim" ] || bash scripts/build.sh
out=bench/out/exec
mkdir -p "$out/timed" "$out/counted"
python3 bench/exec/generate.py "$out/timed" "$passes"
python3 bench/exec/generate.py "$out/counted" "${BENCH_COUNTED_PASSES:-100000}"

source scripts/private_broker.sh
start_private_broker bench

"$build/bin/zupsim" -push 0 > "$work/zupsim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q " model(s):" "$work/zupsim.out" 2>/dev/null && break
  sleep 0.1
done

python3 bench/exec/measure.py "$build/bin/zup" "$out" "$passes"
