"""The clock's start with damaged journal files: spawn of Tamuclock until its window is mapped,
in a fresh data directory with no journal and with N damaged journal files in TamuOpen (each set
aside at the start), in turns; and until the last of them is set aside. Prints medians and the
differences; asserts nothing.

    TAMU_BIN=<build>/bin TAMU_BENCH=<build>/bench python3 bench/bench_damaged.py [rounds] [N]
"""

import os
import sys
import time

from benchlib import DataDir, Desktop, end, everything_in, load, mapwatch, median
from tamu_e2e import wait_until

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
DAMAGED = int(sys.argv[2]) if len(sys.argv) > 2 else 3000


def clock_mapped(d, damaged):
    with DataDir(d) as data:
        folder = os.path.join(data.path, "TamuOpen")
        os.makedirs(folder, exist_ok=True)
        for i in range(damaged):
            with open(os.path.join(folder, f"M-{i + 1:016x}-000000.jrn"), "wb") as f:
                f.write(b"damaged\r\n")
        started = time.monotonic()
        pid, mapped = mapwatch(d, data.path, str(data.file("Tamuclock")), own=True)
        aside = os.path.join(folder, "damaged")
        wait_until(lambda: len(os.listdir(aside) if os.path.isdir(aside) else []) == damaged,
                   120, interval=0.05, what="every damaged file set aside")
        # From the spawn, as mapwatch counts (its own start is within a few ms).
        set_aside = (time.monotonic() - started) * 1000 if damaged else 0.0
        end(everything_in(data))
    if mapped < 0:
        raise RuntimeError("the clock did not map")
    return mapped, set_aside


def main():
    times = {0: [], DAMAGED: []}
    with Desktop() as d:
        for round_ in range(ROUNDS + 1):  # the first round warms the caches
            for n in times:
                t = clock_mapped(d, n)
                if round_:
                    times[n].append(t)
    plain = median([m for m, _ in times[0]])
    damaged = median([m for m, _ in times[DAMAGED]])
    aside = median([a for _, a in times[DAMAGED]])
    print(f"clock mapped, no journal: {plain:.0f} ms; with {DAMAGED} damaged journal files: "
          f"{damaged:.0f} ms (difference {damaged - plain:.0f} ms); all set aside after "
          f"{aside:.0f} ms ({ROUNDS} rounds, medians)")
    print(f"machine at the end: {load()}")


if __name__ == "__main__":
    main()
