"""One data folder on two machines through two real Syncthing instances (e2e/syncpair.py), the
real programs on each machine's own X server: the sequential day in both directions, both
machines changing things while apart, memos open on one machine while the other starts, a
picture whose file one machine lacks, and what stays on one machine."""

import os
import shutil
import signal
import subprocess
import unittest
from pathlib import Path

import syncpair
from tamu_e2e import (INITIAL_FILES, JOURNAL, MEMO_BUTTON, BIN, bmp_bytes, end_program,
                      in_own_network, journal_files, own_network, parse_lines, process_alive,
                      recorded_items, record_line, text_record, wait_until)

own_network()

SETUP = Path(__file__).resolve().parent.parent / "scripts" / "tamutoki-setup"
MEMO = r"^DoubleClick to rip this memo\.$"
PICTURE = r"^DoubleClick to rip this picture\.$"
DATE = (85, 8)  # client-area point of the clock's date
CONFLICT = "sync-conflict-"
# What each machine keeps to itself; none of it may reach Syncthing's global index.
MACHINE_LOCAL = ("TamuOpen", "TamuLocal", "TamuTM.dat", "TamuTMb.dat", "tamumm.bak",
                 "TamuMMA.bak", "tamubm.bak", "tamu.bak", "Tamuclock", "Tamunote", "Tamupict",
                 "Reset")


def memos_of(machine):
    """(stamp, text) of every memo the machine's data folder records (lists and journal),
    sorted; the lists' counter must match the list."""
    data = machine.data
    lines = parse_lines(data.read("TamuMM.dat"))
    if lines:
        assert data.read("TamuMMp.dat") == record_line(len(lines)), data.read("TamuMMp.dat")
    return sorted((i.stamp, i.key) for i in recorded_items(data.path) if i.kind == "memo")


def pictures_of(machine):
    return sorted((i.key,) + i.place for i in recorded_items(machine.data.path)
                  if i.kind == "picture")


