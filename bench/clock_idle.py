#!/usr/bin/env python3
"""The clock left alone: CPU time, wake-ups and memory over an idle period, side by side with
Debian's `xclock -update 1` (a clock that redraws every second) and the idle floor (a bare Qt
window repainting a 32 x 32 square on a 500 ms timer) on the same private Xvfb + openbox +
session bus desktop, in the same run. Then a memo left alone with the focus: its wake-ups while
its cursor blinks after a typed key, and once it has been left longer than the blink lasts; the
same for a note of xpad (Debian's sticky notes) when it is installed.

    TAMU_BENCH=<build>/bench python3 bench/clock_idle.py [--bin build/bin] [--seconds 60]
        [--runs 3] [--also other/bin]

Each run starts a fresh desktop with the three; after a warm-up all are sampled over the
same period. CPU is the time all threads of the process spent on a CPU
(/proc/PID/task/*/schedstat); wake-ups are the voluntary context switches of all its threads
(each ends a sleep); memory is the resident set and its proportional share (PSS) at the end.
The X server's own work for any client is not counted. --also names a second build of the
clock whose runs alternate with the first, so both see the same load. Prints medians, the
ratio to xclock and to the idle floor of each run; asserts nothing.
"""

import argparse
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "bench"))

from bench_xpad import xpad_home  # noqa: E402
from benchlib import FLOOR, DataDir, Desktop, load  # noqa: E402


def cpu_ms(pid):
    # Time on the CPU of every thread, in nanoseconds (the scheduler's own account, finer
    # than the 10 ms ticks of utime and stime).
    return sum(int((task / "schedstat").read_text().split()[0])
               for task in Path(f"/proc/{pid}/task").iterdir()) / 1e6


def wakeups(pid):
    """Voluntary context switches of each thread of pid, by thread id."""
    counts = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            lines = (task / "status").read_text().splitlines()
        except OSError:  # the thread ended
            continue
        for line in lines:
            # A wake-up ends a sleep the process chose; preemptions by other processes
            # (nonvoluntary switches) say more about the machine's load than about the program.
            if line.startswith("voluntary_ctxt_switches"):
                counts[task.name] = int(line.split()[1])
    return counts


def woken(before, pid):
    """Wake-ups of pid since the counts before: of the threads alive now, so that a thread
    that ended in between takes nothing off (its own wake-ups in the period go uncounted)."""
    return sum(n - before.get(tid, 0) for tid, n in wakeups(pid).items())


def memory_kib(pid):
    values = {}
    for name, key in (("status", "VmRSS:"), ("smaps_rollup", "Pss:")):
        for line in Path(f"/proc/{pid}/{name}").read_text().splitlines():
            if line.startswith(key):
                values[key.rstrip(":")] = int(line.split()[1])
    return values.get("VmRSS", 0), values.get("Pss", 0)


