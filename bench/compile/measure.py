#!/usr/bin/env python3
# bench/compile/measure.py: compile time and peak memory of zup -parse against luac5.4 -p, what -warn adds, and how memory grows with the script.
"""Usage: measure.py ZUP_BINARY OUT_DIR LINES [RUNS] [--growth MB]

Expects OUT_DIR/big.{zup,lua} (LINES lines), OUT_DIR/big2.{zup,lua} (2 x LINES lines) and
OUT_DIR/plain.{zup,lua} (LINES lines of plain statements). Each command runs RUNS times (default
7), interleaved with the others. Each run goes through GNU time (/usr/bin/time -f %M), a small
separate process: its peak resident memory is the program's own (a child forked from this Python
process would start from Python's peak mark, which overstates small programs). CPU time (user +
system) comes from the resource usage of that process and its child (os.wait4); CPU time is the
figure compared, because wall time on a shared machine measures the other processes too.
Ratios are taken run by run (zup's run against luac's run of the same round) and shown as
min/median/max. Instruction counts come from one run of each under callgrind, when valgrind is
there. With --growth MB, zup also compiles MB/4 and MB megabytes of short assignments
(OUT_DIR/short_*.zup) and shows its peak memory per megabyte of script at both sizes.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GNU_TIME = "/usr/bin/time"


def run_measured(argv, env):
    """One run without a shell: (CPU seconds, wall seconds, peak RSS in MB from GNU time)."""
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit(f"{GNU_TIME} is missing: apt-get install time (scripts/setup.sh installs it)")
    with tempfile.NamedTemporaryFile("r", prefix="compile-bench-peak.") as peak_file:
        cpu, wall, output = spawn([GNU_TIME, "-f", "%M", "-o", peak_file.name] + argv, env)
        peak_kb = int(peak_file.read().split()[-1])
    return cpu, wall, peak_kb / 1024.0


def spawn(argv, env):
    """Runs [argv] to its end: (CPU seconds of it and its children, wall seconds, output)."""
    read_out, write_out = os.pipe()
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_DUP2, write_out, 1), (os.POSIX_SPAWN_DUP2, write_out, 2)])
    os.close(write_out)
    with os.fdopen(read_out, "rb") as out_file:
        output = out_file.read()
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"failed ({code}): {' '.join(argv)}\n{output.decode(errors='replace')[-2000:]}")
    return usage.ru_utime + usage.ru_stime, wall, output


def spread(values, fmt="{:.2f}"):
    return "/".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


class Series:
    def __init__(self, argv):
        self.argv, self.cpu, self.wall, self.rss = argv, [], [], []

    def run(self, env):
        cpu, wall, rss = run_measured(self.argv, env)
        self.cpu.append(cpu)
        self.wall.append(wall)
        self.rss.append(rss)

    def line(self, label):
        return (f"{label:14s} CPU ms {spread([c * 1000 for c in self.cpu], '{:.1f}')}"
                f"  (wall median {statistics.median(self.wall) * 1000:.1f} ms)"
                f"  peak RSS MB {spread(self.rss, '{:.1f}')}")


def ratios(a, b):
    return [x / y for x, y in zip(a, b)]


def instructions(argv, env):
    """Instructions that callgrind counts for one run; None without valgrind."""
    if not shutil.which("valgrind"):
        return None
    out_file = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"compile-bench-callgrind.{os.getpid()}")
    result = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}"] + argv,
                            env=env, capture_output=True, text=True)
    if os.path.exists(out_file):
        os.remove(out_file)
    found = re.search(r"Collected : (\d+)", result.stderr)
    return int(found.group(1)) if found else None


def growth(zup, out_dir, megabytes, runs, env):
    """Peak memory of zup -parse on MB/4 and MB megabytes of short assignments."""
    sizes = [megabytes / 4, megabytes]
    series = []
    for size in sizes:
        path = os.path.join(out_dir, f"short_{size:g}.zup")
        if not os.path.exists(path):
            subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), "--short", str(size), path], check=True)
        series.append((os.path.getsize(path) / 1e6, Series([zup, "-parse", path])))
    for _ in range(max(3, runs // 2)):
        for _, s in series:
            s.run(env)
    print("growth on short assignments:")
    per_mb = []
    for size, s in series:
        rss = statistics.median(s.rss)
        per_mb.append(rss / size)
        print(f"  {size:6.1f} MB script: peak RSS {rss:8.1f} MB = {rss / size:5.1f} MB per MB of script,"
              f" CPU {statistics.median(s.cpu) * 1000:.0f} ms")
    print(f"  growth of peak per MB from {sizes[0]:g} to {sizes[1]:g} MB: {per_mb[1] / per_mb[0]:.2f}"
          f"     (linear: about 1.0)")


def main():
    args = sys.argv[1:]
    growth_mb = None
    if "--growth" in args:
        at = args.index("--growth")
        growth_mb = float(args[at + 1])
        del args[at:at + 2]
    if len(args) not in (3, 4):
        sys.exit(__doc__)
    zup, out_dir, lines = args[0], args[1], int(args[2])
    runs = int(args[3]) if len(args) == 4 else 7
    env = dict(os.environ, ZUP_EXIT_PAUSE="0")
    luac = "/usr/bin/luac5.4"

    def path(name):
        return os.path.join(out_dir, name)

    series = {
        "zup": Series([zup, "-parse", path("big.zup")]),
        "luac": Series([luac, "-p", path("big.lua")]),
        "zupwarn": Series([zup, "-warn", "-parse", path("big.zup")]),
        "zup2": Series([zup, "-parse", path("big2.zup")]),
        "luac2": Series([luac, "-p", path("big2.lua")]),
        "zupplain": Series([zup, "-parse", path("plain.zup")]),
        "luacplain": Series([luac, "-p", path("plain.lua")]),
    }
    for _ in range(runs):
        for s in series.values():
            s.run(env)

    zup_s, luac_s, zup2_s, luac2_s = series["zup"], series["luac"], series["zup2"], series["luac2"]
    print(f"script: {lines} lines, {os.path.getsize(path('big.zup')) / 1e6:.1f} MB; min/median/max of {runs} runs")
    print(zup_s.line("zup -parse"))
    print(luac_s.line("luac5.4 -p"))
    print(f"time zup/luac   {spread(ratios(zup_s.cpu, luac_s.cpu))}   (target <= 0.5)")
    print(f"memory zup/luac {spread(ratios(zup_s.rss, luac_s.rss))}   (target <= 3)")
    plain_zup, plain_luac = series["zupplain"], series["luacplain"]
    print(f"plain statements: {lines} lines, {os.path.getsize(path('plain.zup')) / 1e6:.1f} MB")
    print(plain_zup.line("  zup -parse"))
    print(plain_luac.line("  luac5.4 -p"))
    print(f"  memory zup/luac {spread(ratios(plain_zup.rss, plain_luac.rss))}   (target <= 3)")
    zup_i = instructions(zup_s.argv, env)
    luac_i = instructions(luac_s.argv, env)
    if zup_i and luac_i:
        print(f"instructions   zup {zup_i / 1e6:.0f} M, luac {luac_i / 1e6:.0f} M, ratio {zup_i / luac_i:.2f}")
    warn_s = series["zupwarn"]
    print(warn_s.line("zup -warn"))
    print(f"-warn/-parse    {spread(ratios(warn_s.cpu, zup_s.cpu))}   (target <= 1.2)")
    print(f"at {2 * lines} lines:")
    print(zup2_s.line("  zup -parse"))
    print(luac2_s.line("  luac5.4 -p"))
    print(f"doubling zup time {spread(ratios(zup2_s.cpu, zup_s.cpu))} (target <= 2.3), memory "
          f"{spread(ratios(zup2_s.rss, zup_s.rss))}; luac time {spread(ratios(luac2_s.cpu, luac_s.cpu))}")
    if growth_mb:
        growth(zup, out_dir, growth_mb, runs, env)


if __name__ == "__main__":
    main()
