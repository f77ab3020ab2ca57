#!/usr/bin/env python3
"""What the X server does for ten memos before their first paint, in instructions (which the
machine's load does not change): Xvfb itself runs under callgrind, on a private desktop (openbox
and a session bus, as benchlib's), and takes in turns

- the clock with N saved memos (start server on) until every memo has painted, and the same
  with one memo: the difference is what N - 1 more memos cost it;
- xpad with N saved notes at the memos' places until every note has painted, and with one;

the server's counter zeroed before each start and dumped once the last pixel shows (mapwatch
reading the pixels every 20 ms, so that its own requests stay small beside the programs').

    python3 bench/xserver_instructions.py [--bin build/bin] [--rounds 3] [--memos 10]
        [--also other/bin] [--top 30] [--keep FOLDER]

Prints, for each case, the server's instructions (median of the rounds), what each memo
beyond the first costs against each note of xpad's beyond the first; then the X requests'
handlers (callgrind's inclusive counts of the functions named Proc*, of connection
set-up and of the client's end) in each case. --also runs another build's clock and memos in
the same turns. Asserts nothing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "bench"))

from bench_restore import MEMO_COLOUR, paint_pixels, saved_memos  # noqa: E402
from bench_xpad import XPAD_COLOUR, xpad_home  # noqa: E402
from benchlib import DataDir, Desktop, end, everything_in, load, mapwatch, median  # noqa: E402

# The handlers worth a line: each request's Proc*, the connection's set-up and its end.
HANDLER = re.compile(r"^(S?Proc\w+|EstablishNewConnections|AllocNewConnection|"
                     r"ProcEstablishConnection|SendConnSetup|CloseDownClient|"
                     r"WaitForSomething|Dispatch|ReadRequestFromClient|FlushClient|"
                     r"WriteToClient|miPaintWindow|fbPutImage|fbCopyArea)$")


def grind_wrapper(folder, out):
    """An Xvfb first on PATH that runs the real one under callgrind (the desktop starts
    "Xvfb" by name)."""
    real = shutil.which("Xvfb")
    wrapper = Path(folder, "Xvfb")
    wrapper.write_text(
        "#!/bin/sh\n"
        f"exec valgrind -q --tool=callgrind --callgrind-out-file={out}/xvfb.%p "
        f"--dump-instr=no --separate-threads=no --collect-atstart=yes {real} \"$@\"\n")
    wrapper.chmod(0o755)


def control(pid, *args):
    subprocess.run(["callgrind_control", *args, str(pid)], check=True, capture_output=True)


def dumped(out, pid, before):
    """The dump callgrind_control -d just wrote (the first new one)."""
    for _ in range(600):
        new = sorted(set(Path(out).glob(f"xvfb.{pid}.*")) - before,
                     key=lambda p: int(p.name.rsplit(".", 1)[1]))
        if new and "totals:" in new[-1].read_text(errors="replace"):
            return new[-1]
        time.sleep(0.1)
    raise RuntimeError("callgrind wrote no dump")


def costs(dump):
    """(total, {function: inclusive instructions}) of the handlers in a dump."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", str(dump)],
                          check=True, capture_output=True, text=True).stdout
    total = int(re.search(r"^([\d,]+) +\(100\.0%\) +PROGRAM TOTALS", text, re.M)
                .group(1).replace(",", ""))
    handlers = {}
    for line in text.splitlines():
        m = re.match(r"^\s*([\d,]+) \([ \d.]+%\)\s+\S+?:(\S+?)(?: \[|$)", line)
        if m and HANDLER.match(m.group(2)):
            handlers[m.group(2)] = handlers.get(m.group(2), 0) + int(m.group(1).replace(",", ""))
    return total, handlers


def cpu_ns(pid):
    return sum(int((task / "schedstat").read_text().split()[0])
               for task in Path(f"/proc/{pid}/task").iterdir())


