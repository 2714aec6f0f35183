#!/usr/bin/env python3
# bench/fmu/measure.py: zupsim -speed max against a bare doStep loop, and FMU reads against model-file reads.
"""Usage: measure.py OUT_DIR BUILD_DIR STEPS ROUNDS READS

Expects OUT_DIR/unpacked/ID/ (the unpacked FMUs, run.sh) and a broker at ZELQ_BROKER. Rounds are
interleaved, so that load from other jobs falls on every figure alike.

Steps, for bench_tank3.fmu (100 sub-steps a step: the cost of a small real model's step; the
figure with the target) and for tank3.fmu (10 sub-steps: a step so cheap that zupsim's own cost
shows):
  bare     fmu_bare_loop: doStep STEPS times, timed inside the loop
  zupsim   zupsim -speed max -exit-at T FMU, T = STEPS h, timed by the wall clock, minus the same
           command with -exit-at 0 (start-up: unpacking, loading, connecting)
  ratio    zupsim / bare steps per second (target >= 0.9, at the least 0.8)
Reads: a zup script reading {level} READS times in a loop between two messages, against zupsim
serving tank3.fmu and against zupsim serving a model file with a real `level`; the loop is timed
by when the two messages reach us, so zup's start-up and exit are not in it. The model file steps
the same grid (a step line), so both push the status alike. ratio = FMU / model
file time a read (target <= 1.1).
"""
import os
import statistics
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

ENV = dict(os.environ, ZUP_EXIT_PAUSE="0")
# An FMU-capable zupsim that has not started serving within this long is not going to.
READY_SECONDS = 20


def spread(values, fmt="{:12.0f}"):
    return " ".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


def description(unpacked):
    """(instantiationToken, DefaultExperiment stepSize) of an unpacked FMU."""
    root = ET.parse(os.path.join(unpacked, "modelDescription.xml")).getroot()
    return root.get("instantiationToken"), float(root.find("DefaultExperiment").get("stepSize"))


def run(argv, env=ENV, timeout=600):
    """(wall seconds, return code, output) of one command."""
    start = time.perf_counter()
    try:
        result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        return time.perf_counter() - start, None, f"no end after {timeout} s"
    return time.perf_counter() - start, result.returncode, result.stdout.decode(errors="replace")


def checked(argv, env=ENV):
    seconds, code, output = run(argv, env)
    if code != 0:
        sys.exit(f"bench: {' '.join(argv)} ended with {code}\n{output[-2000:]}")
    return seconds, output


def zupsim_takes_fmus(zupsim, fmu):
    """None when `zupsim -speed max -exit-at 0 FMU` runs, else what it said."""
    _, code, output = run([zupsim, "-speed", "max", "-exit-at", "0", fmu], timeout=READY_SECONDS)
    if code == 0:
        return None
    lines = [line for line in output.splitlines() if line.strip()]
    return lines[0] if lines else f"exit status {code}"


def steps_figures(out, build, steps, rounds, serves_fmus):
    bare = os.path.join(build, "bin", "fmu_bare_loop")
    zupsim = os.path.join(build, "bin", "zupsim")
    for fmu_id in ("bench_tank3", "tank3"):
        unpacked = os.path.join(out, "unpacked", fmu_id)
        token, h = description(unpacked)
        library = os.path.join(unpacked, "binaries", "x86_64-linux", fmu_id + ".so")
        fmu = os.path.join(build, "fmus", fmu_id + ".fmu")
        until = f"{steps * h:.6g}"
        rates = {"bare": [], "zupsim": [], "ratio": []}
        for _ in range(rounds):
            _, output = checked([bare, library, token, str(steps), repr(h)])
            rates["bare"].append(float(output.split()[-1]))
            if serves_fmus:
                stepping, _ = checked([zupsim, "-speed", "max", "-exit-at", until, fmu])
                starting, _ = checked([zupsim, "-speed", "max", "-exit-at", "0", fmu])
                rates["zupsim"].append(steps / max(stepping - starting, 1e-9))
                rates["ratio"].append(rates["zupsim"][-1] / rates["bare"][-1])
        print(f"{fmu_id}.fmu, {steps} steps of {h:g} s, {rounds} rounds{'':10}min       median          max")
        print(f"  bare C loop, steps/s      {spread(rates['bare'])}")
        if serves_fmus:
            print(f"  zupsim -speed max, steps/s{spread(rates['zupsim'])}")
            target = "(target >= 0.9, at the least 0.8)" if fmu_id == "bench_tank3" else "(zupsim's own cost shows)"
            print(f"  zupsim / bare             {spread(rates['ratio'], '{:12.3f}')}   {target}")


