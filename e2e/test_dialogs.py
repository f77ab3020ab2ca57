"""The settings and About dialogs, opened from the cat's menu with real input under openbox."""

import subprocess
import unittest

from tamu_e2e import (ARTIFACTS, MEMO_BUTTON, NEK, DesktopTestCase, record_line, to_twips,
                      wait_until)

SETTINGS = "^設定$"
ABOUT = "^Tamutoki について$"
# Just inside the About dialog's OK button, clear of its caption.
ABOUT_OK_CORNER = (2280 // 15 + 6, 3000 // 15 + 6)

# Client-area points (pixels) of the controls clicked below: a control's place plus its frame's.
DATE = (85, 8)
DTE3 = (152 + 16 + 6, 56 + 48 + 6)
C4 = (8 + 72 + 8, 56 + 24 + 8)
OK_BUTTON = (152 + 32, 136 + 16)
CANCEL_BUTTON = (224 + 32, 136 + 16)
DEF_DIR = (8 + 8 + 100, 8 + 16 + 9)


def pixel(desktop, x, y):
    """(red, green, blue) of one screen pixel."""
    out = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "+repage",
                          "-depth", "8", "txt:-"], env=desktop.env, capture_output=True,
                         text=True, check=True).stdout
    values = out.splitlines()[1].split("(")[1].split(")")[0].split(",")
    return tuple(int(float(v)) for v in values[:3])


