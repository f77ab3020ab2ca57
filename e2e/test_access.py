"""The keyboard and a screen reader: the cat's menu opens from the keyboard at the cat, and every
control has a Japanese name in the accessibility tree (at-spi, read as a screen reader does)."""

import os
import re
import subprocess
import unittest
from pathlib import Path

from tamu_e2e import (ARTIFACTS, DataDir, Desktop, NEK, bmp_bytes, end_program, wait_until,
                      write_last_run)

ACCESSIBLE_TREE = Path(__file__).resolve().parent / "tools" / "accessibletree.py"
# pyatspi comes from the distribution: its python, whatever python runs the tests.
SYSTEM_PYTHON = "/usr/bin/python3"
SETTINGS = "^設定$"
STAMP = "2024/05/01  9:30:00"


class AccessTest(unittest.TestCase):
    """One desktop with a session bus and the accessibility bus running before any program."""

    @classmethod
    def setUpClass(cls):
        cls.d = Desktop().__enter__()
        cls.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   env=cls.d.env, text=True)
        cls.d.env["DBUS_SESSION_BUS_ADDRESS"] = cls.bus.stdout.readline().strip()
        # Qt joins the accessibility bus if it runs when the program starts; asking its address
        # starts it. Qt speaks to it only for assistive tools that ask, or when told always.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=cls.d.env,
                       check=True, capture_output=True, timeout=30)
        cls.d.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"

    @classmethod
    def tearDownClass(cls):
        cls.d.__exit__(None, None, None)
        cls.bus.kill()
        cls.bus.wait(10)

    def setUp(self):
        self.data = DataDir(self.d)
        self.addCleanup(self.data.cleanup)

    def start_clock(self):
        clock = self.d.run("Tamuclock", cwd=self.data.path)
        self.addCleanup(end_program, clock)
        return clock, self.d.wait_window(pid=clock.pid)

    def test_menu_key_and_shift_f10_open_the_menu_at_the_cat(self):
        d = self.d
        clock, wid = self.start_clock()
        x, y, _, _ = d.client_geometry(wid)
        for keys, then in ((["Menu"], "s"), (["shift+F10"], "x")):
            with self.subTest(keys=keys):
                d.activate(wid)
                before = set(d.windows(pid=clock.pid))
                d.key(*keys)
                [menu] = wait_until(lambda: set(d.windows(pid=clock.pid)) - before,
                                    what="the cat's menu")
                mx, my = d.client_geometry(menu)[:2]
                self.assertLessEqual(abs(mx - x - NEK[0]), 1)
                self.assertLessEqual(abs(my - y - NEK[1]), 1)
                if keys == ["Menu"]:
                    d.screenshot(ARTIFACTS / "menu-key.png")
                # The items keep their accelerators: S is the settings, X the end.
                d.key(then)
                if then == "s":
                    dialog = d.wait_window(name=SETTINGS)
                    d.activate(dialog)
                    d.key("Escape")
                    wait_until(lambda: not d.windows(name=SETTINGS), what="the dialog to close")
        self.assertEqual(d.wait_exit(clock), 0)

    def test_every_control_has_a_japanese_name(self):
        picture = os.path.join(self.data.path, "写真 1.bmp")
        with open(picture, "wb") as f:
            f.write(bmp_bytes(40, 30))
        write_last_run(self.data, [(3000, 1500, STAMP, "メモ")], [(picture, 9000, 1500)])
        self.start_clock()
        self.d.wait_windows(r"^DoubleClick to rip this picture\.$", 1)
        self.d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)

        expected = {
            ("Tamuclock", "image", "メニュー (猫)"),
            ("Tamuclock", "push button", "新しいメモ"),
            ("Tamuclock", "push button", "ビットマップを貼る"),
            ("Tamunote", "text", "メモ " + STAMP),
            ("Tamupict", "image", "写真 1.bmp"),
        }

        def named_nodes():
            nodes = {node[:3] for node in self.accessible_nodes()}
            return nodes if expected <= nodes else None

        wait_until(named_nodes, 30, interval=0.5, what="the names in the accessibility tree")

    def accessible_nodes(self):
        """Every node of the accessibility tree as (application, role, name, description)."""
        out = subprocess.run([SYSTEM_PYTHON, str(ACCESSIBLE_TREE)], env=self.d.env,
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        nodes, application = set(), None
        for line in out.stdout.splitlines():
            depth, role, name, description = line.split("\t")
            if depth == "0":
                application = name
            else:
                nodes.add((application, role, name, description))
        return nodes

    def test_the_rip_hint_reads_in_full_over_the_stamp_bar_and_the_picture(self):
        d = self.d
        picture = os.path.join(self.data.path, "p.bmp")
        with open(picture, "wb") as f:
            f.write(bmp_bytes(60, 40))
        write_last_run(self.data, [(3000, 1500, STAMP, "メモ")], [(picture, 9000, 1500)])
        self.start_clock()
        hints = {"memo": "DoubleClick to rip this memo.",
                 "picture": "DoubleClick to rip this picture."}
        for name, hint in hints.items():
            with self.subTest(window=name):
                [wid] = d.wait_windows("^" + re.escape(hint) + "$", 1)
                pid = int(d._x("xdotool", "getwindowpid", str(wid)))
                x, y, w, _ = d.client_geometry(wid)
                before = set(d.windows(pid=pid))
                # The stamp bar is the memo's top 17 pixels; the picture fills its window.
                # Under load the first motion can come before the window takes it. Each motion
                # starts Qt's tooltip delay (0.7 s) again: the hand trembles seldom.
                [tip] = d.rest_mouse_until(x + w // 2, y + 8,
                                           lambda: set(d.windows(pid=pid)) - before, 2, 10,
                                           what=f"the {name}'s tooltip")
                self.assertIn("_NET_WM_WINDOW_TYPE_TOOLTIP", d.window_type(tip))
                d.screenshot(ARTIFACTS / f"rip-hint-{name}.png")
                d.move_mouse(0, 0)
                wait_until(lambda: tip not in d.windows(pid=pid), what="the tooltip to go")
        # Its text, as a screen reader reads it: the tooltip is the description.
        expected = {("Tamunote", "label", STAMP, hints["memo"]),
                    ("Tamupict", "image", "p.bmp", hints["picture"])}
        wait_until(lambda: expected <= self.accessible_nodes(), 30, interval=0.5,
                   what="the hints in the accessibility tree")


if __name__ == "__main__":
    unittest.main()
