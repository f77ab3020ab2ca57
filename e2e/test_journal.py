"""Every memo and picture the user has comes back once, whatever happens to the programs during a
restore or while memos are open: damaged lists, a clock killed at random points, memos signalled
the instant they start, a lost display, every program killed at once, a list too long to start
at once. Checked on the data directory's files: both lists with the archive, and the journal of
open items."""

import collections
import fcntl
import os
import random
import signal
import subprocess
import threading
import time
import unittest
from pathlib import Path

from tamu_e2e import (DataDir, Desktop, DesktopTestCase, JOURNAL, MEMO_BUTTON, ProcessStarts,
                      bmp_bytes, comm, journal_files, parse_lines, process_alive, program_of,
                      record_line, recorded_items, stderr_so_far, text_record, tree_snapshot,
                      wait_until, write_last_run)

MEMO = "^DoubleClick to rip this memo.$"
PICTURE = "^DoubleClick to rip this picture.$"
TYPED = "メモ書き"


def some_memos(count):
    """(left, top, stamp, text) of count memos spread over a 1280 x 1024 screen; each text is
    its own, with a line break and characters beyond ASCII."""
    return [(300 + (i % 8) * 2250, 300 + (i // 8 % 5) * 2700,
             f"2001/02/{i % 28 + 1:02d} 12時{i % 60:02d}分{i // 60:02d}秒",
             f"メモ {i}\r\n二行目 {i}") for i in range(count)]


def some_pictures(directory, count):
    """(path, left, top) of count small bitmaps written into directory."""
    pictures = []
    for i in range(count):
        path = os.path.join(directory, f"p{i}.bmp")
        with open(path, "wb") as f:
            f.write(bmp_bytes(24 + 4 * i, 16 + 2 * i))
        pictures.append((path, 1500 + i * 3000, 12000))
    return pictures


class ItemsTestCase(DesktopTestCase):
    keys = TYPED

    def start_clock(self, desktop=None, data=None):
        desktop, data = desktop or self.d, data or self.data
        clock = desktop.run("Tamuclock", cwd=data.path)
        self.addCleanup(lambda: clock.poll() is None and (clock.kill(), clock.wait(10)))
        return clock

    def last_run(self, memos):
        """A data directory of its own whose memo list holds memos."""
        data = DataDir(self.d)
        self.addCleanup(data.cleanup)
        write_last_run(data, memos, [])
        return data

    def others(self, clock, data=None):
        """Living memos and pictures in the data directory (a helper a memo forks is none)."""
        data = data or self.data
        return [p for p in data.processes()
                if p != clock.pid and process_alive(p) and comm(p) in ("Tamunote", "Tamupict")]

    def assert_each_once(self, items, memos, pictures):
        """Each memo (with its stamp) and each picture exactly once among items."""
        self.assertEqual(collections.Counter(i.key for i in items if i.kind == "memo"),
                         collections.Counter(text for *_, text in memos))
        self.assertEqual(collections.Counter(i.key for i in items if i.kind == "picture"),
                         collections.Counter(path for path, *_ in pictures))
        self.assertEqual({i.key: i.stamp for i in items if i.kind == "memo"},
                         {text: stamp for _, _, stamp, text in memos})

    def bring_back_and_close(self, memos, pictures, desktop=None, data=None):
        """A clean start of the clock: every item shows once; closed, each is in its list once
        and the journal is empty."""
        desktop, data = desktop or self.d, data or self.data
        clock = self.start_clock(desktop, data)
        desktop.wait_window(pid=clock.pid, timeout=60)
        shown = desktop.wait_windows(MEMO, len(memos), timeout=60)
        shown += desktop.wait_windows(PICTURE, len(pictures), timeout=60) if pictures else []
        # The clock shows itself after its last start: no program comes later, and each one
        # there shows one window.
        running = self.others(clock, data)
        if len(running) != len(memos) + len(pictures):
            # Those without a shown window named only now: each is a search of every window,
            # which made up most of the time of a restore of 25 that had come up right.
            self.assertEqual(len(running), len(memos) + len(pictures), [
                (comm(p), [desktop.window_title(w) for w in desktop.windows(pid=p)])
                for p in running if not set(desktop.windows(pid=p)) & set(shown)])
        self.assertEqual(len(desktop.windows(name=MEMO)), len(memos))
        self.assertEqual(len(desktop.windows(name=PICTURE)), len(pictures))
        desktop.close_windows(shown)
        wait_until(lambda: not self.others(clock, data), 60, what="every item closed")
        items = recorded_items(data.path)
        self.assertEqual(journal_files(data.path), [])
        self.assert_each_once(items, memos, pictures)
        clock.kill()
        clock.wait(10)


class DamagedListTest(ItemsTestCase):
    def test_a_damaged_list_starts_nothing_and_changes_nothing_three_times(self):
        memos = some_memos(2)
        backups = {"tamumm.bak": b"old list\r\n", "TamuMMA.bak": b"old archive",
                   "tamubm.bak": b"\r\n", "tamu.bak": b'1,1,"",1,1\r\n'}
        good_list = b"".join(record_line(l, t, s) for l, t, s, _ in memos)
        cases = [
            ("TamuBM.dat", "TamuBM.dat", b'"/tmp/x/pic'),
            ("TamuMM.dat", "TamuMM.dat", good_list + b"garbage-line\r\n"),
            ("TamuMM.dat", "TamuMM.dat", good_list + b'1,1,"\x85\x40"\r\n'),
            ("TamuBM.dat", "TamuBM.dat", b'"/tmp/\x85\x40",1,1\r\n'),
        ]
        for damaged, named, content in cases:
            with self.subTest(content=content):
                data = self.last_run(memos)
                data.write(damaged, content)
                for name, backup in backups.items():
                    data.write(name, backup)
                before = tree_snapshot(data.path)
                for attempt in range(3):
                    clock = self.start_clock(data=data)
                    box = self.d.wait_window(pid=clock.pid, name="^Tamutoki$")
                    self.assertEqual(self.others(clock, data), [])
                    self.d.dismiss(box)
                    self.assertEqual(clock.wait(30), 1)
                    self.assertIn(named, stderr_so_far(clock))
                    data.wait_no_processes()
                    self.assertEqual(tree_snapshot(data.path), before, f"start {attempt + 1}")
                    self.assertFalse(data.exists(JOURNAL))


class KilledClockTest(ItemsTestCase):
    def test_clock_killed_at_random_points_of_restores(self):
        memos = some_memos(20)
        pictures = some_pictures(self.data.path, 5)
        write_last_run(self.data, memos, pictures)
        seed = random.randrange(1 << 30)
        rng = random.Random(seed)
        kills = []
        # Rounds of kills, each ended by a clean start and every item closed: so that the
        # kills fall into full restores, not only into starts with nothing left to do.
        # The restore of 25 takes a few tenths of a second here: most kills fall within
        # half a second of the start, some later.
        for _ in range(5):
            for _ in range(4):
                clock = self.start_clock()
                delay = rng.uniform(0.0, 0.5 if rng.random() < 0.8 else 1.5)
                time.sleep(delay)
                clock.kill()
                clock.wait(10)
                kills.append((round(delay, 2), len(self.others(clock))))
            self.bring_back_and_close(memos, pictures)
        print(f"\nseed {seed}; kills (delay s, programs up): {kills}")


class SignalledMemosTest(ItemsTestCase):
    # One test per delay, so that they run side by side (each on a desktop of its own).
    def test_sigterm_the_instant_each_memo_starts_loses_nothing(self):
        self.sigterm_each_memo_as_it_starts(0.0)

    def test_sigterm_20_ms_after_each_memo_starts_loses_nothing(self):
        self.sigterm_each_memo_as_it_starts(0.02)

    def test_sigterm_50_ms_after_each_memo_starts_loses_nothing(self):
        self.sigterm_each_memo_as_it_starts(0.05)

    def sigterm_each_memo_as_it_starts(self, delay):
        memos = some_memos(40)
        data = self.last_run(memos)
        real = os.path.realpath(data.path)
        signalled = set()
        stop = threading.Event()

        def watch(starts):
            # A new memo is seen by its folder, its program file and its name (the start
            # server's child takes the name after it has entered the folder).
            while not stop.is_set():
                for pid in starts.poll():
                    if pid in signalled:
                        continue
                    try:
                        if os.readlink(f"/proc/{pid}/cwd") != real:
                            continue
                    except OSError:
                        continue
                    # A memo's own children (a D-Bus helper forked by one of its
                    # threads) run its program file too, under another name.
                    if program_of(pid) != "Tamunote" or comm(pid) != "Tamunote":
                        continue
                    signalled.add(pid)
                    if delay:
                        time.sleep(delay)
                    try:
                        os.kill(pid, signal.SIGTERM)
                    except OSError:
                        pass

        starts = ProcessStarts().__enter__()
        self.addCleanup(starts.__exit__, None, None, None)
        watcher = threading.Thread(target=watch, args=(starts,))
        watcher.start()
        try:
            clock = self.start_clock(data=data)
            self.d.wait_window(pid=clock.pid, timeout=60)
            # The clock shows before it starts the memos: each is seen and signalled.
            wait_until(lambda: len(signalled) == len(memos)
                       and not self.others(clock, data), 60, what="the memos to end")
        finally:
            stop.set()
            watcher.join()
        items = recorded_items(data.path)
        self.assert_each_once(items, memos, [])
        saved = sum(1 for i in items if i.source == "list")
        print(f"\ndelay {delay}: {len(signalled)} memos signalled, {saved} saved "
              f"to the list, {len(items) - saved} left in the journal")
        self.assertGreater(len(signalled), 0)
        clock.kill()
        clock.wait(10)
        self.bring_back_and_close(memos, [], data=data)

    def test_display_killed_during_a_restore_loses_nothing(self):
        memos = some_memos(20)
        for delay in (0.3, 0.5, 0.8):
            with self.subTest(delay=delay):
                data = self.last_run(memos)
                with Desktop() as desktop:
                    clock = self.start_clock(desktop, data)
                    time.sleep(delay)
                    up = len(self.others(clock, data))
                    desktop.kill_server()
                    data.wait_no_processes(60)
                items = recorded_items(data.path)
                self.assert_each_once(items, memos, [])
                saved = sum(1 for i in items if i.source == "list")
                print(f"\nkilled at {delay} s: {up} memos up; {saved} saved to the list, "
                      f"{len(items) - saved} in the journal")
                with Desktop() as desktop:
                    self.bring_back_and_close(memos, [], desktop, data)


class KilledDesktopTest(ItemsTestCase):
    def test_every_program_killed_at_once_keeps_every_typed_character(self):
        clock = self.start_clock()
        window = self.d.wait_window(pid=clock.pid)
        x, y = self.d.client_geometry(window)[:2]
        texts = ["first memo メモ", "second\r\nline two 書き", "third, a comma"]
        typed_into = []
        for n, text in enumerate(texts, 1):
            self.d.click(x + MEMO_BUTTON[0], y + MEMO_BUTTON[1])
            [new] = [w for w in self.d.wait_windows(MEMO, n) if w not in typed_into]
            typed_into.append(new)
            self.d.activate(new)
            for i, part in enumerate(text.split("\r\n")):
                if i:
                    self.d.key("Return")
                self.d.type_text(part)
        # Typing reaches the journal within a second; the kill comes once it is there.
        wait_until(lambda: sorted(i.key for i in recorded_items(self.data.path)) == sorted(texts),
                   30, what="every typed text in the journal")
        for pid in self.data.processes():
            os.kill(pid, signal.SIGKILL)
        self.data.wait_no_processes()
        clock.wait(10)
        self.assertEqual(self.data.read("TamuMM.dat"), b"\r\n")
        self.assertEqual(sorted(i.key for i in recorded_items(self.data.path)), sorted(texts))
        memos = [(152 * 15, 160 * 15, i.stamp, i.key)
                 for i in recorded_items(self.data.path)]
        self.bring_back_and_close(memos, [])


class HandStartTest(ItemsTestCase):
    """A Tamunote or Tamupict started by hand takes no hand-off: the transfer files may hold one
    meant for a start of the clock's."""

    def hand_memos(self, items, memos):
        """The memos among items that no restore brought: new, empty ones."""
        restored = {stamp for _, _, stamp, _ in memos}
        return [i for i in items if i.kind == "memo" and i.stamp not in restored]

    def assert_restored_once(self, items, memos, pictures, hand):
        """Each restored item once; the hand-started memos are hand new, empty memos."""
        new = self.hand_memos(items, memos)
        self.assertEqual([i.key for i in new], [""] * hand)
        self.assert_each_once([i for i in items if i not in new], memos, pictures)

    def answer_pictures(self, started):
        """The picture program's own answer to a start with nothing handed over: its Error! box,
        answered."""
        for p in started:
            self.d.dismiss(self.d.wait_window(pid=p.pid))
            self.d.wait_exit(p)

    def test_hand_starts_after_a_restore_cut_off_take_no_copy(self):
        memos = some_memos(8)
        pictures = some_pictures(self.data.path, 2)
        write_last_run(self.data, memos, pictures)
        clock = self.start_clock()
        wait_until(lambda: self.others(clock), 60, what="a restored memo")
        clock.kill()
        clock.wait(10)
        # The transfer files as the clock leaves them when it is cut off during a start: a
        # memo's hand-off, then a picture's.
        memo = recorded_items(self.data.path)[0]
        self.assertEqual(memo.kind, "memo")
        self.data.write("TamuTM.dat", record_line(*memo.place, memo.stamp, 1))
        self.data.write("TamuTMb.dat", text_record(memo.key))
        hand = self.d.run("Tamunote", cwd=self.data.path)
        self.d.wait_window(pid=hand.pid)
        self.data.write("TamuTM.dat", record_line(*pictures[0]))
        self.answer_pictures([self.d.run("Tamupict", cwd=self.data.path)])
        wait_until(lambda: len(self.hand_memos(recorded_items(self.data.path), memos)) == 1,
                   what="the hand-started memo's journal")
        self.assert_restored_once(recorded_items(self.data.path), memos, pictures, 1)

        for pid in self.data.processes():
            os.kill(pid, signal.SIGTERM)
        self.data.wait_no_processes()
        self.assert_restored_once(recorded_items(self.data.path), memos, pictures, 1)

    def test_hand_starts_racing_a_restore_take_no_hand_off(self):
        memos = some_memos(15)
        pictures = some_pictures(self.data.path, 3)
        write_last_run(self.data, memos, pictures)
        clock = self.start_clock()
        # Once the restore has begun handing items over, hand starts in quick succession.
        wait_until(lambda: self.others(clock), 60, what="a restored memo")
        hand_memos = [self.d.run("Tamunote", cwd=self.data.path) for _ in range(6)]
        hand_pictures = [self.d.run("Tamupict", cwd=self.data.path) for _ in range(2)]
        self.d.wait_window(pid=clock.pid, timeout=60)
        self.answer_pictures(hand_pictures)
        self.d.wait_windows(MEMO, len(memos) + len(hand_memos), timeout=60)
        self.d.wait_windows(PICTURE, len(pictures), timeout=60)
        wait_until(lambda: len(self.hand_memos(recorded_items(self.data.path), memos)) == 6,
                   what="the hand-started memos' journals")
        self.assert_restored_once(recorded_items(self.data.path), memos, pictures, 6)

        for pid in self.others(clock):
            os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not self.others(clock), 60, what="every item closed")
        self.assert_restored_once(recorded_items(self.data.path), memos, pictures, 6)


