"""Reset as the user meets it: the real program under Xvfb + openbox, driven by X input."""

import os
import unittest

from tamu_e2e import (ARTIFACTS, INITIAL_FILES, Desktop, DataDir, end_program, record_line,
                      text_record, wait_until)

# A data directory in use: memos and a picture saved, backups of the last start (and others in
# any case), a memo text left in transfer, and files that are none of ours.
OLD_FILES = {
    "Tamu.dat": record_line(1200.0, -300.0, "/home/user/画像", 3, 5),
    "TamuMM.dat": record_line(300, 450, "2024/05/01 9:15:00") + record_line(-20, 0, "x"),
    "TamuMMp.dat": record_line(2),
    "TamuMMa.dat": text_record("買い物") + text_record("電話"),
    "TamuBM.dat": record_line("/home/user/a,b.bmp", 2220, 2055),
    "TamuTM.dat": record_line(300, 450, "2024/05/01 9:15:00", 1),
    "TamuTMb.dat": text_record("買い物"),
    "tamumm.bak": b"\r\n",
    "TamuMMA.bak": text_record("old"),
    "tamubm.bak": b"\r\n",
    "tamu.bak": INITIAL_FILES["Tamu.dat"],
    "OLD.BAK": b"upper case",
    "notes.txt": b"not ours\r\n",
}
NOT_OURS = {"notes.txt"}

EXPECTED_AFTER_OK = dict(INITIAL_FILES, **{n: OLD_FILES[n] for n in NOT_OURS})

# Twips of the window's design place and client size, in pixels.
FRAME_CORNER = (1875 // 15, 2520 // 15)
CLIENT_SIZE = (2790 // 15, 1155 // 15)


class ResetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.__exit__(None, None, None)

    def open_reset(self, files):
        """Reset started in a fresh directory holding files; its window once it has the focus."""
        d = self.desktop
        data = DataDir(d, initial=False)
        self.addCleanup(data.cleanup)
        for name, content in files.items():
            data.write(name, content)
        process = d.run("Reset", cwd=data.path)
        self.addCleanup(end_program, process)
        wid = d.wait_window(pid=process.pid)
        wait_until(lambda: d._x("xdotool", "getactivewindow", check=False).strip() == str(wid),
                   what="the Reset window to take the focus")
        return data, process, wid

    def test_enter_leaves_initial_set(self):
        d = self.desktop
        data, process, wid = self.open_reset(OLD_FILES)

        self.assertEqual(d.window_title(wid), "Reset")
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", d.net_wm_state(wid))
        self.assertEqual(d.frame_geometry(wid)[:2], FRAME_CORNER)
        self.assertEqual(d.client_geometry(wid)[2:], CLIENT_SIZE)
        d.screenshot(ARTIFACTS / "reset.png", wid)

        d.key("Return")
        self.assertEqual(d.wait_exit(process), 0)
        self.assertEqual(data.snapshot(), EXPECTED_AFTER_OK)
        self.assertTrue(data.file("Reset").is_symlink())

    def test_enter_in_empty_directory_creates_initial_set(self):
        data, process, _ = self.open_reset({})
        self.desktop.key("Return")
        self.assertEqual(self.desktop.wait_exit(process), 0)
        self.assertEqual(data.snapshot(), INITIAL_FILES)

    def test_leaving_without_ok_changes_nothing(self):
        d = self.desktop
        ways = {
            "Esc": lambda wid: d.key("Escape"),
            "Tab to Cancel, Return": lambda wid: d.key("Tab", "Return"),
            "window manager close": d.close_window,
            "Alt+F4": lambda wid: d.key("alt+F4"),
        }
        for way, leave in ways.items():
            with self.subTest(way):
                data, process, wid = self.open_reset(OLD_FILES)
                leave(wid)
                self.assertEqual(d.wait_exit(process), 0)
                self.assertEqual(data.snapshot(), OLD_FILES)

    def test_failed_step_is_reported_and_earlier_steps_stay_done(self):
        d = self.desktop
        data, process, wid = self.open_reset(OLD_FILES)
        # A directory where the memo list should be: the second step cannot replace it.
        os.remove(data.file("TamuMM.dat"))
        os.mkdir(data.file("TamuMM.dat"))

        d.key("Return")
        box = wait_until(lambda: [w for w in d.windows(pid=process.pid) if w != wid],
                         what="the error report")[0]
        self.assertEqual(d.window_title(box), "Reset")
        d.activate(box)
        d.key("Return")
        self.assertEqual(d.wait_exit(process), 1)
        self.assertIn("TamuMM.dat", process.stderr.read().decode())

        expected = {n: c for n, c in OLD_FILES.items()
                    if not n.lower().endswith(".bak") and n != "TamuMM.dat"}
        self.assertEqual(data.snapshot(), expected)
        self.assertTrue(data.file("TamuMM.dat").is_dir())


if __name__ == "__main__":
    unittest.main()
