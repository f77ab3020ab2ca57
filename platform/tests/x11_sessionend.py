#!/usr/bin/env python3
"""Every way a session ends runs a window's close sequence exactly once.

Usage: x11_sessionend.py PLATFORMHELPER
Each case gets a fresh Xvfb + openbox desktop; the helper's close sequence (or, when the display
is gone, its last chance) appends one line to a file.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from tamu_e2e import Desktop  # noqa: E402

HELPER = None
TITLE = "tamu-session-probe"


def wait_for(predicate, bound=60.0):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class SessionEndTest(unittest.TestCase):
    def setUp(self):
        self.start()

    def start(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.__exit__, None, None, None)
        self.desktop.start_server()
        # The caller's environment with the private display only: the helper is no Tamutoki
        # program and needs neither the harness's locale nor its runtime folder.
        self.env = dict(os.environ, DISPLAY=self.desktop.display)
        report = tempfile.TemporaryDirectory()
        self.addCleanup(report.cleanup)
        self.report = report.name
        env = dict(self.env, TAMU_TEST_MODE="session", TAMU_TEST_REPORT=self.report,
                   QT_QPA_PLATFORM="xcb")
        self.log = open(self.path("stderr"), "w+")
        self.addCleanup(self.log.close)
        self.app = subprocess.Popen([HELPER], env=env, stdout=subprocess.DEVNULL,
                                    stderr=self.log)
        self.addCleanup(self.end_app, self.app)
        if not wait_for(lambda: os.path.exists(self.path("ready"))):
            self.fail(f"no window: {self.diagnosis()}")
        managed = lambda: TITLE in self.x(["wmctrl", "-l"])  # noqa: E731
        if not wait_for(managed, 10):
            # Seen a few times in a hundred under heavy load: openbox, just up, leaves the
            # first window unmanaged. Withdrawing and mapping it again asks it once more.
            self.x(["xdotool", "search", "--name", TITLE, "windowunmap", "--sync", "windowmap"])
        if not wait_for(managed, 30):
            self.fail(f"window not managed: {self.diagnosis()}")

    def diagnosis(self):
        self.log.seek(0)
        wmctrl = subprocess.run(["wmctrl", "-l"], env=self.env, capture_output=True, text=True)
        return (f"helper status {self.app.poll()}, stderr {self.log.read()!r}, "
                f"window manager status {self.desktop._wm.poll()}, wmctrl {wmctrl.stdout!r} "
                f"{wmctrl.stderr!r}, {self.x(['xprop', '-root', '_NET_ACTIVE_WINDOW'])!r}, "
                f"root {self.x(['xprop', '-root']).count(chr(10))} lines, "
                f"tree {self.x(['xwininfo', '-root', '-children'])!r}")

    @staticmethod
    def end_app(app):
        if app.poll() is None:
            app.kill()
        app.wait()

    def path(self, name):
        return os.path.join(self.report, name)

    def x(self, command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True).stdout

    def closed_lines(self):
        try:
            with open(self.path("closed")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def assert_ends_with(self, lines, status, asked=""):
        try:
            self.assertEqual(self.app.wait(20), status)
        except subprocess.TimeoutExpired:
            self.fail(f"the program did not end ({asked}): {self.diagnosis()}")
        self.assertEqual(self.closed_lines(), lines)

    def test_signals(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                if self.app.poll() is not None:
                    self.start()
                self.app.send_signal(sig)
                self.assert_ends_with(["close"], 0)

    def test_repeated_signals(self):
        for sig in (signal.SIGTERM, signal.SIGTERM, signal.SIGHUP):
            self.app.send_signal(sig)
        self.assert_ends_with(["close"], 0)

    def test_window_manager_close(self):
        self.x(["wmctrl", "-c", TITLE])
        self.assert_ends_with(["close"], 0)

    def test_close_key(self):
        # Its status tells nothing: the key closes the window, and the release, sent to the
        # window found, then meets none. What it said goes into a failure's message.
        press = subprocess.run(["xdotool", "search", "--name", TITLE, "windowactivate", "--sync",
                                "key", "alt+F4"], env=self.env, capture_output=True, text=True)
        self.assert_ends_with(["close"], 0, f"xdotool: {press.returncode} {press.stderr!r}")

    def test_display_breaks(self):
        self.desktop.kill_server()
        self.assert_ends_with(["last chance"], 1)


if __name__ == "__main__":
    HELPER = sys.argv.pop(1)
    unittest.main(verbosity=2)
