#!/usr/bin/env python3
"""Start-up of orbek beside a minimal Qt Widgets window, in one run.

Starts each program RUNS times, alternating, with the first-paint probe
preloaded; measures from just before the start to the first painted (and
flushed) top-level window, and reads the resident memory at that moment.
Prints the medians side by side and each one's ratio to the minimal window;
the goal is orbek's. Between the two, as steps from one to the other: the
minimal window with one line of text, and (given MAIN_WINDOW_ALONE) orbek's
main window without the hidden order window.

Usage: startup-bench.py PROBE_SO ORBEK MINIMAL [RUNS [MAIN_WINDOW_ALONE]]
Runs on the display in $DISPLAY (scripts/run-bench-startup.sh provides Xvfb
when there is none).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


YARDSTICK = "minimal Qt Widgets window"


def one_start(command, probe, config_home):
    env = dict(os.environ)
    env["LD_PRELOAD"] = probe
    # A fresh settings folder: the first start of a new user, no placement.
    env["XDG_CONFIG_HOME"] = config_home
    started = time.monotonic_ns()
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=30)
    for line in result.stdout.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[0] == "FIRST_PAINT_NS":
            return (int(fields[1]) - started) / 1e6, int(fields[3])
    sys.exit(f"{command[0]}: no first paint reported (status {result.returncode}): {result.stderr.strip()}")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    probe, orbek, minimal = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 15
    programs = {YARDSTICK: [minimal], "  with one line of text": [minimal, "--with-text"]}
    if len(sys.argv) > 5:
        programs["orbek without the order window"] = [sys.argv[5]]
    programs["orbek"] = [orbek]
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
    print(f"{'program':32} {'time ms':>9} {'min':>7} {'max':>7} {'ratio':>6} {'RSS MiB':>9} {'ratio':>6}")
    base_time, base_memory = statistics.median(times[YARDSTICK]), statistics.median(memory[YARDSTICK])
    for name in programs:
        t, m = statistics.median(times[name]), statistics.median(memory[name])
        print(f"{name:32} {t:9.1f} {min(times[name]):7.1f} {max(times[name]):7.1f} {t / base_time:6.2f}"
              f" {m / 1024:9.1f} {m / base_memory:6.2f}")
    print("ratios to the minimal Qt Widgets window; goal: orbek's both at most 1.15")


if __name__ == "__main__":
    main()
