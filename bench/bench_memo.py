"""The memo program against the floor (a bare Qt window), side by side in one run under Xvfb +
openbox: spawn to window mapped (MapNotify of its frame), spawn to its first paint, spawn to the
start-up signal of the hand-off, and the memory (PSS, and USS) of 1 and of 10 processes. Prints
medians and the ratios to the floor; asserts nothing. The text floor (the floor showing a new
memo's stamp in the memo's font) shows what any window drawing that text pays beyond the floor.

    TAMU_BIN=<build>/bin TAMU_BENCH=<build>/bench python3 bench/bench_memo.py [rounds] [--click]

Then a click on the clock's "Memo" (xdotool) with the clock's start server on and off
(TAMU_START_SERVER) until the memo is mapped and painted, against the floor started by exec
after the same xdotool call; and ten memos from the button against ten floors beside the same
running clock, as the added PSS of the desktop's processes (those of the harness and those in
the data directory). --click runs that part alone.

TAMU_BENCH_OTHER=<other build>/bin[:<another>/bin...] adds those builds' memos to the turns
(columns "other 1", ...), to compare builds under the same load.
"""

import os
import subprocess
import sys
import tempfile
import time

from benchlib import (FLOOR, TOOLS, DataDir, Desktop, built, end, everything_in, load, mapwatch,
                      median, process_alive, wait_until)
from tamu_e2e import MEMO_BUTTON, parent_of

ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
ROUNDS = int(ARGS[0]) if ARGS else 15
CLICK_ONLY = "--click" in sys.argv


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
    wait_until(lambda: everything_in(data), 10, what="the started program")
    time.sleep(0.2)
    end(everything_in(data))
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


def script(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text + "\n")
    os.chmod(path, 0o755)
    return path


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            children.setdefault(parent_of(entry), []).append(int(entry))
    found, todo = set(), [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            if child not in found:
                found.add(child)
                todo.append(child)
    return found


def desktop_pss(data):
    """KiB of PSS of the harness's processes (X server, window manager, bus, clock, server, the
    memos) and of every process in the data directory (floors that mapwatch left behind)."""
    total = 0
    for pid in descendants(os.getpid()) | set(everything_in(data)):
        try:
            total += memory_kib(pid)[0]
        except (OSError, KeyError):
            pass
    return total


class ClickClock:
    """A running clock (start server on or off) with the pointer on its "Memo" button."""

    def __init__(self, d, server):
        self.d, self.data = d, DataDir(d)
        self.clock = d.run("Tamuclock", cwd=self.data.path,
                           env={"TAMU_START_SERVER": "1" if server else "0"})
        wid = d.wait_window(pid=self.clock.pid)
        x, y = d.client_geometry(wid)[:2]
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + MEMO_BUTTON[0]),
                        str(y + MEMO_BUTTON[1])], env=d.env, check=True)
        if server:
            self.await_server()
        self.click = script(self.data.path, "click.sh", "xdotool click 1\nexec sleep 60")
        self.floor = script(self.data.path, "floor.sh",
                            f"xdotool getmouselocation >/dev/null\nexec {FLOOR}")

    def items(self):
        return [p for p in self.data.processes() if p != self.clock.pid and process_alive(p)]

    def await_server(self):
        """Clicks "Memo" until the memo is the server's fork: it has loaded everything."""
        def forked():
            subprocess.run(["xdotool", "click", "1"], env=self.d.env, check=True)
            memos = wait_until(self.items, 20, what="a memo")
            programs = [os.path.basename(os.readlink(f"/proc/{p}/exe")) for p in memos]
            end(memos)
            return programs == ["Tamustart"]
        wait_until(forked, 60, interval=0.2, what="the start server's first memo")

    def click_to_show(self):
        pid, mapped, painted = mapwatch(self.d, self.data.path, self.click, *PIXEL,
                                        PAINT["memo"])
        end([pid] + self.items())
        if painted < 0:
            raise RuntimeError("the click showed no memo")
        return mapped, painted

    def floor_to_show(self):
        pid, mapped, painted = mapwatch(self.d, self.data.path, self.floor, *PIXEL,
                                        PAINT["floor"])
        end([pid] + self.items())
        return mapped, painted

    def ten_memos_pss(self):
        before = desktop_pss(self.data)
        for n in range(1, 11):
            subprocess.run(["xdotool", "click", "1"], env=self.d.env, check=True)
            wait_until(lambda: len(self.items()) >= n, 20, what=f"memo {n}")
            time.sleep(0.3)
        time.sleep(1.5)
        added = desktop_pss(self.data) - before
        end(self.items())
        return added

    def ten_floors_pss(self):
        before = desktop_pss(self.data)
        for _ in range(10):
            mapwatch(self.d, self.data.path, FLOOR)
        time.sleep(1.5)
        added = desktop_pss(self.data) - before
        end(self.items())
        return added

    def close(self):
        end([self.clock.pid] + self.items())
        self.data.cleanup()


def click_part():
    samples = {}
    # A desktop each: one clock per user and runtime folder.
    with Desktop() as on, Desktop() as off:
        clocks = {"server on": ClickClock(on, True), "server off": ClickClock(off, False)}
        try:
            for round_ in range(ROUNDS + 1):
                for name, c in clocks.items():  # in turns: the same load for both
                    m, p = c.click_to_show()
                    fm, fp = c.floor_to_show()
                    if round_:
                        samples.setdefault(name, []).append((m, p, fm, fp))
            memory = {}
            for name, c in clocks.items():
                memory[name] = (c.ten_memos_pss(), c.ten_floors_pss())
        finally:
            for c in clocks.values():
                c.close()
    print(f"{'click on Memo':16} {'mapped':>8} {'floor':>8} {'ratio':>6} {'painted':>8} "
          f"{'floor':>8} {'ratio':>6} {'10 memos PSS':>13} {'10 floors':>10} {'ratio':>6}")
    for name, rows in samples.items():
        m, p, fm, fp = (median([r[i] for r in rows]) for i in range(4))
        rm = median([r[0] / r[2] for r in rows])
        rp = median([r[1] / r[3] for r in rows])
        memos, floors = memory[name]
        print(f"{name:16} {m:8.1f} {fm:8.1f} {rm:6.2f} {p:8.1f} {fp:8.1f} {rp:6.2f} "
              f"{memos:13d} {floors:10d} {memos / floors:6.2f}")
    print(f"({ROUNDS} rounds, medians of times and of per-round ratios, ms from the click or "
          "the floor's spawn, both after one xdotool call; PSS in KiB added to the desktop)")
    print(f"machine at the end: {load()}")


def main():
    if CLICK_ONLY:
        click_part()
        return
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
    click_part()


if __name__ == "__main__":
    main()
