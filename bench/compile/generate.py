#!/usr/bin/env python3
# bench/compile/generate.py: writes a large realistic ZUP script and a Lua program of the same structure.
"""Usage: generate.py LINES OUT_PREFIX  -> OUT_PREFIX.zup and OUT_PREFIX.lua, each at least LINES lines.
       generate.py --plain LINES OUT_PREFIX -> the same, of plain statements line for line.
       generate.py --short MB OUT_FILE   -> OUT_FILE: MB megabytes of short assignments, one a line.

Both files hold the same sections, one per simulated plant unit: assignments over model variables,
if/elseif/else blocks, a while loop left by break, a counted loop of ramps, a goto over a label,
commands with time constants, an event block and comments. Model variables {NAME} become M.NAME in
Lua, time constants become their value in seconds, ZUP labels become Lua labels. The Lua sections
are grouped, a thousand to a function, because luac allows at most 32767 local variable records
per function and every numeric for loop makes four.
"""
import sys

LUA_GROUP = 1000  # Lua sections per function


def zup_section(k):
    return f"""// unit {k}: level control of tank T{k}
lvl{k} = {{LT{k}}} * 0.5 + [1:30]
flow{k} = ({{FT{k}}} - {{FT{k}_BIAS}}) / 3.6
if (lvl{k} > 50 and {{P{k}_RUN}} == 1)
  message("Tank T{k} high at ", lvl{k})
  {{FV{k}}} = lvl{k} / 2
elseif (lvl{k} < [5 m] || flow{k} <= 0)
  wait([5])
else
  n{k} = n{k} + 1
end
i{k} = 0
while (i{k} < 10)
  i{k} = i{k} + 1
  if (i{k} == 7) break
  {{TIC{k}_SP}} = {{TIC{k}_SP}} + abs(i{k} - 4) * 0.25
end
for (3)
  ramp({{FV{k}}}, 100, [2 m], [5])    ! a comment after an assignment would join the next line
end
if (n{k} > 3) goto skip{k}
message("Unit {k} settled, count ", n{k})
label skip{k}
at ([10:00:00])
  message("Check T{k}: ", {{LT{k}}}, " m")
end
"""


def lua_section(k):
    return f"""-- unit {k}: level control of tank T{k}
lvl{k} = M.LT{k} * 0.5 + 90
flow{k} = (M.FT{k} - M.FT{k}_BIAS) / 3.6
if lvl{k} > 50 and M.P{k}_RUN == 1 then
  message("Tank T{k} high at ", lvl{k})
  M.FV{k} = lvl{k} / 2
elseif lvl{k} < 300 or flow{k} <= 0 then
  wait(5)
else
  n{k} = n{k} + 1
end
i{k} = 0
while i{k} < 10 do
  i{k} = i{k} + 1
  if i{k} == 7 then break end
  M.TIC{k}_SP = M.TIC{k}_SP + math.abs(i{k} - 4) * 0.25
end
for _ = 1, 3 do
  ramp("FV{k}", 100, 120, 5)    -- a comment after an assignment would join the next line
end
if n{k} > 3 then goto skip{k} end
message("Unit {k} settled, count ", n{k})
::skip{k}::
at(36000, function()
  message("Check T{k}: ", M.LT{k}, " m")
end)
"""


def plain_block(k):
    """Ten lines of plain statements, the same line for line in both languages: assignments over a
    hundred script variables and a few model variables, a one-line if, an if block, a message."""
    a, b, c = f"v{k % 100}", f"v{(k + 37) % 100}", f"w{k % 50}"
    zup = [f"{a} = {k % 1000}", f"{c} = {a} * 2 + {b} / 4", f"{{FV{k % 20}}} = {c} - 1.5",
           f"if ({c} > 100) {b} = 0", f"if ({a} == {k % 7} and {{LT{k % 20}}} > 2)",
           f'  message("unit {k % 20} at ", {c})', f"  {b} = abs({a} - {c})", "end",
           f"{a} = sqrt({b}) + {c}", f'message("step {k}")']
    lua = [f"{a} = {k % 1000}", f"{c} = {a} * 2 + {b} / 4", f"M.FV{k % 20} = {c} - 1.5",
           f"if {c} > 100 then {b} = 0 end", f"if {a} == {k % 7} and M.LT{k % 20} > 2 then",
           f'  message("unit {k % 20} at ", {c})', f"  {b} = math.abs({a} - {c})", "end",
           f"{a} = math.sqrt({b}) + {c}", f'message("step {k}")']
    return "".join(line + "\n" for line in zup), "".join(line + "\n" for line in lua)


def write_plain(lines, prefix):
    with open(prefix + ".zup", "w") as zup, open(prefix + ".lua", "w") as lua:
        lua.write("M = {}\n")
        for k in range((lines + 9) // 10):
            zup_text, lua_text = plain_block(k)
            zup.write(zup_text)
            lua.write(lua_text)


def write_short_statements(megabytes, path):
    """Short assignments ("v17 = 342"), a thousand lines to a write, up to the size asked for."""
    target = int(megabytes * 1e6)
    lines = [f"v{i % 97} = {i % 1000}\n" for i in range(1000)]
    block = "".join(lines)
    with open(path, "w") as out:
        written = 0
        while written < target:
            out.write(block)
            written += len(block)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--short":
        write_short_statements(float(sys.argv[2]), sys.argv[3])
        return
    if len(sys.argv) == 4 and sys.argv[1] == "--plain":
        write_plain(int(sys.argv[2]), sys.argv[3])
        return
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    lines = int(sys.argv[1])
    prefix = sys.argv[2]
    with open(prefix + ".zup", "w") as zup, open(prefix + ".lua", "w") as lua:
        lua.write("M = {}\n")
        written = 0
        k = 0
        while written < lines:
            section = zup_section(k)
            zup.write(section)
            if k % LUA_GROUP == 0:
                lua.write("end)()\n(function()\n" if k else "(function()\n")
            lua.write(lua_section(k))
            written += section.count("\n")
            k += 1
        if k:
            lua.write("end)()\n")


if __name__ == "__main__":
    main()
