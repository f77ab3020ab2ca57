"""Places and frames under every window manager a user may run (and under none): the clock has
no title bar, and the clock, a memo and a picture reopen where they were, session after session.
One test class per window manager, each on desktops of its own."""

import os
import re
import signal
import unittest

from tamu_e2e import (ARTIFACTS, DataDir, Desktop, WINDOW_MANAGERS, bmp_bytes, parse_lines,
                      record_line, text_record, to_twips)

SCREEN_W, SCREEN_H = 1280, 1024
CLOCK = (1500, 3000)   # twips: 100, 200 px
MEMO = (9000, 4500)    # 600, 300 px
PICTURE = (3000, 9000)  # 200, 600 px
SESSIONS = 5


def pixels(place):
    return (place[0] // 15, place[1] // 15)


class PlacesUnder:
    """Mixed into one TestCase per window manager; wm names it."""

    wm = None

    def desktop(self):
        d = Desktop(SCREEN_W, SCREEN_H, wm=self.wm).__enter__()
        self.addCleanup(d.__exit__, None, None, None)
        return d

    def clock_frame(self, d, pid):
        wid = d.wait_window(pid=pid)
        return wid, d.frame_geometry(wid)

    def test_clock_memo_and_picture_keep_their_places_session_after_session(self):
        d = self.desktop()
        data = DataDir(d)
        self.addCleanup(data.cleanup)
        picture = os.path.join(data.path, "pinned.bmp")
        with open(picture, "wb") as f:
            f.write(bmp_bytes(40, 30))
        data.write("Tamu.dat", record_line(*CLOCK, "", 1, 1))
        data.write("TamuMM.dat", record_line(*MEMO, "2024/05/01  9:30:00"))
        data.write("TamuMMa.dat", text_record("場所"))
        data.write("TamuMMp.dat", record_line(1))
        data.write("TamuBM.dat", record_line(picture, *PICTURE))
        for session in range(1, SESSIONS + 1):
            with self.subTest(session=session):
                clock = d.run("Tamuclock", cwd=data.path)
                memo = d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)[0]
                pinned = d.wait_windows(r"^DoubleClick to rip this picture\.$", 1)[0]
                face, frame = self.clock_frame(d, clock.pid)
                self.assertEqual(frame[:2], pixels(CLOCK))
                self.assertEqual(d.frame_geometry(memo)[:2], pixels(MEMO))
                self.assertEqual(d.frame_geometry(pinned)[:2], pixels(PICTURE))
                if session == 1:
                    self.screenshot(d, face)
                # The session's end, as a log-out brings it, also with no window manager to ask.
                for pid in data.processes():
                    os.kill(pid, signal.SIGTERM)
                self.assertEqual(d.wait_exit(clock), 0)
                data.wait_no_processes()
                self.assertEqual(parse_lines(data.read("Tamu.dat"))[0][:2], list(CLOCK))
                self.assertEqual(parse_lines(data.read("TamuMM.dat"))[0][:2], list(MEMO))
                self.assertEqual(parse_lines(data.read("TamuBM.dat"))[0][1:], list(PICTURE))

    def test_clock_has_no_title_bar_and_its_outer_size_fits_the_screen(self):
        d = self.desktop()
        # Saved beyond the right edge: the outer width the clock counts with must be the frame's.
        with DataDir(d) as data:
            data.write("Tamu.dat", record_line(40000, 300, "", 1, 1))
            clock = d.run("Tamuclock", cwd=data.path)
            face, (x, y, w, h) = self.clock_frame(d, clock.pid)
            self.assertEqual((x + w, y), (SCREEN_W, 20))
            left, right, top, bottom = d.frame_extents(face)
            self.assertEqual((right, top, bottom), (left, left, left), "a title bar")
            self.assertLessEqual(left, 1)
            clock.terminate()
            self.assertEqual(d.wait_exit(clock), 0)
            self.assertEqual(parse_lines(data.read("Tamu.dat"))[0][:2],
                             [to_twips(SCREEN_W - w), 300])

    def test_memo_and_picture_frames_offer_a_close_button_only(self):
        if self.wm == "none":
            self.skipTest("no window manager, no frame")
        d = self.desktop()
        with DataDir(d) as data:
            picture = os.path.join(data.path, "pinned.bmp")
            with open(picture, "wb") as f:
                f.write(bmp_bytes(120, 90))
            data.write("TamuMM.dat", record_line(*MEMO, "2024/05/01  9:30:00"))
            data.write("TamuMMa.dat", text_record("ボタン"))
            data.write("TamuMMp.dat", record_line(1))
            data.write("TamuBM.dat", record_line(picture, *PICTURE))
            clock = d.run("Tamuclock", cwd=data.path)
            windows = {"memo": d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)[0],
                       "picture": d.wait_windows(r"^DoubleClick to rip this picture\.$", 1)[0]}
            for kind, wid in windows.items():
                with self.subTest(kind):
                    # What the window manager offers, as it says (the buttons it draws follow
                    # it: see the screenshots).
                    actions = set(re.findall(r"_NET_WM_ACTION_(\w+)", d._x(
                        "xprop", "-id", str(wid), "_NET_WM_ALLOWED_ACTIONS")))
                    self.assertIn("CLOSE", actions)
                    self.assertFalse(actions & {"MINIMIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"},
                                     actions)
                    self.screenshot(d, wid, kind)
            clock.terminate()
            self.assertEqual(d.wait_exit(clock), 0)

    def screenshot(self, d, wid, kind="clock"):
        """A window with what the window manager drew around it (XWayland, rootless, has no
        root window to read: there the window alone)."""
        x, y, w, h = d.frame_geometry(wid)
        path = ARTIFACTS / f"{kind}-{self.wm}.png"
        path.parent.mkdir(parents=True, exist_ok=True)
        if self.wm == "mutter-wayland":
            d._x("import", "-window", str(wid), str(path))
        else:
            d._x("import", "-window", "root", "-crop", f"{w + 80}x{h + 80}+{x - 40}+{y - 40}",
                 "+repage", str(path))


for _wm in WINDOW_MANAGERS:
    _name = "PlacesUnder" + "".join(part.capitalize() for part in _wm.split("-"))
    globals()[_name] = type(_name, (PlacesUnder, unittest.TestCase), {"wm": _wm})


if __name__ == "__main__":
    unittest.main()