def start_zupsim(zupsim, model, instance):
    env = dict(ENV, ZELQ_INSTANCE=instance)
    return subprocess.Popen([zupsim, model], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env), env


def wait_serving(zup, probe, env, process):
    deadline = time.monotonic() + READY_SECONDS
    while time.monotonic() < deadline and process.poll() is None:
        _, code, _ = run([zup, probe], env, timeout=READY_SECONDS)
        if code == 0:
            return True
        time.sleep(0.2)
    return False


def timed_reads(zup, script, env):
    """Seconds between the script's two markers, as its output arrives: zup's start-up and exit
    (which waits about a second) fall outside."""
    process = subprocess.Popen([zup, script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    marks, output = {}, []
    for line in process.stdout:
        text = line.decode(errors="replace")
        output.append(text)
        for mark in ("reads-start", "reads-end"):
            if mark in text:
                marks[mark] = time.perf_counter()
    if process.wait() != 0 or len(marks) != 2:
        sys.exit(f"bench: {zup} {script} ended with {process.returncode}\n{''.join(output)[-2000:]}")
    return marks["reads-end"] - marks["reads-start"]


def reads_figures(out, build, rounds, reads, serves_fmus):
    zup = os.path.join(build, "bin", "zup")
    zupsim = os.path.join(build, "bin", "zupsim")
    with open(os.path.join(out, "level.model"), "w") as f:
        # On the grid of tank3.fmu's step, so both peers push the status after every tick alike and
        # the ratio is what the backends cost.
        f.write("# bench/fmu: the model-file peer of tank3.fmu's level\nstatus 1\nstep 0.01\nreal level 0.5\n")
    probe = os.path.join(out, "probe.zup")
    with open(probe, "w") as f:
        f.write("x = {level}\n")
    script = os.path.join(out, "reads.zup")
    with open(script, "w") as f:
        f.write(f'x = {{level}}\nmessage("reads-start")\nfor ({reads})\n  x = {{level}}\nend\nmessage("reads-end")\n')
    backends = {"model file": os.path.join(out, "level.model")}
    if serves_fmus:
        backends["tank3.fmu"] = os.path.join(build, "fmus", "tank3.fmu")
    processes, envs = [], {}
    try:
        for k, (name, model) in enumerate(backends.items()):
            process, envs[name] = start_zupsim(zupsim, model, f"{os.environ.get('ZELQ_INSTANCE', 'bench')}-{k}")
            processes.append(process)
            if not wait_serving(zup, probe, envs[name], process):
                sys.exit(f"bench: zupsim did not serve {{level}} from {model} within {READY_SECONDS} s")
        seconds = {name: [] for name in backends}
        for _ in range(rounds):
            for name in backends:
                seconds[name].append(max(timed_reads(zup, script, envs[name]), 1e-9) / reads)
        print(f"reads of {{level}}, {reads} a round, {rounds} rounds{'':21}min       median          max")
        for name in backends:
            print(f"  {name + ', reads/s':26}{spread([1 / s for s in seconds[name]])}")
        if serves_fmus:
            ratio = [f / m for f, m in zip(seconds["tank3.fmu"], seconds["model file"])]
            print(f"  FMU / model file, a read  {spread(ratio, '{:12.3f}')}   (target <= 1.1)")
    finally:
        for process in processes:
            process.terminate()
            process.wait(timeout=10)


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    out, build = sys.argv[1], sys.argv[2]
    steps, rounds, reads = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    refusal = zupsim_takes_fmus(os.path.join(build, "bin", "zupsim"), os.path.join(build, "fmus", "tank3.fmu"))
    if refusal is not None:
        print(f"zupsim does not take an FMU with -speed max yet, so only the bare loop and the model file run:\n"
              f"  zupsim -speed max -exit-at 0 tank3.fmu: {refusal}\n")
    steps_figures(out, build, steps, rounds, refusal is None)
    print()
    reads_figures(out, build, rounds, reads, refusal is None)


if __name__ == "__main__":
    main()
