"""A user's day with all four programs under Xvfb + openbox: a memo from the clock's button to the
next start, the desktop surviving every way a session ends, ripped items staying gone, damaged
data files refused without a change, and a crowded desktop."""

import os
import re
import signal
import unittest

from tamu_e2e import (DataDir, Desktop, DesktopTestCase, MEMO_BUTTON, bmp_bytes, end_program,
                      parse_lines, process_alive, record_line, text_record, wait_until)

MEMO = r"^DoubleClick to rip this memo\.$"
PICTURE = r"^DoubleClick to rip this picture\.$"
STAMP = re.compile(r"^\d{4}/\d{2}/\d{2}  \d{1,2}:\d{2}:\d{2}$")
BACKUPS = {"tamumm.bak": "TamuMM.dat", "TamuMMA.bak": "TamuMMa.dat",
           "tamubm.bak": "TamuBM.dat", "tamu.bak": "Tamu.dat"}
DATE = (85, 8)  # client-area point of the clock's date
TYPED = ("買い物メモ", 'Milk, 2 "eggs"', "", "牛乳と卵!")


def settings(left, top, memo_color=1):
    return record_line(left, top, "", 1, memo_color)


def lay_out(data, memos, pictures=()):
    """The data files as the last session left them: memos (left, top, stamp, text) paired line n
    with archive record n, pictures (path, left, top, (width, height)) with their files."""
    data.write("TamuMM.dat", b"".join(record_line(*m[:3]) for m in memos) or b"\r\n")
    data.write("TamuMMa.dat", b"".join(text_record(m[3]) for m in memos))
    data.write("TamuMMp.dat", record_line(len(memos)))
    data.write("TamuBM.dat", b"".join(record_line(*p[:3]) for p in pictures) or b"\r\n")
    for i, (path, _, _, size) in enumerate(pictures):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(bmp_bytes(*size, rgb=(60 * i, 200, 255 - 60 * i)))


def saved_memos(data):
    """The memo list with each line's archive record, sorted; the counter must match the list."""
    lines = parse_lines(data.read("TamuMM.dat"))
    archive = data.read("TamuMMa.dat")
    assert data.read("TamuMMp.dat") == record_line(len(lines)), data.read("TamuMMp.dat")
    return sorted((left, top, stamp, archive[n * 1000:(n + 1) * 1000])
                  for n, (left, top, stamp) in enumerate(lines))


def expected_memos(memos):
    return sorted((left, top, stamp, text_record(text)) for left, top, stamp, text in memos)


def saved_pictures(data):
    return sorted(tuple(e) for e in parse_lines(data.read("TamuBM.dat")))


def expected_pictures(pictures):
    return sorted(p[:3] for p in pictures)


def alive(data):
    """The clock, memos and pictures running in the data directory."""
    return sorted(p for p in data.processes() if process_alive(p))


