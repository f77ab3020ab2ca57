"""The session's end in each order a log-out brings it: the window manager first (it lets go of
the windows and puts each back on the root window by a rule of its own), everything at once, or
the session manager first. Session after session, the clock, a memo and a picture reopen where
the user put them, to the twip. One test class per window manager."""

import contextlib
import os
import signal
import unittest

from tamu_e2e import (DataDir, Desktop, bmp_bytes, parse_lines, record_line, recorded_items,
                      stderr_so_far, text_record, to_twips, wait_until)
from test_session import LEFT_MESSAGE, SessionManager

CLOCK = (1500, 3000)    # twips: 100, 200 px
MEMO = (9000, 4500)     # 600, 300 px
PICTURE = (3000, 9000)  # 200, 600 px

# How each session ends: the window manager's signal, then how the programs end.
#   wm-first: the manager ends and has let go of every window; then the programs (SIGTERM, or
#       the log-out's save and the session manager's Die);
#   at-once: the manager and the programs in the same instant;
#   sm-first: the session manager goes, then the window manager, then a signal to the programs.
SESSIONS = [
    ("wm-first", signal.SIGTERM, "signal"),
    ("wm-first", signal.SIGTERM, "die"),
    ("wm-first", signal.SIGTERM, "signal"),
    ("wm-first", signal.SIGKILL, "die"),
    ("wm-first", signal.SIGTERM, "signal"),
    ("at-once", signal.SIGTERM, "signal"),
    ("at-once", signal.SIGTERM, "die"),
    ("sm-first", signal.SIGTERM, "signal"),
]


def pixels(place):
    return (place[0] // 15, place[1] // 15)


def twips(place):
    return (to_twips(place[0]), to_twips(place[1]))


class EndingOrdersUnder:
    """Mixed into one TestCase per window manager; wm names it."""

    wm = None

    def setUp(self):
        self.d = Desktop(wm=self.wm).__enter__()
        self.addCleanup(self.d.__exit__, None, None, None)
        self.data = DataDir(self.d)
        self.addCleanup(self.data.cleanup)
        picture = os.path.join(self.data.path, "pinned.bmp")
        with open(picture, "wb") as f:
            f.write(bmp_bytes(40, 30))
        self.data.write("Tamu.dat", record_line(*CLOCK, "", 1, 1))
        self.data.write("TamuMM.dat", record_line(*MEMO, "2024/05/01  9:30:00"))
        self.data.write("TamuMMa.dat", text_record("場所"))
        self.data.write("TamuMMp.dat", record_line(1))
        self.data.write("TamuBM.dat", record_line(picture, *PICTURE))

    def move(self, wid, x, y):
        """Moves a window with the window manager and returns its frame's new corner."""
        before = self.d.frame_geometry(wid)[:2]
        self.d._x("xdotool", "windowmove", str(wid), str(x), str(y))
        return self.d.wait_frame_geometry(wid, lambda g: g[:2] != before)[:2]

    def journal_places(self):
        return {i.kind: i.place for i in recorded_items(self.data.path) if i.source != "list"}

    def clock_saved(self):
        return tuple(parse_lines(self.data.read("Tamu.dat"))[0][:2])

    def saved_places(self):
        return (self.clock_saved(),
                tuple(parse_lines(self.data.read("TamuMM.dat"))[0][:2]),
                tuple(parse_lines(self.data.read("TamuBM.dat"))[0][1:]))

    def let_go(self, windows):
        """Waits until the window manager has put every window back on the root window."""
        wait_until(lambda: all(self.d.toplevel(w) == w for w in windows), 30,
                   what=f"{self.wm} to let go of the windows")

    def test_places_stay_exact_whichever_ends_first(self):
        clock_place, memo_place, picture_place = CLOCK, MEMO, PICTURE
        for n, (order, wm_signal, programs_end) in enumerate(SESSIONS, 1):
            # A failed session leaves programs behind: the sessions after it would prove nothing.
            with self.session(n, order, wm_signal, programs_end):
                if n > 1:
                    self.d.start_window_manager()
                sm = SessionManager(self.d.env)
                self.addCleanup(sm.stop)
                clock = self.d.run("Tamuclock", cwd=self.data.path,
                                   env={"SESSION_MANAGER": sm.address})
                memo = self.d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)[0]
                pinned = self.d.wait_windows(r"^DoubleClick to rip this picture\.$", 1)[0]
                face = self.d.wait_window(pid=clock.pid)
                wait_until(lambda: sm.count("done") >= 3, 30, what="three clients to register")
                self.assertEqual(self.d.frame_geometry(face)[:2], pixels(clock_place))
                self.assertEqual(self.d.frame_geometry(memo)[:2], pixels(memo_place))
                self.assertEqual(self.d.frame_geometry(pinned)[:2], pixels(picture_place))
                windows = (face, memo, pinned)
                pids = self.data.processes()

                # The user arranges the memo and the picture; the programs know once their
                # journals have the places. The clock moves where a save request follows (its
                # place is written by nothing else while it runs).
                memo_place = twips(self.move(memo, 480 + 13 * n, 140 + 7 * n))
                picture_place = twips(self.move(pinned, 740 + 11 * n, 560 + 9 * n))
                wait_until(lambda: self.journal_places() == {"memo": memo_place,
                                                             "picture": picture_place},
                           what="the moves in the journals")
                if programs_end == "die":
                    clock_place = twips(self.move(face, 200 + 17 * n, 320 + 5 * n))
                    sm.save("save both 1", 3)
                    self.assertEqual(self.clock_saved(), clock_place)

                if order == "wm-first":
                    self.d.end_window_manager(wm_signal)
                    self.let_go(windows)
                    self.end_programs(sm, pids, programs_end)
                elif order == "at-once":
                    self.d.end_window_manager(wm_signal, wait=False)
                    self.end_programs(sm, pids, programs_end)
                    self.d.wait_window_manager_ended()
                else:
                    sm.stop()
                    wait_until(lambda: stderr_so_far(clock).count(LEFT_MESSAGE) >= 3, 20,
                               what="three programs to notice that the session manager left")
                    self.d.end_window_manager(wm_signal)
                    self.let_go(windows)
                    self.end_programs(sm, pids, "signal")
                self.assertEqual(self.d.wait_exit(clock), 0, stderr_so_far(clock))
                self.data.wait_no_processes()
                sm.stop()
                self.assertEqual(self.saved_places(), (clock_place, memo_place, picture_place),
                                 stderr_so_far(clock))

    @contextlib.contextmanager
    def session(self, n, order, wm_signal, programs_end):
        try:
            yield
        except AssertionError as e:
            raise AssertionError(f"session {n} ({order}, the window manager by {wm_signal.name},"
                                 f" the programs by {programs_end}): {e}") from None

    def end_programs(self, sm, pids, how):
        if how == "die":
            sm.send("die")
        else:
            for pid in pids:
                os.kill(pid, signal.SIGTERM)


for _wm in ("openbox", "xfwm4", "mutter"):
    _name = "EndingOrdersUnder" + _wm.capitalize()
    globals()[_name] = type(_name, (EndingOrdersUnder, unittest.TestCase), {"wm": _wm})


if __name__ == "__main__":
    unittest.main()
