#!/usr/bin/env bash
# bench/exec/run.sh [passes]: the execution benchmark: a compute loop in ZUP (run by zup against zupsim), Lua 5.4 and Tcl 8.6.
#
# zup runs with -nomm against zupsim on a private broker of our own (free loopback port), once
# with 10 and once with 10000 model variables registered. Generated files go to bench/out/exec/.
# ZUP_BUILD names the build directory (default build/; built with scripts/build.sh if zup is missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
passes="${1:-1000000}"
build="${ZUP_BUILD:-build}"
[ -x "$build/bin/zup" ] && [ -x "$build/bin/zupsim" ] || bash scripts/build.sh
out=bench/out/exec
for vars in 10 10000; do
  mkdir -p "$out/vars$vars"
  python3 bench/exec/generate.py "$out/vars$vars" "$passes" "$vars"
done

source scripts/private_broker.sh
start_private_broker bench

"$build/bin/zupsim" -push 0 > "$work/zupsim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q " model(s):" "$work/zupsim.out" 2>/dev/null && break
  sleep 0.1
done

python3 bench/exec/measure.py "$build/bin/zup" "$out" "$passes"
