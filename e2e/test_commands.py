"""The clock's "Memo" and "BMP" buttons with real clicks and keys under openbox: new memos, a
picture chosen in the Open File dialog, a cancelled dialog, and a missing memo program."""

import os
import shutil
import tempfile
import unittest

from tamu_e2e import (ARTIFACTS, BMP_BUTTON, DesktopTestCase, MEMO_BUTTON, bmp_bytes, png_bytes,
                      process_alive, record_line, wait_until)

MEMO = "^DoubleClick to rip this memo.$"
PICTURE = "^DoubleClick to rip this picture.$"
CD = "^ファイルを開く$"


class CommandsTest(DesktopTestCase):
    # Typed characters as plain keys: a key remapped while typing can be lost under load.
    keys = "猫写真é"

    def setUp(self):
        super().setUp()
        # Pictures live outside the data directory, as a user's would.
        self.pictures = tempfile.mkdtemp(prefix="tamu-pics-")
        self.addCleanup(shutil.rmtree, self.pictures, True)

    def start_clock(self):
        self.clock = self.d.run("Tamuclock", cwd=self.data.path)
        self.clock_window = self.d.wait_window(pid=self.clock.pid)
        self.clock_client = self.d.client_geometry(self.clock_window)
        self.addCleanup(self.stop_clock)

    def stop_clock(self):
        if self.clock.poll() is None:
            self.clock.kill()
            self.clock.wait(10)

    def click_clock(self, point):
        x, y = self.clock_client[:2]
        self.d.click(x + point[0], y + point[1])

    def started(self):
        """Programs running in the data directory besides the clock."""
        return [p for p in self.data.processes() if p != self.clock.pid and process_alive(p)]

    def open_dialog(self):
        self.click_clock(BMP_BUTTON)
        return self.d.wait_window(pid=self.clock.pid, name=CD)

    def test_memo_twice_gives_two_new_memos_at_the_design_place(self):
        self.start_clock()
        before = self.data.snapshot()
        for count in (1, 2):
            self.click_clock(MEMO_BUTTON)
            wait_until(lambda: len(self.d.windows(name=MEMO)) == count, what=f"memo {count}")
        for wid in self.d.windows(name=MEMO):
            self.d.wait_frame_geometry(wid, lambda g: g[:2] == (152, 160))  # 2280, 2400 twips
        self.assertEqual(len(self.started()), 2)
        self.assertEqual(self.data.snapshot(), before)
        self.assertIsNone(self.clock.poll())

    def test_bmp_pins_the_typed_file_and_empties_the_transfer_file(self):
        path = os.path.join(self.pictures, "猫, 写真.BMP")
        with open(path, "wb") as f:
            f.write(bmp_bytes(60, 40))
        self.start_clock()
        cd = self.open_dialog()
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", self.d.net_wm_state(cd))
        self.assertIn("_NET_WM_STATE_MODAL", self.d.net_wm_state(cd))
        self.d.screenshot(ARTIFACTS / "bmp-dialog.png", cd)
        # The dialog went to another folder; the picture must still work in the data directory.
        self.d.type_text(path)
        self.d.key("Return")
        wid = self.d.wait_window(name=PICTURE)
        self.d.wait_frame_geometry(wid, lambda g: g[:2] == (148, 137))  # 2220, 2055 twips
        self.assertEqual(self.d.client_geometry(wid)[2:], (60, 40))
        wait_until(lambda: self.data.read("TamuTM.dat") == b"\r\n", what="the emptied transfer")
        self.assertEqual(len(self.started()), 1)  # its current directory is the data directory
        self.assertEqual(self.data.read("TamuBM.dat"), b"\r\n")
        # The typed path had the completion list open: the picture now has the focus, and the
        # first click on the clock must still reach its button.
        self.click_clock(MEMO_BUTTON)
        wait_until(lambda: len(self.d.windows(name=MEMO)) == 1, what="a memo from the first click")

    def test_png_typed_in_the_dialog_is_pinned_and_comes_back(self):
        path = os.path.join(self.pictures, "cat.png")
        with open(path, "wb") as f:
            f.write(png_bytes(50, 30))
        self.data.write("Tamu.dat", record_line(500, 500, self.pictures, 1, 1))
        self.start_clock()
        self.open_dialog()
        self.d.type_text(path)
        self.d.key("Return")
        wid = self.d.wait_window(name=PICTURE)
        self.assertEqual(self.d.client_geometry(wid)[2:], (50, 30))
        # Mapped comes before painted.
        corner = [a + 5 for a in self.d.client_geometry(wid)[:2]]
        wait_until(lambda: self.d.pixel(*corner) == (200, 90, 40), what="the picture painted")
        # Closed as at the end of a session, it is recorded and the next clock brings it back.
        self.d.close_window(wid)
        wait_until(lambda: self.data.read("TamuBM.dat") != b"\r\n", what="the picture entry")
        self.assertEqual(self.data.read("TamuBM.dat"), record_line(path, 2220, 2055))
        self.stop_clock()
        self.start_clock()
        wid = self.d.wait_window(name=PICTURE)
        self.assertEqual(self.d.client_geometry(wid)[2:], (50, 30))
        self.d.wait_frame_geometry(wid, lambda g: g[:2] == (148, 137))

    def test_cancelled_dialog_changes_nothing(self):
        self.data.write("Tamu.dat", record_line(500, 500, self.pictures, 1, 1))
        self.start_clock()
        before = self.data.snapshot()
        for leave in (lambda cd: self.d.key("Escape"), lambda cd: self.d.close_window(cd)):
            cd = self.open_dialog()
            self.d.type_text("nothing.bmp")
            leave(cd)
            wait_until(lambda: not self.d.windows(name=CD), what="the dialog to close")
            # The clock starts a picture before it takes the next click: a dialog opened again
            # shows that the one left was done with.
            self.open_dialog()
            self.d.key("Escape")
            wait_until(lambda: not self.d.windows(name=CD), what="the dialog to close again")
            self.assertEqual(self.started(), [])
            self.assertEqual(self.data.snapshot(), before)
        # The dialog was in the picture folder: a memo still starts in the data directory.
        self.click_clock(MEMO_BUTTON)
        wait_until(lambda: len(self.started()) == 1, what="the memo in the data directory")

    def error_box(self):
        """The clock's message box: a second window of the clock's title."""
        return wait_until(lambda: [w for w in self.d.windows(pid=self.clock.pid, name="^Tamutoki$")
                                   if w != self.clock_window], what="the message box")[0]

    def test_path_the_list_cannot_hold_is_refused_and_starts_nothing(self):
        path = os.path.join(self.pictures, "café.bmp")
        with open(path, "wb") as f:
            f.write(bmp_bytes(10, 10))
        self.start_clock()
        before = self.data.snapshot()
        self.open_dialog()
        self.d.type_text(path)
        self.d.key("Return")
        box = self.error_box()
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", self.d.net_wm_state(box))
        self.d.activate(box)
        self.d.key("Return")
        wait_until(lambda: not self.d.windows(pid=self.clock.pid, name=CD), what="no dialog")
        wait_until(lambda: self.d.windows(pid=self.clock.pid) == [self.clock_window],
                   what="the message to close")
        self.assertEqual(self.started(), [])
        self.assertEqual(self.data.snapshot(), before)
        self.assertIsNone(self.clock.poll())

    def test_missing_memo_program_is_the_run_time_error(self):
        os.remove(self.data.file("Tamunote"))
        self.data.write("Tamu.dat", record_line(600, 600, "", 1, 1))
        self.start_clock()
        before = self.data.snapshot()
        self.click_clock(MEMO_BUTTON)
        box = self.error_box()
        self.d.activate(box)
        self.d.key("Return")
        self.assertNotEqual(self.d.wait_exit(self.clock), 0)
        self.assertIn("Tamunote", self.clock.stderr.read().decode())
        self.assertEqual(self.data.snapshot(), before)


if __name__ == "__main__":
    unittest.main()