class KilledCloseTest(ItemsTestCase):
    def test_a_memo_killed_at_its_journal_removal_comes_back_once(self):
        clock = self.start_clock()
        window = self.d.wait_window(pid=clock.pid)
        x, y = self.d.client_geometry(window)[:2]
        self.d.click(x + MEMO_BUTTON[0], y + MEMO_BUTTON[1])
        memo = self.d.wait_window(name=MEMO)
        self.d.activate(memo)
        self.d.type_text(TYPED)
        wait_until(lambda: [i.key for i in recorded_items(self.data.path)] == [TYPED],
                   what="the typed text in the journal")
        [journal] = journal_files(self.data.path)
        pid = self.d.window_pid(memo)
        # The memo is killed the instant it removes its journal file, its list line written. It
        # may name the file through a descriptor of the data folder it holds.
        names = [Path(self.data.path, JOURNAL, journal)]
        real = os.path.realpath(self.data.path)
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == real:
                    names.append(Path(f"/proc/self/fd/{fd}", JOURNAL, journal))
            except OSError:
                pass
        tracer = subprocess.Popen(
            ["strace", "-qq", "-f", "-p", str(pid), *[a for n in names for a in ("-P", str(n))],
             "-e", "trace=unlink,unlinkat", "-e", "inject=unlink,unlinkat:signal=SIGKILL",
             "-o", "/dev/null"])
        self.addCleanup(lambda: tracer.poll() is None and (tracer.kill(), tracer.wait(10)))
        wait_until(lambda: Path(f"/proc/{pid}/status").read_text().count("TracerPid:\t0") == 0,
                   what="the tracer attached")
        self.d.close_window(memo)
        wait_until(lambda: not process_alive(pid), what="the memo killed")
        tracer.wait(10)
        self.assertEqual(len(parse_lines(self.data.read("TamuMM.dat"))), 1)
        self.assertEqual(journal_files(self.data.path), [journal])
        clock.kill()
        clock.wait(10)

        [item] = [i for i in recorded_items(self.data.path) if i.source == "list"]
        self.bring_back_and_close([(*item.place, item.stamp, TYPED)], [])


