#!/usr/bin/env bash
# bench/idle/run.sh [seconds]: CPU share and wake-ups of a zup run that only waits, against a process that wakes every 10 ms.
#
# zup runs with -nomm against zupsim (the demo plant, status pushed twice a second) on a private
# broker of our own, in two forms: a wall-clock `wait`, and a `when` on a model variable that
# never holds (checked every 200 ms); both are measured over `seconds` once a second of start-up
# has passed (from the scheduler's per-thread figures), then ended by SIGTERM. The references
# wake every 10 ms, measured alike: a C loop on clock_nanosleep (the least such a process can cost) and
# a Python loop on time.sleep. Three interleaved rounds; CPU time (user + system) as a percentage
# of the wall time, and wake-ups (times the process was scheduled) per second. With ZUP_BEFORE
# naming another zup binary (an earlier build, say), that one is measured in the same rounds too.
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
cat > "$work/sleeper.c" <<'C'
#include <stdlib.h>
#include <time.h>
int main(int argc, char** argv) {
  struct timespec now, next;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long end = now.tv_sec * 1000000000LL + now.tv_nsec + (long long)(atof(argv[1]) * 1e9);
  next = now;
  for (;;) {
    next.tv_nsec += 10000000;
    if (next.tv_nsec >= 1000000000) { next.tv_nsec -= 1000000000; ++next.tv_sec; }
    if (next.tv_sec * 1000000000LL + next.tv_nsec > end) return 0;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
  }
}
C
cc -O2 -o "$work/sleeper" "$work/sleeper.c"
printf 'wait(%s, 1)\n' "$((seconds + 60))" > "$work/wait.zup"
printf 'when ({LEVEL} > 1000)\n  x = 1\nend\nstop\n' > "$work/when.zup"

python3 - "$build/bin/zup" "$work" "$seconds" "${ZUP_BEFORE:-}" <<'PY'
import glob, os, signal, subprocess, sys, time
zup, work, seconds, before = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
settle = 1.0  # start-up (compiling, logging on, the start check) is left out of the window
forever = str(seconds + 60)
reference = f"import time\nend = time.monotonic() + {forever}\nwhile time.monotonic() < end: time.sleep(0.01)\n"
env = dict(os.environ, ZUP_EXIT_PAUSE="0")

def schedstat(pid):
    """CPU nanoseconds and times scheduled, summed over the process's threads."""
    cpu = runs = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        with open(path) as f:
            fields = f.read().split()
        cpu += int(fields[0])
        runs += int(fields[2])
    return cpu, runs

def measure(argv):
    """CPU share (%) of the wall time and wake-ups per second of a child, once it has settled."""
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        time.sleep(settle)
        if child.poll() is not None:
            sys.exit(f"{argv} ended during start-up")
        cpu0, runs0 = schedstat(child.pid)
        start = time.monotonic()
        time.sleep(seconds)
        cpu1, runs1 = schedstat(child.pid)
        wall = time.monotonic() - start
        if child.poll() is not None:
            sys.exit(f"{argv} ended before the window closed")
    finally:
        child.send_signal(signal.SIGTERM)
        child.wait(timeout=30)
    return 100.0 * (cpu1 - cpu0) / 1e9 / wall, (runs1 - runs0) / wall

builds = [("", zup)] + ([(" (before)", before)] if before else [])
cases = [(f"{script}{label}", [binary, "-nomm", f"{work}/{script}.zup"])
         for script in ("wait", "when") for label, binary in builds]
peers = [("C sleeper", [f"{work}/sleeper", forever]), ("Python sleeper", ["python3", "-c", reference])]
rows = {name: [] for name, _ in cases}
for _ in range(3):
    for name, argv in cases:
        z = measure(argv)
        refs = [measure(peer) for _, peer in peers]
        rows[name].append((z, refs))
        line = f"  {name}: zup {z[0]:5.3f} % {z[1]:6.1f} wake-ups/s"
        for (peer, _), r in zip(peers, refs):
            line += f" | {peer} {r[0]:5.3f} % {r[1]:6.1f}/s, ratio {z[0] / r[0]:4.2f}x"
        print(line, flush=True)
for name, _ in cases:
    for p, (peer, _) in enumerate(peers):
        z, refs = sorted(rows[name], key=lambda row: row[0][0] / row[1][p][0])[1]
        r = refs[p]
        print(f"idle {name} against the {peer}, median round: zup {z[0]:.3f} % CPU, {z[1]:.1f} wake-ups/s;"
              f" {peer} {r[0]:.3f} %, {r[1]:.1f} wake-ups/s; ratio {z[0] / r[0]:.2f}x (target: at most 1.1x)")
PY
