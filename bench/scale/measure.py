# bench/scale/measure.py: the figures of bench/scale/run.sh: CPU snapshots of its processes from /proc, and the report from zupsim's journal and the runs' output.
#
#   measure.py snapshot WORK         prints the CPU ticks so far of each group of pids (WORK/pids.GROUP)
#   measure.py report WORK --speed X --window BEGIN END --last-due WALL --counts "RECV SENT" "RECV SENT"
import argparse
import json
import os
import re
import sys

GROUPS = ("hub", "leaf", "zupsim", "runs", "net")
SET = 48


def pids_of(work, group):
    try:
        with open(os.path.join(work, "pids." + group)) as f:
            return [int(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def ticks(pid):
    """utime + stime of a process so far, in clock ticks; 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return 0
    return int(fields[11]) + int(fields[12])  # fields 14 and 15 of proc(5), after pid and comm


def snapshot(work):
    shot = {group: {pid: ticks(pid) for pid in pids_of(work, group)} for group in GROUPS}
    json.dump(shot, sys.stdout)


def cpu_shares(work, seconds):
    """Per group: the share of one core each process took between the two snapshots."""
    hz = os.sysconf("SC_CLK_TCK")
    begin = json.load(open(os.path.join(work, "cpu.begin")))
    end = json.load(open(os.path.join(work, "cpu.end")))
    shares = {}
    for group in GROUPS:
        used = [(end[group].get(pid, 0) - t) / hz / seconds for pid, t in begin[group].items()]
        shares[group] = [max(0.0, u) for u in used]
    return shares


def percentile(sorted_values, fraction):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, max(0, round(fraction * (len(sorted_values) - 1))))
    return sorted_values[k]


def read_sets(path, begin, end):
    """The journal's sets of A and B: (lateness in model seconds, distinct key), and how many fell in the window."""
    late, seen, in_window, duplicates = [], set(), 0, 0
    with open(path) as f:
        for line in f:
            if '"opcode":48' not in line:
                continue
            r = json.loads(line)
            items = r.get("items", [])
            if len(items) != 2 or items[0].get("text") not in ("A", "B") or "real" not in items[1]:
                continue
            due = items[1]["real"]
            key = (r["sender"], items[0]["text"], due)
            if key in seen:
                duplicates += 1
                continue
            seen.add(key)
            late.append(r["model_time"] - due)
            if begin <= r["wall"] <= end:
                in_window += 1
    return late, len(seen), in_window, duplicates


def runs_outcome(work, last_due):
    """Exit codes, the passes of the finished runs, how long after their last due pass they ended, failures."""
    ends = [line.split() for line in open(os.path.join(work, "exit.codes"))]
    codes = [int(code) for code, _ in ends]
    passes, behind, failures = 0, [], {}
    for r, (code, wall) in enumerate((int(c), float(w)) for c, w in ends):
        out = open(os.path.join(work, f"run-{r}.out"), errors="replace").read()
        m = re.search(r"^passes (\d+)", out, re.M)
        if code == 0 and m:
            passes += int(m.group(1))
            behind.append(wall - last_due)
            continue
        err = open(os.path.join(work, f"run-{r}.err"), errors="replace").read().strip().splitlines()
        reason = f"exit {code}: " + (err[-1] if err else "(nothing on standard error)")
        failures[reason] = failures.get(reason, 0) + 1
    return codes, passes, sorted(behind), failures


def ping_summary(work):
    try:
        text = open(os.path.join(work, "ping.txt")).read()
    except FileNotFoundError:
        return None
    m = re.search(r"= ([\d.]+)/([\d.]+)/([\d.]+)/", text)
    return f"host 1 to the hub under load: rtt min/avg/max {m.group(1)}/{m.group(2)}/{m.group(3)} ms" if m else None


def report(args):
    work, speed = args.work, args.speed
    begin, end = args.window
    seconds = end - begin
    journal = os.path.join(work, "zupsim.jsonl")
    codes, passes, behind, failures = runs_outcome(work, args.last_due)
    if os.path.exists(journal):
        late, seen, in_window, duplicates = read_sets(journal, begin, end)
    else:  # --no-journal: CPU and the runs' own counts only
        late, seen, in_window, duplicates = None, None, None, None
    finished = len(codes) - sum(failures.values())
    print(f"  runs finished: {finished} of {len(codes)}", end="")
    if behind:
        print(f"; they ended {percentile(behind, 0.5):.1f} s (p50), {behind[-1]:.1f} s (last) after their"
              f" last pass was due (about 1.2 s when they keep up: zup's own end; seen every 0.2 s)")
    else:
        print()
    for reason, count in sorted(failures.items()):
        print(f"    {count} x {reason}")
    if late is None:
        print(f"  passes: {passes} by the finished runs (no journal: no lateness, no lost writes)")
    else:
        late_ms = sorted(x / speed * 1000.0 for x in late)
        print(f"  passes: {passes} by the finished runs; {in_window / 2 / seconds:.0f} a second in the window")
        print(f"  lateness at zupsim (wall ms): p50 {percentile(late_ms, 0.5):.1f}  p99 {percentile(late_ms, 0.99):.1f}"
              f"  max {percentile(late_ms, 1.0):.1f}  ({len(late_ms)} sets)")
    sent = 2 * passes
    if late is None:
        pass
    elif not failures:
        print(f"  writes: {sent} sent, {seen} seen by zupsim, lost {sent - seen}, duplicates {duplicates}")
    else:
        print(f"  writes: {sent} sent by the finished runs, {seen} seen by zupsim from all runs,"
              f" duplicates {duplicates} (lost: not told apart while runs failed)")

    shares = cpu_shares(work, seconds)
    runs = shares["runs"]
    line = f"  CPU (share of one core, over {seconds:.1f} s): hub broker {100 * sum(shares['hub']):.0f}%"
    if shares["leaf"]:
        line += f", leaf brokers {100 * sum(shares['leaf']):.0f}% (busiest {100 * max(shares['leaf']):.0f}%)"
    line += f", zupsim {100 * sum(shares['zupsim']):.0f}%, runs {100 * sum(runs):.0f}%"
    if runs:
        line += f" ({100 * sum(runs) / len(runs):.2f}% per run)"
    if shares["net"]:
        line += f", link delay (vde) {100 * sum(shares['net']):.0f}%"
    print(line)

    if args.counts and all(len(c.split()) == 2 for c in args.counts):
        (r0, s0), (r1, s1) = (map(int, c.split()) for c in args.counts)
        window_passes = in_window / 2 if in_window is not None else 0
        if window_passes > 0 and seconds >= 3:  # $SYS moves once a second
            print(f"  hub broker messages per pass: {(r1 - r0) / window_passes:.2f} received,"
                  f" {(s1 - s0) / window_passes:.2f} sent ($SYS, over the window)")
    rtt = ping_summary(work)
    if rtt:
        print("  " + rtt)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    shot = sub.add_parser("snapshot")
    shot.add_argument("work")
    rep = sub.add_parser("report")
    rep.add_argument("work")
    rep.add_argument("--speed", type=float, required=True)
    rep.add_argument("--window", type=float, nargs=2, required=True)
    rep.add_argument("--counts", nargs=2)
    rep.add_argument("--last-due", type=float, required=True)
    args = parser.parse_args()
    if args.command == "snapshot":
        snapshot(args.work)
    else:
        report(args)


if __name__ == "__main__":
    main()
