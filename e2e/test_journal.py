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
import threading
import time
import unittest
from pathlib import Path

from tamu_e2e import (DataDir, Desktop, DesktopTestCase, JOURNAL, MEMO_BUTTON, ProcessStarts,
                      bmp_bytes, comm, journal_files, process_alive, program_of, record_line,
                      recorded_items, stderr_so_far, tree_snapshot, wait_until, write_last_run)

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
    def test_sigterm_the_instant_each_memo_starts_loses_nothing(self):
        memos = some_memos(40)
        for delay in (0.0, 0.02, 0.05):
            with self.subTest(delay=delay):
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
