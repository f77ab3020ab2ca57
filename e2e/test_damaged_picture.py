"""Damaged bitmaps say "Error!" instead of pinning a black picture (screenshots of the boxes for a
look; their widths against the captions are checked in the message box's unit test)."""

import os
import struct
import unittest

from tamu_e2e import ARTIFACTS, DesktopTestCase, bmp_bytes, record_line

WHOLE = bmp_bytes(100, 50)
# The height field of the info header, at byte 22.
TALLER = WHOLE[:22] + struct.pack("<i", 60) + WHOLE[26:]


class DamagedPictureTest(DesktopTestCase):
    def error_box(self, program, screenshot):
        """The program's message box: its title; screenshot taken; answered with Return."""
        p = self.d.run(program, cwd=self.data.path, handed_over=True)
        box = self.d.wait_window(pid=p.pid)
        title = self.d.window_title(box)
        self.d.screenshot(ARTIFACTS / screenshot, box)
        self.d.dismiss(box)
        self.assertEqual(self.d.wait_exit(p), 1)
        return title, p.stderr.read().decode()

    def test_damaged_bitmap_says_error_and_writes_nothing(self):
        cases = {
            "cut after 500 bytes": WHOLE[:500],
            "last byte missing": WHOLE[:-1],
            "header only": WHOLE[:54],
            "header promises more rows": TALLER,
        }
        for n, (case, content) in enumerate(cases.items()):
            with self.subTest(case=case):
                path = os.path.join(self.data.path, f"壊れた絵 {n}.bmp")
                with open(path, "wb") as f:
                    f.write(content)
                self.data.write("TamuTM.dat", record_line(path, 1500, 1500))
                before = self.data.snapshot()
                title, _ = self.error_box("Tamupict", f"picture-error-{n}.png")
                self.assertEqual(title, "Tamutoki <Picture>")
                self.assertEqual(self.data.snapshot(), before)

    def test_error_report_of_a_memo(self):
        os.remove(self.data.file("TamuTM.dat"))
        title, stderr = self.error_box("Tamunote", "memo-error-report.png")
        self.assertEqual(title, "Tamutoki <メモ用紙>")
        self.assertIn(title, stderr)


if __name__ == "__main__":
    unittest.main()
