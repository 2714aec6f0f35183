#!/usr/bin/env bash
# bench/idle/run.sh [seconds]: CPU share of a zup run that only waits, against a process that wakes every 10 ms.
#
# zup runs `wait(seconds)` with -nomm against zupsim (status pushed once a second) on a private
# broker of our own; the reference is a Python loop sleeping 10 ms at a time for as long. Three
# interleaved rounds; CPU time (user + system) as a percentage of the wall time of each.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-5}"
build="${ZUP_BUILD:-build}"
[ -x "$build/bin/zup" ] && [ -x "$build/bin/zupsim" ] || bash scripts/build.sh

source scripts/private_broker.sh
start_private_broker idle
"$build/bin/zupsim" > "$work/zupsim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q " model(s):" "$work/zupsim.out" 2>/dev/null && break
  sleep 0.1
done
printf 'wait(%s)\n' "$seconds" > "$work/idle.zup"

python3 - "$build/bin/zup" "$work/idle.zup" "$seconds" <<'PY'
import os, resource, subprocess, sys, time
zup, script, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
reference = f"import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end: time.sleep(0.01)\n"

def share(argv, env=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return 100.0 * cpu / wall

rows = []
for _ in range(3):
    z = share([zup, "-nomm", script], dict(os.environ, ZUP_EXIT_PAUSE="0"))
    r = share(["python3", "-c", reference])
    rows.append((z, r))
    print(f"  zup {z:5.2f} %   10 ms sleeper {r:5.2f} %   difference {z - r:+5.2f} points")
rows.sort(key=lambda row: row[0] - row[1])
z, r = rows[1]
print(f"idle CPU, median round: zup {z:.2f} %, 10 ms sleeper {r:.2f} %, difference {z - r:+.2f} points (target: at most +0.2)")
PY
