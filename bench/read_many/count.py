#!/usr/bin/env python3
# bench/read_many/count.py: broker messages of a statement reading N model variables, counted by sniffers, for both zupsims.
"""Usage: count.py OUT_DIR BASE_INSTANCE ZUP N REPEAT

Expects OUT_DIR/none.zup and many.zup (bench/reads/generate.py) and, in the namespaces
BASE_INSTANCE-batched and BASE_INSTANCE-single, a zupsim serving OUT_DIR/plant.model (the second
with -single-reads) and a `zupmon -sniff` writing OUT_DIR/NAME.sniff. Each script runs once per
namespace (`zup -nomm`); the messages the sniffer saw from the run's start to its leaving the bus
are counted. Both scripts name all N variables, so start-up and start check cancel out:
  per statement = (many - none) / REPEAT
Status requests and replies (opcode 32) are left out: the run's tick polls the status every
10 ms, so their number follows the run's length, not its reads.
"""
import json
import os
import subprocess
import sys
import time

PEERS = (("single", "zupsim -single-reads"), ("batched", "zupsim"))
STATUS = 32
ZUP_CLASS_ID = "/zelq-800000-"  # the NAME of a zup client begins with its class


def lines_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def run_and_count(zup, script, instance, sniff):
    """The sniffed messages of one run, by kind (status left out)."""
    mark = len(lines_of(sniff))
    env = dict(os.environ, ZUP_EXIT_PAUSE="0", ZELQ_INSTANCE=instance)
    done = subprocess.run([zup, "-nomm", script], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"count.py: zup failed on {script} in {instance}: {done.stderr}")
    deadline = time.monotonic() + 10
    while True:  # the run's own messages precede its leave, which the broker delivers last
        seen = [json.loads(line) for line in lines_of(sniff)[mark:]]
        if any(m["kind"] == "leave" and ZUP_CLASS_ID in (m.get("sender") or "") for m in seen):
            break
        if time.monotonic() > deadline:
            sys.exit(f"count.py: the sniffer of {instance} did not see the run end")
        time.sleep(0.05)
    counts = {"requests": 0, "replies": 0, "other": 0}
    for m in seen:
        if m.get("opcode") == STATUS and m["kind"] in ("request", "reply", "message"):
            continue
        key = {"request": "requests", "reply": "replies"}.get(m["kind"], "other")
        counts[key] += 1
    return counts


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    out, base, zup, n, repeat = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    per = {}
    for name, _ in PEERS:
        sniff = os.path.join(out, f"{name}.sniff")
        none = run_and_count(zup, os.path.join(out, "none.zup"), f"{base}-{name}", sniff)
        many = run_and_count(zup, os.path.join(out, "many.zup"), f"{base}-{name}", sniff)
        per[name] = {k: (many[k] - none[k]) / repeat for k in none}
        per[name]["total"] = sum(per[name].values())

    print(f"broker messages of one statement reading {n:,} model variables (runs of {repeat} statements, status left out)")
    print(f"{'':24}{'requests':>10}{'replies':>10}{'other':>10}{'total':>10}")
    for name, label in PEERS:
        c = per[name]
        print(f"{label:24}{c['requests']:10.1f}{c['replies']:10.1f}{c['other']:10.1f}{c['total']:10.1f}")
    batched = per["batched"]["total"]
    ratio = per["single"]["total"] / batched if batched > 0 else float("inf")
    verdict = "met" if batched <= 10 else "not met"
    print(f"single / batched: {ratio:.1f}x; batched {batched:.1f} against a target of <= 10 messages: {verdict}")


if __name__ == "__main__":
    main()
