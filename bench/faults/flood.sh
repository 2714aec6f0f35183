#!/usr/bin/env bash
# bench/faults/flood.sh [sets] [slow]: a write flood (100,000 sets by default) from zup at full speed to a zupsim made 10 times slower.
#
# Prints how many sets arrived, whether in order, zup's exit code and the wall time. Not run in CI.
# ZUP_BUILD names the build directory (default build/).
set -euo pipefail
sets="${1:-100000}"
slow="${2:-10}"
source "$(dirname "$0")/common.sh"
start_zupsim 'real V 0\n' -slow "$slow"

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
