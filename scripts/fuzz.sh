#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS] [TARGET...]: builds the libFuzzer targets with clang under the address and
# undefined-behaviour sanitizers, runs each for SECONDS (default 30), as many at once as there are
# cores, and prints runs per second and coverage per target. A crash is kept in
# build-fuzz/findings/TARGET/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
seconds=${1:-30}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(bus_frame time_constant compiler converter)
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only" \
  -DZUP_FUZZ=ON -DZUP_BUILD_TESTS=OFF -DZUP_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# Runs one target; its output goes to its log, and a crash is kept in its findings folder.
fuzz_one() {
  local target=$1
  local work="$dir/corpus/$target"  # what this run adds; the seeds in fuzz/corpus stay as they are
  local findings="$dir/findings/$target"
  mkdir -p "$work" "$findings"
  if ! "$dir/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=1024 \
      -dict="fuzz/dict/$target.dict" -artifact_prefix="$findings/" "$work" "fuzz/corpus/$target" \
      >"$dir/$target.log" 2>&1; then
    echo "fuzz: $target found a crash (see $dir/$target.log); copy the input from $findings/ to fuzz/regressions/$target/" >&2
    return 1
  fi
}

# As many targets run at once as there are cores.
status=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

printf '%-14s %10s %10s %8s %8s\n' target runs runs/s cov ft
for target in "${targets[@]}"; do
  log="$dir/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-14s %10s %10s %8s %8s\n' "$target" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}"
done
exit $status