class DialogsTest(DesktopTestCase):
    """One desktop for the class: each test ends its clock before the next one starts."""

    @property
    def desktop(self):
        return self.d

    def start_clock(self, settings=None):
        if settings is not None:
            self.data.write("Tamu.dat", settings)
        self.clock = self.desktop.run("Tamuclock", cwd=self.data.path)
        self.addCleanup(self.end_clock, self.clock)
        self.clock_window = self.desktop.wait_window(pid=self.clock.pid)
        self.clock_client = self.desktop.client_geometry(self.clock_window)

    @staticmethod
    def end_clock(clock):
        """Ends the clock and waits until it is gone, its single-instance lock with it."""
        if clock.poll() is None:
            clock.kill()
        clock.wait(10)

    def click_clock(self, point):
        x, y = self.clock_client[:2]
        self.desktop.click(x + point[0], y + point[1])

    def open_from_menu(self, keys, title):
        """Clicks the cat, chooses a menu item by keys, returns the dialog's window."""
        before = len(self.desktop.windows(pid=self.clock.pid))
        self.click_clock(NEK)
        wait_until(lambda: len(self.desktop.windows(pid=self.clock.pid)) > before,
                   what="the cat's menu")
        self.desktop.key(*keys)
        return self.desktop.wait_window(name=title)

    def open_settings(self):
        return self.open_from_menu(["s"], SETTINGS)

    def open_about(self):
        return self.open_from_menu(["Down", "Down", "Return"], ABOUT)

    def click_in(self, wid, point):
        x, y = self.desktop.client_geometry(wid)[:2]
        self.desktop.click(x + point[0], y + point[1])

    def wait_closed(self, title):
        wait_until(lambda: not self.desktop.windows(name=title), what=f"{title} to close")

    def assert_stays_open(self, wid, title, button):
        """Once a press on the dialog's button at (x, y) shows, the dialog has handled the input
        sent before (X delivers it in order): it is still open then. The press ends off the
        button, clicking nothing."""
        d = self.desktop
        x, y = d.client_geometry(wid)[:2]
        px, py = x + button[0], y + button[1]
        unpressed = d.pixel(px, py)
        d.move_mouse(px, py)
        d._x("xdotool", "mousedown", "1")
        try:
            wait_until(lambda: d.pixel(px, py) != unpressed, what="the button shown pressed")
            self.assertEqual(d.windows(name=title), [wid], f"{title} closed")
        finally:
            d.move_mouse(x + 4, y + 4)
            d._x("xdotool", "mouseup", "1")

    def test_both_dialogs_open_at_the_corner_without_taskbar_button(self):
        self.start_clock()  # the clock at 500, 500 twips
        for open_dialog, title, client, shot in (
                (self.open_settings, SETTINGS, (295, 177), "settings.png"),
                (self.open_about, ABOUT, (241, 239), "about.png")):
            with self.subTest(title):
                wid = open_dialog()
                self.assertEqual(self.desktop.frame_geometry(wid)[:2], (0, 0))
                self.assertEqual(self.desktop.client_geometry(wid)[2:], client)
                self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", self.desktop.net_wm_state(wid))
                self.assertIn("_NET_WM_STATE_MODAL", self.desktop.net_wm_state(wid))
                self.desktop.screenshot(ARTIFACTS / shot, wid)
                self.desktop.close_window(wid)
                self.wait_closed(title)
        self.assertIsNone(self.clock.poll())

    def test_dialogs_centred_over_the_clock_with_real_frames(self):
        self.start_clock(record_line(9000, 7500, "", 1, 1))
        clock = self.desktop.frame_geometry(self.clock_window)
        for open_dialog, title in ((self.open_settings, SETTINGS), (self.open_about, ABOUT)):
            with self.subTest(title):
                wid = open_dialog()
                x, y, w, h = self.desktop.frame_geometry(wid)
                # Half-twip places round to the nearest pixel.
                self.assertLessEqual(abs(2 * x + w - (2 * clock[0] + clock[2])), 2)
                self.assertLessEqual(abs(2 * y + h - (2 * clock[1] + clock[3])), 2)
                self.desktop.close_window(wid)
                self.wait_closed(title)

    def test_ok_stores_at_once_with_the_clocks_place(self):
        self.start_clock()
        # Dragged by its date first: OK stores the place of that moment.
        start = self.desktop.frame_geometry(self.clock_window)
        x, y = self.clock_client[:2]
        self.desktop.drag(x + DATE[0], y + DATE[1], x + DATE[0] + 300, y + DATE[1] + 200,
                          moves=self.clock_window)
        clock = self.desktop.wait_frame_geometry(self.clock_window, lambda g: g != start)
        self.clock_client = self.desktop.client_geometry(self.clock_window)
        wid = self.open_settings()
        self.click_in(wid, DTE3)
        self.click_in(wid, C4)
        self.click_in(wid, OK_BUTTON)
        self.wait_closed(SETTINGS)
        expected = record_line(to_twips(clock[0]), to_twips(clock[1]), "", 3, 4)
        self.assertEqual(self.data.read("Tamu.dat"), expected)
        self.assertIsNone(self.clock.poll())

    def test_the_next_memo_takes_the_chosen_colour(self):
        self.start_clock()
        wid = self.open_settings()
        self.click_in(wid, C4)
        self.click_in(wid, OK_BUTTON)
        self.wait_closed(SETTINGS)
        self.click_clock(MEMO_BUTTON)
        memo = self.desktop.wait_window(name="^DoubleClick to rip this memo.$")
        x, y, w, h = self.desktop.client_geometry(memo)
        wait_until(lambda: pixel(self.desktop, x + w - 10, y + h - 10) == (192, 192, 255),
                   what="the memo in colour 4 (pale blue)")

    def test_cancel_esc_and_close_write_nothing(self):
        self.start_clock(record_line(500, 500, "/home/u", 2, 5))
        before = self.data.snapshot()
        for leave in (lambda wid: self.desktop.key("Escape"),
                      lambda wid: self.desktop.close_window(wid),
                      lambda wid: self.click_in(wid, CANCEL_BUTTON)):
            wid = self.open_settings()
            self.click_in(wid, DEF_DIR)
            self.desktop.key("ctrl+a")
            self.desktop.type_text("/elsewhere")
            self.click_in(wid, DTE3)
            self.click_in(wid, C4)
            leave(wid)
            self.wait_closed(SETTINGS)
            self.assertEqual(self.data.snapshot(), before)

    def test_double_quote_refused_and_the_dialog_stays(self):
        self.start_clock()
        before = self.data.snapshot()
        wid = self.open_settings()
        self.click_in(wid, DEF_DIR)
        self.desktop.type_text('/home/u/"pics"')
        self.click_in(wid, OK_BUTTON)
        wait_until(lambda: len(self.desktop.windows(name=SETTINGS)) == 2, what="the message")
        self.desktop.key("Return")
        wait_until(lambda: self.desktop.windows(name=SETTINGS) == [wid], what="the message gone")
        self.assertEqual(self.data.snapshot(), before)
        self.desktop.key("Escape")
        self.wait_closed(SETTINGS)
        self.assertEqual(self.data.snapshot(), before)

    def test_about_ignores_esc_and_closes_by_ok(self):
        self.start_clock()
        before = self.data.snapshot()
        wid = self.open_about()
        self.desktop.activate(wid)
        self.desktop.key("Escape")
        self.assert_stays_open(wid, ABOUT, ABOUT_OK_CORNER)
        self.desktop.key("Return")  # OK holds the focus when the dialog opens
        self.wait_closed(ABOUT)
        self.assertEqual(self.data.snapshot(), before)
        self.assertIsNone(self.clock.poll())


if __name__ == "__main__":
    unittest.main()
