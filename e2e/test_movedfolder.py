"""The data folder renamed while the clock and a memo run: the programs keep working on the folder
where it now is, and end with the session."""

import os
import shutil
import signal

from tamu_e2e import (DesktopTestCase, JOURNAL, MEMO_BUTTON, parse_journal, parse_lines,
                      journal_files, memo_text, process_alive, wait_until)

MEMO = "^DoubleClick to rip this memo.$"


class MovedFolderTest(DesktopTestCase):
    def journal_texts(self):
        folder = os.path.join(self.data.path, JOURNAL)
        texts = []
        for name in journal_files(self.data.path):
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    texts.append(parse_journal(name, f.read()).key)
            except (OSError, ValueError, AssertionError):
                pass  # between a rewrite's steps
        return texts

    def rename_folder(self):
        renamed = self.data.path + "-renamed"
        os.rename(self.data.path, renamed)
        self.data.path = renamed  # the harness's cleanup and lookups follow

    def test_memo_typed_into_after_a_rename_is_kept_there_and_ends_on_sigterm(self):
        d = self.d
        clock = d.run("Tamuclock", cwd=self.data.path)
        self.addCleanup(lambda: clock.poll() is None and (clock.kill(), clock.wait(10)))
        clock_window = d.wait_window(pid=clock.pid)
        x, y = d.client_geometry(clock_window)[:2]
        d.click(x + MEMO_BUTTON[0], y + MEMO_BUTTON[1])
        [memo] = d.wait_windows(MEMO, 1)
        memo_pid = d.window_pid(memo)
        d.activate(memo)
        d.type_text("before ")
        wait_until(lambda: self.journal_texts() == ["before"], what="the journal before")

        self.rename_folder()
        d.type_text("after")
        # The journal of the renamed folder follows the typing: a crash now loses nothing.
        wait_until(lambda: self.journal_texts() == ["before after"], what="the journal after")

        os.kill(memo_pid, signal.SIGTERM)
        wait_until(lambda: not process_alive(memo_pid), timeout=5, what="the memo to end")
        [[left, top, stamp]] = parse_lines(self.data.read("TamuMM.dat"))
        self.assertEqual(memo_text(self.data.read("TamuMMa.dat")), "before after")
        self.assertEqual(self.data.read("TamuMMp.dat"), b"1\r\n")
        self.assertEqual(journal_files(self.data.path), [])

        # The clock's next memo starts in the folder where it now is.
        d.click(x + MEMO_BUTTON[0], y + MEMO_BUTTON[1])
        [memo] = d.wait_windows(MEMO, 1)
        self.assertIn(d.window_pid(memo), self.data.processes())
        wait_until(lambda: self.journal_texts() == [""], what="the new memo's journal")
        self.assertIsNone(clock.poll())
        os.kill(d.window_pid(memo), signal.SIGTERM)
        clock.send_signal(signal.SIGTERM)
        self.assertEqual(clock.wait(30), 0)
        self.data.wait_no_processes()
        self.assertEqual(len(parse_lines(self.data.read("TamuMM.dat"))), 2)

    def test_memo_whose_folder_is_gone_ends_on_sigterm(self):
        d = self.d
        memo = d.run("Tamunote", cwd=self.data.path)
        wid = d.wait_window(pid=memo.pid)
        d.activate(wid)
        d.type_text("typed")
        wait_until(lambda: self.journal_texts() == ["typed"], what="the journal")
        shutil.rmtree(self.data.path)
        # A save that cannot be made does not hold up the session's end.
        memo.send_signal(signal.SIGTERM)
        self.assertEqual(memo.wait(5), 0)
