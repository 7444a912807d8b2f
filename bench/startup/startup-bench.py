#!/usr/bin/env python3
"""Start-up of orbek beside a minimal Qt Widgets window, in one run.

Starts each program RUNS times, alternating, with the first-paint probe
preloaded; measures from just before the start to the first painted (and
flushed) top-level window, and reads the resident memory at that moment.
Prints the medians side by side and orbek's ratio to the minimal window.

Usage: startup-bench.py PROBE_SO ORBEK MINIMAL [RUNS]
Runs on the display in $DISPLAY (scripts/run-bench-startup.sh provides Xvfb
when there is none).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def one_start(program, probe, config_home):
    env = dict(os.environ)
    env["LD_PRELOAD"] = probe
    # A fresh settings folder: the first start of a new user, no placement.
    env["XDG_CONFIG_HOME"] = config_home
    started = time.monotonic_ns()
    result = subprocess.run([program], env=env, capture_output=True, text=True, timeout=30)
    for line in result.stdout.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[0] == "FIRST_PAINT_NS":
            return (int(fields[1]) - started) / 1e6, int(fields[3])
    sys.exit(f"{program}: no first paint reported (status {result.returncode}): {result.stderr.strip()}")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    probe, orbek, minimal = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 15
    programs = {"orbek": orbek, "minimal Qt Widgets window": minimal}
    times = {name: [] for name in programs}
    memory = {name: [] for name in programs}
    with tempfile.TemporaryDirectory() as config_home:
        for name, program in programs.items():  # one start each to warm the file cache
            one_start(program, probe, config_home)
        for _ in range(runs):
            for name, program in programs.items():
                ms, kb = one_start(program, probe, config_home)
                times[name].append(ms)
                memory[name].append(kb)

    print(f"start-up to the first painted window, median of {runs} starts each (display {os.environ.get('DISPLAY')})")
    print(f"{'program':28} {'time ms':>9} {'min':>7} {'max':>7} {'RSS MiB':>9}")
    for name in programs:
        t, m = times[name], memory[name]
        print(f"{name:28} {statistics.median(t):9.1f} {min(t):7.1f} {max(t):7.1f} {statistics.median(m) / 1024:9.1f}")
    time_ratio = statistics.median(times["orbek"]) / statistics.median(times["minimal Qt Widgets window"])
    memory_ratio = statistics.median(memory["orbek"]) / statistics.median(memory["minimal Qt Widgets window"])
    print(f"{'ratio orbek / minimal':28} {time_ratio:9.2f} {'':7} {'':7} {memory_ratio:9.2f}   (goal: both at most 1.15)")


if __name__ == "__main__":
    main()
