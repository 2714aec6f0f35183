#!/usr/bin/env python3
# bench/check/measure.py: wall time of zup -check against zupsim with 1,000 and with 10 model variables.
"""Usage: measure.py ZUP_BINARY OUT_DIR [RUNS]

Expects OUT_DIR/vars1000.zup and OUT_DIR/vars10.zup, with zupsim already serving both models'
variables on the bus of ZELQ_BROKER/ZELQ_INSTANCE. -check waits on the simulator, so its figure is
wall time (median of RUNS, default 5); the target is under 2 s for 1,000 names.
"""
import os
import statistics
import subprocess
import sys
import time


def wall_seconds(argv, env):
    start = time.perf_counter()
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"bench: {' '.join(argv)} ended with {result.returncode}\n{result.stdout.decode()[-2000:]}")
    return seconds


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    zup, out = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 5
    env = dict(os.environ, ZUP_EXIT_PAUSE="0")
    figures = {}
    for name in ("vars1000", "vars10"):
        argv = [zup, "-check", os.path.join(out, name + ".zup")]
        figures[name] = statistics.median(wall_seconds(argv, env) for _ in range(runs))
    print(f"zup -check against zupsim, wall time, median of {runs} runs")
    print(f"  1000 model variables {figures['vars1000'] * 1000:8.1f} ms   (target < 2000 ms)")
    print(f"    10 model variables {figures['vars10'] * 1000:8.1f} ms")
    print(f"  ratio 1000/10        {figures['vars1000'] / figures['vars10']:8.2f}")


if __name__ == "__main__":
    main()
