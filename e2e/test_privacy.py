"""Private data stays private: a data directory others may change is refused before anything
runs, the clock's lock lives where only the user can write, and every damaged file is named in
the report it causes."""

import os
import shutil
import stat
import tempfile
import unittest
from pathlib import Path

from tamu_e2e import (ARTIFACTS, DataDir, Desktop, DesktopTestCase, process_alive, record_line,
                      stderr_so_far, text_record)

TITLES = {"Tamuclock": "Tamutoki", "Tamunote": "Tamutoki <メモ用紙>",
          "Tamupict": "Tamutoki <Picture>", "Reset": "Reset"}
MEMO = "^DoubleClick to rip this memo.$"


class ReportTestCase(DesktopTestCase):
    def report(self, process, title, shot=None):
        """The run-time error report of process: its box dismissed, the text from stderr."""
        box = self.d.wait_window(pid=process.pid)
        self.assertEqual(self.d.window_title(box), title)
        if shot:
            self.d.screenshot(ARTIFACTS / shot, box)
        self.d.dismiss(box)
        self.assertEqual(self.d.wait_exit(process), 1)
        return stderr_so_far(process)

    def others(self, process):
        """Processes other than process that run in the data directory."""
        return [p for p in self.data.processes() if p != process.pid and process_alive(p)]


class SharedDataDirTest(ReportTestCase):
    def test_a_data_directory_others_may_write_is_refused_before_anything_runs(self):
        marker_dir = tempfile.mkdtemp(prefix="tamu-planted-")
        self.addCleanup(shutil.rmtree, marker_dir, True)
        for program, title in TITLES.items():
            with self.subTest(program):
                data = DataDir(self.d)
                self.addCleanup(data.cleanup)
                self.data = data
                # Files a restore would hand out, so that a clock that went on would start them.
                data.write("TamuMM.dat", record_line(1500, 3000, "1997/09/23  9:05:07"))
                data.write("TamuMMa.dat", text_record("private"))
                planted = "Tamupict" if program == "Tamunote" else "Tamunote"
                marker = Path(marker_dir) / program
                os.remove(data.file(planted))
                data.write(planted, f"#!/bin/sh\ntouch '{marker}'\n".encode())
                os.chmod(data.file(planted), 0o755)
                os.chmod(data.path, 0o777)
                before = data.snapshot()

                p = self.d.run(program, cwd=data.path)
                text = self.report(p, title, shot=f"privacy-refused-{program}.png")
                self.assertIn(data.path, text)
                self.assertIn(f"chmod go-w {data.path}", text)
                self.assertEqual(data.snapshot(), before)
                self.assertEqual(self.others(p), [])
                self.assertFalse(marker.exists(), "the planted program ran")


class LockTest(unittest.TestCase):
    def test_without_a_runtime_directory_the_lock_is_in_a_folder_of_the_users_own(self):
        home = tempfile.mkdtemp(prefix="tamu-home-")
        self.addCleanup(shutil.rmtree, home, True)
        with Desktop() as d, DataDir(d) as data:
            for name in ("XDG_RUNTIME_DIR", "XDG_CACHE_HOME"):
                d.env.pop(name, None)
            d.env["HOME"] = home
            folder = Path(home) / ".cache" / "tamutoki"

            clock = d.run("Tamuclock", cwd=data.path)
            d.wait_window(pid=clock.pid)
            mode = folder.lstat()
            self.assertTrue(stat.S_ISDIR(mode.st_mode))
            self.assertEqual(stat.S_IMODE(mode.st_mode), 0o700)
            self.assertEqual(mode.st_uid, os.getuid())
            lock = (folder / "Tamuclock.lock").lstat()
            self.assertTrue(stat.S_ISREG(lock.st_mode))
            self.assertEqual(stat.S_IMODE(lock.st_mode), 0o600)
            # The lock works from there: a second clock ends at once, without a word.
            second = d.run("Tamuclock", cwd=data.path)
            self.assertEqual(d.wait_exit(second), 0)
            self.assertEqual(second.stderr.read(), b"")
            clock.kill()
            clock.wait(10)

            # A folder others may write is not used; the user is told in a box.
            os.chmod(folder, 0o777)
            third = d.run("Tamuclock", cwd=data.path)
            box = d.wait_window(pid=third.pid)
            self.assertEqual(d.window_title(box), "Tamutoki")
            d.dismiss(box)
            self.assertEqual(d.wait_exit(third), 1)
            self.assertIn(str(folder), stderr_so_far(third))


