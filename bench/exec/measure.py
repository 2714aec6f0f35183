#!/usr/bin/env python3
# bench/exec/measure.py: runs the execution benchmark's loops side by side and reports CPU times, ratios and instruction counts.
#
# Times are the CPU time (user + system) of each child process. Every round runs every program
# once, in the same order, so load from other work on the machine falls on all of them alike;
# the report gives min / median / max over the rounds, the ratios of the medians, and min / median /
# max of the ratios taken round by round (both programs in the same round). Every program also
# runs its script without the loop (start-up; for zup also the start check and the one-second
# liveness wait) in every round, and a loop's time is the program's time on the loop script
# less the median of its start-up times: the same subtraction on both sides, and a median start-up
# rather than the one of the same round, whose noise would otherwise add to the loop's.
# Instruction counts (callgrind, when valgrind is installed; BENCH_CALLGRIND=0 skips them) are
# not disturbed by load: they are per pass of the loop, from a run with fewer passes. ZUP_BEFORE
# names another zup binary (an earlier build) whose counts are given beside them, from the same run.
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys

RUNS = int(os.environ.get("BENCH_RUNS", "7"))
# BENCH_VARIANTS=texts,copies runs only the loops named.
VARIANTS = [v for v in ["compute", "copies", "functions", "texts", "compute10k"]
            if v in os.environ.get("BENCH_VARIANTS", "compute,copies,functions,texts,compute10k").split(",")]
PEERS = {"lua": ["lua5.4"], "python": ["python3"], "tcl": ["tclsh8.6"]}
EXTENSIONS = {"lua": "lua", "python": "py", "tcl": "tcl"}
ZUP_ENV = dict(os.environ, ZUP_EXIT_PAUSE="0")


def cpu_seconds(argv, env=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit(f"bench: {' '.join(argv)} ended with {result.returncode}")
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def peer_script(variant, peer):
    # The 10,000-variable variant is ZUP's own; the peers run the compute loop for it.
    base = "compute" if variant == "compute10k" else variant
    return f"{base}.{EXTENSIONS[peer]}"


def instructions(argv, env=None):
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    found = re.search(r"Collected : (\d+)", result.stderr)
    return int(found.group(1)) if found else None


def timed_rounds(zup, out):
    times = {}  # (variant, program) -> seconds per round, start-up included
    startups = {}  # (variant, program) -> seconds per round of the script without the loop
    for _ in range(RUNS):
        for variant in VARIANTS:
            times.setdefault((variant, "zup"), []).append(cpu_seconds([zup, "-nomm", f"{out}/{variant}.zup"], ZUP_ENV))
            startups.setdefault((variant, "zup"), []).append(
                cpu_seconds([zup, "-nomm", f"{out}/{variant}.empty.zup"], ZUP_ENV))
            for peer, command in PEERS.items():
                script = peer_script(variant, peer)
                times.setdefault((variant, peer), []).append(cpu_seconds(command + [f"{out}/{script}"]))
                empty = script.replace(".", ".empty.")
                startups.setdefault((variant, peer), []).append(cpu_seconds(command + [f"{out}/{empty}"]))
    loops = {}
    for key, seconds in times.items():
        startup = statistics.median(startups[key])
        loops[key] = [max(s - startup, 1e-9) for s in seconds]
    return loops


def zup_per_pass(zup, out, variant, passes):
    loop = instructions([zup, "-nomm", f"{out}/{variant}.zup"], ZUP_ENV)
    empty = instructions([zup, "-nomm", f"{out}/{variant}.empty.zup"], ZUP_ENV)
    return None if None in (loop, empty) else (loop - empty) / passes


def counted(zup, before, out, passes):
    counts = {}
    for variant in VARIANTS:
        zup_count = zup_per_pass(zup, out, variant, passes)
        before_count = zup_per_pass(before, out, variant, passes) if before else None
        lua = instructions(["lua5.4", f"{out}/{peer_script(variant, 'lua')}"])
        lua_empty = instructions(["lua5.4", f"{out}/{peer_script(variant, 'lua').replace('.', '.empty.')}"])
        if None not in (zup_count, lua, lua_empty) and (before_count is not None or not before):
            counts[variant] = (zup_count, (lua - lua_empty) / passes, before_count)
    return counts


def main():
    zup, out, passes = sys.argv[1], sys.argv[2], int(sys.argv[3])
    times = timed_rounds(zup, f"{out}/timed")
    print(f"execution benchmark: {passes} passes per loop, CPU time in seconds over {RUNS} interleaved rounds")
    print("(min / median / max; the machine may be loaded by other work: trust medians and instruction counts)")
    for variant in VARIANTS:
        medians = {}
        print(f"{variant}:")
        for program in ["zup"] + list(PEERS):
            seconds = times[(variant, program)]
            medians[program] = statistics.median(seconds)
            print(f"  {program:8} {min(seconds):7.3f} {medians[program]:7.3f} {max(seconds):7.3f}")
        ratios = "  ".join(f"zup/{peer} {medians['zup'] / medians[peer]:5.2f}" for peer in PEERS)
        print(f"  {ratios}")
        for peer in PEERS:
            rounds = [z / p for z, p in zip(times[(variant, "zup")], times[(variant, peer)])]
            print(f"  zup/{peer:6} per round {min(rounds):5.2f} {statistics.median(rounds):5.2f} {max(rounds):5.2f}")
    if "compute" in VARIANTS and "compute10k" in VARIANTS:
        medians = {v: statistics.median(times[(v, "zup")]) for v in ("compute", "compute10k")}
        print(f"10,000 / 10 model variables (compute): {medians['compute10k'] / medians['compute']:5.2f}")
    print("targets: compute zup/lua <= 1.5, zup/python < 1, zup/tcl < 1; other loops zup/lua <= 3, zup/python < 1")

    if os.environ.get("BENCH_CALLGRIND", "1") == "0" or not shutil.which("valgrind"):
        return
    counted_passes = int(os.environ.get("BENCH_COUNTED_PASSES", "100000"))
    before = os.environ.get("ZUP_BEFORE", "")
    counts = counted(zup, before, f"{out}/counted", counted_passes)
    print(f"instructions per pass (callgrind, {counted_passes} passes; each less its run without the loop):")
    for variant, (zup_count, lua_count, before_count) in counts.items():
        line = f"  {variant:10} zup {zup_count:8.0f}  lua {lua_count:8.0f}  zup/lua {zup_count / lua_count:5.2f}"
        if before:
            line += f"  before {before_count:8.0f}  before/lua {before_count / lua_count:5.2f}"
        print(line)


if __name__ == "__main__":
    main()
