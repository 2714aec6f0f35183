#!/usr/bin/env bash
# bench/reads/run.sh: a statement reading 1,000 model variables against one reading one, on zupsim.
#
# Usage: bash bench/reads/run.sh [RUNS] [REPEAT]   (defaults 7 and 20)
# zupsim serves a generated model of 1,000 variables on a private broker of our own (free loopback
# port); generated files go to bench/out/reads/. ZUP_BUILD names the build directory (default
# build/; built with scripts/build.sh if zup or zupsim is missing). ZUP_BEFORE names another zup
# binary to compare with in the same runs (a build of an earlier commit); CALLGRIND=0 skips the
# instruction counts.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs="${1:-7}"
repeat="${2:-20}"
build="${ZUP_BUILD:-build}"
[ -x "$build/bin/zup" ] && [ -x "$build/bin/zupsim" ] || bash scripts/build.sh
before="${ZUP_BEFORE:-}"
out=bench/out/reads
mkdir -p "$out"
python3 bench/reads/generate.py 1000 "$repeat" "$out"

source scripts/private_broker.sh
start_private_broker reads

serve_model "$build/bin/zupsim" "$out/plant.model"

python3 bench/reads/measure.py "$out" "$repeat" "$runs" "$build/bin/zup" ${before:+"$before"}
