#!/usr/bin/env python3
"""Runs a command on a private X display (the end-to-end harness's Xvfb + openbox desktop) and
ends both afterwards.

Usage: with_desktop.py COMMAND [ARG...]   (DISPLAY is set for the command; its status is returned)
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from tamu_e2e import Desktop  # noqa: E402


def main():
    with Desktop() as desktop:
        return subprocess.run(sys.argv[1:], env=desktop.env).returncode


if __name__ == "__main__":
    sys.exit(main())