# name: (files written, program run, file the report must name, restore row)
DAMAGED = {
    "settings": ({"Tamu.dat": b'500,500,"C:\\\x80",1,1\r\n'}, "Tamuclock", "Tamu.dat", False),
    "memo list": ({"TamuMM.dat": record_line(1500, 3000, "1997/09/23") +
                   b'3000,3000,"\x81\x20"\r\n',
                   "TamuMMa.dat": text_record("one") + text_record("two")},
                  "Tamuclock", "TamuMM.dat", True),
    "memo archive": ({"TamuMM.dat": record_line(1500, 3000, "1997/09/23"),
                      "TamuMMa.dat": b"\xa0" + text_record("one")[1:]},
                     "Tamuclock", "TamuMMa.dat", True),
    "picture list": ({"TamuBM.dat": b'"/p\xff.bmp",3000,3000\r\n'},
                     "Tamuclock", "TamuBM.dat", True),
    "transfer file": ({"TamuTM.dat": b'1500,3000,"\x80",1\r\n',
                       "TamuTMb.dat": text_record("one")}, "Tamunote", "TamuTM.dat", False),
    "memo-text transfer file": ({"TamuTM.dat": record_line(1500, 3000, "1997/09/23", 1),
                                 "TamuTMb.dat": b"ok\xfd" + b" " * 997},
                                "Tamunote", "TamuTMb.dat", False),
}


class DamagedFileTest(ReportTestCase):
    def test_each_damaged_file_is_named_in_the_report(self):
        for case, (files, program, named, restore) in DAMAGED.items():
            with self.subTest(case):
                data = DataDir(self.d)
                self.addCleanup(data.cleanup)
                self.data = data
                for name, content in files.items():
                    data.write(name, content)
                p = self.d.run(program, cwd=data.path, handed_over=program != "Tamuclock")
                text = self.report(p, TITLES[program])
                self.assertIn(str(data.file(named)), text)
                if restore:
                    # The lists are checked before any hand-off: nothing was started.
                    self.assertEqual(self.others(p), [])
                    self.assertEqual(data.read("TamuTM.dat"), b"\r\n")
                    self.assertFalse(data.exists("TamuTMb.dat"))


class UnwritableCounterTest(DesktopTestCase):
    def test_a_memo_is_saved_when_its_counter_cannot_be_written(self):
        d, data = self.d, self.data
        data.write("TamuMM.dat", record_line(1500, 3000, "1997/09/23"))
        data.write("TamuMMa.dat", text_record("one"))
        if os.geteuid() == 0:
            # Root writes anywhere: a folder in the counter's place refuses its rewrite.
            os.remove(data.file("TamuMMp.dat"))
            os.mkdir(data.file("TamuMMp.dat"))
        else:
            os.chmod(data.path, 0o555)
            self.addCleanup(os.chmod, data.path, 0o700)
        p = d.run("Tamunote", cwd=data.path)
        wid = d.wait_window(pid=p.pid)
        d.close_window(wid)
        self.assertEqual(d.wait_exit(p), 0)
        self.assertEqual(data.read("TamuMM.dat").count(b"\r\n"), 2)
        self.assertEqual(len(data.read("TamuMMa.dat")), 2000)
        self.assertIn("TamuMMp.dat", stderr_so_far(p))


if __name__ == "__main__":
    unittest.main()
