#!/usr/bin/env bash
# bench/fmu/run.sh: zupsim stepping an FMU as fast as allowed against a bare C loop, and FMU reads against model-file reads.
#
# Usage: bash bench/fmu/run.sh [STEPS] [ROUNDS] [READS]   (defaults 1000000, 7 and 5000)
# The FMUs are the project's own (tests/fmu): bench_tank3.fmu, whose step takes 100 sub-steps
# like a small real model's, and tank3.fmu. They are unpacked into bench/out/fmu/unpacked/ for
# the bare loop; zupsim is given the .fmu itself. zupsim runs on a private broker of our own (free
# loopback port). ZUP_BUILD names the build directory (default build/; what is missing is built).
# measure.py says what each figure is.
set -euo pipefail
cd "$(dirname "$0")/../.."
steps="${1:-1000000}"
rounds="${2:-7}"
reads="${3:-5000}"
build="${ZUP_BUILD:-build}"
if ! [ -x "$build/bin/zup" ] || ! [ -x "$build/bin/zupsim" ] || ! [ -x "$build/bin/fmu_bare_loop" ] ||
   ! [ -f "$build/fmus/bench_tank3.fmu" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZUP_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j 6 --target zup zupsim fmu_bare_loop fmus >/dev/null
fi
out=bench/out/fmu
rm -rf "$out/unpacked"
mkdir -p "$out/unpacked"
for id in bench_tank3 tank3; do
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$build/fmus/$id.fmu" "$out/unpacked/$id"
done

source scripts/private_broker.sh
start_private_broker fmu

python3 bench/fmu/measure.py "$out" "$build" "$steps" "$rounds" "$reads"
