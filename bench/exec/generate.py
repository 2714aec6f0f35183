#!/usr/bin/env python3
# bench/exec/generate.py: writes the loops of the execution benchmark in ZUP, Lua 5.4 (locals), Python 3 and Tcl 8.6.
#
# Each variant does the same work per pass in every language:
#   compute    a loop test, three assignments with arithmetic, a comparison on the result of a
#              built-in function, and a text comparison (the original benchmark)
#   copies     plain variable copies
#   functions  built-in functions
#   texts      copies and comparisons of texts longer than 15 characters
#   compute10k the compute loop with 10,000 model variables registered (ZUP only; the peers run
#              the compute loop)
# Python and Tcl run inside a function, as their code is usually written (fast local variables).
import sys

LONG_A = "a text of more than fifteen characters"
LONG_B = "a text of more than fifteen characters!"

# Per variant: ZUP set-up and loop body, Lua set-up and body, Python set-up and body, Tcl set-up and body.
VARIANTS = {
    "compute": (
        'i = 0\ns = 0\nn = 0\nt = "abc"\n',
        ['i = i + 1', 's = s + i * 2', 'if (abs(s) > 1000000000) s = s - 1000000000', 'if (t == "abc") n = n + 1'],
        'local i, s, n, t = 0, 0, 0, "abc"',
        ['i = i + 1', 's = s + i * 2', 'if math.abs(s) > 1000000000 then s = s - 1000000000 end',
         'if t == "abc" then n = n + 1 end'],
        'i, s, n, t = 0, 0, 0, "abc"',
        ['i = i + 1', 's = s + i * 2', 'if abs(s) > 1000000000: s = s - 1000000000', 'if t == "abc": n = n + 1'],
        'set i 0; set s 0; set n 0; set t abc',
        ['incr i', 'set s [expr {$s + $i * 2}]', 'if {abs($s) > 1000000000} { set s [expr {$s - 1000000000}] }',
         'if {$t eq "abc"} { incr n }'],
    ),
    "copies": (
        'i = 0\na = 1\nb = 2\nc = 3\nd = 4\n',
        ['i = i + 1', 'a = b', 'b = c', 'c = d', 'd = a'],
        'local i, a, b, c, d = 0, 1, 2, 3, 4',
        ['i = i + 1', 'a = b', 'b = c', 'c = d', 'd = a'],
        'i, a, b, c, d = 0, 1, 2, 3, 4',
        ['i = i + 1', 'a = b', 'b = c', 'c = d', 'd = a'],
        'set i 0; set a 1; set b 2; set c 3; set d 4',
        ['incr i', 'set a $b', 'set b $c', 'set c $d', 'set d $a'],
    ),
    "functions": (
        'i = 0\nx = 0\n',
        ['i = i + 1', 'x = sin(i) + sqrt(i)', 'x = abs(x) + int(x)'],
        'local i, x = 0, 0\nlocal sin, sqrt, abs = math.sin, math.sqrt, math.abs',
        ['i = i + 1', 'x = sin(i) + sqrt(i)', 'x = abs(x) + (x >= 0 and math.floor(x) or math.ceil(x))'],
        'import math\n    i, x = 0, 0\n    sin, sqrt = math.sin, math.sqrt',
        ['i = i + 1', 'x = sin(i) + sqrt(i)', 'x = abs(x) + float(int(x))'],
        'set i 0; set x 0',
        ['incr i', 'set x [expr {sin($i) + sqrt($i)}]', 'set x [expr {abs($x) + double(int($x))}]'],
    ),
    "texts": (
        f'i = 0\nn = 0\ns = "{LONG_A}"\nt = "{LONG_B}"\nu = s\n',
        ['i = i + 1', 'u = s', 's = t', 't = u', 'if (s == t) n = n + 1', 'if (u != "x") n = n + 1'],
        f'local i, n, s, t = 0, 0, "{LONG_A}", "{LONG_B}"\nlocal u = s',
        ['i = i + 1', 'u = s', 's = t', 't = u', 'if s == t then n = n + 1 end', 'if u ~= "x" then n = n + 1 end'],
        f'i, n, s, t = 0, 0, "{LONG_A}", "{LONG_B}"\n    u = s',
        ['i = i + 1', 'u = s', 's = t', 't = u', 'if s == t: n = n + 1', 'if u != "x": n = n + 1'],
        f'set i 0; set n 0; set s "{LONG_A}"; set t "{LONG_B}"; set u $s',
        ['incr i', 'set u $s', 'set s $t', 'set t $u', 'if {$s eq $t} { incr n }', 'if {$u ne "x"} { incr n }'],
    ),
}


def zup(variant, passes, model_variables):
    setup, body = VARIANTS[variant][0], VARIANTS[variant][1]
    header = ""
    if model_variables:
        # Registered at compile time, never executed: they only fill the variable table.
        names = "\n".join(f"  {{BENCH{k:05d}}} = 0" for k in range(model_variables))
        header = f"if (0)\n{names}\nend\n"
    loop = "" if passes == 0 else f"while (i < {passes})\n" + "".join(f"  {line}\n" for line in body) + "end\n"
    return header + setup + loop


def lua(variant, passes):
    setup, body = VARIANTS[variant][2], VARIANTS[variant][3]
    return f"{setup}\nwhile i < {passes} do\n" + "".join(f"  {line}\n" for line in body) + "end\n"


def python(variant, passes):
    setup, body = VARIANTS[variant][4], VARIANTS[variant][5]
    lines = "".join(f"        {line}\n" for line in body)
    return f"def run():\n    {setup}\n    while i < {passes}:\n{lines}\nrun()\n"


def tcl(variant, passes):
    setup, body = VARIANTS[variant][6], VARIANTS[variant][7]
    lines = "".join(f"    {line}\n" for line in body)
    return f"proc run {{}} {{\n  {setup}\n  while {{$i < {passes}}} {{\n{lines}  }}\n}}\nrun\n"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def main():
    out, passes = sys.argv[1], int(sys.argv[2])
    for variant in VARIANTS:
        write(f"{out}/{variant}.zup", zup(variant, passes, 0))
        write(f"{out}/{variant}.empty.zup", zup(variant, 0, 0))
        write(f"{out}/{variant}.lua", lua(variant, passes))
        write(f"{out}/{variant}.py", python(variant, passes))
        write(f"{out}/{variant}.tcl", tcl(variant, passes))
        write(f"{out}/{variant}.empty.lua", lua(variant, 0))
        write(f"{out}/{variant}.empty.py", python(variant, 0))
        write(f"{out}/{variant}.empty.tcl", tcl(variant, 0))
    write(f"{out}/compute10k.zup", zup("compute", passes, 10000))
    write(f"{out}/compute10k.empty.zup", zup("compute", 0, 10000))


if __name__ == "__main__":
    main()
