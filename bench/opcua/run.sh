#!/bin/sh
# bench/opcua/run.sh [READS]: a read through zupua from its cache and uncached, beside a direct node-opcua read of the same node; prints the ratios.
# Needs `npm ci` in tools/zupua (scripts/setup.sh) and a build (BUILD_DIR, default build) for bin/zupua.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
[ -x "$build/bin/zupua" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
ZUP_BIN_DIR="$build/bin" exec node "$root/bench/opcua/bench.mjs" "$@"
