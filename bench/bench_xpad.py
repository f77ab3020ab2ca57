"""Ten saved memos against xpad's ten saved notes (Debian's xpad: every note in one GTK
process), side by side in one run under Xvfb + openbox + a session bus, in turns with ten bare
Qt windows (the floor) started one after another at the same places:

- from the spawn of the clock (ten memos saved in a fresh data directory, start server on)
  until all eleven windows are mapped and every memo has painted, against the spawn of xpad
  until its ten notes are mapped and painted, and against the sum of ten floors' spawn → mapped
  (painted);
- then, once all have painted, the memory they hold: PSS of the ten memos plus the start
  server's (which exists for them), against the ten floors' and against xpad's (the clock
  itself is left out), and the part of it in file pages (the libraries' and fonts' pages every
  process maps, counted about once in any group of processes that share them);
- the CPU time all of it took up to then (clock, server and memos; xpad; the ten floors):
  less bound to the machine's load than the times.

Prints medians of the rounds, the ratios and the load; asserts nothing.

    TAMU_BIN=<build>/bin TAMU_BENCH=<build>/bench python3 bench/bench_xpad.py [rounds]

TAMU_BENCH_OTHER=<other build>/bin adds that build's ten memos to the turns.
"""

import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

from bench_restore import FLOOR_COLOUR, MEMO_COLOUR, paint_pixels, places, saved_memos
from benchlib import (FLOOR, DataDir, Desktop, end, everything_in, load, mapwatch, median,
                      process_alive, program_of)

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 5
N = 10
XPAD_COLOUR = "ffee99"  # the notes' background as saved below


def memory_kib(pids):
    """PSS, its file-backed part (libraries, fonts: what any Qt window that shows text maps) and
    the private pages of pids, from /proc/*/smaps_rollup."""
    pss = file = private = 0
    for pid in pids:
        rollup = {}
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()[1:]:
            key, value = line.split()[:2]
            rollup[key] = int(value)
        pss += rollup["Pss:"]
        file += rollup.get("Pss_File:", 0)
        private += rollup["Private_Clean:"] + rollup["Private_Dirty:"]
    return pss, file, private


def cpu_ms(pids):
    """CPU time of every thread of pids so far (the scheduler's account, /proc/*/schedstat)."""
    total = 0
    for pid in pids:
        try:
            total += sum(int((task / "schedstat").read_text().split()[0])
                         for task in Path(f"/proc/{pid}/task").iterdir())
        except OSError:
            pass
    return total / 1e6


def settled(pids):
    """Gives the programs a moment to finish what follows their first paint (font threads,
    the journal's first write) before their memory is read."""
    time.sleep(2)
    return [p for p in pids if process_alive(p)]


def memos_run(d, bin_dir=None):
    with DataDir(d) as data:
        if bin_dir:
            data.link_programs(bin_dir)
        saved_memos(data, N)
        _, mapped, painted = mapwatch(d, data.path, str(data.file("Tamuclock")),
                                      *paint_pixels(N, MEMO_COLOUR), windows=N + 1,
                                      env={"TAMU_START_SERVER": "1"})
        started = everything_in(data)
        memos = [p for p in started if program_of(p) == "Tamunote"]
        servers = {int(Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()[1])
                   for p in memos}
        servers = [s for s in servers if program_of(s) == "Tamustart"]
        cpu = cpu_ms(started + servers)
        memos = settled(memos)
        pss, file, _ = memory_kib(memos + servers)
        private = memory_kib(memos)[2]
        end(started + servers)
    if len(memos) != N or mapped < 0 or painted < 0:
        raise RuntimeError(f"{len(memos)} memos of {N}, mapped {mapped}, painted {painted}")
    return mapped, painted, pss, private, cpu, file


def xpad_home(n=N):
    """A home whose xpad configuration holds n notes at the memos' places."""
    home = tempfile.mkdtemp(prefix="tamu-bench-xpad-")
    config = Path(home, ".config", "xpad")
    config.mkdir(parents=True)
    for i, (left, top) in enumerate(places(n)):
        (config / f"content-N{i:05d}").write_text(f"メモ {i + 1}\nsaved text")
        (config / f"info-N{i:05d}").write_text(
            f"width 170\nheight 150\nx {left // 15}\ny {top // 15}\nfollow_font 1\n"
            f"follow_color 1\nsticky 0\nhidden 0\nback rgb(255,238,153)\ntext rgb(0,0,0)\n"
            f"fontname Sans 9\ncontent content-N{i:05d}\n")
    return home


