#!/usr/bin/env bash
# bench/read_many/run.sh: broker messages of one statement reading 1,000 model variables, in one request vs one per name.
#
# Usage: bash bench/read_many/run.sh [COUNT] [REPEAT]   (defaults 1000 and 3)
# Two zupsims serve the same generated model of COUNT variables on a private broker of our own
# (free loopback port), each in its own namespace: one as it is (it announces many reads in one
# request) and one with -single-reads. A `zupmon -sniff` per namespace sees every message the
# broker delivers there. Generated files go to bench/out/read_many/. ZUP_BUILD names the build
# directory (default build/; built with scripts/build.sh if a program is missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
count="${1:-1000}"
repeat="${2:-3}"
build="${ZUP_BUILD:-build}"
[ -x "$build/bin/zup" ] && [ -x "$build/bin/zupsim" ] && [ -x "$build/bin/zupmon" ] || bash scripts/build.sh
out=bench/out/read_many
mkdir -p "$out"
python3 bench/reads/generate.py "$count" "$repeat" "$out"

source scripts/private_broker.sh
start_private_broker read-many
base="$ZELQ_INSTANCE"

# serve NAME [ZUPSIM OPTIONS]: a zupsim and a sniffer in namespace BASE-NAME.
serve() {
  local name="$1"
  shift
  ZELQ_INSTANCE="$base-$name" "$build/bin/zupmon" -sniff > "$out/$name.sniff" 2> "$work/$name.sniff.err" &
  pids+=($!)
  for _ in $(seq 50); do
    grep -q "zupmon: sniffing" "$work/$name.sniff.err" 2>/dev/null && break
    sleep 0.1
  done
  ZELQ_INSTANCE="$base-$name" serve_model "$build/bin/zupsim" "$out/plant.model" "$@"
  mv "$work/zupsim.out" "$work/$name.zupsim.out"
}
serve batched
serve single -single-reads

python3 bench/read_many/count.py "$out" "$base" "$build/bin/zup" "$count" "$repeat"
