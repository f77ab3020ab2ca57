"""Undoing rips with real input under openbox: memos ripped by a double-click come back from the
cat's menu, the last ripped first, with the text and place they had when they were ripped."""

import time
import unittest

from tamu_e2e import (ARTIFACTS, DesktopTestCase, NEK, end_program, parse_lines, process_alive,
                      text_record, wait_until, write_last_run)

MEMO = r"^DoubleClick to rip this memo\.$"
# left, top (twips), stamp, text
MEMOS = [(1500, 1500, "2024/05/01  9:30:00", "一つ目\r\nfirst"),
         (6000, 1500, "2024/05/02 10:00:00", "二つ目"),
         (10500, 1500, "2024/05/03 11:00:00", "kept")]
TYPED = " +typed"
MOVED_TO = (500, 400)  # pixels: where the second memo is dragged before its rip


class RippedTest(DesktopTestCase):
    def alive(self):
        return sorted(p for p in self.data.processes() if process_alive(p))

    def memo_at(self, place):
        return wait_until(lambda: next((w for w in self.d.windows(name=MEMO)
                                        if self.d.frame_geometry(w)[:2] == place), None),
                          what=f"a memo at {place}")

    def open_menu(self, clock, clock_window):
        before = set(self.d.windows(pid=clock.pid))
        x, y = self.d.client_geometry(clock_window)[:2]
        # The pointer comes onto the cat from beside it, as a hand does.
        self.d.move_mouse(x + NEK[0], y + NEK[1] + 10)
        self.d.click(x + NEK[0], y + NEK[1])
        try:
            [menu] = wait_until(lambda: set(self.d.windows(pid=clock.pid)) - before,
                                what="the cat's menu")
        except AssertionError as e:
            raise AssertionError(f"{e}\n{self.d.describe(clock.pid)}") from None
        return menu

    def test_menu_brings_back_the_ripped_memos_last_first(self):
        d, data = self.d, self.data
        write_last_run(data, MEMOS, [])
        clock = d.run("Tamuclock", cwd=data.path)
        self.addCleanup(end_program, clock)
        clock_window = d.wait_window(pid=clock.pid)
        d.wait_windows(MEMO, 3)
        first = self.memo_at((100, 100))
        second = self.memo_at((400, 100))

        # The second memo is moved and typed into: the rip keeps it as it is then.
        x, y, w, _ = d.frame_geometry(second)
        d.drag(x + w // 2, y + 8, MOVED_TO[0] + w // 2, MOVED_TO[1] + 8,
               moves=second)
        d.wait_frame_geometry(second, lambda g: g[:2] == MOVED_TO)
        x, y, w, h = d.client_geometry(second)
        d.click(x + w // 2, y + h - 10)
        d.key("ctrl+End")
        d.type_text(TYPED)

        # A menu closes when its program loses the focus, and the window manager moves the focus
        # when it gets to a window that went or came: a click on the cat before that opened a
        # menu that closed at once (once in five loaded runs). Its frames gone, openbox is done
        # with the ripped memos; a memo brought back is done once it has the focus.
        frames = [d.toplevel(w) for w in (first, second)]
        for n, wid in enumerate((first, second), start=1):
            x, y, w, h = d.client_geometry(wid)
            d.double_click(x + w // 2, y + h // 2)
            wait_until(lambda: len(self.alive()) == 4 - n, what=f"ripped memo {n} to end")
        self.assertEqual(len(d.windows(name=MEMO)), 1)

        wait_until(lambda: not any(d.exists(f) for f in frames), what="the frames to go")
        menu = self.open_menu(clock, clock_window)
        time.sleep(0.3)  # the menu's first paint
        d.screenshot(ARTIFACTS / "ripped-menu.png", menu)
        d.key("u")
        back = self.memo_at(MOVED_TO)
        wait_until(lambda: d.active_window() == back, what="the memo back to have the focus")
        self.open_menu(clock, clock_window)
        d.key("u")
        back = self.memo_at((100, 100))
        wait_until(lambda: len(self.alive()) == 4, what="both memos back")
        wait_until(lambda: d.active_window() == back, what="the memo back to have the focus")

        # Nothing is left to bring back: the item is disabled, and its key leaves the menu open.
        # The clock starts a memo before it takes the next click: the menu opening again shows
        # that the key was done with.
        menu = self.open_menu(clock, clock_window)
        d.key("u")
        d.key("Escape")
        wait_until(lambda: menu not in d.windows(pid=clock.pid), what="the menu to close")
        menu = self.open_menu(clock, clock_window)
        d.key("Escape")
        wait_until(lambda: menu not in d.windows(pid=clock.pid), what="the menu to close")
        self.assertEqual(len(self.alive()), 4)

        d.close_windows(d.windows(name=MEMO))
        wait_until(lambda: self.alive() == [clock.pid], what="the memos to save")
        lines = parse_lines(data.read("TamuMM.dat"))
        archive = data.read("TamuMMa.dat")
        saved = sorted((l, t, s, archive[n * 1000:(n + 1) * 1000])
                       for n, (l, t, s) in enumerate(lines))
        expected = [MEMOS[0], (MOVED_TO[0] * 15, MOVED_TO[1] * 15, MEMOS[1][2],
                               MEMOS[1][3] + TYPED), MEMOS[2]]
        self.assertEqual(saved, sorted((l, t, s, text_record(x)) for l, t, s, x in expected))


if __name__ == "__main__":
    unittest.main()
