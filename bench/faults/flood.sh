#!/usr/bin/env bash
# bench/faults/flood.sh [sets] [slow]: a write flood (100,000 sets by default) from zup at full speed to a zupsim made 10 times slower.
#
# Prints how many sets arrived, whether in order, zup's exit code and the wall time. Not run in CI.
# ZUP_BUILD names the build directory (default build/; built with scripts/build.sh if missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
sets="${1:-100000}"
slow="${2:-10}"
build="${ZUP_BUILD:-build}"
[ -x "$build/bin/zup" ] && [ -x "$build/bin/zupsim" ] || bash scripts/build.sh

source scripts/private_broker.sh
start_private_broker flood

printf 'real V 0\n' > "$work/flood.model"
"$build/bin/zupsim" "$work/flood.model" -slow "$slow" -journal "$work/zupsim.jsonl" > "$work/zupsim.out" 2> "$work/zupsim.err" &
pids+=($!)
for _ in $(seq 50); do
  grep -q " model(s):" "$work/zupsim.out" 2>/dev/null && break
  sleep 0.1
done

printf 'i = 0\nwhile (i < %s)\n  i = i + 1\n  {V} = i\nend\n' "$sets" > "$work/flood.zup"
start=$(date +%s.%N)
set +e
ZUP_EXIT_PAUSE=0 "$build/bin/zup" -nomm "$work/flood.zup" > "$work/zup.out" 2> "$work/zup.err"
code=$?
set -e
end=$(date +%s.%N)

python3 - "$work/zupsim.jsonl" "$sets" "$code" "$start" "$end" "$slow" <<'PY'
import json, sys
path, sets, code, start, end, slow = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
values = []
for line in open(path):
    record = json.loads(line)
    if record.get("opcode") == 48:
        items = record.get("items", [])
        if len(items) == 2:
            values.append(next(iter(items[1].values())))
in_order = values == [float(k) for k in range(1, len(values) + 1)]
print(f"flood: {sets} sets to zupsim -slow {slow}: {len(values)} arrived, in order: {in_order}, "
      f"zup exit code {code}, {end - start:.1f} s")
PY
cat "$work/zup.err" "$work/zupsim.err"
