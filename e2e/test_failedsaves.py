"""Saves that cannot be done lose nothing and leave nothing half-written: a full file system, a
list that is a folder, a settings file the clock could not write back, a close while a dialog is
open, and the temporary files a killed save leaves behind."""

import errno
import fcntl
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from tamu_e2e import (ARTIFACTS, BMP_BUTTON, DataDir, DesktopTestCase, JOURNAL, NEK,
                      journal_files, parse_journal, parse_lines, record_line, stderr_so_far,
                      text_record, to_twips, tree_snapshot, wait_until, write_last_run)

MEMO = "^DoubleClick to rip this memo.$"
MEMO_BOX = "^Tamutoki <メモ用紙>$"
JOURNAL_FAILED_MARK = (255, 160, 0)


def fill_up(mount):
    """Takes every byte left on the file system at mount; returns the file that holds them."""
    filler = os.path.join(mount, "filler")
    with open(filler, "wb", buffering=0) as f:
        for chunk in (4096, 1):
            try:
                while True:
                    f.write(b"\0" * chunk)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
    return filler


class FailedSavesTest(DesktopTestCase):
    def start_memo(self, text):
        """A new memo started on its own, with text typed into it and in its journal."""
        memo = self.d.run("Tamunote", cwd=self.data.path)
        wid = self.d.wait_window(pid=memo.pid)
        self.d.activate(wid)
        self.d.type_text(text)
        self.wait_journal_text(text)
        return memo, wid

    def journal_texts(self):
        return [parse_journal(name, self.data.read(f"{JOURNAL}/{name}")).key
                for name in journal_files(self.data.path)]

    def wait_journal_text(self, text, timeout=10.0):
        wait_until(lambda: self.journal_texts() == [text], timeout, what=f"{text!r} in the journal")

    def use_small_disk(self):
        """The data directory on a file system of its own, 64 KiB small; returns its mount."""
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        mount = tempfile.mkdtemp(prefix="tamu-full-")
        self.addCleanup(shutil.rmtree, mount, True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", mount])
        self.data = DataDir(self.d, parent=mount)
        self.addCleanup(self.data.cleanup)
        return mount

    def close_and_expect_box(self, memo, wid):
        """Closes the memo, whose save fails: it stays open and says why. Returns the text."""
        self.d.close_window(wid)
        box = self.d.wait_window(pid=memo.pid, name=MEMO_BOX)
        text = wait_until(lambda: (lambda t: t if "保存できませんでした" in t else None)(
            stderr_so_far(memo)), what="the message on stderr")
        self.d.dismiss(box)
        wait_until(lambda: not self.d.windows(pid=memo.pid, name=MEMO_BOX), what="box gone")
        self.assertIsNone(memo.poll())
        self.assertIn(wid, self.d.windows(pid=memo.pid))
        return text

    def test_full_file_system_leaves_no_partial_line_and_the_next_close_saves(self):
        mount = self.use_small_disk()
        # Ten lines of 409 bytes: 4090 bytes, six short of a page, so that an append could get
        # part of a line in before the space runs out. The archive is written out to record 11
        # already, so the text of the save fits.
        lines = []
        for n in range(10):
            head = f"{n * 600},{n * 450},\"2001/01/01  1時00分0{n}秒 ".encode("cp932")
            lines.append(head + b"x" * (409 - len(head) - 3) + b'"\r\n')
        memo_list = b"".join(lines)
        self.assertEqual(len(memo_list), 4090)
        self.data.write("TamuMM.dat", memo_list)
        self.data.write("TamuMMa.dat", b"".join(text_record(f"old {n}") for n in range(11)))
        self.data.write("TamuMMp.dat", b"11\r\n")

        memo, wid = self.start_memo("typed before the disk filled")
        filler = fill_up(mount)
        before = tree_snapshot(self.data.path)

        text = self.close_and_expect_box(memo, wid)
        print(f"\nthe memo says: {text!r}")
        # The close's first write into the full folder says so (its record of the close comes
        # before the list line).
        self.assertRegex(text, r"ファイルに書き込めません: .*/(TamuMM\.dat|TamuOpen/closing) — ")
        self.assertEqual(self.data.read("TamuMM.dat"), memo_list)
        self.assertEqual(self.data.read("TamuMMp.dat"), b"11\r\n")
        self.assertEqual(len(journal_files(self.data.path)), 1)
        # Only the archive record past the list's end may hold the text now.
        after = tree_snapshot(self.data.path)
        self.assertEqual(after.pop("TamuMMa.dat")[:10000], before.pop("TamuMMa.dat")[:10000])
        self.assertEqual(after, before)

        os.remove(filler)
        self.d.close_window(wid)
        self.assertEqual(memo.wait(30), 0)
        self.assertEqual(self.data.read("TamuMM.dat")[:4090], memo_list)
        self.assertEqual(len(parse_lines(self.data.read("TamuMM.dat"))), 11)
        self.assertEqual(self.data.read("TamuMMa.dat")[10000:],
                         text_record("typed before the disk filled"))
        self.assertEqual(self.data.read("TamuMMp.dat"), b"11\r\n")
        self.assertEqual(journal_files(self.data.path), [])

    def test_a_disk_that_fills_while_typing_marks_the_memo_until_its_journal_catches_up(self):
        mount = self.use_small_disk()
        memo, wid = self.start_memo("before")
        filler = fill_up(mount)
        x, y, width, height = self.d.client_geometry(wid)
        foot = (x + 2, y + height - 2)
        self.assertNotEqual(self.d.pixel(*foot), JOURNAL_FAILED_MARK)

        self.d.type_text(" during")
        wait_until(lambda: self.d.pixel(*foot) == JOURNAL_FAILED_MARK, what="the mark")
        self.d.screenshot(ARTIFACTS / "journal-failed-mark.png", wid)
        # Each try makes and removes a temporary file in the journal folder: once the folder
        # changed after the mark showed, another try has failed, with no box and the mark kept.
        folder = self.data.file(JOURNAL)
        marked = os.stat(folder).st_mtime_ns
        wait_until(lambda: os.stat(folder).st_mtime_ns != marked, what="another try")
        self.assertEqual(self.d.windows(pid=memo.pid), [wid])
        self.assertEqual(self.d.pixel(*foot), JOURNAL_FAILED_MARK)
        self.assertEqual(self.journal_texts(), ["before"])

        os.remove(filler)
        freed = time.monotonic()
        self.wait_journal_text("before during")
        print(f"\nthe journal was current {time.monotonic() - freed:.2f} s after the space was freed")
        wait_until(lambda: self.d.pixel(*foot) != JOURNAL_FAILED_MARK, what="the mark gone")

        self.d.close_window(wid)
        self.assertEqual(memo.wait(30), 0)
        self.assertEqual(self.data.read("TamuMMa.dat"), text_record("before during"))
        self.assertEqual(journal_files(self.data.path), [])

    def test_a_memo_list_that_is_a_folder_keeps_the_memo_and_the_archive(self):
        other = record_line(3000, 3000, "1999/09/09  9時09分09秒")
        os.remove(self.data.file("TamuMM.dat"))
        os.mkdir(self.data.file("TamuMM.dat"))
        self.data.write("TamuMMa.dat", text_record("another memo's text"))
        memo, wid = self.start_memo("ninth")
        before = tree_snapshot(self.data.path)

        text = self.close_and_expect_box(memo, wid)
        self.assertIn("TamuMM.dat", text)
        self.assertEqual(tree_snapshot(self.data.path), before)

        # Once the list is a file again the next close saves after the other memo.
        os.rmdir(self.data.file("TamuMM.dat"))
        self.data.write("TamuMM.dat", other)
        self.d.close_window(wid)
        self.assertEqual(memo.wait(30), 0)
        self.assertEqual(len(parse_lines(self.data.read("TamuMM.dat"))), 2)
        self.assertEqual(self.data.read("TamuMMa.dat"),
                         text_record("another memo's text") + text_record("ninth"))
        self.assertEqual(journal_files(self.data.path), [])

    def test_bad_cp932_in_the_picture_folder_is_reported_at_start(self):
        write_last_run(self.data, [(1500, 1500, "2001/01/01  1時00分00秒", "kept")], [])
        self.data.write("Tamu.dat", b'500,500,"/tmp/\x85\x40",1,1\r\n')
        before = tree_snapshot(self.data.path)
        clock = self.d.run("Tamuclock", cwd=self.data.path)
        box = self.d.wait_window(pid=clock.pid, name="^Tamutoki$")
        self.assertEqual([p for p in self.data.processes() if p != clock.pid], [])
        self.d.dismiss(box)
        self.assertEqual(clock.wait(30), 1)
        self.assertIn("Tamu.dat", stderr_so_far(clock))
        self.assertEqual(tree_snapshot(self.data.path), before)

    def test_close_request_while_a_dialog_is_open_ends_the_clock_and_saves_its_place(self):
        for title, open_dialog in (
                ("^設定$", lambda: self.choose_from_menu("s")),
                ("^Tamutoki について$", lambda: self.choose_from_menu("Down", "Down", "Return")),
                ("^ファイルを開く$", lambda: self.click_clock(BMP_BUTTON))):
            with self.subTest(dialog=title):
                self.data.write("Tamu.dat", b'500,500,"",1,1\r\n')
                self.clock = self.d.run("Tamuclock", cwd=self.data.path)
                wid = self.d.wait_window(pid=self.clock.pid)
                start = self.d.frame_geometry(wid)
                self.d._x("xdotool", "windowmove", str(wid), "400", "300")
                frame = self.d.wait_frame_geometry(wid, lambda g: g != start)
                self.clock_client = self.d.client_geometry(wid)
                open_dialog()
                self.d.wait_window(pid=self.clock.pid, name=title)
                self.d.close_window(wid)
                self.assertEqual(self.clock.wait(30), 0)
                self.assertFalse(self.d.windows(name=title))
                self.assertEqual(self.data.read("Tamu.dat"),
                                 record_line(to_twips(frame[0]), to_twips(frame[1]), "", 1, 1))

    def choose_from_menu(self, *keys):
        before = len(self.d.windows(pid=self.clock.pid))
        self.click_clock(NEK)
        wait_until(lambda: len(self.d.windows(pid=self.clock.pid)) > before,
                   what="the cat's menu")
        self.d.key(*keys)

    def click_clock(self, point):
        x, y = self.clock_client[:2]
        self.d.click(x + point[0], y + point[1])

    def test_stale_temporary_files_are_removed_unless_held(self):
        os.mkdir(self.data.file(JOURNAL))
        old = time.time() - 120
        files = {".tamu-old001.tmp": "removed", f"{JOURNAL}/.tamu-old002.tmp": "removed",
                 ".tamu-held01.tmp": "kept", f"{JOURNAL}/.tamu-held02.tmp": "kept",
                 ".tamu-new001.tmp": "kept"}
        held = []
        for name in files:
            path = self.data.file(name)
            path.write_bytes(b"half a save")
            if "held" in name:
                f = open(path, "rb")
                self.addCleanup(f.close)
                fcntl.flock(f, fcntl.LOCK_EX)
                held.append(f)
            if "new" not in name:
                os.utime(path, (old, old))
        clock = self.d.run("Tamuclock", cwd=self.data.path)
        self.d.wait_window(pid=clock.pid)
        self.assertEqual({name: "kept" if self.data.exists(name) else "removed"
                          for name in files}, files)
        clock.kill()
        clock.wait(10)


if __name__ == "__main__":
    unittest.main()
