#!/usr/bin/env python3
# bench/exec/generate.py: writes the compute loop of the execution benchmark in ZUP, Lua 5.4 and Tcl 8.6.
#
# Each pass of the loop does the same work in the three languages: a loop test, three
# assignments with arithmetic, a comparison on the result of a built-in function, and a text
# comparison. ZUP statements per pass (as written): while, i =, s =, if, if, n = -> 6.
import sys

STATEMENTS_PER_PASS = 6


def zup(passes, model_variables):
    header = ""
    if model_variables:
        # Registered at compile time, never executed: they only fill the variable table.
        names = "\n".join(f"  {{BENCH{k:05d}}} = 0" for k in range(model_variables))
        header = f"if (0)\n{names}\nend\n"
    loop = "" if passes == 0 else f"""while (i < {passes})
  i = i + 1
  s = s + i * 2
  if (abs(s) > 1000000000) s = s - 1000000000
  if (t == "abc") n = n + 1
end
"""
    return header + 'i = 0\ns = 0\nn = 0\nt = "abc"\n' + loop


def lua(passes):
    return f"""local i, s, n, t = 0, 0, 0, "abc"
while i < {passes} do
  i = i + 1
  s = s + i * 2
  if math.abs(s) > 1000000000 then s = s - 1000000000 end
  if t == "abc" then n = n + 1 end
end
"""


def tcl(passes):
    # Inside a proc, as Tcl code is usually written, so that the loop is byte-compiled.
    return f"""proc run {{}} {{
  set i 0; set s 0; set n 0; set t abc
  while {{$i < {passes}}} {{
    incr i
    set s [expr {{$s + $i * 2}}]
    if {{abs($s) > 1000000000}} {{ set s [expr {{$s - 1000000000}}] }}
    if {{$t eq "abc"}} {{ incr n }}
  }}
}}
run
"""


def main():
    out, passes, variables = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with open(f"{out}/loop.zup", "w") as f:
        f.write(zup(passes, variables))
    with open(f"{out}/empty.zup", "w") as f:
        f.write(zup(0, variables))
    with open(f"{out}/loop.lua", "w") as f:
        f.write(lua(passes))
    with open(f"{out}/loop.tcl", "w") as f:
        f.write(tcl(passes))


if __name__ == "__main__":
    main()
