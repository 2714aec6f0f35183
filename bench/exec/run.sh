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

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\n' "$port" > "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" > "$work/mosquitto.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
export ZELQ_BROKER="127.0.0.1:$port"
export ZELQ_INSTANCE="bench-$$"

"$build/bin/zupsim" -push 0 > "$work/zupsim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q " model(s):" "$work/zupsim.out" 2>/dev/null && break
  sleep 0.1
done

python3 bench/exec/measure.py "$build/bin/zup" "$out" "$passes"
