"""The picture program under Xvfb + openbox: shown at its natural size, closed by the window manager
and brought back in place, ripped, and "Error!" for what is no picture."""

import os
import struct
import unittest

from tamu_e2e import DesktopTestCase, ARTIFACTS, bmp_bytes, parse_lines, record_line


def drawn_bmp(width, height):
    """A small landscape drawn here: sky, sun, hill (rows bottom first, as bitmaps store them)."""
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            if (x - width * 0.72) ** 2 + (y - height * 0.3) ** 2 < (height * 0.16) ** 2:
                rgb = (255, 210, 60)
            elif y > height * 0.65 + 40 * (x / width - 0.4) ** 2 - 6:
                rgb = (70, 150 + 40 * y // height, 60)
            else:
                rgb = (120 + 100 * y // height, 170 + 60 * y // height, 240)
            row += bytes((rgb[2], rgb[1], rgb[0]))
        row += b"\0" * (-len(row) % 4)
        rows.append(bytes(row))
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


class PictureTest(DesktopTestCase):
    def picture(self, name, width, height, rgb=(40, 120, 200)):
        folder = os.path.join(self.data.path, "絵, 写真")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(bmp_bytes(width, height, rgb))
        return path

    def start(self, path, left, top):
        self.data.write("TamuTM.dat", record_line(path, left, top))
        p = self.d.run("Tamupict", cwd=self.data.path, handed_over=True)
        wid = self.d.wait_window(pid=p.pid)
        self.data.write("TamuTM.dat", b"\r\n")
        return p, wid

    def test_picture_window_is_the_picture_and_comes_back_in_place(self):
        d, data = self.d, self.data
        path = self.picture("a,b.bmp", 100, 50)
        p, wid = self.start(path, 2220, 2055)
        self.assertEqual(d.window_title(wid), "DoubleClick to rip this picture.")
        self.assertEqual(d.client_geometry(wid)[2:], (100, 50))
        x, y, w, _ = d.frame_geometry(wid)
        self.assertEqual((x, y), (148, 137))
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", d.net_wm_state(wid))
        d.drag(x + w // 2, y + 8, 420 + w // 2, 250 + 8, moves=wid)
        d.wait_frame_geometry(wid, lambda g: g[:2] == (420, 250))
        d.close_window(wid)
        self.assertEqual(d.wait_exit(p), 0)
        self.assertEqual(data.read("TamuBM.dat"), record_line(path, 6300, 3750))

        [[saved_path, left, top]] = parse_lines(data.read("TamuBM.dat"))
        data.write("TamuBM.dat", b"\r\n")
        p, wid = self.start(saved_path, left, top)
        self.assertEqual(d.frame_geometry(wid)[:2], (420, 250))
        d.close_window(wid)
        self.assertEqual(d.wait_exit(p), 0)
        self.assertEqual(data.read("TamuBM.dat"), record_line(path, 6300, 3750))

    def test_double_click_rips(self):
        d, data = self.d, self.data
        p, wid = self.start(self.picture("r.bmp", 60, 40), 3000, 3000)
        before = data.snapshot()
        x, y, w, h = d.client_geometry(wid)
        d.double_click(x + w // 2, y + h // 2)
        self.assertEqual(d.wait_exit(p), 0)
        self.assertEqual(data.snapshot(), before)

    def test_no_picture_says_error_and_writes_nothing(self):
        text = os.path.join(self.data.path, "text.bmp")
        with open(text, "wb") as f:
            f.write(b"no picture\r\n")
        cases = {
            "direct start": None,
            "text named .bmp": text,
            "missing file": os.path.join(self.data.path, "gone.bmp"),
            "empty path": "",
        }
        for case, path in cases.items():
            with self.subTest(case=case):
                transfer = b"\r\n" if path is None else record_line(path, 15, 15)
                self.data.write("TamuTM.dat", transfer)
                before = self.data.snapshot()
                p = self.d.run("Tamupict", cwd=self.data.path, handed_over=True)
                box = self.d.wait_window(pid=p.pid)
                self.assertEqual(self.d.window_title(box), "Tamutoki <Picture>")
                if case == "text named .bmp":
                    self.d.screenshot(ARTIFACTS / "picture-error.png", box)
                self.d.activate(box)
                self.d.key("Return")
                self.assertEqual(self.d.wait_exit(p), 1)
                self.assertEqual(self.data.snapshot(), before)


if __name__ == "__main__":
    unittest.main()
