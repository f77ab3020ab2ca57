"""The journal folder is input like every data file: a file in TamuOpen/ that cannot be used is
set aside unchanged into TamuOpen/damaged, every good item comes up once with its text, one
message names the file, and nothing outside the data directory changes."""

import contextlib
import os
import shutil
import tempfile
import unittest
from pathlib import Path

from tamu_e2e import (JOURNAL, record_line, recorded_items, stderr_so_far, text_record,
                      tree_snapshot, wait_until)
from test_journal import MEMO, ItemsTestCase, some_memos

GOOD_JOURNAL = "M-0000000000000002-000000.jrn"
BAD_MEMO = "M-0000000000000001-000000.jrn"
BAD_PICTURE = "P-0000000000000001-000000.jrn"
LINE = record_line(150, 150, "2001/02/03 12時00分00秒")


def rows(outside):
    """(name in TamuOpen, what to put there): bytes, "fifo", ("link", target) or ("owner", bytes):
    a good file of another user (only root can make one)."""
    foreign = [("a good file of another user", BAD_MEMO, ("owner", LINE + text_record("他人")))]
    return (foreign if os.geteuid() == 0 else []) + [
        ("cut short", BAD_MEMO, LINE + text_record("短い")[:500]),
        ("0 bytes", BAD_MEMO, b""),
        ("one byte too long", BAD_MEMO, LINE + text_record("長い") + b" "),
        ("10 MB", BAD_MEMO, LINE + b" " * (10 << 20)),
        ("a picture line in a memo's file", BAD_MEMO, record_line("/tmp/p.bmp", 1, 2)),
        ("a memo in a picture's file", BAD_PICTURE, LINE + text_record("メモ")),
        ("bytes that are no CP932", BAD_MEMO, LINE + b"\x81\x7f".ljust(1000, b" ")),
        ("a named pipe", BAD_MEMO, "fifo"),
        ("a link out of the data directory", BAD_MEMO, ("link", outside)),
        ("a move record naming the archive", "moving",
         b"../TamuMMa.dat\nM-0000000000000009-000000.jrn"),
        ("a move record naming only existing files", "moving", GOOD_JOURNAL.encode()),
    ]


class OpenFolderTest(ItemsTestCase):
    def test_an_unusable_file_is_set_aside_and_every_good_item_comes_up(self):
        outside_dir = tempfile.mkdtemp(prefix="tamu-outside-")
        self.addCleanup(shutil.rmtree, outside_dir, True)
        outside = os.path.join(outside_dir, "notes.txt")
        Path(outside).write_bytes(LINE + text_record("外のファイル"))
        memos = some_memos(2)
        left_open = (2250, 150, "2001/02/03 12時00分00秒", "残っていたメモ")
        for label, name, content in rows(outside):
            with self.subTest(label), contextlib.ExitStack() as case:
                data = self.last_run(memos)
                folder = Path(data.path, JOURNAL)
                folder.mkdir(mode=0o700)
                (folder / GOOD_JOURNAL).write_bytes(
                    record_line(*left_open[:3]) + text_record(left_open[3]))
                kind = content[0] if isinstance(content, tuple) else content
                if kind == "fifo":
                    os.mkfifo(folder / name, 0o600)
                elif kind == "link":
                    os.symlink(content[1], folder / name)
                elif kind == "owner":
                    (folder / name).write_bytes(content[1])
                    os.chown(folder / name, 65534, 65534)
                else:
                    (folder / name).write_bytes(content)
                outside_before = tree_snapshot(outside_dir)
                archive = data.read("TamuMMa.dat")

                clock = self.start_clock(data=data)
                # A failed case ends its programs, so that the next case's clock is the only one.
                case.callback(clock.wait, 10)
                case.callback(data.cleanup)
                box = wait_until(lambda: [w for w in self.d.windows(pid=clock.pid)
                                          if "_NET_WM_WINDOW_TYPE_DIALOG"
                                          in self.d.window_type(w)], 60, interval=0.2,
                                 what="the message naming the file")[0]
                self.assertIn(name, stderr_so_far(clock))
                self.assertIn(str(folder / "damaged"), stderr_so_far(clock))
                shown = self.d.wait_windows(MEMO, 3, timeout=60)
                self.assertEqual(len(self.others(clock, data)), 3)
                self.d.dismiss(box)

                aside = folder / "damaged" / name
                if kind == "fifo":
                    self.assertTrue(aside.is_fifo())
                elif kind == "link":
                    self.assertEqual(os.readlink(aside), outside)
                elif kind == "owner":
                    self.assertEqual(aside.read_bytes(), content[1])
                else:
                    self.assertEqual(aside.read_bytes(), content)
                self.assertFalse(os.path.lexists(folder / name))
                self.assertEqual(data.read("TamuMMa.dat")[:2000], archive[:2000])
                self.assertEqual(tree_snapshot(outside_dir), outside_before)

                # Closed, each good item is in its list once with its text.
                self.d.close_windows(shown)
                wait_until(lambda: not self.others(clock, data), 60, what="every memo closed")
                items = recorded_items(data.path)
                self.assertEqual(sorted(i.key for i in items),
                                 sorted([text for *_, text in memos] + [left_open[3]]))
                clock.kill()
                clock.wait(10)

    def test_a_journal_folder_that_is_a_link_is_refused(self):
        elsewhere = tempfile.mkdtemp(prefix="tamu-elsewhere-")
        os.chmod(elsewhere, 0o777)
        self.addCleanup(shutil.rmtree, elsewhere, True)
        data = self.last_run(some_memos(2))
        os.symlink(elsewhere, Path(data.path, JOURNAL))
        before = tree_snapshot(data.path)
        clock = self.start_clock(data=data)
        box = self.d.wait_window(pid=clock.pid, name="^Tamutoki$")
        self.assertEqual(self.others(clock, data), [])
        self.d.dismiss(box)
        self.assertEqual(clock.wait(30), 1)
        self.assertIn(str(Path(data.path, JOURNAL)), stderr_so_far(clock))
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertEqual(tree_snapshot(data.path), before)


if __name__ == "__main__":
    unittest.main()