class TooManyItemsTest(ItemsTestCase):
    def test_a_list_longer_than_the_bound_starts_the_bound_and_keeps_the_rest(self):
        memos = some_memos(300)
        write_last_run(self.data, memos, [])
        started = time.monotonic()
        clock = self.start_clock()
        box = wait_until(lambda: [w for w in self.d.windows(pid=clock.pid)
                                  if "_NET_WM_WINDOW_TYPE_DIALOG" in self.d.window_type(w)],
                         240, interval=0.5, what="the message of the waiting items")[0]
        print(f"\n120 memos started and the message shown after "
              f"{time.monotonic() - started:.1f} s")
        self.assertIn("180 件はまだ開いていません", stderr_so_far(clock))
        self.assertEqual(len(self.others(clock)), 120)
        self.d.wait_windows(MEMO, 120, timeout=120)

        names = journal_files(self.data.path)
        self.assertEqual(len(names), 300)
        owned = 0
        for name in names:
            with open(Path(self.data.path, JOURNAL, name), "rb") as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    owned += 1
        self.assertEqual(owned, 120)
        self.assert_each_once(recorded_items(self.data.path), memos, [])

        # The open ones close and are saved; the others wait on in the journal.
        for pid in self.others(clock):
            os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not self.others(clock), 120, what="the memos to end")
        items = recorded_items(self.data.path)
        self.assert_each_once(items, memos, [])
        self.assertEqual(sum(1 for i in items if i.source == "list"), 120)


if __name__ == "__main__":
    unittest.main()