def xpad_run(d):
    home = xpad_home()
    try:
        pid, mapped, painted = mapwatch(d, home, shutil.which("xpad"),
                                        *paint_pixels(N, XPAD_COLOUR), windows=N,
                                        env={"HOME": home, "XDG_CONFIG_HOME": f"{home}/.config"})
        cpu = cpu_ms([pid])
        settled([pid])
        pss, file, private = memory_kib([pid])
        end([pid])
    finally:
        shutil.rmtree(home, True)
    if mapped < 0 or painted < 0:
        raise RuntimeError("xpad's notes did not all map and paint")
    return mapped, painted, pss, private, cpu, file


def floors_run(d):
    with DataDir(d) as data:
        pixels = paint_pixels(N, FLOOR_COLOUR)
        times = []
        for i, (left, top) in enumerate(places(N)):
            times.append(mapwatch(d, data.path, FLOOR, *pixels[3 * i:3 * i + 3],
                                  env={"FLOOR_AT": f"{left // 15},{top // 15}"})[1:])
        cpu = cpu_ms(everything_in(data))
        floors = settled(everything_in(data))
        pss, file, private = memory_kib(floors)
        end(everything_in(data))
    if any(t < 0 for pair in times for t in pair):
        raise RuntimeError("a floor window did not map or paint")
    return sum(m for m, _ in times), sum(p for _, p in times), pss, private, cpu, file


def main():
    if not shutil.which("xpad"):
        sys.exit("xpad is not installed (scripts/deps.sh installs it)")
    other = os.environ.get("TAMU_BENCH_OTHER")
    runs = {"memos": [], "xpad": [], "floors": [], "other": []}
    loads = []
    with Desktop() as d:
        for round_ in range(ROUNDS + 1):  # the first round warms the caches
            # In turns, so that all three see the same load.
            got = {"memos": memos_run(d), "xpad": xpad_run(d), "floors": floors_run(d)}
            if other:
                got["other"] = memos_run(d, other)
            if round_:
                loads.append(load())
                for k, v in got.items():
                    runs[k].append(v)

    def med(k, i):
        return median([r[i] for r in runs[k]])

    def ratio(a, b, i):
        return median([ra[i] / rb[i] for ra, rb in zip(runs[a], runs[b])])

    print(f"{ROUNDS} rounds, medians; ratio = median of the rounds' ratios")
    print(f"{'figure':48} {'10 memos':>10} {'xpad':>10} {'10 floors':>10} "
          f"{'/ xpad':>7} {'/ floors':>8}")
    for label, i, unit in (("spawn -> all mapped (ms)", 0, 1), ("spawn -> all painted (ms)", 1, 1),
                           ("PSS (MiB; memos + server)", 2, 1024),
                           ("  of it file pages (MiB; libraries, fonts)", 5, 1024),
                           ("private (MiB; memos without the server)", 3, 1024),
                           ("CPU to all painted (ms; clock + server + memos)", 4, 1)):
        print(f"{label:48} {med('memos', i) / unit:10.1f} {med('xpad', i) / unit:10.1f} "
              f"{med('floors', i) / unit:10.1f} {ratio('memos', 'xpad', i):7.2f} "
              f"{ratio('memos', 'floors', i):8.2f}")
    if other:
        for label, i, unit in (("other build: all mapped (ms)", 0, 1),
                               ("other build: all painted (ms)", 1, 1),
                               ("other build: PSS (MiB)", 2, 1024),
                               ("other build: PSS of file pages (MiB)", 5, 1024),
                               ("other build: private (MiB)", 3, 1024),
                               ("other build: CPU (ms)", 4, 1)):
            print(f"{label:48} {med('other', i) / unit:10.1f} {'':>10} {'':>10} "
                  f"{ratio('other', 'xpad', i):7.2f} {ratio('other', 'floors', i):8.2f}")
        print(f"this build / other build, mapped: {ratio('memos', 'other', 0):.2f}, painted: "
              f"{ratio('memos', 'other', 1):.2f}")
    print("per round (memos/xpad/floors, mapped ms): " +
          ", ".join(f"{m[0]:.0f}/{x[0]:.0f}/{f[0]:.0f}"
                    for m, x, f in zip(runs["memos"], runs["xpad"], runs["floors"])))
    print("machine: " + "; ".join(loads))


if __name__ == "__main__":
    main()
