#!/usr/bin/env python3
# bench/exec/measure.py: runs the execution benchmark's programs and reports CPU times, statements per second and ratios.
#
# Times are the CPU time (user + system) of each child process, the median of several runs, so a
# busy machine slows the figures less than wall-clock time would. zup's time for the loop is its
# time on loop.zup less its time on empty.zup (the same script without the loop: start-up, the
# start check and the one-second liveness wait).
import os
import resource
import statistics
import subprocess
import sys

STATEMENTS_PER_PASS = 6
RUNS = int(os.environ.get("BENCH_RUNS", "3"))


def cpu_seconds(argv, env=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit(f"bench: {' '.join(argv)} ended with {result.returncode}")
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def median(argv, env=None):
    return statistics.median(cpu_seconds(argv, env) for _ in range(RUNS))


def zup_loop_seconds(zup, directory):
    env = dict(os.environ, ZUP_EXIT_PAUSE="0")
    loop = median([zup, "-nomm", f"{directory}/loop.zup"], env)
    empty = median([zup, "-nomm", f"{directory}/empty.zup"], env)
    return max(loop - empty, 1e-9)


def main():
    zup, out, passes = sys.argv[1], sys.argv[2], int(sys.argv[3])
    statements = passes * STATEMENTS_PER_PASS
    small = zup_loop_seconds(zup, f"{out}/vars10")
    large = zup_loop_seconds(zup, f"{out}/vars10000")
    lua = median(["lua5.4", f"{out}/vars10/loop.lua"])
    tcl = median(["tclsh8.6", f"{out}/vars10/loop.tcl"])

    def row(name, seconds):
        print(f"  {name:28} {seconds:8.3f} s  {statements / seconds / 1e6:8.2f} M statements/s")

    print(f"execution benchmark: {passes} passes, {STATEMENTS_PER_PASS} statements each, CPU time, median of {RUNS}")
    row("zup (10 model variables)", small)
    row("zup (10000 model variables)", large)
    row("lua5.4", lua)
    row("tclsh8.6", tcl)
    print(f"  zup / lua  = {small / lua:6.2f}   (target: at most 3)")
    print(f"  zup / tcl  = {small / tcl:6.2f}   (target: below 1)")
    print(f"  10000 / 10 = {large / small:6.2f}   (target: at most 1, within noise)")


if __name__ == "__main__":
    main()
