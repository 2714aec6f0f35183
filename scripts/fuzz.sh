#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS] [TARGET...]: builds the libFuzzer targets with clang under the address and
# undefined-behaviour sanitizers, runs each for SECONDS (default 30), and prints runs per second and
# coverage per target. A crash is kept in build-fuzz/findings/TARGET/ and fails the run.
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

status=0
printf '%-14s %10s %10s %8s %8s\n' target runs runs/s cov ft
for target in "${targets[@]}"; do
  work="$dir/corpus/$target"        # what this run adds; the seeds in fuzz/corpus stay as they are
  findings="$dir/findings/$target"
  mkdir -p "$work" "$findings"
  log="$dir/$target.log"
  if ! "$dir/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=1024 \
      -dict="fuzz/dict/$target.dict" -artifact_prefix="$findings/" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    status=1
    echo "fuzz: $target found a crash (see $log); copy the input from $findings/ to fuzz/regressions/$target/" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-14s %10s %10s %8s %8s\n' "$target" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}"
done
exit $status