class SyncCase(unittest.TestCase):
    """A fresh pair of machines per test: A's folder prepared with the lists given, shared,
    then B's prepared from what arrived (tamutoki-setup on each, as a user would)."""

    def setUp(self):
        self.pair = syncpair.SyncPair()
        self.addCleanup(self.pair.stop)
        self.a, self.b = self.pair.a, self.pair.b
        self.pics = Path(self.pair.root) / "pictures"
        self.pics.mkdir()

    def prepare(self, memos=(), pictures=()):
        """memos: (left, top, stamp, text); pictures: (name, left, top), their files made in a
        folder both machines see."""
        for m in (self.a, self.b):
            wait_until(m.data.file(".stfolder").is_dir, 30, what="Syncthing's folder marker")
        files = dict(INITIAL_FILES)
        files["TamuMM.dat"] = b"".join(record_line(l, t, s) for l, t, s, _ in memos) or b"\r\n"
        files["TamuMMa.dat"] = b"".join(text_record(text) for *_, text in memos)
        files["TamuMMp.dat"] = record_line(max(1, len(memos)))
        listed = []
        for i, (name, left, top) in enumerate(pictures):
            path = self.pics / name
            path.write_bytes(bmp_bytes(60 + 10 * i, 40, rgb=(40 * i, 160, 200)))
            listed.append(record_line(str(path), left, top))
        files["TamuBM.dat"] = b"".join(listed) or b"\r\n"
        for name, data in files.items():
            self.a.data.write(name, data)
        self.setup(self.a)
        self.pair.sync()
        self.setup(self.b)
        self.pair.sync()
        return [str(self.pics / name) for name, _, _ in pictures]

    def setup(self, machine):
        env = dict(machine.desktop.env, TAMUTOKI_PROGRAMS=str(BIN))
        r = subprocess.run([str(SETUP), machine.data.path], env=env, capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("/TamuOpen", machine.data.read(".stignore").decode())

    def start_clock(self, machine, memos=0, pictures=0):
        """The clock, and every memo and picture window it brings back (counted)."""
        d = machine.desktop
        clock = d.run("Tamuclock", cwd=machine.data.path)
        self.addCleanup(end_program, clock)
        window = d.wait_window(pid=clock.pid)
        memo_windows = d.wait_windows(MEMO, memos) if memos else []
        picture_windows = d.wait_windows(PICTURE, pictures) if pictures else []
        self.assertEqual(len(self.alive(machine)), 1 + memos + pictures,
                         "another memo or picture was started")
        return clock, window, memo_windows, picture_windows

    def alive(self, machine):
        return [p for p in machine.data.processes() if process_alive(p)]

    def new_memo(self, machine, clock_window, text):
        """A memo from the clock's button with text typed into it; once its journal holds it."""
        d = machine.desktop
        before = set(d.windows(name=MEMO))
        x, y, _, _ = d.client_geometry(clock_window)
        d.click(x + MEMO_BUTTON[0], y + MEMO_BUTTON[1])
        [memo] = wait_until(lambda: [w for w in d.windows(name=MEMO) if w not in before] or None,
                            30, what="the new memo")
        self.type_into(machine, memo, text)
        return memo

    def type_into(self, machine, wid, text):
        """Types text where the memo's cursor is; returns the memo's text once its journal
        holds the typed text."""
        d = machine.desktop
        before = {name: item.key for name, item in self.journal(machine).items()}
        d.focus(wid)
        d.type_text(text)

        def typed():
            now = self.journal(machine)
            return [i.key for n, i in now.items() if text in i.key and before.get(n) != i.key]
        [result] = wait_until(typed, 30, what=f"{text!r} in a journal file")
        return result

    def journal(self, machine):
        from tamu_e2e import parse_journal
        folder = machine.data.file(JOURNAL)
        items = {}
        for name in journal_files(machine.data.path):
            try:
                items[name] = parse_journal(name, (folder / name).read_bytes())
            except (OSError, AssertionError, ValueError):
                pass  # replaced while read: the next poll reads it
        return items

    def log_out(self, machine, clock, clock_window):
        d = machine.desktop
        d.close_windows(d.windows(name=MEMO) + d.windows(name=PICTURE) + [clock_window])
        machine.data.wait_no_processes(60)
        self.assertEqual(clock.wait(10), 0)
        self.assertEqual(journal_files(machine.data.path), [])

    def conflict_copies(self, machine):
        return sorted(n for n in os.listdir(machine.data.path) if CONFLICT in n)

    def global_names(self):
        """Every path in Syncthing's global index of the folder (machine A's view)."""
        tree = self.pair.st["a"].get(f"/rest/db/browse?folder={syncpair.FOLDER}")
        names = []

        def walk(entries, prefix):
            # 1.19 answers {"name": {...}} for folders and {"name": [mtime, size]} for files.
            if isinstance(entries, dict):
                for name, sub in entries.items():
                    names.append(prefix + name)
                    walk(sub, prefix + name + "/")
            elif isinstance(entries, list):
                for entry in entries:
                    if isinstance(entry, dict):
                        names.append(prefix + entry["name"])
                        walk(entry.get("children", []), prefix + entry["name"] + "/")
        walk(tree, "")
        return names


class SequentialDayTest(SyncCase):
    def test_three_rounds_each_machine_in_turn(self):
        memos = [(15 * 40, 15 * 300, "2024/05/01  9:00:00", "買い物メモ\r\n牛乳と卵"),
                 (15 * 300, 15 * 300, "2024/05/01  9:00:01", 'Milk, 2 "eggs"')]
        [picture] = self.prepare(memos, [("p.bmp", 15 * 600, 15 * 650)])
        expected = sorted((s, t) for _, _, s, t in memos)
        converged = []
        for round in (1, 2, 3):
            for machine in (self.a, self.b):
                with self.subTest(round=round, machine=machine.name):
                    clock, window, _, _ = self.start_clock(machine, len(expected), 1)
                    self.assertEqual(memos_of(machine), expected)
                    self.new_memo(machine, window, f"round {round} on {machine.name}")
                    self.log_out(machine, clock, window)
                    expected = memos_of(machine)
                    self.assertEqual(len(expected), len(memos) + 2 * (round - 1) +
                                     (1 if machine is self.a else 2))
                    converged.append(self.pair.sync())
                    other = self.b if machine is self.a else self.a
                    self.assertEqual(memos_of(other), expected)
                    self.assertEqual(pictures_of(other), [(picture, 15 * 600, 15 * 650)])
                    self.assertEqual(other.data.read("TamuMMa.dat"),
                                     machine.data.read("TamuMMa.dat"))
                    self.assertEqual(self.conflict_copies(other), [])
        # Every text as typed, each memo once.
        self.assertEqual(len({s for s, _ in expected}), len(expected))
        self.assertEqual(sorted(t for _, t in expected if t.startswith("round")),
                         sorted(f"round {r} on {m}" for r in (1, 2, 3) for m in "ab"))
        print(f"\nconverged after each session end in {', '.join(f'{s:.2f}' for s in converged)}"
              f" s (own network namespace: {in_own_network()})")


class OverlapTest(SyncCase):
    def test_both_change_things_while_apart_and_then_meet(self):
        memos = [(15 * (40 + 260 * i), 15 * 300, f"2024/05/01  9:00:0{i}", f"メモ{i}")
                 for i in range(4)]
        [picture] = self.prepare(memos, [("p.bmp", 15 * 600, 15 * 650)])
        self.pair.apart()
        runs = {}
        for machine in (self.a, self.b):
            runs[machine.name] = self.start_clock(machine, 4, 1)

        def memo_window(machine, i):
            # Looked for until found: a search while another memo's window goes (the rip of
            # memo 2) once came back without memo 3.
            d = machine.desktop
            return wait_until(lambda: next((w for w in d.windows(name=MEMO)
                                            if d.frame_geometry(w)[:2] == (40 + 260 * i, 300)),
                                           None), 10, what=f"memo {i} on {machine.name}")

        # A edits memo 0 and 1, adds one; B edits memo 0 otherwise, rips memo 2 and closes
        # memo 3 (recorded in B's list while B's clock runs), adds one.
        a_clock, a_window, _, _ = runs["a"]
        b_clock, b_window, _, _ = runs["b"]
        a0 = self.type_into(self.a, memo_window(self.a, 0), "edit on A")
        a1 = self.type_into(self.a, memo_window(self.a, 1), "only A")
        self.new_memo(self.a, a_window, "new on A")
        b0 = self.type_into(self.b, memo_window(self.b, 0), "edit on B")
        d = self.b.desktop
        x, y, w, h = d.client_geometry(memo_window(self.b, 2))
        d.double_click(x + w // 2, y + h // 2)
        d.close_window(memo_window(self.b, 3))
        wait_until(lambda: len(self.alive(self.b)) == 4, 30, what="B's ripped and closed memos")
        self.new_memo(self.b, b_window, "new on B")
        at_log_out = {m.name: memos_of(m) for m in (self.a, self.b)}
        self.log_out(self.a, a_clock, a_window)
        self.log_out(self.b, b_clock, b_window)

        seconds = self.pair.meet()
        self.assertNotEqual(self.conflict_copies(self.a), [], "no conflict to merge")
        copies = set(self.conflict_copies(self.a))
        stamp = [m[2] for m in memos]
        new_a = next(m for m in at_log_out["a"] if m[1] == "new on A")
        new_b = next(m for m in at_log_out["b"] if m[1] == "new on B")
        expected = sorted([(stamp[0], a0), (stamp[0], b0), (stamp[1], a1), (stamp[2], "メモ2"),
                           (stamp[3], "メモ3"), new_a, new_b])

        # Whichever machine starts first merges; the other then sees the same, once.
        clock, window, _, _ = self.start_clock(self.a, len(expected), 1)
        self.assertEqual(memos_of(self.a), expected)
        # Every memo either side had at its log-out is here (an unedited text gives way to
        # the other side's edit).
        for side in at_log_out.values():
            self.assertLessEqual({stamp for stamp, _ in side}, {stamp for stamp, _ in expected})
        self.assertEqual(self.conflict_copies(self.a), [])
        self.assertEqual(set(os.listdir(self.a.data.file("TamuConflicts"))), copies)
        self.log_out(self.a, clock, window)
        self.pair.sync()
        self.assertEqual(self.conflict_copies(self.b), [])
        clock, window, _, _ = self.start_clock(self.b, len(expected), 1)
        self.assertEqual(memos_of(self.b), expected)
        self.assertEqual(pictures_of(self.b), [(picture, 15 * 600, 15 * 650)])
        self.log_out(self.b, clock, window)
        print(f"\nmet and converged in {seconds:.2f} s; copies set aside: {sorted(copies)}")


class OpenElsewhereTest(SyncCase):
    def test_memos_open_on_a_are_not_shown_on_b_nor_doubled(self):
        memos = [(15 * (40 + 260 * i), 15 * 300, f"2024/05/01  9:00:0{i}", f"A のメモ {i}")
                 for i in range(3)]
        self.prepare(memos)
        a_clock, a_window, _, _ = self.start_clock(self.a, 3)
        self.pair.sync()
        self.assertEqual(memos_of(self.b), [], "A's open memos reached B")
        b_clock, b_window, _, _ = self.start_clock(self.b, 0)
        self.assertEqual(self.b.desktop.windows(name=MEMO), [])
        self.new_memo(self.b, b_window, "from B")
        # Both end before either hears of the other's end.
        self.log_out(self.a, a_clock, a_window)
        self.log_out(self.b, b_clock, b_window)
        self.pair.sync()
        expected = sorted([(s, t) for _, _, s, t in memos] +
                          [m for m in memos_of(self.b) if m[1] == "from B"])
        self.assertEqual(len(expected), 4)
        for machine in (self.a, self.b):
            clock, window, _, _ = self.start_clock(machine, 4)
            self.assertEqual(memos_of(machine), expected)
            self.log_out(machine, clock, window)
            self.pair.sync()


    def test_a_machine_that_never_comes_back_is_taken_over_once(self):
        memos = [(15 * (40 + 260 * i), 15 * 300, f"2024/05/01  9:00:0{i}", f"A のメモ {i}")
                 for i in range(3)]
        self.prepare(memos)
        a_clock, a_window, _, _ = self.start_clock(self.a, 3)
        self.type_into(self.a, self.a.desktop.windows(name=MEMO)[0], "last words")
        self.pair.sync()
        # A goes dark with its memos on the desktop.
        self.pair.apart()
        for pid in self.alive(self.a):
            os.kill(pid, signal.SIGKILL)
        self.a.data.wait_no_processes()
        machine = self.a.data.read("TamuLocal/machine").decode().strip()
        self.assertTrue(self.b.data.exists(f"TamuOpenOn/{machine}.dat"))
        self.assertFalse(self.b.data.exists("TamuLocal/machine") and
                         self.b.data.read("TamuLocal/machine").decode().strip() == machine)
        wrong = subprocess.run([str(SETUP), "--take-over=nobody", self.b.data.path],
                               env=dict(self.b.desktop.env, TAMUTOKI_PROGRAMS=str(BIN)),
                               capture_output=True, text=True, timeout=60)
        self.assertNotEqual(wrong.returncode, 0)
        self.assertIn(machine, wrong.stderr)
        r = subprocess.run([str(SETUP), f"--take-over={machine}", self.b.data.path],
                           env=dict(self.b.desktop.env, TAMUTOKI_PROGRAMS=str(BIN)),
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        expected = sorted((s, t) for _, _, s, t in memos)  # A's typing was after its last save
        for start in (1, 2):
            with self.subTest(start=start):
                clock, window, _, _ = self.start_clock(self.b, 3)
                self.assertEqual(memos_of(self.b), expected)
                self.log_out(self.b, clock, window)
        # A comes back after all: what B took over is not shown twice.
        self.pair.meet()
        clock, window, _, _ = self.start_clock(self.a, 3)
        self.assertEqual(memos_of(self.a), expected)
        self.log_out(self.a, clock, window)
        self.assertIn("taken over by another machine", clock.stderr.read().decode())
        self.assertEqual(len(os.listdir(self.a.data.file("TamuOpen/damaged"))), 3)


class MissingPictureTest(SyncCase):
    def test_a_picture_only_a_has_stays_for_a(self):
        # One host stands for two machines: the file is there while A runs, and gone while B
        # does, as if it were on A's disk alone.
        [kept, only_a] = self.prepare([], [("both.bmp", 15 * 100, 15 * 400),
                                           ("only-a.bmp", 15 * 600, 15 * 650)])
        hidden = Path(self.pair.root) / "only-a.bmp"
        shutil.move(only_a, hidden)
        clock, window, _, _ = self.start_clock(self.b, 0, 1)
        self.log_out(self.b, clock, window)
        self.assertIn(only_a, clock.stderr.read().decode(), "no word about the picture")
        self.assertEqual(sorted(p for p, _, _ in pictures_of(self.b)), sorted([kept, only_a]))
        self.pair.sync()
        shutil.move(hidden, only_a)
        clock, window, _, _ = self.start_clock(self.a, 0, 2)
        self.log_out(self.a, clock, window)
        self.assertEqual(sorted(pictures_of(self.a)),
                         sorted([(kept, 15 * 100, 15 * 400), (only_a, 15 * 600, 15 * 650)]))


class MachineLocalTest(SyncCase):
    def test_what_belongs_to_one_machine_stays_there(self):
        memos = [(15 * 40, 15 * 300, "2024/05/01  9:00:00", "memo")]
        self.prepare(memos, [("p.bmp", 15 * 600, 15 * 650)])
        clock, window, _, _ = self.start_clock(self.a, 1, 1)
        d = self.a.desktop
        x, y, _, _ = d.client_geometry(window)
        first_place = d.frame_geometry(window)[:2]
        d.drag(x + DATE[0], y + DATE[1], x + DATE[0] + 300, y + DATE[1] + 200, moves=window)
        a_place = d.frame_geometry(window)[:2]
        self.assertNotEqual(a_place, first_place)
        self.new_memo(self.a, window, "open on A")
        self.pair.sync()  # while A's memos are open: its journal and hand-off files exist
        names = self.global_names()
        for local in MACHINE_LOCAL:
            self.assertNotIn(local, names)
        self.assertFalse([n for n in names if n.endswith(".tmp")], names)
        self.assertIn("TamuMM.dat", names)
        self.log_out(self.a, clock, window)
        self.pair.sync()
        names = self.global_names()
        for local in MACHINE_LOCAL:
            self.assertNotIn(local, names)
        # The settings file keeps the place it had; each machine its own clock place.
        self.assertEqual(self.b.data.read("Tamu.dat"), INITIAL_FILES["Tamu.dat"])
        clock, window, _, _ = self.start_clock(self.b, 2, 1)
        self.assertEqual(self.b.desktop.frame_geometry(window)[:2], first_place)
        self.log_out(self.b, clock, window)
        self.pair.sync()
        clock, window, _, _ = self.start_clock(self.a, 2, 1)
        self.assertEqual(d.frame_geometry(window)[:2], a_place)
        self.log_out(self.a, clock, window)
        self.assertEqual(self.a.data.read("Tamu.dat"), INITIAL_FILES["Tamu.dat"])


if __name__ == "__main__":
    unittest.main()
