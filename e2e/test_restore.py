"""The clock's restore at start-up with the real programs under openbox: what the last run saved
comes back at its places, with its texts and stamps, and the lists start afresh."""

import os
import re
import subprocess
import unittest

from tamu_e2e import (DataDir, Desktop, bmp_bytes, parse_lines, process_alive, record_line,
                      text_record, wait_until, who, write_last_run)

MEMO = "^DoubleClick to rip this memo.$"
PICTURE = "^DoubleClick to rip this picture.$"

MEMOS = [(1500, 3000, "1997/09/23  9時05分07秒", "一つ目\r\nfirst"),
         (6000, 3000, "1998/01/02 12時00分00秒", "second, with a comma"),
         (10500, 4500, "2001/12/31 23時59分59秒", "三つ目のメモ")]


def client_list(d):
    """The window manager's clients in the order they were first mapped (_NET_CLIENT_LIST)."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], env=d.env, capture_output=True,
                         text=True, check=True).stdout
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]


class RestoreTest(unittest.TestCase):
    def test_the_clock_shows_before_the_restore_of_thirty_ends(self):
        """The clock asks for every start at once once its face shows: the window manager maps
        the clock's window before any of the thirty memos'."""
        memos = [(600 + 450 * (i % 10), 1500 + 1500 * (i // 10), f"2001/12/{i + 1:02d}  9:05:07",
                  f"メモ {i}") for i in range(30)]
        with Desktop() as d, DataDir(d) as data:
            write_last_run(data, memos, [])
            clock = d.run("Tamuclock", cwd=data.path)
            clock_window = d.wait_window(pid=clock.pid)
            windows = d.wait_windows(MEMO, 30, timeout=120)
            order = client_list(d)
            self.assertIn(clock_window, order)
            first_memo = min(order.index(w) for w in windows)
            self.assertLess(order.index(clock_window), first_memo, order)
            started = [p for p in data.processes() if p != clock.pid and process_alive(p)]
            self.assertEqual(len(started), 30, who(started))

    def test_saved_memos_and_pictures_come_back_and_the_lists_start_afresh(self):
        with Desktop() as d, DataDir(d) as data:
            pictures = [(os.path.join(data.path, f"p{i}.bmp"), left, top, size)
                        for i, (left, top, size) in enumerate([(3000, 9000, (30, 20)),
                                                               (9000, 9000, (50, 40))])]
            for path, _, _, size in pictures:
                with open(path, "wb") as f:
                    f.write(bmp_bytes(*size))
            saved = {
                "TamuMM.dat": b"".join(record_line(l, t, s) for l, t, s, _ in MEMOS),
                "TamuMMa.dat": b"".join(text_record(text) for *_, text in MEMOS),
                "TamuMMp.dat": b"3\r\n",
                "TamuBM.dat": b"".join(record_line(p, l, t) for p, l, t, _ in pictures),
            }
            for name, data_bytes in saved.items():
                data.write(name, data_bytes)
            data.write("old.bak", b"x")
            settings = data.read("Tamu.dat")

            clock = d.run("Tamuclock", cwd=data.path)
            d.wait_window(pid=clock.pid)
            wait_until(lambda: len([p for p in data.processes()
                                    if p != clock.pid and process_alive(p)]) == 5,
                       what="five programs started")

            memos = wait_until(lambda: (lambda w: w if len(w) == 3 else None)(
                d.windows(name=MEMO)), what="three memos")
            pics = wait_until(lambda: (lambda w: w if len(w) == 2 else None)(
                d.windows(name=PICTURE)), what="two pictures")
            places = sorted(d.frame_geometry(w)[:2] for w in memos)
            self.assertEqual(places, sorted((l // 15, t // 15) for l, t, *_ in MEMOS))
            self.assertEqual(sorted(d.frame_geometry(w)[:2] for w in pics),
                             sorted((l // 15, t // 15) for _, l, t, _ in pictures))

            self.assertEqual(data.read("TamuMM.dat"), b"\r\n")
            self.assertEqual(data.read("TamuBM.dat"), b"\r\n")
            self.assertEqual(data.read("TamuTM.dat"), b"\r\n")
            self.assertFalse(data.exists("TamuTMb.dat"))
            self.assertFalse(data.exists("old.bak"))
            self.assertEqual(data.read("tamumm.bak"), saved["TamuMM.dat"])
            self.assertEqual(data.read("TamuMMA.bak"), saved["TamuMMa.dat"])
            self.assertEqual(data.read("tamubm.bak"), saved["TamuBM.dat"])
            self.assertEqual(data.read("tamu.bak"), settings)

            # Closed in list order, each memo saves the text and stamp it was given.
            by_place = {d.frame_geometry(w)[:2]: w for w in memos}
            for n, (left, top, _, _) in enumerate(MEMOS, 1):
                d.close_window(by_place[(left // 15, top // 15)])
                wait_until(lambda: len(parse_lines(data.read("TamuMM.dat"))) == n,
                           what=f"memo {n} saved")
            self.assertEqual(parse_lines(data.read("TamuMM.dat")),
                             [[l, t, s] for l, t, s, _ in MEMOS])
            archive = data.read("TamuMMa.dat")
            for n, (*_, text) in enumerate(MEMOS):
                self.assertEqual(archive[n * 1000:(n + 1) * 1000], text_record(text))
            for w in pics:
                d.close_window(w)
            wait_until(lambda: len(parse_lines(data.read("TamuBM.dat"))) == 2,
                       what="the pictures saved")
            self.assertEqual(sorted(map(tuple, parse_lines(data.read("TamuBM.dat")))),
                             sorted((p, l, t) for p, l, t, _ in pictures))


if __name__ == "__main__":
    unittest.main()
