#!/usr/bin/env bash
# bench/check/run.sh: zup -check on a script naming 1,000 model variables (and one naming 10) against zupsim.
#
# zupsim serves a generated model of 1,010 variables on a private broker of our own (free loopback
# port); generated files go to bench/out/check/. ZUP_BUILD names the build directory (default
# build/; built with scripts/build.sh if zup or zupsim is missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${ZUP_BUILD:-build}"
[ -x "$build/bin/zup" ] && [ -x "$build/bin/zupsim" ] || bash scripts/build.sh
out=bench/out/check
mkdir -p "$out"
python3 bench/check/generate.py 1000 "$out/vars1000"
python3 bench/check/generate.py 10 "$out/vars10"
# One model for both scripts: the ten names are the first ten of the thousand.
cp "$out/vars1000.model" "$out/plant.model"

source scripts/private_broker.sh
start_private_broker bench

serve_model "$build/bin/zupsim" "$out/plant.model"

python3 bench/check/measure.py "$build/bin/zup" "$out"
