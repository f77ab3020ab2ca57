#!/usr/bin/env python3
"""Runs a command on a private X display (Xvfb + openbox) and ends both afterwards.

Usage: with_desktop.py COMMAND [ARG...]   (DISPLAY is set for the command; its status is returned)
"""
import os
import subprocess
import sys
import time


def start_desktop():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit("Xvfb did not start")
    env = dict(os.environ, DISPLAY=":" + number.decode())
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                               capture_output=True, text=True)
        if "window id" in probe.stdout:
            return xvfb, wm, env
        time.sleep(0.05)
    wm.kill()
    xvfb.kill()
    sys.exit("openbox did not come up")


def stop_desktop(xvfb, wm):
    for p in (wm, xvfb):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def main():
    xvfb, wm, env = start_desktop()
    try:
        return subprocess.run(sys.argv[1:], env=env).returncode
    finally:
        stop_desktop(xvfb, wm)


if __name__ == "__main__":
    sys.exit(main())
