"""A memo forked by the clock's start server, measured on its own (Xvfb + openbox + a session
bus): a saved memo with Japanese text restored by a fresh clock, then

- `--instructions`: the start server run under callgrind, which follows its forks: a child's
  count goes on from the server's at the fork, so the memo's instructions from the fork to its
  exit are its total less the server's (which does nothing but wait after the fork), the memo
  closed through the window manager 3 s after it mapped (its first paint is done by then);
- `--memory`: the private memory of each of five forked memos 1.5 s after it mapped
  (`/proc/<pid>/smaps_rollup`, Private_Clean + Private_Dirty), and the server's; the CPU time
  of each memo up to then (the scheduler's, all threads);
- `--shot FILE`: a screenshot of the memo forked and one of the memo exec'd
  (TAMU_START_SERVER=0) in FILE-forked.png and FILE-exec.png, and whether they are identical.

The start server compares its program file with /proc/self/exe to know when it was replaced;
under valgrind that is valgrind's own, so `--instructions` needs a server built with the
comparison made against its argv[0] (both builds alike). Asserts nothing.

    TAMU_BIN=<build>/bin python3 bench/fork_memo.py --instructions [runs] [--keep FOLDER]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_xpad import cpu_ms, private_kib
from benchlib import DataDir, Desktop, end, load, median, process_alive
from tamu_e2e import BIN, wait_until, write_last_run

MEMO = r"^DoubleClick to rip this memo\.$"
MEMOS = [(1500, 3000, "2027/01/04 13:05:07", "買い物: 牛乳、卵\r\n15時 会議 (第2会議室)\r\nabc")]
# --keep FOLDER: the memos' dumps are copied there, for callgrind_annotate.
KEEP = sys.argv[sys.argv.index("--keep") + 1] if "--keep" in sys.argv else None
PROGRAMS = ["Tamuclock", "Tamunote", "Tamupict", "Tamustart", "Reset", "tamutoki-dialog"]


def children_named(parent, name):
    found = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            stat = Path(f"/proc/{p}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        if ppid == parent and stat.split("(", 1)[1].startswith(name[:15]):
            found.append(int(p))
    return found


def restored_memo(d, env=None, memos=MEMOS):
    """A clock in a fresh data directory with memos saved, and the window of its first memo."""
    data = DataDir(d)
    write_last_run(data, memos, [])
    clock = d.run("Tamuclock", cwd=data.path, env=env)
    wids = d.wait_windows(MEMO, len(memos), timeout=120)
    return data, clock, wids[0]


def wrapped_bin(folder, out):
    """The programs copied into folder, the start server run under callgrind."""
    for name in PROGRAMS:
        shutil.copy2(BIN / name, folder / name)
    real = folder / "Tamustart.real"
    (folder / "Tamustart").rename(real)
    wrapper = folder / "Tamustart"
    wrapper.write_text(
        f"#!/bin/sh\nexec valgrind -q --tool=callgrind --callgrind-out-file={out}/cg.%p "
        f"{real} \"$@\"\n")
    wrapper.chmod(0o755)


def total_of(dump):
    for line in dump.read_text().splitlines():
        if line.startswith("totals:"):
            return int(line.split()[1])
    return 0


def instructions(runs):
    totals = []
    with tempfile.TemporaryDirectory(prefix="tamu-fork-", dir="/dev/shm") as tmp:
        folder, out = Path(tmp) / "bin", Path(tmp) / "out"
        folder.mkdir()
        out.mkdir()
        wrapped_bin(folder, out)
        os.environ["TAMU_BIN"] = str(folder)
        import tamu_e2e
        tamu_e2e.BIN = folder
        with Desktop() as d:
            for _ in range(runs):
                before = set(out.iterdir())
                data, clock, wid = restored_memo(d)
                time.sleep(3)
                memo = d.window_pid(wid)
                d.close_window(wid)
                wait_until(lambda: not process_alive(memo), 60, what="the memo's end")
                child = out / f"cg.{memo}"
                wait_until(lambda: child.exists() and total_of(child), 60, what="the memo's dump")
                end([clock.pid])

                def server_dump():
                    found = [f for f in set(out.iterdir()) - before if f != child]
                    return found[0] if len(found) == 1 and total_of(found[0]) else None
                server = wait_until(server_dump, 60, what="the server's dump")
                data.cleanup()
                # The child's counts go on from the server's at the fork.
                totals.append(total_of(child) - total_of(server))
                if KEEP:
                    shutil.copy2(child, KEEP)
    print(f"forked memo, fork to exit: {' '.join(f'{t / 1e6:.1f}' for t in totals)} M "
          f"instructions, median {median(totals) / 1e6:.1f} M ({load()})")


def memory():
    with Desktop() as d:
        data, clock, _ = restored_memo(d, memos=[(1500 + 900 * i, 3000, *MEMOS[0][2:])
                                                 for i in range(5)])
        time.sleep(1.5)
        [server] = children_named(clock.pid, "Tamustart")
        memos = children_named(server, "Tamunote")
        sizes = [private_kib(p) for p in memos]
        cpu = [round(cpu_ms([p]), 1) for p in memos]
        print(f"private KiB of {len(memos)} forked memos: {sizes}, median {median(sizes)}; "
              f"server {private_kib(server)}; CPU ms of each: {cpu}, median {median(cpu)} "
              f"({load()})")
        end([clock.pid] + memos)
        data.cleanup()


def shot(target):
    files = []
    for name, server in (("forked", "1"), ("exec", "0")):
        with Desktop() as d:
            data, clock, wid = restored_memo(d, env={"TAMU_START_SERVER": server})
            time.sleep(1.5)
            memo = d.window_pid(wid)
            exe = os.path.basename(os.readlink(f"/proc/{memo}/exe"))
            path = f"{target}-{name}.png"
            d.screenshot(path, wid)
            print(f"{path}: the memo's program {exe}")
            files.append(path)
            end([clock.pid, memo])
            data.cleanup()
    result = subprocess.run(["compare", "-metric", "AE", *files, "null:"], capture_output=True,
                            text=True)
    print(f"pixels that differ: {result.stderr.strip()}")


if __name__ == "__main__":
    if "--instructions" in sys.argv:
        rest = [a for a in sys.argv[1:] if a.isdigit() and a != KEEP]
        instructions(int(rest[0]) if rest else 3)
    elif "--memory" in sys.argv:
        memory()
    elif "--shot" in sys.argv:
        shot(sys.argv[sys.argv.index("--shot") + 1])
    else:
        print(__doc__)
