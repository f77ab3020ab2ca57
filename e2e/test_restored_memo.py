"""A memo brought back from the archive takes typing at its end, reached by Ctrl+End or by a
click below its text, up to the record's 1000 bytes; every character typed is saved. One that
nobody edited saves its record's bytes as they were."""

import unittest

from tamu_e2e import DesktopTestCase, parse_lines, record_line, text_record, wait_until

STAMP = "2024/05/01  9:30:00"
OLD = "買い物\r\n牛乳"
TYPED = "と卵 2"


class RestoredMemoTest(DesktopTestCase):
    keys = TYPED + "パン"

    def restore(self, text):
        """The memo as the clock's restore starts it, with a record of text."""
        self.data.write("TamuTM.dat", record_line(3000, 1500, STAMP, 1))
        self.data.write("TamuTMb.dat", text_record(text))
        p = self.d.run("Tamunote", cwd=self.data.path, handed_over=True)
        wid = self.d.wait_window(pid=p.pid)
        self.data.write("TamuTM.dat", b"\r\n")
        self.d.activate(wid)
        return p, wid

    def close_and_read(self, p, wid):
        self.d.close_window(wid)
        self.assertEqual(self.d.wait_exit(p), 0)
        return self.data.read("TamuMMa.dat")[-1000:]

    def test_typing_after_ctrl_end(self):
        p, wid = self.restore(OLD)
        self.d.key("ctrl+End")
        self.d.type_text(TYPED)
        self.assertEqual(self.close_and_read(p, wid), text_record(OLD + TYPED))

    def test_typing_after_a_click_below_the_text(self):
        p, wid = self.restore(OLD)
        x, y, w, h = self.d.client_geometry(wid)
        self.d.click(x + 20, y + h - 10)
        self.d.key("Return")
        self.d.type_text("パン")
        self.assertEqual(self.close_and_read(p, wid), text_record(OLD + "\r\nパン"))

    def test_typing_stops_at_1000_bytes(self):
        old = "漢" * 495  # 990 bytes
        p, wid = self.restore(old)
        self.d.key("ctrl+End")
        self.d.type_text("0123456789abc")
        record = self.close_and_read(p, wid)
        self.assertEqual(record, (old + "0123456789").encode("cp932"))

    def test_unedited_memos_keep_their_records_bytes(self):
        # CP932's characters of two codes, and a record cut inside a character.
        records = [code + b" " * 998 for code in
                   (b"\x87\x90", b"\x87\x91", b"\x87\x9a", b"\xfa\x5b", b"\xed\x40", b"\xee\xf9")]
        records.append(b"\x82\xa0" * 499 + b"a\x82")
        stamps = [f"2024/05/01  9:30:0{n}" for n in range(len(records))]
        self.data.write("TamuMM.dat", b"".join(record_line(1500 * n, 1500, stamp)
                                                for n, stamp in enumerate(stamps)))
        self.data.write("TamuMMa.dat", b"".join(records))
        self.data.write("TamuMMp.dat", b"%d\r\n" % len(records))
        clock = self.d.run("Tamuclock", cwd=self.data.path)
        self.addCleanup(clock.kill)
        memos = self.d.wait_windows("^DoubleClick to rip this memo.$", len(records))
        for n, wid in enumerate(memos, 1):
            self.d.close_window(wid)
            wait_until(lambda: len(parse_lines(self.data.read("TamuMM.dat"))) == n,
                       what=f"{n} memos saved")
        saved = {line[2]: self.data.read("TamuMMa.dat")[n * 1000:(n + 1) * 1000]
                 for n, line in enumerate(parse_lines(self.data.read("TamuMM.dat")))}
        self.assertEqual(saved, dict(zip(stamps, records)))


if __name__ == "__main__":
    unittest.main()
