# bench/faults/common.sh: sourced by the fault benchmarks; the build, a private broker and `start_zupsim MODEL_TEXT ARGS...`.
#
# After sourcing: `build` is the build directory (ZUP_BUILD, default build/; built if zup is
# missing), the broker runs (scripts/private_broker.sh), and start_zupsim starts zupsim on a model
# of MODEL_TEXT with its journal in $work/zupsim.jsonl, sets `sim` to its pid and waits until it
# is on the bus.
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build="${ZUP_BUILD:-build}"
[ -x "$build/bin/zup" ] && [ -x "$build/bin/zupsim" ] || bash scripts/build.sh
source scripts/private_broker.sh
start_private_broker faults

start_zupsim() {
  printf '%b' "$1" > "$work/bench.model"
  shift
  "$build/bin/zupsim" "$work/bench.model" "$@" -journal "$work/zupsim.jsonl" > "$work/zupsim.out" 2> "$work/zupsim.err" &
  sim=$!
  pids+=($sim)
  for _ in $(seq 50); do
    grep -q " model(s):" "$work/zupsim.out" 2>/dev/null && break
    sleep 0.1
  done
}
