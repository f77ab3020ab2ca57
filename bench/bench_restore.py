"""The clock's restore at start-up against the floor, side by side in one run under Xvfb +
openbox: for N saved memos, spawn of Tamuclock (N memos in the list and archive of a fresh data
directory) to its own window mapped, against N starts of a bare Qt window one after another,
each waited for until mapped. N = 0 gives the clock's own start for the growth per memo.
Prints medians, the ratio to the floor and the growth per memo; asserts nothing.

    TAMU_BIN=<build>/bin TAMU_BENCH=<build>/bench python3 bench/bench_restore.py [rounds]
"""

import os
import sys

from benchlib import (DataDir, Desktop, FLOOR, end, load, mapwatch, median, process_alive,
                      record_line, text_record)

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
COUNTS = (0, 1, 10, 30)


def saved_memos(data, n):
    # Spread over the screen, so that each memo maps a window of its own where it can be seen.
    places = [(1500 + (i % 6) * 2700, 1500 + (i // 6) * 2400) for i in range(n)]
    data.write("TamuMM.dat", b"".join(record_line(left, top, "2001/12/31 23時59分59秒")
                                      for left, top in places) or b"\r\n")
    data.write("TamuMMa.dat", b"".join(text_record(f"メモ {i + 1}\r\nsaved text")
                                       for i in range(n)))
    data.write("TamuMMp.dat", f"{max(n, 1)}\r\n".encode())


def is_memo(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "Tamunote"
    except OSError:
        return False


def clock_visible(d, n):
    with DataDir(d) as data:
        saved_memos(data, n)
        _, mapped = mapwatch(d, data.path, str(data.file("Tamuclock")), own=True)
        started = data.processes()
        memos = [p for p in started if process_alive(p) and is_memo(p)]
        end(started)
    if mapped < 0:
        raise RuntimeError(f"the clock showed no window with {n} memos")
    if len(memos) != n:
        raise RuntimeError(f"{len(memos)} memos started for {n} saved")
    return mapped


def floor_starts(d, n):
    with DataDir(d) as data:
        times = [mapwatch(d, data.path, FLOOR)[1] for _ in range(n)]
        end(data.processes())
    if any(t < 0 for t in times):
        raise RuntimeError("a floor window did not map")
    return sum(times)


def main():
    clock, floor = {}, {}
    with Desktop() as d:
        for round_ in range(ROUNDS + 1):  # the first round warms the caches
            for n in COUNTS:
                # Clock and floor take turns, so that both see the same load on the machine.
                c, f = clock_visible(d, n), floor_starts(d, n)
                if round_:
                    clock.setdefault(n, []).append(c)
                    floor.setdefault(n, []).append(f)
    c = {n: median(v) for n, v in clock.items()}
    f = {n: median(v) for n, v in floor.items()}

    print(f"{'N':>3} {'clock visible (ms)':>19} {'N floor starts (ms)':>20} {'ratio':>6} "
          f"{'growth/memo (ms)':>17} {'floor/start (ms)':>17}")
    for n in COUNTS:
        ratio = f"{c[n] / f[n]:6.2f}" if n else f"{'-':>6}"
        growth = f"{(c[n] - c[0]) / n:17.1f}" if n else f"{'-':>17}"
        per_start = f"{f[n] / n:17.1f}" if n else f"{'-':>17}"
        print(f"{n:3} {c[n]:19.1f} {f[n]:20.1f} {ratio} {growth} {per_start}")
    print(f"({ROUNDS} rounds, medians; growth/memo = (clock(N) - clock(0)) / N; "
          "floor = a bare Qt Widgets window)")
    print(f"machine at the end: {load()}")


if __name__ == "__main__":
    main()
