#!/usr/bin/env python3
# bench/reads/generate.py: a zupsim model of N variables and scripts whose statement reads 1 or N of them.
"""Usage: generate.py N REPEAT OUT_DIR -> OUT_DIR/plant.model, none.zup, one.zup, ones.zup, many.zup.

The model holds N real variables, ready from the start. Every script names all N variables (so
the start check is the same for each) and then runs one statement in a loop:
  none.zup  x = 1, REPEAT times                          (no reads)
  one.zup   x = {V0}, REPEAT times                       (one read each)
  ones.zup  the same, REPEAT + N times                   (N more single reads than one.zup)
  many.zup  x = {V0} + {V1} + ... + {VN-1}, REPEAT times  (N reads each)
"""
import os
import sys


def names(count):
    return " + ".join(f"{{V{k}}}" for k in range(count))


def script(count, repeat, statement):
    return f"if (0)\n  x = {names(count)}\nend\nfor ({repeat})\n  {statement}\nend\n"


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    count, repeat, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with open(os.path.join(out, "plant.model"), "w") as model:
        model.write("status 1\n")
        for k in range(count):
            model.write(f"real V{k} {k * 0.5}\n")
    files = {
        "none.zup": script(count, repeat, "x = 1"),
        "one.zup": script(count, repeat, "x = {V0}"),
        "ones.zup": script(count, repeat + count, "x = {V0}"),
        "many.zup": script(count, repeat, f"x = {names(count)}"),
    }
    for name, text in files.items():
        with open(os.path.join(out, name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
