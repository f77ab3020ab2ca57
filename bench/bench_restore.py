"""The clock's restore at start-up against the floor, side by side in one run under Xvfb +
openbox: for N saved memos, spawn of Tamuclock (N memos in the list and archive of a fresh data
directory) until all N + 1 windows are mapped, and until every memo has painted, against N
starts of a bare Qt window one after another, each waited for until mapped (painted), at the
memos' places, and against N such starts of the text floor (the floor showing a new memo's
stamp in the memo's font). N = 0 gives the clock's own start for the growth per memo. The
clock runs with its start server and without it (TAMU_START_SERVER=0), in turns. Prints
medians, the ratios to both floors and the growth per memo; asserts nothing.

    TAMU_BIN=<build>/bin TAMU_BENCH=<build>/bench python3 bench/bench_restore.py [rounds]
"""

import sys

from benchlib import (FLOOR, DataDir, Desktop, end, everything_in, load, mapwatch, median,
                      process_alive, program_of, record_line, text_record)

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 5
COUNTS = (0, 1, 10, 30)


def places(n):
    """Frame corners in twips, spread over the screen, so that each window maps where a pixel
    of its own can be seen."""
    return [(1500 + (i % 6) * 2700, 1500 + (i // 6) * 2400) for i in range(n)]


def paint_pixels(n, colour):
    """A pixel in each window's client area (openbox's frame is 1 pixel wide with a 20-pixel
    title), below the text and clear of the next window: x, y, colour for mapwatch."""
    pixels = []
    for left, top in places(n):
        pixels += [left // 15 + 101, top // 15 + 120, colour]
    return pixels


def saved_memos(data, n):
    data.write("TamuMM.dat", b"".join(record_line(left, top, "2001/12/31 23時59分59秒")
                                      for left, top in places(n)) or b"\r\n")
    data.write("TamuMMa.dat", b"".join(text_record(f"メモ {i + 1}\r\nsaved text")
                                       for i in range(n)))
    data.write("TamuMMp.dat", f"{max(n, 1)}\r\n".encode())


def is_memo(pid):
    return program_of(pid) == "Tamunote"


MEMO_COLOUR = "ffffc0"  # memo colour 1, a fresh data directory's
FLOOR_COLOUR = "efefef"


def clock_visible(d, n, server):
    env = {"TAMU_START_SERVER": "1" if server else "0"}
    with DataDir(d) as data:
        saved_memos(data, n)
        clock = str(data.file("Tamuclock"))
        if n:
            _, mapped, painted = mapwatch(d, data.path, clock, *paint_pixels(n, MEMO_COLOUR),
                                          windows=n + 1, env=env)
        else:
            _, mapped = mapwatch(d, data.path, clock, own=True, env=env)
            painted = mapped
        started = everything_in(data)
        memos = [p for p in started if process_alive(p) and is_memo(p)]
        end(started)
    if mapped < 0 or painted < 0:
        raise RuntimeError(f"not all {n + 1} windows mapped and painted with {n} memos")
    if len(memos) != n:
        raise RuntimeError(f"{len(memos)} memos started for {n} saved")
    return mapped, painted


def floor_starts(d, n, text=False):
    with DataDir(d) as data:
        pixels = paint_pixels(n, FLOOR_COLOUR)
        times = []
        for i, (left, top) in enumerate(places(n)):
            env = {"FLOOR_AT": f"{left // 15},{top // 15}", **({"FLOOR_TEXT": "1"} if text else {})}
            times.append(mapwatch(d, data.path, FLOOR, *pixels[3 * i:3 * i + 3], env=env)[1:])
        end(everything_in(data))
    if any(t < 0 for mapped_painted in times for t in mapped_painted):
        raise RuntimeError("a floor window did not map or paint")
    return sum(m for m, _ in times), sum(p for _, p in times)


def main():
    modes = ("server on", "server off")
    clock = {m: {} for m in modes}
    floor, text_floor = {}, {}
    with Desktop() as d:
        for round_ in range(ROUNDS + 1):  # the first round warms the caches
            for n in COUNTS:
                # Clock and floors take turns, so that all see the same load on the machine.
                c = {m: clock_visible(d, n, m == "server on") for m in modes}
                f = floor_starts(d, n) if n else (0.0, 0.0)
                t = floor_starts(d, n, text=True) if n else (0.0, 0.0)
                if round_:
                    for m in modes:
                        clock[m].setdefault(n, []).append(c[m])
                    floor.setdefault(n, []).append(f)
                    text_floor.setdefault(n, []).append(t)

    print(f"{'N':>3} {'':19} {'clock + N memos (ms)':>21} {'N floor starts (ms)':>20} "
          f"{'ratio':>6} {'N text floors (ms)':>19} {'ratio':>6} {'growth/memo (ms)':>17} "
          f"{'floor/start (ms)':>17}")
    for m in modes:
        for what, i in (("mapped", 0), ("painted", 1)):
            c = {n: median([v[i] for v in values]) for n, values in clock[m].items()}
            f = {n: median([v[i] for v in values]) for n, values in floor.items()}
            t = {n: median([v[i] for v in values]) for n, values in text_floor.items()}
            label = f"{what}, {m}"
            for n in COUNTS:
                if not n:
                    print(f"{n:3} {label:19} {c[n]:21.1f} {'-':>20} {'-':>6} {'-':>19} "
                          f"{'-':>6} {'-':>17} {'-':>17}")
                    continue
                print(f"{n:3} {label:19} {c[n]:21.1f} {f[n]:20.1f} {c[n] / f[n]:6.2f} "
                      f"{t[n]:19.1f} {c[n] / t[n]:6.2f} {(c[n] - c[0]) / n:17.1f} "
                      f"{f[n] / n:17.1f}")
    print(f"({ROUNDS} rounds, medians; mapped: all N + 1 windows; painted: every memo's pixel; "
          "growth/memo = (clock(N) - clock(0)) / N; floor = a bare Qt Widgets window)")
    print(f"machine at the end: {load()}")


if __name__ == "__main__":
    main()
