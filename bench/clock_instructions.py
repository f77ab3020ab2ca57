#!/usr/bin/env python3
"""The idle clock in instructions, which the machine's load does not change: Tamuclock and
Debian's `xclock -update 1` side by side under callgrind on one private Xvfb + openbox + session
bus desktop; after a warm-up both counters are zeroed, and after `--seconds` both are dumped.

    python3 bench/clock_instructions.py [--bin build/bin] [--seconds 60] [--also other/bin]

Prints each program's instructions per minute (all threads) and the ratio clock / xclock. The
clock ticks every 500 ms, xclock every second. --also runs a second build's clock the same way
right after the first, beside its own xclock. Asserts nothing.
"""

import argparse
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "bench"))

from benchlib import DataDir, Desktop  # noqa: E402


def instructions(out_dir, pid):
    total = 0
    for dump in Path(out_dir).glob(f"cg.{pid}*"):
        text = dump.read_text(errors="replace")
        m = re.search(r"^summary:\s*(\d+)", text, re.M) or re.search(r"^totals:\s*(\d+)", text,
                                                                         re.M)
        if m and re.search(r"\.\d+$", dump.name):  # the dumps taken by callgrind_control -d
            total += int(m.group(1))
    return total


def one_run(bin_dir, seconds, warmup):
    with Desktop() as d, DataDir(d) as data, tempfile.TemporaryDirectory() as out:
        grind = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}/cg.%p",
                 "--dump-instr=no", "--separate-threads=no"]
        clock = subprocess.Popen(grind + [str(bin_dir / "Tamuclock")], cwd=data.path,
                                 env={**d.env, "TAMU_START_SERVER": "0"},
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        xclock = subprocess.Popen(grind + ["xclock", "-update", "1"], env=d.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            d.wait_window(pid=clock.pid, timeout=120)
            d.wait_window(pid=xclock.pid, timeout=120)
            time.sleep(warmup)
            for p in (clock, xclock):
                subprocess.run(["callgrind_control", "-z", str(p.pid)], check=True,
                               capture_output=True)
            began = time.monotonic()
            time.sleep(seconds)
            for p in (clock, xclock):
                subprocess.run(["callgrind_control", "-d", str(p.pid)], check=True,
                               capture_output=True)
            elapsed = time.monotonic() - began
            return {k: instructions(out, p.pid) * 60 / elapsed
                    for k, p in (("clock", clock), ("xclock", xclock))}
        finally:
            for p in (clock, xclock):
                p.kill()
                p.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=str(TOP / "build" / "bin"))
    parser.add_argument("--also")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--warmup", type=float, default=10)
    args = parser.parse_args()
    for b in [args.bin] + ([args.also] if args.also else []):
        r = one_run(Path(b).resolve(), args.seconds, args.warmup)
        print(f"{b}: Tamuclock {r['clock'] / 1e6:.2f} M instructions/min, xclock -update 1 "
              f"{r['xclock'] / 1e6:.2f} M/min, ratio {r['clock'] / r['xclock']:.2f}")


if __name__ == "__main__":
    main()
