#!/usr/bin/env python3
"""The clock left alone: CPU time, wake-ups and memory over an idle period, side by side with
Debian's `xclock -update 1` (a clock that redraws every second) on the same private
Xvfb + openbox desktop, in the same run.

    python3 bench/clock_idle.py [--bin build/bin] [--seconds 60]

Both programs start together; after a warm-up both are sampled over the same period. CPU is
the time all threads of the process spent on a CPU (/proc/PID/task/*/schedstat); wake-ups are the context
switches of all its threads; memory is the resident set and its proportional share (PSS) at the
end. The X server's own work for either client is not counted. Nothing here is a pass/fail test.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "e2e"))

import tamu_e2e  # noqa: E402
from tamu_e2e import DataDir, Desktop  # noqa: E402

def cpu_ms(pid):
    # Time on the CPU of every thread, in nanoseconds (the scheduler's own account, finer
    # than the 10 ms ticks of utime and stime).
    return sum(int((task / "schedstat").read_text().split()[0])
               for task in Path(f"/proc/{pid}/task").iterdir()) / 1e6


def wakeups(pid):
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        for line in (task / "status").read_text().splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def memory_kib(pid):
    values = {}
    for name, key in (("status", "VmRSS:"), ("smaps_rollup", "Pss:")):
        for line in Path(f"/proc/{pid}/{name}").read_text().splitlines():
            if line.startswith(key):
                values[key.rstrip(":")] = int(line.split()[1])
    return values.get("VmRSS", 0), values.get("Pss", 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=str(TOP / "build" / "bin"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--warmup", type=float, default=5)
    args = parser.parse_args()

    tamu_e2e.BIN = Path(args.bin).resolve()
    if not (tamu_e2e.BIN / "Tamuclock").exists():
        sys.exit(f"no Tamuclock in {tamu_e2e.BIN}: build first or pass --bin")
    if not shutil.which("xclock"):
        sys.exit("xclock is missing (Debian package x11-apps)")

    with Desktop() as d, DataDir(d) as data:
        clock = d.run("Tamuclock", cwd=data.path)
        xclock = subprocess.Popen(["xclock", "-update", "1"], env=d.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            d.wait_window(pid=clock.pid)
            d.wait_window(pid=xclock.pid)
            time.sleep(args.warmup)
            programs = {"Tamuclock (ticks every 0.5 s)": clock.pid,
                        "xclock -update 1 (every 1 s)": xclock.pid}
            start = {name: (cpu_ms(pid), wakeups(pid)) for name, pid in programs.items()}
            began = time.monotonic()
            time.sleep(args.seconds)
            elapsed = time.monotonic() - began
            rows = []
            for name, pid in programs.items():
                cpu = cpu_ms(pid) - start[name][0]
                wake = wakeups(pid) - start[name][1]
                rss, pss = memory_kib(pid)
                rows.append((name, cpu * 60 / elapsed, wake / elapsed, rss, pss))
        finally:
            xclock.kill()
            xclock.wait()

    print(f"Idle for {elapsed:.1f} s after a {args.warmup:.0f} s warm-up (CPU scaled to one minute):")
    print(f"{'program':32} {'CPU ms/min':>10} {'wake-ups/s':>10} {'RSS KiB':>9} {'PSS KiB':>9}")
    for name, cpu, wake, rss, pss in rows:
        print(f"{name:32} {cpu:10.0f} {wake:10.1f} {rss:9d} {pss:9d}")


if __name__ == "__main__":
    main()
