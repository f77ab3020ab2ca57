"""The memo program against the floor (a bare Qt window), side by side in one run under Xvfb +
openbox: spawn to window mapped (MapNotify of its frame), spawn to its first paint, spawn to the
start-up signal of the hand-off, and the memory (PSS, and USS) of 1 and of 10 processes. Prints
medians and the ratios to the floor; asserts nothing. The text floor (the floor showing a new
memo's stamp in the memo's font) shows what any window drawing that text pays beyond the floor.

    TAMU_BIN=<build>/bin TAMU_BENCH=<build>/bench python3 bench/bench_memo.py [rounds]

TAMU_BENCH_OTHER=<other build>/bin[:<another>/bin...] adds those builds' memos to the turns
(columns "other 1", ...), to compare builds under the same load.
"""

import os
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
PAINT = {"memo": "c00000", "floor": "efefef", "text floor": "c00000"}
# The text floor: the floor with a new memo's stamp on a red bar in the memo's font, the least a
# window that shows text pays.
ENV = {"text floor": {"FLOOR_TEXT": "1"}}


def time_to_show(d, data, program, kind):
    pid, mapped, painted = mapwatch(d, data.path, program, *PIXEL, PAINT.get(kind, "c00000"),
                                    env=ENV.get(kind))
    end([pid])
    if painted < 0:
        raise RuntimeError(f"{program} showed no window")
    return mapped, painted


def time_to_signal(d, data, program, kind):
    # The started program inherits launchwait's output: a file, since a pipe would stay open.
    with tempfile.TemporaryFile() as out:
        subprocess.run([str(TOOLS / "launchwait"), program, data.path],
                       env={**d.env, **ENV.get(kind, {})}, stdout=out,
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


def total_memory(d, data, program, kind, count):
    pids = []
    for _ in range(count):
        pids.append(mapwatch(d, data.path, program, env=ENV.get(kind))[0])
    time.sleep(1.5)  # let every process settle after its first paint
    each = [memory_kib(p) for p in pids]
    end(pids)
    return sum(pss for pss, _ in each), sum(uss for _, uss in each)


def main():
    memo = built("Tamunote")
    floor = FLOOR
    results = {}
    # Memo and floor take turns, so that both see the same load on the machine.
    runs = {"memo": memo, "floor": floor, "text floor": floor}
    others = [p for p in os.environ.get("TAMU_BENCH_OTHER", "").split(":") if p]
    for i, other in enumerate(others, 1):
        runs[f"other {i}"] = os.path.join(other, "Tamunote")
    with Desktop() as d, DataDir(d) as data:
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
            for kind, program in runs.items():
                pss, uss = total_memory(d, data, program, kind, count)
                results.setdefault(f"PSS of {count} (KiB)", {})[kind] = pss
                results.setdefault(f"USS of {count} (KiB)", {})[kind] = uss

    kinds = ["memo", "text floor"] + [k for k in runs if k.startswith("other")]
    print(f"{'':32} {'floor':>10}" + "".join(
        f" {'Tamunote' if k == 'memo' else k:>10} {'ratio':>7}" for k in kinds))
    for what, r in results.items():
        print(f"{what:32} {r['floor']:10.1f}" + "".join(
            f" {r[k]:10.1f} {r[k] / r['floor']:7.3f}" for k in kinds))
    print(f"({ROUNDS} rounds, medians; floor = a bare Qt Widgets window, ratios against it)")
    print("Tamunote against the text floor: " + ", ".join(
        f"{what.split(' (')[0]} {results[what]['memo'] / results[what]['text floor']:.3f}"
        for what in ("spawn to mapped (ms)", "spawn to painted (ms)", "PSS of 10 (KiB)")))
    print(f"machine at the end: {load()}")


if __name__ == "__main__":
    main()