class DayTest(unittest.TestCase):
    def start_clock(self, d, data):
        p = d.run("Tamuclock", cwd=data.path)
        self.addCleanup(end_program, p)
        return p, d.wait_window(pid=p.pid)

    def wait_items(self, d, memos, pictures=()):
        """Every memo and picture window once, each at its place; returns their windows."""
        memo_windows = d.wait_windows(MEMO, len(memos)) if memos else []
        picture_windows = d.wait_windows(PICTURE, len(pictures)) if pictures else []
        self.assertEqual(sorted(d.frame_geometry(w)[:2] for w in memo_windows),
                         sorted((m[0] // 15, m[1] // 15) for m in memos))
        shown = sorted(d.frame_geometry(w)[:2] + d.client_geometry(w)[2:]
                       for w in picture_windows)
        self.assertEqual(shown, sorted((p[1] // 15, p[2] // 15) + p[3] for p in pictures))
        return memo_windows, picture_windows


class MemoRoadTest(DayTest):
    def test_memo_from_the_button_comes_back_with_text_stamp_place_and_colour(self):
        with Desktop() as d, DataDir(d) as data:
            d.map_keys("".join(TYPED))
            clock, clock_window = self.start_clock(d, data)
            x, y, _, _ = d.client_geometry(clock_window)
            d.click(x + MEMO_BUTTON[0], y + MEMO_BUTTON[1])
            memo = d.wait_window(name=MEMO)
            self.assertEqual(d.frame_geometry(memo)[:2], (152, 160))
            x, y, w, _ = d.frame_geometry(memo)
            d.drag(x + w // 2, y + 8, 400 + w // 2, 300 + 8, moves=memo)
            d.wait_frame_geometry(memo, lambda g: g[:2] == (400, 300))
            for n, line in enumerate(TYPED):
                if n:
                    d.key("Return")
                d.type_text(line)
            d.close_window(memo)
            wait_until(lambda: alive(data) == [clock.pid], what="the memo to end")

            record = text_record("\r\n".join(TYPED))
            [(left, top, stamp, text)] = saved_memos(data)
            self.assertEqual((left, top), (6000, 4500))
            self.assertRegex(stamp, STAMP)
            self.assertEqual(text, record)

            d.close_window(clock_window)
            self.assertEqual(d.wait_exit(clock), 0)
            self.assertEqual(data.read("Tamu.dat"), settings(500, 500))
            data.write("Tamu.dat", settings(500, 500, memo_color=4))

            clock, clock_window = self.start_clock(d, data)
            [memo], _ = self.wait_items(d, [(6000, 4500, stamp, record)])
            x, y, w, h = d.client_geometry(memo)
            wait_until(lambda: d.pixel(x + w - 10, y + h - 10) == (192, 192, 255),
                       what="the memo's text area in colour 4 (pale blue)")
            d.close_window(memo)
            wait_until(lambda: alive(data) == [clock.pid], what="the memo to end")
            self.assertEqual(saved_memos(data), [(6000, 4500, stamp, record)])
            d.close_window(clock_window)
            self.assertEqual(d.wait_exit(clock), 0)


class LogOffTest(DayTest):
    def test_the_desktop_survives_every_end_of_the_session(self):
        def close_requests(d, data):
            d.close_windows(d.windows(name=MEMO) + d.windows(name=PICTURE) +
                            d.windows(pid=self.clock.pid))

        def sigterm(d, data):
            for pid in alive(data):
                os.kill(pid, signal.SIGTERM)

        def lost_display(d, data):
            d.kill_server()

        for end in (close_requests, sigterm, lost_display):
            with self.subTest(end.__name__), DataDir() as data:
                folder = os.path.join(data.path, "絵, 写真")
                memos = [(15 * (40 + 260 * (i % 4)), 15 * (60 + 250 * (i // 4)),
                          f"2024/05/0{i + 1}  {9 + i}:0{i}:00",
                          f"メモ{i}: " + "あいう" * i + f"\r\nline {i}, \"{i}\"")
                         for i in range(5)]
                pictures = [(os.path.join(folder, "a, 1.bmp"), 15 * 400, 15 * 340, (60, 40)),
                            (os.path.join(folder, "b.bmp"), 15 * 700, 15 * 400, (90, 30))]
                lay_out(data, memos, pictures)
                data.write("Tamu.dat", settings(15000, 12000))

                with Desktop() as d:
                    self.clock, clock_window = self.start_clock(d, data)
                    self.wait_items(d, memos, pictures)
                    self.assertEqual(len(alive(data)), 8)
                    x, y, _, _ = d.client_geometry(clock_window)
                    d.drag(x + DATE[0], y + DATE[1], x + DATE[0] - 150, y + DATE[1] - 80,
                           moves=clock_window)
                    clock_place = d.wait_frame_geometry(
                        clock_window, lambda g: g[:2] == (1000 - 150, 800 - 80))[:2]
                    end(d, data)
                    data.wait_no_processes()

                self.assertEqual(saved_memos(data), expected_memos(memos))
                self.assertEqual(saved_pictures(data), expected_pictures(pictures))
                self.assertEqual(data.read("Tamu.dat"),
                                 settings(clock_place[0] * 15, clock_place[1] * 15))

                with Desktop() as d:
                    self.clock, clock_window = self.start_clock(d, data)
                    self.assertEqual(d.frame_geometry(clock_window)[:2], clock_place)
                    self.wait_items(d, memos, pictures)
                    self.assertEqual(len(alive(data)), 8)
                    close_requests(d, data)
                    data.wait_no_processes()
                self.assertEqual(saved_memos(data), expected_memos(memos))
                self.assertEqual(saved_pictures(data), expected_pictures(pictures))


class DesktopTest(DayTest, DesktopTestCase):

    def test_ripped_memo_and_picture_never_come_back(self):
        d, data = self.d, self.data
        memos = [(15 * (40 + 260 * i), 15 * 60, f"stamp {i}", f"memo {i}\r\nメモ") for i in range(3)]
        folder = os.path.join(data.path, "pics")
        pictures = [(os.path.join(folder, "kept.bmp"), 15 * 100, 15 * 400, (60, 40)),
                    (os.path.join(folder, "ripped.bmp"), 15 * 400, 15 * 400, (90, 30))]
        lay_out(data, memos, pictures)
        clock, clock_window = self.start_clock(d, data)
        memo_windows, picture_windows = self.wait_items(d, memos, pictures)

        ripped_memo = next(w for w in memo_windows if d.frame_geometry(w)[:2] == (300, 60))
        ripped_picture = next(w for w in picture_windows
                              if d.frame_geometry(w)[:2] == (400, 400))
        for wid in (ripped_memo, ripped_picture):
            x, y, w, h = d.client_geometry(wid)
            d.double_click(x + w // 2, y + h // 2)
        wait_until(lambda: len(alive(data)) == 4, what="the ripped programs to end")
        d.close_windows(d.windows(name=MEMO) + d.windows(name=PICTURE))
        wait_until(lambda: alive(data) == [clock.pid], what="the others to save")
        d.close_window(clock_window)
        self.assertEqual(d.wait_exit(clock), 0)

        kept_memos = [m for i, m in enumerate(memos) if i != 1]
        self.assertEqual(saved_memos(data), expected_memos(kept_memos))
        self.assertEqual(saved_pictures(data), expected_pictures(pictures[:1]))
        clock, clock_window = self.start_clock(d, data)
        self.wait_items(d, kept_memos, pictures[:1])
        self.assertEqual(len(alive(data)), 4)

    def test_damaged_data_is_reported_and_left_as_it_was(self):
        d = self.d
        cases = {
            # damage, the file the report must name
            "truncated settings": (lambda data: data.write(
                "Tamu.dat", data.read("Tamu.dat")[:14]), "Tamu.dat"),
            "letter in a list number": (lambda data: data.write(
                "TamuMM.dat", b'15O0,900,"stamp 0"\r\n' + data.read("TamuMM.dat")), "TamuMM.dat"),
            "missing memo archive": (lambda data: os.remove(data.file("TamuMMa.dat")),
                                     "TamuMMa.dat"),
        }
        for case, (damage, culprit) in cases.items():
            with self.subTest(case), DataDir(d) as data:
                memos = [(15 * 40, 15 * 60, "stamp 1", "あ"), (15 * 300, 15 * 60, "stamp 2", "い")]
                pictures = [(os.path.join(data.path, "p.bmp"), 15 * 400, 15 * 400, (60, 40))]
                lay_out(data, memos, pictures)
                data.write("Tamu.dat", record_line(4500, 3000, "/home/user/画像", 2, 3))
                damage(data)
                before = data.snapshot()

                clock = d.run("Tamuclock", cwd=data.path)
                box = d.wait_window(pid=clock.pid, name="^Tamutoki$")
                self.assertEqual(d.windows(pid=clock.pid), [box])
                d.dismiss(box)
                self.assertNotEqual(d.wait_exit(clock), 0)
                self.assertIn(culprit, clock.stderr.read().decode())
                self.assertEqual(alive(data), [], "a memo or picture was started")

                # A stop during the memo stage leaves fresh backups, copies of the files as
                # they are; everything else is exactly as it was.
                after = data.snapshot()
                self.assertEqual({n: c for n, c in after.items() if n not in BACKUPS}, before)
                for backup in set(after) & set(BACKUPS):
                    self.assertEqual(after[backup], before[BACKUPS[backup]], backup)

    def test_thirty_memos_saved_and_restored_each_with_its_own_text(self):
        d, data = self.d, self.data
        memos = [(15 * (10 + 210 * (i % 6)), 15 * (10 + 195 * (i // 6)), f"stamp {i:02}",
                  f"{i}番目のメモ\r\n" + "あ" * i + f" {i}") for i in range(30)]
        lay_out(data, memos)
        clock, clock_window = self.start_clock(d, data)
        for round in (1, 2):
            with self.subTest(round=round):
                self.wait_items(d, memos)
                self.assertEqual(len(alive(data)), 31)
                d.close_windows(d.windows(name=MEMO))
                wait_until(lambda: alive(data) == [clock.pid], timeout=30,
                           what="every memo to save")
                self.assertEqual(saved_memos(data), expected_memos(memos))
                d.close_window(clock_window)
                self.assertEqual(d.wait_exit(clock), 0)
                if round == 1:
                    clock, clock_window = self.start_clock(d, data)


if __name__ == "__main__":
    unittest.main()
