"""The memo program against the floor (a bare Qt window), side by side in one run under Xvfb +
openbox: spawn to window mapped (MapNotify of its frame), spawn to its first paint, spawn to the
start-up signal of the hand-off, and the memory (PSS, and USS) of 1 and of 10 processes. Prints
medians and the ratios to the floor; asserts nothing.

    TAMU_BIN=<build>/bin TAMU_BENCH=<build>/bench python3 bench/bench_memo.py [rounds]
"""

import subprocess
import sys
import tempfile
import time

from benchlib import (DataDir, Desktop, FLOOR, TOOLS, built, end, load, mapwatch, median,
                      wait_until)

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 15


# A pixel both windows paint at once, 1,1 in the client area of a window at the new memo's
# place (152, 160 plus openbox's frame of 1 and 20), and its colour in each.
PIXEL = ("154", "181")
PAINT = {"memo": "c00000", "floor": "efefef"}


def time_to_show(d, data, program, kind):
    pid, mapped, painted = mapwatch(d, data.path, program, *PIXEL, PAINT[kind])
    end([pid])
    if painted < 0:
        raise RuntimeError(f"{program} showed no window")
    return mapped, painted


def time_to_signal(d, data, program, kind):
    # The started program inherits launchwait's output: a file, since a pipe would stay open.
    with tempfile.TemporaryFile() as out:
        subprocess.run([str(TOOLS / "launchwait"), program, data.path], env=d.env, stdout=out,
                       stderr=subprocess.DEVNULL, timeout=60, check=True)
        out.seek(0)
        ms = float(out.read())
    # launchwait does not say which process it started: the one in the data directory.
    wait_until(data.processes, 10, what="the started program")
    time.sleep(0.2)
    end(data.processes())
    return ms


def memory_kib(pid):
    """PSS and USS (private pages only, which other processes on the machine do not sway)."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("Pss", "Private_Clean", "Private_Dirty"):
                fields[name] = int(rest.split()[0])
    return fields["Pss"], fields["Private_Clean"] + fields["Private_Dirty"]


def total_memory(d, data, program, count):
    pids = []
    for _ in range(count):
        pids.append(mapwatch(d, data.path, program)[0])
    time.sleep(1.5)  # let every process settle after its first paint
    each = [memory_kib(p) for p in pids]
    end(pids)
    return sum(pss for pss, _ in each), sum(uss for _, uss in each)


def main():
    memo = built("Tamunote")
    floor = FLOOR
    results = {}
    with Desktop() as d, DataDir(d) as data:
        # Memo and floor take turns, so that both see the same load on the machine.
        runs = {"memo": memo, "floor": floor}
        samples = {}
        for round_ in range(ROUNDS + 1):  # the first round warms the caches
            for kind, program in runs.items():
                mapped, painted = time_to_show(d, data, program, kind)
                signalled = time_to_signal(d, data, program, kind)
                if round_:
                    for what, ms in (("spawn to mapped (ms)", mapped),
                                     ("spawn to painted (ms)", painted),
                                     ("spawn to start-up signal (ms)", signalled)):
                        samples.setdefault(what, {}).setdefault(kind, []).append(ms)
        for what, by_kind in samples.items():
            results[what] = {k: median(v) for k, v in by_kind.items()}
        for count in (1, 10):
            memo_pss, memo_uss = total_memory(d, data, memo, count)
            floor_pss, floor_uss = total_memory(d, data, floor, count)
            results[f"PSS of {count} (KiB)"] = {"memo": memo_pss, "floor": floor_pss}
            results[f"USS of {count} (KiB)"] = {"memo": memo_uss, "floor": floor_uss}

    print(f"{'':32} {'Tamunote':>10} {'floor':>10} {'ratio':>7}")
    for what, r in results.items():
        print(f"{what:32} {r['memo']:10.1f} {r['floor']:10.1f} {r['memo'] / r['floor']:7.3f}")
    print(f"({ROUNDS} rounds, medians; floor = a bare Qt Widgets window)")
    print(f"machine at the end: {load()}")


if __name__ == "__main__":
    main()
