#!/usr/bin/env bash
# bench/messages/run.sh: broker messages per pass of runs that read once and set twice each pass, with batched sets and the shared status against single sets and a status to each run.
#
# Usage: bash bench/messages/run.sh [RUNS] [PASSES]   (defaults 20 and 100)
# The workload: `every (0.1)` at model speed 10 (a pass every 10 ms of wall time), each pass reading
# {A} and setting {B} and {C}; zupsim pushes its status every 10 ms (-push 0.01). Two zupsims on a
# private broker of our own (free loopback port), each in its own namespace with a `zupmon -sniff`
# seeing everything the broker carries there: "before" with -single-sets -own-status (what a
# simulator that predates both announcements gets, and what every run sent before them), "after"
# as it is. RUNS runs start together in each namespace. zupsim's CPU time over the runs is read
# from /proc. ZUP_BUILD names the build directory
# (default build/; built with scripts/build.sh if a program is missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
runs="${1:-20}"
passes="${2:-100}"
build="${ZUP_BUILD:-build}"
[ -x "$build/bin/zup" ] && [ -x "$build/bin/zupsim" ] && [ -x "$build/bin/zupmon" ] || bash scripts/build.sh
out=bench/out/messages
mkdir -p "$out"
printf 'status 1\nreal A 5\ninteger B 0\ninteger C 0\n' > "$out/pass.model"
cat > "$out/pass.zup" <<ZUP
n = 0
every (0.1)
  n = n + 1
  x = {A}
  {B} = n
  {C} = x + n
  if (n >= $passes)
    break
  end
end
ZUP

source scripts/private_broker.sh
start_private_broker messages
base="$ZELQ_INSTANCE"

# serve NAME [ZUPSIM OPTIONS]: a sniffer and a zupsim in namespace BASE-NAME, then RUNS runs there.
serve() {
  local name="$1"
  shift
  export ZELQ_INSTANCE="$base-$name"
  "$build/bin/zupmon" -sniff > "$out/$name.sniff" 2> "$work/$name.sniff.err" &
  pids+=($!)
  for _ in $(seq 50); do
    grep -q "zupmon: sniffing" "$work/$name.sniff.err" 2>/dev/null && break
    sleep 0.1
  done
  serve_model "$build/bin/zupsim" "$out/pass.model" -speed 10 -push 0.01 "$@"
  local sim="${pids[-1]}" ticks
  ticks=$(cpu_ticks "$sim")
  local zups=()
  for k in $(seq "$runs"); do
    ZUP_EXIT_PAUSE=0 "$build/bin/zup" -nomm "$out/pass.zup" > "$work/$name.$k.out" 2> "$work/$name.$k.err" &
    zups+=($!)
  done
  for pid in "${zups[@]}"; do
    wait "$pid" || { echo "messages: a run failed in $name:"; cat "$work/$name".*.err; exit 1; }
  done
  echo "$(( $(cpu_ticks "$sim") - ticks ))" > "$out/$name.zupsim-ticks"
  sleep 0.5  # the runs' leaves reach the sniffer
}

# cpu_ticks PID: user + system time of the process so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
serve before -single-sets -own-status
serve after

python3 bench/messages/count.py "$out" "$runs" "$passes" "$(getconf CLK_TCK)"