def wait_idle(pid):
    """Until the server has used no CPU for half a second: the clients of the case before have
    gone (it counts their end slowly under callgrind)."""
    last, since = cpu_ns(pid), time.monotonic()
    deadline = since + 60
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = cpu_ns(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= 0.5:
            return
    raise RuntimeError("the X server did not come to rest")


def measured(d, out, start):
    """The server's count for what start() starts, up to its last paint; then its programs end."""
    pid = d._server.pid
    wait_idle(pid)
    control(pid, "-z")
    before = set(Path(out).glob(f"xvfb.{pid}.*"))
    pids = start()
    control(pid, "-d")
    result = costs(dumped(out, pid, before))
    end(pids)
    return result


def watch(d, start_dir, prog, pixels, windows, env):
    pid, mapped, *painted = mapwatch(d, start_dir, prog, *pixels, windows=windows,
                                     env={"MAPWATCH_POLL_US": "20000", "MAPWATCH_SECONDS": "300",
                                          **env})
    if mapped < 0 or (painted and painted[0] < 0):
        raise RuntimeError(f"{prog}: not all {windows} windows mapped and painted")
    return pid


def clock_case(d, out, n, bin_dir=None):
    with DataDir(d) as data:
        if bin_dir:
            data.link_programs(bin_dir)
        saved_memos(data, n)

        def start():
            watch(d, data.path, str(data.file("Tamuclock")), paint_pixels(n, MEMO_COLOUR),
                  n + 1, {"TAMU_START_SERVER": "1"})
            return everything_in(data)
        return measured(d, out, start)


def xpad_case(d, out, n):
    home = xpad_home(n)
    try:
        def start():
            return [watch(d, home, shutil.which("xpad"), paint_pixels(n, XPAD_COLOUR), n,
                          {"HOME": home, "XDG_CONFIG_HOME": f"{home}/.config"})]
        return measured(d, out, start)
    finally:
        shutil.rmtree(home, True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=str(TOP / "build" / "bin"))
    parser.add_argument("--also")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--memos", type=int, default=10)
    parser.add_argument("--top", type=int, default=30)
    parser.add_argument("--keep")
    args = parser.parse_args()
    if not shutil.which("xpad"):
        sys.exit("xpad is not installed (scripts/deps.sh installs it)")
    n = args.memos
    os.environ["TAMU_BIN"] = str(Path(args.bin).resolve())
    runs = {}
    with tempfile.TemporaryDirectory() as wrap, tempfile.TemporaryDirectory() as out:
        grind_wrapper(wrap, out)
        os.environ["PATH"] = f"{wrap}:{os.environ['PATH']}"
        with Desktop() as d:
            cases = {f"clock + {n} memos": lambda: clock_case(d, out, n),
                     "clock + 1 memo": lambda: clock_case(d, out, 1),
                     f"xpad, {n} notes": lambda: xpad_case(d, out, n),
                     "xpad, 1 note": lambda: xpad_case(d, out, 1)}
            if args.also:
                cases[f"other: clock + {n} memos"] = lambda: clock_case(d, out, n, args.also)
                cases["other: clock + 1 memo"] = lambda: clock_case(d, out, 1, args.also)
            for round_ in range(args.rounds + 1):  # the first round warms the caches
                for name, case in cases.items():
                    got = case()
                    if round_:
                        runs.setdefault(name, []).append(got)
        if args.keep:
            shutil.copytree(out, args.keep, dirs_exist_ok=True)

    total = {k: median([t for t, _ in v]) for k, v in runs.items()}
    print(f"Xvfb instructions to the last paint, median of {args.rounds} rounds "
          f"({n} memos / notes):")
    for k, v in total.items():
        print(f"  {k:22} {v / 1e6:9.2f} M   (rounds: "
              + ", ".join(f"{t / 1e6:.2f}" for t, _ in runs[k]) + ")")
    note = (total[f"xpad, {n} notes"] - total["xpad, 1 note"]) / (n - 1)
    for prefix in ("", "other: "):
        if f"{prefix}clock + {n} memos" in total:
            memo = (total[f"{prefix}clock + {n} memos"]
                    - total[f"{prefix}clock + 1 memo"]) / (n - 1)
            print(f"  {prefix}each memo beyond the first / each xpad note beyond the first: "
                  f"{memo / 1e6:.2f} / {note / 1e6:.2f} M = {memo / note:.2f}x")
    names = set()
    for v in runs.values():
        for _, h in v:
            names |= set(h)
    handler = {k: {f: median([h.get(f, 0) for _, h in v]) for f in names}
               for k, v in runs.items()}
    order = sorted(names, key=lambda f: -handler[f"clock + {n} memos"][f])[:args.top]
    print("\nhandlers, inclusive instructions (M), medians:")
    width = max(len(k) for k in runs) + 2
    print(f"  {'function':32}" + "".join(f"{k:>{width}}" for k in runs))
    for f in order:
        print(f"  {f:32}" + "".join(f"{handler[k][f] / 1e6:{width}.3f}" for k in runs))
    print(f"\nmachine: {load()}")


if __name__ == "__main__":
    main()
