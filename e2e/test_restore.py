"""The clock's restore at start-up with the real programs under openbox: what the last run saved
comes back at its places, with its texts and stamps, and the lists start afresh."""

import os
import unittest

from tamu_e2e import (DataDir, Desktop, bmp_bytes, parse_lines, process_alive, record_line,
                      text_record, wait_until, who)

MEMO = "^DoubleClick to rip this memo.$"
PICTURE = "^DoubleClick to rip this picture.$"

MEMOS = [(1500, 3000, "1997/09/23  9時05分07秒", "一つ目\r\nfirst"),
         (6000, 3000, "1998/01/02 12時00分00秒", "second, with a comma"),
         (10500, 4500, "2001/12/31 23時59分59秒", "三つ目のメモ")]


class RestoreTest(unittest.TestCase):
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
            # The clock shows itself only after the last start.
            started = [p for p in data.processes() if p != clock.pid and process_alive(p)]
            self.assertEqual(len(started), 5, who(started))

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
