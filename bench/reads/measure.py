#!/usr/bin/env python3
# bench/reads/measure.py: cost of a statement reading 1,000 model variables against one reading one, in round trips.
"""Usage: measure.py OUT_DIR REPEAT RUNS ZUP [BEFORE_ZUP]

Expects OUT_DIR/one.zup, ones.zup and many.zup (generate.py) and zupsim serving OUT_DIR/plant.model
on the bus of ZELQ_BROKER/ZELQ_INSTANCE. Each run times every script with every binary, one after
the other (interleaved, so that load from other jobs falls on all alike). From the wall times:
  round trip  = (ones - one) / 1000      a statement reading one model variable
  extra       = (many - one) / REPEAT    what reading 1,000 costs beyond reading one
and extra in round trips (target: at most 3). With valgrind on PATH (and CALLGRIND not 0), zup's
own instructions per 1,000-read statement come from one callgrind run of each script.
"""
import os
import re
import runpy
import shutil
import statistics
import subprocess
import sys


# The wall-clock timer of bench/check/measure.py, shared rather than written again.
wall_seconds = runpy.run_path(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check", "measure.py"))["wall_seconds"]


def instructions(argv, env, out):
    log = os.path.join(out, "callgrind.log")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={os.path.join(out, 'callgrind.out')}",
                    f"--log-file={log}"] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    with open(log) as f:
        found = re.search(r"Collected : (\d+)", f.read())
    return int(found.group(1)) if found else 0


def spread(values, scale=1.0, unit=""):
    values = [v * scale for v in values]
    return f"{min(values):9.2f} {statistics.median(values):9.2f} {max(values):9.2f} {unit}"


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    out, repeat, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    binaries = {"this build": sys.argv[4]}
    if len(sys.argv) == 6:
        binaries["before"] = sys.argv[5]
    env = dict(os.environ, ZUP_EXIT_PAUSE="0")
    scripts = ("one", "ones", "many")
    times = {(b, s): [] for b in binaries for s in scripts}
    for _ in range(runs):
        for b, zup in binaries.items():
            for s in scripts:
                times[(b, s)].append(wall_seconds([zup, os.path.join(out, s + ".zup")], env))

    print(f"statement reading 1 vs 1,000 model variables against zupsim, {runs} runs of {repeat} statements")
    print(f"{'':34}{'min':>9} {'median':>9} {'max':>9}")
    extras = {}
    for b in binaries:
        t = {s: times[(b, s)] for s in scripts}
        rtt = [(ones - one) / 1000 for one, ones in zip(t["one"], t["ones"])]
        extra = [(many - one) / repeat for one, many in zip(t["one"], t["many"])]
        extras[b] = extra
        print(f"{b}:")
        print(f"  round trip (1-read statement)   {spread(rtt, 1000, 'ms')}")
        print(f"  1,000 reads beyond 1 read       {spread(extra, 1000, 'ms')}")
        print(f"  the same in round trips         {spread([e / r for e, r in zip(extra, rtt)])}  (target <= 3)")
    if "before" in extras:
        ratio = [a / b for a, b in zip(extras["before"], extras["this build"])]
        print(f"before / this build, 1,000 reads  {spread(ratio)}")

    if shutil.which("valgrind") and os.environ.get("CALLGRIND", "1") != "0":
        print("zup's instructions per 1,000-read statement (callgrind, (many - one) / statements):")
        for b, zup in binaries.items():
            one = instructions([zup, os.path.join(out, "one.zup")], env, out)
            many = instructions([zup, os.path.join(out, "many.zup")], env, out)
            print(f"  {b:12} {(many - one) / repeat / 1e6:9.2f} M")


if __name__ == "__main__":
    main()
