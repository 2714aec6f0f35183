#!/usr/bin/env python3
# bench/check/generate.py: a zupsim model file with N variables and a ZUP script that names each of them.
"""Usage: generate.py N OUT_PREFIX  -> OUT_PREFIX.model and OUT_PREFIX.zup.

The model holds N variables of the three types in turn, ready from the start. The script names
every one of them once, on a line of its own, inside a block that never runs, so that a run of
it does nothing but its start check.
"""
import sys

TYPES = [("real", "1.5"), ("integer", "3"), ("text", "ok")]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    count, prefix = int(sys.argv[1]), sys.argv[2]
    with open(prefix + ".model", "w") as model:
        model.write("status 1\n")
        for k in range(count):
            kind, value = TYPES[k % len(TYPES)]
            model.write(f"{kind} UNIT{k}_VALUE {value}\n")
    with open(prefix + ".zup", "w") as script:
        script.write("if (0)\n")
        for k in range(count):
            script.write(f"  x = {{UNIT{k}_VALUE}}\n")
        script.write("end\n")


if __name__ == "__main__":
    main()
