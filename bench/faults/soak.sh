#!/usr/bin/env bash
# bench/faults/soak.sh [seconds] [speed]: a long run (3 minutes by default) of every + when + ramp at a fast model clock; reports memory and lateness over time.
#
# zupsim runs at SPEED model seconds per wall second (default 20) and pushes its status every
# 50 ms; zup runs an `every (0.5)` loop that sets {N}, beside a ramp of {R} stepping every model
# second and a registered `when`. Every 10 s of wall time the script samples the resident memory
# of zup and zupsim; at the end it prints, per 30 s of wall time, the peak memory and how late the
# `every` iterations reached zupsim (the model time at arrival minus the model time each was due).
# Not run in CI. ZUP_BUILD names the build directory (default build/).
set -euo pipefail
seconds="${1:-180}"
speed="${2:-20}"
source "$(dirname "$0")/common.sh"
start_zupsim 'real N 0\nreal R 0\nreal W 0\n' -speed "$speed" -push 0.05

cat > "$work/soak.zup" <<'ZUP'
when ({R} > 1000000000)
  {W} = 1
end
ramp({R}, 1000000, 1000000, 1)
n = 0
every (0.5)
  n = n + 1
  {N} = n
end
ZUP
ZUP_EXIT_PAUSE=0 "$build/bin/zup" -nomm "$work/soak.zup" > "$work/zup.out" 2> "$work/zup.err" &
zup=$!
pids+=($zup)

rss() { awk '/VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
: > "$work/memory.txt"
start=$(date +%s.%N)
for _ in $(seq $(( seconds / 10 ))); do
  sleep 10
  now=$(date +%s.%N)
  echo "$now $(rss $zup) $(rss $sim)" >> "$work/memory.txt"
done
kill "$zup" 2>/dev/null || true

python3 - "$work/zupsim.jsonl" "$work/memory.txt" "$start" "$speed" <<'PY'
import json, sys
journal, memory, start, speed = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
sim_start = None
arrivals = []  # (wall, n)
for line in open(journal):
    r = json.loads(line)
    if sim_start is None:
        sim_start = r["wall"]
    items = r.get("items", [])
    if r.get("opcode") == 48 and len(items) == 2 and items[0].get("text") == "N":
        arrivals.append((r["wall"], next(iter(items[1].values()))))
if not arrivals:
    sys.exit("soak: no iterations arrived")
# Iteration n is due 0.5 model seconds after iteration n - 1; the first one sets the origin.
wall0, n0 = arrivals[0]
late = [((w - wall0) * speed - (n - n0) * 0.5, w) for w, n in arrivals]
mem = [tuple(map(float, l.split())) for l in open(memory)]
print(f"soak: {len(arrivals)} every iterations at speed {speed}; lateness in model seconds (wall ms = x 1000 / speed)")
print("  window(s)  iterations  mean late  max late  zup RSS kB  zupsim RSS kB")
window = 30
end = max(w for w, _ in arrivals)
t = start
while t < end:
    part = [x for x, w in late if t <= w < t + window]
    ms = [m for m in mem if t <= m[0] < t + window]
    if part:
        zr = max((m[1] for m in ms), default=0)
        sr = max((m[2] for m in ms), default=0)
        print(f"  {t - start:6.0f}   {len(part):10d}  {sum(part) / len(part):9.3f}  {max(part):8.3f}  {zr:10.0f}  {sr:13.0f}")
    t += window
PY
