#!/bin/sh
# bench/bus/run.sh: builds (Release) and runs the bus round-trip benchmark: ours against a bare libmosquitto pair.
# Usage: bench/bus/run.sh [benchmark options...]   (BUILD_DIR defaults to build-release)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets="bus_bench zup_bus_peer"
if [ -d "$root/tools/zupsim" ]; then targets="$targets zupsim"; fi
for target in $targets; do
  cmake --build "$build" -j2 --target "$target" >/dev/null || [ "$target" = zupsim ]
done
exec "$build/bin/bus_bench" "$@"
