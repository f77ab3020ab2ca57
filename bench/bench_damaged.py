"""The clock's start with damaged journal files: spawn of Tamuclock until its window is mapped,
in a fresh data directory with no journal and with N damaged journal files in TamuOpen (each set
aside at the start), in turns. Prints medians and the difference; asserts nothing.

    TAMU_BIN=<build>/bin TAMU_BENCH=<build>/bench python3 bench/bench_damaged.py [rounds] [N]
"""

import os
import sys

from benchlib import DataDir, Desktop, end, everything_in, load, mapwatch, median

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
DAMAGED = int(sys.argv[2]) if len(sys.argv) > 2 else 3000


def clock_mapped(d, damaged):
    with DataDir(d) as data:
        folder = os.path.join(data.path, "TamuOpen")
        os.makedirs(folder, exist_ok=True)
        for i in range(damaged):
            with open(os.path.join(folder, f"M-{i + 1:016x}-000000.jrn"), "wb") as f:
                f.write(b"damaged\r\n")
        pid, mapped = mapwatch(d, data.path, str(data.file("Tamuclock")), own=True)
        end(everything_in(data))
        if damaged and len(os.listdir(os.path.join(folder, "damaged"))) != damaged:
            raise RuntimeError("not every damaged file was set aside")
    if mapped < 0:
        raise RuntimeError("the clock did not map")
    return mapped


def main():
    times = {0: [], DAMAGED: []}
    with Desktop() as d:
        for round_ in range(ROUNDS + 1):  # the first round warms the caches
            for n in times:
                t = clock_mapped(d, n)
                if round_:
                    times[n].append(t)
    plain, damaged = median(times[0]), median(times[DAMAGED])
    print(f"clock mapped, no journal: {plain:.0f} ms; with {DAMAGED} damaged journal files: "
          f"{damaged:.0f} ms; difference {damaged - plain:.0f} ms ({ROUNDS} rounds, medians)")
    print(f"machine at the end: {load()}")


if __name__ == "__main__":
    main()
