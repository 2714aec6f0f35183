#!/usr/bin/env python3
# bench/messages/count.py: broker messages per pass from the sniffed traffic of bench/messages/run.sh, before and after side by side.
"""Usage: count.py OUT_DIR RUNS PASSES CLOCK_TICKS_PER_SECOND

Reads OUT_DIR/before.sniff and OUT_DIR/after.sniff (zupmon -sniff of each namespace). Counts what
the broker carried while every run was passing: from the last run's first set to the first run's
last set, so that start-up and the end of the runs stay out; a pass there is a read request.
Presence frames are left out (each process's heartbeat is once a second, whatever the runs do).
"published": messages published to the broker; "delivered": messages the broker handed to the
runs and the simulator (a message on an inbox goes to one process, a status on the simulator's
shared topic to each of the RUNS runs following it). OUT_DIR/NAME.zupsim-ticks holds zupsim's CPU
time over the whole of the runs, in clock ticks: given per pass of one run, and as the share of one
core that one run costs at a pass every 10 ms.
"""
import json
import sys

ZUP = "/zelq-800000-"
SIM = "/zelq-10000-"


def frames(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            try:
                yield json.loads(line)
            except ValueError:
                pass


def is_set(m):
    return m.get("kind") == "message" and m.get("name") in ("set", "set many") and ZUP in (m.get("sender") or "")


def count(path, runs):
    seen = list(frames(path))
    first, last = {}, {}
    for i, m in enumerate(seen):
        if is_set(m):
            first.setdefault(m["sender"], i)
            last[m["sender"]] = i
    if len(first) < runs:
        sys.exit(f"count.py: {path} holds the sets of {len(first)} runs, not {runs}")
    window = seen[max(first.values()):min(last.values()) + 1]
    c = {"reads": 0, "sets": 0, "status": 0, "other": 0, "control": 0, "delivered": 0}
    passes = 0
    for m in window:
        kind, name = m.get("kind"), m.get("name")
        if kind in ("presence", "leave", "malformed", "unknown topic"):
            continue
        if kind == "request" and name in ("read", "read many") and ZUP in (m.get("sender") or ""):
            passes += 1
        key = "control" if kind == "control" else {"read": "reads", "read many": "reads", "set": "sets",
                                                    "set many": "sets", "status": "status"}.get(name, "other")
        c[key] += 1
        c["delivered"] += runs if m.get("shared") else 1
    if passes == 0:
        sys.exit(f"count.py: no pass of all {runs} runs at once in {path}: give more passes")
    c["published"] = sum(c[k] for k in ("reads", "sets", "status", "other", "control"))
    return {k: v / passes for k, v in c.items()}, passes


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    out, runs, passes, hz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    per, counted = {}, {}
    for name in ("before", "after"):
        per[name], counted[name] = count(f"{out}/{name}.sniff", runs)
    print(f"broker messages per pass: {runs} runs of {passes} passes (1 read, 2 sets a pass, every (0.1) at speed 10, "
          f"status pushed every 10 ms); passes counted while all ran: {counted['before']} before, {counted['after']} after")
    columns = ("reads", "sets", "status", "other", "control", "published", "delivered")
    print(f"{'':44}" + "".join(f"{c:>11}" for c in columns))
    labels = {"before": "before (zupsim -single-sets -own-status)", "after": "after (zupsim as it is)"}
    for name in ("before", "after"):
        print(f"{labels[name]:44}" + "".join(f"{per[name][c]:11.2f}" for c in columns))
    for c in ("published", "delivered"):
        ratio = per["before"][c] / per["after"][c] if per["after"][c] > 0 else float("inf")
        print(f"{c}: before / after {ratio:.2f}x")
    for name in ("before", "after"):
        with open(f"{out}/{name}.zupsim-ticks") as f:
            seconds = int(f.read()) / hz
        per_pass = seconds / (runs * passes)
        print(f"zupsim CPU {name}: {per_pass * 1e6:.0f} us per pass of one run, {per_pass / 0.01 * 100:.2f}% of a core per run")
    verdict = "met" if per["after"]["published"] <= 2.5 else "not met"
    print(f"after: {per['after']['published']:.2f} messages published per pass against a target of about 2: {verdict}")


if __name__ == "__main__":
    main()
