"""What the benchmarks share: the harness's desktop and data directories, the tools built beside
the programs, starting a program under mapwatch, ending what was started, medians."""

import os
import signal
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from tamu_e2e import (BIN, DataDir, Desktop, process_alive, record_line,  # noqa: E402,F401
                      text_record, wait_until)

TOOLS = Path(os.environ.get("TAMU_BENCH", BIN.parent / "bench")).resolve()
FLOOR = str(TOOLS / "floorwindow")


def built(name):
    return str((BIN / name).resolve())


def end(pids):
    """Kills pids and waits until they are gone (a clock's single-instance lock goes with it)."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    wait_until(lambda: not any(process_alive(p) for p in pids), 10, what="the programs to end")
    for pid in pids:
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass


def mapwatch(d, start_dir, prog, *paint, own=False):
    """Starts prog in start_dir under mapwatch and leaves it running: (pid, ms to its window
    mapped[, ms to painted]); -1 for a time that did not come."""
    args = [str(TOOLS / "mapwatch")] + (["--own"] if own else []) + [start_dir, prog, *paint]
    r = subprocess.run(args, env=d.env, capture_output=True, text=True, timeout=60)
    pid, *times = r.stdout.split()
    return (int(pid), *(float(t) for t in times))


def median(values):
    return statistics.median(values)