def one_run(clock_bin, seconds, warmup):
    """{name: (CPU ms/min, wake-ups/s, RSS, PSS)} for the clock and xclock side by side."""
    with Desktop() as d, DataDir(d) as data:
        clock = subprocess.Popen([str(clock_bin / "Tamuclock")], cwd=data.path, env=d.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        xclock = subprocess.Popen(["xclock", "-update", "1"], env=d.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        floor = subprocess.Popen([str(FLOOR)],
                                 env={**d.env, "FLOOR_TICK": "1", "FLOOR_AT": "400,300"},
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            d.wait_window(pid=clock.pid)
            d.wait_window(pid=xclock.pid)
            d.wait_window(pid=floor.pid)
            time.sleep(warmup)
            pids = {"clock": clock.pid, "xclock": xclock.pid, "floor": floor.pid}
            start = {k: (cpu_ms(p), wakeups(p)) for k, p in pids.items()}
            began = time.monotonic()
            time.sleep(seconds)
            elapsed = time.monotonic() - began
            result = {}
            for k, p in pids.items():
                result[k] = ((cpu_ms(p) - start[k][0]) * 60 / elapsed,
                             woken(start[k][1], p) / elapsed, *memory_kib(p))
        finally:
            for p in (clock, xclock, floor):
                p.kill()
                p.wait()
    return result


BLINK_S = 10  # how long a memo's cursor blinks after the last input


def typing_wakeups(d, process, seconds):
    """Wake-ups per second of a program's focused window: over the first seconds after a typed
    key (the cursor blinking), then over `seconds` from BLINK_S + 2 s after it."""
    try:
        wid = d.wait_window(pid=process.pid)
        d.activate(wid)
        d.key("a")
        typed = time.monotonic()
        time.sleep(1)
        before, began = wakeups(process.pid), time.monotonic()
        time.sleep(BLINK_S - 3)
        blinking = woken(before, process.pid) / (time.monotonic() - began)
        time.sleep(max(0.0, typed + BLINK_S + 2 - time.monotonic()))
        before, began = wakeups(process.pid), time.monotonic()
        time.sleep(seconds)
        idle = woken(before, process.pid) / (time.monotonic() - began)
    finally:
        process.kill()
        process.wait()
    return blinking, idle


def memo_run(bin_dir, seconds):
    """typing_wakeups of one memo."""
    with Desktop() as d, DataDir(d) as data:
        return typing_wakeups(d, subprocess.Popen(
            [str(bin_dir / "Tamunote")], cwd=data.path, env=d.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL), seconds)


def xpad_run(seconds):
    """The same for one note of xpad (Debian's sticky notes, GTK) on the same kind of desktop."""
    home = xpad_home(1)
    try:
        with Desktop() as d:
            return typing_wakeups(d, subprocess.Popen(
                ["xpad"], env={**d.env, "HOME": home, "XDG_CONFIG_HOME": f"{home}/.config"},
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), seconds)
    finally:
        shutil.rmtree(home, True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=str(TOP / "build" / "bin"))
    parser.add_argument("--also", help="a second build's bin folder, run in turn with --bin")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--warmup", type=float, default=5)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    builds = [Path(args.bin).resolve()] + ([Path(args.also).resolve()] if args.also else [])
    for b in builds:
        if not (b / "Tamuclock").exists():
            sys.exit(f"no Tamuclock in {b}: build first or pass --bin")

    runs = {b: [] for b in builds}
    memos = {b: [] for b in builds}
    xpads = []
    loads = []
    for _ in range(args.runs):
        for b in builds:  # in turn, so that each build sees the same load
            loads.append(load())
            runs[b].append(one_run(b, args.seconds, args.warmup))
            memos[b].append(memo_run(b, args.seconds))
        if shutil.which("xpad"):
            xpads.append(xpad_run(args.seconds))

    print(f"{args.runs} runs of {args.seconds:.0f} s idle each after a {args.warmup:.0f} s "
          "warm-up, medians (CPU scaled to one minute); ratio = clock / xclock within a run")
    print(f"{'program':40} {'CPU ms/min':>10} {'ratio':>6} {'wake-ups/s':>10} "
          f"{'RSS KiB':>8} {'PSS KiB':>8}")
    for b, results in runs.items():
        ratio = statistics.median(r["clock"][0] / r["xclock"][0] for r in results)
        to_floor = statistics.median(r["clock"][0] / r["floor"][0] for r in results)
        for k, name in (("clock", f"Tamuclock ({b.parent.name}/{b.name})"),
                        ("xclock", "  xclock -update 1 beside it"),
                        ("floor", "  idle floor beside it")):
            cpu = statistics.median(r[k][0] for r in results)
            wake = statistics.median(r[k][1] for r in results)
            rss = statistics.median(r[k][2] for r in results)
            pss = statistics.median(r[k][3] for r in results)
            shown = f"{ratio:6.2f}" if k == "clock" else f"{'':6}"
            print(f"{name:40} {cpu:10.0f} {shown} {wake:10.2f} {rss:8.0f} {pss:8.0f}")
        print(f"  clock / idle floor: {to_floor:.2f}; per run (clock/xclock/idle floor ms/min): " +
              ", ".join(f"{r['clock'][0]:.0f}/{r['xclock'][0]:.0f}/{r['floor'][0]:.0f}"
                        for r in results))
    print(f"Tamunote with the focus, wake-ups/s: 1-{BLINK_S - 2} s after a typed key, then "
          f"{args.seconds:.0f} s from {BLINK_S + 2} s after it (medians; per run)")
    for b, results in memos.items():
        blinking = statistics.median(r[0] for r in results)
        idle = statistics.median(r[1] for r in results)
        print(f"  {b.parent.name}/{b.name}: {blinking:.2f} blinking, {idle:.2f} left alone; " +
              ", ".join(f"{r[0]:.2f}/{r[1]:.2f}" for r in results))
    if xpads:
        print(f"  xpad, one note: {statistics.median(r[0] for r in xpads):.2f} blinking, "
              f"{statistics.median(r[1] for r in xpads):.2f} left alone; " +
              ", ".join(f"{r[0]:.2f}/{r[1]:.2f}" for r in xpads))
    print("machine: " + "; ".join(loads))


if __name__ == "__main__":
    main()
