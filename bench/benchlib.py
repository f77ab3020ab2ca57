"""What the benchmarks share: the harness's desktop (with a session bus, as every real desktop
has one) and data directories, the tools built beside the programs, starting a program under
mapwatch, ending what was started, medians, the machine's load."""

import os
import signal
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import tamu_e2e  # noqa: E402
from tamu_e2e import (BIN, DataDir, process_alive, program_of, record_line,  # noqa: E402,F401
                      text_record, wait_until)

def everything_in(data):
    """Every process in a data directory: the programs and the floor windows alike."""
    return tamu_e2e.pids_with_cwd(data.path)


TOOLS = Path(os.environ.get("TAMU_BENCH", BIN.parent / "bench")).resolve()
FLOOR = str(TOOLS / "floorwindow")


class Desktop(tamu_e2e.Desktop):
    """Xvfb + openbox + a private session D-Bus: without a bus Qt's accessibility bridge and
    platform services take other, slower paths than on a real desktop."""

    def start_server(self):
        super().start_server()
        self._bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        address = self._bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon gave no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def stop(self):
        super().stop()
        bus = getattr(self, "_bus", None)
        if bus and bus.poll() is None:
            bus.terminate()
            bus.wait(10)


def load():
    """The 1-minute load average and the number of CPUs, for the record beside a figure."""
    return f"load {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs"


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


def mapwatch(d, start_dir, prog, *paint, own=False, windows=1, env=None):
    """Starts prog in start_dir under mapwatch and leaves it running: (pid, ms to its window
    mapped (or to the windows-th window mapped)[, ms to the last of the paint pixels, each
    x, y, rrggbb, shown]); -1 for a time that did not come."""
    args = ([str(TOOLS / "mapwatch")] + (["--own"] if own else []) +
            (["--windows", str(windows)] if windows > 1 else []) +
            [start_dir, prog, *map(str, paint)])
    r = subprocess.run(args, env={**d.env, **(env or {})}, capture_output=True, text=True,
                       timeout=60)
    pid, *times = r.stdout.split()
    return (int(pid), *(float(t) for t in times))


def median(values):
    return statistics.median(values)
