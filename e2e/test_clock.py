"""The clock program as a user meets it: start-up place, one instance, dragging, the cat's menu,
every way of ending that must store the place, and a failed start."""

import os
import signal
import subprocess
import time
import unittest

from tamu_e2e import ARTIFACTS, DataDir, Desktop, DesktopTestCase, end_program, wait_until

SCREEN_W, SCREEN_H = 1280, 1024
CLIENT_W, CLIENT_H = 125, 51  # 1875 x 765 twips


def settings(left, top, pic_dir="", date_style=1, memo_color=1):
    return f'{left},{top},"{pic_dir}",{date_style},{memo_color}\r\n'.encode("cp932")


class ClockTest(DesktopTestCase):
    """One desktop for the class (SCREEN_W x SCREEN_H): each test ends its clocks before the next
    one starts."""

    def setUp(self):
        super().setUp()
        self.desktop = self.d

    def start_clock(self, data=None):
        p = self.desktop.run("Tamuclock", cwd=(data or self.data).path)
        self.addCleanup(end_program, p)
        return p, self.desktop.wait_window(pid=p.pid)

    def wait_place(self, wid, x, y):
        return self.desktop.wait_frame_geometry(wid, lambda g: g[:2] == (x, y))

    def move_by_window_manager(self, wid, x, y):
        """A move that the window manager makes, as at the end of a drag; returns the frame's
        new corner (the window manager may count its border in)."""
        before = self.desktop.frame_geometry(wid)
        subprocess.run(["wmctrl", "-i", "-r", hex(wid), "-e", f"0,{x},{y},-1,-1"],
                       env=self.desktop.env, check=True)
        moved = self.desktop.wait_frame_geometry(wid, lambda g: g != before)
        self.assertLessEqual(abs(moved[0] - x) + abs(moved[1] - y), 4)
        time.sleep(1.0)  # the program learns of it from X, after the server
        return moved[:2]

    def popup_menu(self, pid):
        """The popup menu: a visible window of the process that the window manager leaves alone."""
        d = self.desktop
        return wait_until(lambda: next((w for w in d.windows(pid=pid) if not d._managed(w)), None),
                          what="the popup menu")

    def test_a_window_manager_slow_to_answer_still_gives_the_saved_place(self):
        # Before its first show the clock asks the window manager for its frame; a busy one
        # answered after more than a second, and the clock went a border's width off.
        self.data.write("Tamu.dat", settings(500, 500))
        with self.desktop.window_manager_stopped():
            p = self.desktop.run("Tamuclock", cwd=self.data.path)
            self.addCleanup(end_program, p)
            wait_until(lambda: self.desktop._x("xdotool", "search", "--pid", str(p.pid),
                                               check=False).strip(), what="the clock's window")
            time.sleep(2)  # how late the manager answers: not a wait for a condition
        wid = self.desktop.wait_window(pid=p.pid)
        self.assertEqual(self.desktop.frame_geometry(wid)[:2], (33, 33))
        self.desktop.close_window(wid)
        self.assertEqual(self.desktop.wait_exit(p), 0)
        self.assertEqual(self.data.read("Tamu.dat"), settings(500, 500))

    def test_starts_at_the_saved_place_pulled_onto_the_screen(self):
        cases = [
            # saved left, top -> frame pixels, and the place an exit right away writes back
            ((4500, 3000), (300, 200), (4500, 3000)),
            ((500, 500), (33, 33), (500, 500)),
            ((-500, -500), (0, 0), (1, 1)),
            ((40000, 300), None, None),  # right edge on the screen's right edge
            ((300, 99999), None, None),  # bottom edge on the screen's bottom edge
        ]
        for (left, top), frame_pos, saved in cases:
            with self.subTest(left=left, top=top), DataDir(self.desktop) as data:
                # Out-of-range style and colour are kept and go back as they were read.
                data.write("Tamu.dat", settings(left, top, "/pics", 7, 0))
                p, wid = self.start_clock(data)
                x, y, w, h = self.desktop.frame_geometry(wid)
                if left > 19200:
                    self.assertEqual(x + w, SCREEN_W)
                    frame_pos, saved = (x, 20), ((SCREEN_W - w) * 15, 300)
                if top > 15360:
                    self.assertEqual(y + h, SCREEN_H)
                    frame_pos, saved = (20, y), (300, (SCREEN_H - h) * 15)
                self.assertEqual((x, y), frame_pos)
                self.desktop.close_window(wid)
                self.assertEqual(self.desktop.wait_exit(p), 0)
                self.assertEqual(data.read("Tamu.dat"), settings(*saved, "/pics", 7, 0))

    def test_no_title_bar_and_no_taskbar_button(self):
        d = self.desktop
        p, wid = self.start_clock()
        client = d.client_geometry(wid)
        frame = d.frame_geometry(wid)
        self.assertEqual(client[2:], (CLIENT_W, CLIENT_H))
        left, right, top, bottom = d.frame_extents(wid)
        # A thin sizing border on every side, no caption bar on top.
        self.assertGreater(left, 0)
        self.assertEqual((left, right, top, bottom), (left, left, left, left))
        self.assertEqual(frame[2:], (CLIENT_W + 2 * left, CLIENT_H + 2 * left))
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", d.net_wm_state(wid))
        d.screenshot(ARTIFACTS / "clock.png", wid)

    def test_second_start_ends_at_once_and_touches_nothing(self):
        d = self.desktop
        first, wid = self.start_clock()
        before = self.data.snapshot()
        second = d.run("Tamuclock", cwd=self.data.path)
        self.addCleanup(end_program, second)
        self.assertEqual(d.wait_exit(second, timeout=5), 0)
        self.assertEqual(self.data.snapshot(), before)
        self.assertEqual(d.windows(pid=second.pid), [])
        # Also from a directory without any data file: it does not even look there.
        with DataDir(d, initial=False) as empty:
            third = d.run("Tamuclock", cwd=empty.path)
            self.addCleanup(end_program, third)
            self.assertEqual(d.wait_exit(third, timeout=5), 0)
            self.assertEqual(empty.snapshot(), {})
        self.assertIsNone(first.poll())
        self.assertEqual(d.windows(pid=first.pid), [wid])

    def test_drag_then_exit_from_the_cat_menu_stores_the_new_place(self):
        d = self.desktop
        self.data.write("Tamu.dat", settings(4500, 3000))
        p, wid = self.start_clock()
        cx, cy, _, _ = d.client_geometry(wid)
        self.assertEqual(self.wait_place(wid, 300, 200)[:2], (300, 200))

        # By the date, then by the time.
        d.drag(cx + 85, cy + 8, cx + 85 + 200, cy + 8 + 150, moves=wid)
        self.wait_place(wid, 500, 350)
        d.drag(cx + 200 + 100, cy + 150 + 24, cx + 200 + 100 - 60, cy + 150 + 24 + 40,
               moves=wid)
        x, y, _, _ = self.wait_place(wid, 440, 390)

        # A press on the cat never drags; its click opens the menu at the mouse. The menu of the
        # click after the drag shows that the clock has handled the whole drag.
        cx, cy, _, _ = d.client_geometry(wid)
        d.drag(cx + 20, cy + 25, cx + 120, cy + 125)
        d.click(cx + 20, cy + 25)
        menu = self.popup_menu(p.pid)
        self.assertEqual(d.frame_geometry(wid)[:2], (440, 390))
        mx, my, mw, mh = d.client_geometry(menu)
        self.assertEqual((mx, my), (cx + 20, cy + 25))
        d.click(mx + mw // 2, my + mh - 10)  # "終了(&X)", the last item
        self.assertEqual(d.wait_exit(p), 0)
        self.assertEqual(self.data.read("Tamu.dat"), settings(440 * 15, 390 * 15))

    def test_right_click_on_the_cat_opens_the_menu_and_a_right_press_elsewhere_does_not_drag(self):
        d = self.desktop
        self.data.write("Tamu.dat", settings(4500, 3000))
        p, wid = self.start_clock()
        cx, cy, _, _ = d.client_geometry(wid)
        d.move_mouse(cx + 85, cy + 8)
        subprocess.run(["xdotool", "mousedown", "3", "mousemove", str(cx + 185), str(cy + 108),
                        "mouseup", "3"], env=d.env, check=True)
        # The menu of the click after it shows that the clock has handled the right drag.
        for _ in range(2):
            d.click(cx + 20, cy + 25, button=3)
            menu = self.popup_menu(p.pid)
            self.assertEqual(d.frame_geometry(wid)[:2], (300, 200))
            # Esc closes the menu and nothing else: the clock opens it again.
            d.key("Escape")
            wait_until(lambda: menu not in d.windows(pid=p.pid), what="menu closed")
        self.assertIsNone(p.poll())

    def test_session_end_stores_the_current_place(self):
        d = self.desktop
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name), DataDir(d) as data:
                data.write("Tamu.dat", settings(4500, 3000, "", 3, 2))
                p, wid = self.start_clock(data)
                x, y = self.move_by_window_manager(wid, 700, 600)
                os.kill(p.pid, sig)
                self.assertEqual(d.wait_exit(p), 0)
                self.assertEqual(data.read("Tamu.dat"), settings(x * 15, y * 15, "", 3, 2))

    def test_broken_display_still_stores_the_last_place(self):
        # A desktop of its own, as its X server is killed.
        self.desktop = d = Desktop(SCREEN_W, SCREEN_H).__enter__()
        self.addCleanup(d.__exit__, None, None, None)
        self.data.write("Tamu.dat", settings(4500, 3000, "", 2, 6))
        p, wid = self.start_clock()
        x, y = self.move_by_window_manager(wid, 640, 480)
        d.kill_server()
        d.wait_exit(p)
        self.assertEqual(self.data.read("Tamu.dat"), settings(x * 15, y * 15, "", 2, 6))

    def test_settings_that_cannot_be_written_keep_the_clock_open_until_a_close_saves(self):
        d = self.desktop
        p, wid = self.start_clock()
        # Nothing can be renamed onto a directory, whoever runs the test.
        os.remove(self.data.file("Tamu.dat"))
        os.mkdir(self.data.file("Tamu.dat"))
        d.close_window(wid)
        box = d.wait_window(pid=p.pid, name="^Tamutoki$")
        self.assertEqual(d.window_title(box), "Tamutoki")
        d.activate(box)
        d.key("Return")
        wait_until(lambda: box not in d.windows(pid=p.pid), what="the box to go")
        self.assertIsNone(p.poll())
        self.assertEqual(os.listdir(self.data.file("Tamu.dat")), [])
        os.rmdir(self.data.file("Tamu.dat"))
        d.close_window(wid)
        self.assertEqual(d.wait_exit(p), 0)
        self.assertEqual(self.data.read("Tamu.dat"), settings(500, 500, "", 1, 1))

    def test_unreadable_settings_give_the_error_report_and_change_nothing(self):
        d = self.desktop
        cases = {
            "missing": None,
            "too few fields": b'500,500,""\r\n',
            "no number": b'500,500,"",x,1\r\n',
        }
        for name, content in cases.items():
            with self.subTest(name), DataDir(d) as data:
                if content is None:
                    os.remove(data.file("Tamu.dat"))
                else:
                    data.write("Tamu.dat", content)
                before = data.snapshot()
                p = d.run("Tamuclock", cwd=data.path)
                self.addCleanup(end_program, p)
                box = d.wait_window(pid=p.pid, name="^Tamutoki$")
                self.assertEqual(d.window_title(box), "Tamutoki")
                # The report is the only window: the clock never shows.
                self.assertEqual(d.windows(pid=p.pid), [box])
                d.activate(box)
                d.key("Return")
                self.assertNotEqual(d.wait_exit(p), 0)
                self.assertEqual(data.snapshot(), before)


if __name__ == "__main__":
    unittest.main()
