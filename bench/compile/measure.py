#!/usr/bin/env python3
# bench/compile/measure.py: times zup -parse against luac5.4 -p, and zup -warn -parse against zup -parse, on generated scripts.
"""Usage: measure.py ZUP_BINARY OUT_DIR LINES [RUNS]

Expects OUT_DIR/big.{zup,lua} (LINES lines) and OUT_DIR/big2.{zup,lua} (2 x LINES lines). Each
command runs RUNS times (default 5), alternating between the two programs. Each run's CPU time
(user + system) and peak resident memory come from the child's own resource usage (os.wait4);
the median CPU time is the figure compared, because wall time on a shared machine measures the
other processes too. The median wall time is shown beside it.
"""
import os
import statistics
import sys
import time


def run_measured(argv, env):
    """One run without a shell: (CPU seconds, wall seconds, peak RSS in MB)."""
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
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024.0


class Series:
    def __init__(self, argv):
        self.argv, self.cpu, self.wall, self.rss = argv, [], [], 0.0

    def run(self, env):
        cpu, wall, rss = run_measured(self.argv, env)
        self.cpu.append(cpu)
        self.wall.append(wall)
        self.rss = max(self.rss, rss)

    def time(self):
        return statistics.median(self.cpu)

    def line(self, label):
        return (f"{label:14s} {self.time() * 1000:8.1f} ms CPU  ({statistics.median(self.wall) * 1000:.1f} ms wall)"
                f"  peak RSS {self.rss:6.1f} MB")


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    zup, out_dir, lines = sys.argv[1], sys.argv[2], int(sys.argv[3])
    runs = int(sys.argv[4]) if len(sys.argv) == 5 else 5
    env = dict(os.environ, ZUP_EXIT_PAUSE="0")
    luac = "/usr/bin/luac5.4"

    def path(name):
        return os.path.join(out_dir, name)

    series = {
        "zup": Series([zup, "-parse", path("big.zup")]),
        "zupwarn": Series([zup, "-warn", "-parse", path("big.zup")]),
        "luac": Series([luac, "-p", path("big.lua")]),
        "zup2": Series([zup, "-parse", path("big2.zup")]),
        "luac2": Series([luac, "-p", path("big2.lua")]),
    }
    for _ in range(runs):
        for s in series.values():
            s.run(env)

    zup_s, luac_s, zup2_s, luac2_s = series["zup"], series["luac"], series["zup2"], series["luac2"]
    print(f"script: {lines} lines, {os.path.getsize(path('big.zup')) / 1e6:.1f} MB; median of {runs} runs")
    print(zup_s.line("zup -parse"))
    print(luac_s.line("luac5.4 -p"))
    print(f"ratio zup/luac {zup_s.time() / luac_s.time():8.2f}     (target <= 1.0)")
    print(f"peak RSS zup   {zup_s.rss:8.1f} MB  (target < 200 MB)")
    warn_s = series["zupwarn"]
    print(warn_s.line("zup -warn"))
    print(f"ratio -warn    {warn_s.time() / zup_s.time():8.2f}     (target <= 1.2)")
    print(f"at {2 * lines} lines:")
    print(zup2_s.line("  zup -parse"))
    print(luac2_s.line("  luac5.4 -p"))
    print(f"doubling zup   {zup2_s.time() / zup_s.time():8.2f}     (target <= 2.3); "
          f"luac {luac2_s.time() / luac_s.time():.2f}")


if __name__ == "__main__":
    main()
