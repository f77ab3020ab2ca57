"""Places on every monitor: two RandR monitors side by side on a 2560 x 1024 screen, as Qt sees
them (one screen each). The clock keeps a place on either monitor and pulls in only a place on
none; a memo or picture that would come back on no monitor comes fully into the nearest one and
keeps its place until it is closed; a monitor that goes away, or a screen that shrinks, while the
programs run leaves no window out of sight. Under openbox and with no window manager at all."""

import os
import signal
import unittest

from tamu_e2e import (DataDir, Desktop, bmp_bytes, parse_lines, record_line, recorded_items,
                      wait_until, write_last_run)

MEMO = r"^DoubleClick to rip this memo\.$"
PICTURE = r"^DoubleClick to rip this picture\.$"
LEFT = ("LEFT", 0, 0, 1280, 1024)
RIGHT = ("RIGHT", 1280, 0, 1280, 1024)
STAMP = "2024/05/01  9:30:00"


class BareDesktop(Desktop):
    """The same X server with no window manager: only the programs place their windows."""

    def start_server(self):
        super().start_server()
        self._wm.terminate()
        self._wm.wait(10)
        self._wm = None
        self._x("xprop", "-root", "-remove", "_NET_SUPPORTING_WM_CHECK")


def inside(frame, monitor):
    x, y, w, h = frame
    _, mx, my, mw, mh = monitor
    return mx <= x and x + w <= mx + mw and my <= y and y + h <= my + mh


class MonitorsTestCase(unittest.TestCase):
    desktop = Desktop

    def setUp(self):
        self.d = self.desktop(2560, 1024).__enter__()
        self.addCleanup(self.d.__exit__, None, None, None)
        self.data = DataDir(self.d)
        self.addCleanup(self.data.cleanup)

    def shown(self, **which):
        """The one visible window of a process or title (managed or not: this may run without
        a window manager)."""
        return wait_until(lambda: (self.d.windows(**which) or [None])[0], 30, what=str(which))

    def settled_inside(self, wid, monitor):
        return self.d.wait_frame_geometry(wid, lambda g: inside(g, monitor))

    def start_with_items(self, clock_at, memo_at, picture_at):
        """The clock and, from the last run, one memo and one picture, each at its place in
        twips; their windows once shown."""
        picture = os.path.join(self.data.path, "p.bmp")
        with open(picture, "wb") as f:
            f.write(bmp_bytes(60, 40))
        self.data.write("Tamu.dat", record_line(*clock_at, "", 1, 1))
        write_last_run(self.data, [(*memo_at, STAMP, "右のメモ")], [(picture, *picture_at)])
        clock = self.d.run("Tamuclock", cwd=self.data.path)
        return clock, [self.shown(pid=clock.pid), self.shown(name=MEMO),
                       self.shown(name=PICTURE)]


class OpenboxMonitorsTest(MonitorsTestCase):
    def test_the_clock_on_the_right_monitor_reopens_there(self):
        d = self.d
        d.set_monitors(LEFT, RIGHT)
        self.data.write("Tamu.dat", record_line(26025, 3000, "", 1, 1))  # x = 1735 px
        for _ in range(2):
            clock = d.run("Tamuclock", cwd=self.data.path)
            wid = d.wait_window(pid=clock.pid)
            self.assertEqual(d.frame_geometry(wid)[:2], (1735, 200))
            d.close_window(wid)
            self.assertEqual(d.wait_exit(clock), 0)
            self.assertEqual(parse_lines(self.data.read("Tamu.dat"))[0][:2], [26025, 3000])

    def test_the_clock_far_off_every_monitor_is_pulled_in_as_on_one_screen(self):
        d = self.d
        d.set_monitors(LEFT, RIGHT)
        self.data.write("Tamu.dat", record_line(60000, -3000, "", 1, 1))
        clock = d.run("Tamuclock", cwd=self.data.path)
        wid = d.wait_window(pid=clock.pid)
        x, y, w, _ = d.frame_geometry(wid)
        self.assertEqual((x, y), (2560 - w, 0))

    def test_the_screen_shrinking_moves_every_window_in(self):
        clock, windows = self.start_with_items((28500, 3000), (30000, 6000), (31500, 9000))
        for wid in windows:
            self.settled_inside(wid, ("all", 1280, 0, 1280, 1024))
        self.d.resize_screen(1280, 1024)
        for wid in windows:
            self.settled_inside(wid, LEFT)


class SavedOnAGoneMonitor:
    """Tests for either desktop."""

    def test_memo_and_picture_saved_on_a_removed_monitor_come_back_inside_the_left(self):
        d = self.d
        d.set_monitors(LEFT, RIGHT)
        d.delete_monitor("RIGHT")
        clock, [_, memo, picture] = self.start_with_items((1500, 1500), (26025, 4500),
                                                          (28500, 6000))
        memo_frame = self.settled_inside(memo, LEFT)
        picture_frame = self.settled_inside(picture, LEFT)
        # Moved as little as it takes: the right edge on the monitor's, the height kept.
        self.assertEqual(memo_frame[0] + memo_frame[2], 1280)
        self.assertEqual(memo_frame[1], 300)
        self.assertEqual(picture_frame[0] + picture_frame[2], 1280)
        # Out of sight only for want of the monitor: the journal keeps the places the user chose.
        places = {item.kind: item.place for item in recorded_items(self.data.path)}
        self.assertEqual(places, {"memo": (26025, 4500), "picture": (28500, 6000)})
        # Closed where it now is, it records that place.
        for pid in self.data.processes():
            if pid != clock.pid:
                os.kill(pid, signal.SIGTERM)
        wait_until(lambda: parse_lines(self.data.read("TamuMM.dat")) and
                   parse_lines(self.data.read("TamuBM.dat")), what="memo and picture saved")
        [[left, top, _]] = parse_lines(self.data.read("TamuMM.dat"))
        self.assertEqual((left, top), (memo_frame[0] * 15, memo_frame[1] * 15))
        [[_, left, top]] = parse_lines(self.data.read("TamuBM.dat"))
        self.assertEqual((left, top), (picture_frame[0] * 15, picture_frame[1] * 15))

    def test_a_monitor_removed_while_they_run_moves_every_window_in(self):
        d = self.d
        d.set_monitors(LEFT, RIGHT)
        _, windows = self.start_with_items((26025, 3000), (28500, 6000), (30000, 9000))
        for wid in windows:
            self.settled_inside(wid, RIGHT)
        d.delete_monitor("RIGHT")
        for wid in windows:
            self.settled_inside(wid, LEFT)


class OpenboxGoneMonitorTest(SavedOnAGoneMonitor, MonitorsTestCase):
    pass


class NoWindowManagerGoneMonitorTest(SavedOnAGoneMonitor, MonitorsTestCase):
    desktop = BareDesktop


if __name__ == "__main__":
    unittest.main()
