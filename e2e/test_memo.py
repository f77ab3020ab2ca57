"""The memo program under Xvfb + openbox: typed into with real keys, closed by the window manager,
brought back through the transfer files, ripped, and ended with the session."""

import os
import re
import signal
import subprocess
import unittest

from tamu_e2e import (DesktopTestCase, BIN, DataDir, Desktop, bmp_bytes, parse_lines, process_alive,
                      record_line, recorded_items, text_record, wait_until)

STAMP = re.compile(r"^\d{4}/\d{2}/\d{2}  \d{1,2}:\d{2}:\d{2}$")
LAUNCHWAIT = BIN.parent / "bench" / "launchwait"
TYPED = "メモ〜é"  # keys beyond ASCII that the tests type


def hand_over_memo(data, left, top, stamp, text_bytes, rec_no=1):
    """What the clock writes before it starts a memo it restores."""
    data.write("TamuTM.dat", record_line(left, top, stamp, rec_no))
    data.write("TamuTMb.dat", text_bytes)


def restore_first_memo(data):
    """The clock's restore of a list of one memo, up to the start of the program."""
    entries = parse_lines(data.read("TamuMM.dat"))
    assert len(entries) == 1, entries
    left, top, stamp = entries[0]
    hand_over_memo(data, left, top, stamp, data.read("TamuMMa.dat")[:1000])
    data.write("TamuMM.dat", b"\r\n")
    return left, top, stamp


class MemoDesktopTest(DesktopTestCase):
    keys = TYPED

    def start(self, program="Tamunote"):
        p = self.d.run(program, cwd=self.data.path, handed_over=True)
        wid = self.d.wait_window(pid=p.pid)
        # Keys go where the focus is: a user types once the memo has it.
        self.d.activate(wid)
        return p, wid

    def close(self, p, wid):
        self.d.close_window(wid)
        self.assertEqual(self.d.wait_exit(p), 0)


class MemoWindowTest(MemoDesktopTest):
    def test_typed_memo_comes_back_at_its_place_five_times(self):
        d, data = self.d, self.data
        p, wid = self.start()
        self.assertEqual(d.window_title(wid), "DoubleClick to rip this memo.")
        self.assertEqual(d.frame_geometry(wid)[:2], (152, 160))  # 2280, 2400 twips
        self.assertEqual(d.client_geometry(wid)[2:], (201, 153))
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", d.net_wm_state(wid))
        # No click first: the memo has the focus from its start.
        d.type_text("Hello, ")
        # é cannot be stored: shown, named at the foot, left out; the wave dash is shown as it
        # will be stored.
        d.type_text("メモ〜é")
        d.key("Return")
        d.type_text("2")
        self.close(p, wid)

        [[left, top, stamp]] = parse_lines(data.read("TamuMM.dat"))
        self.assertEqual((left, top), (2280, 2400))
        self.assertRegex(stamp, STAMP)
        self.assertEqual(data.read("TamuMMp.dat"), b"1\r\n")
        record = text_record("Hello, メモ～\r\n2")
        self.assertEqual(data.read("TamuMMa.dat"), record)

        # Cycles that move the memo first, by its caption or (partly off the screen) in the
        # list; the others bring it back from where it was closed.
        moves = [("drag", (333, 411)), None, ("list", (-30, -10)), None, None]
        for cycle, move in enumerate(moves):
            with self.subTest(cycle=cycle):
                if move and move[0] == "list":
                    data.write("TamuMM.dat", record_line(move[1][0] * 15, move[1][1] * 15, stamp))
                left, top, _ = restore_first_memo(data)
                p, wid = self.start()
                data.write("TamuTM.dat", b"\r\n")
                x, y, w, _ = d.frame_geometry(wid)
                self.assertEqual((x * 15, y * 15), (left, top))
                if move and move[0] == "drag":
                    place = move[1]
                    d.drag(x + w // 2, y + 8, place[0] + w // 2, place[1] + 8,
                           moves=wid)
                    x, y, _, _ = d.wait_frame_geometry(wid, lambda g: g[:2] == place)
                self.close(p, wid)
                self.assertEqual(parse_lines(data.read("TamuMM.dat")),
                                 [[x * 15, y * 15, stamp]])
                self.assertEqual(data.read("TamuMMa.dat"), record)

    def test_double_click_rips(self):
        d, data = self.d, self.data
        p, wid = self.start()
        d.type_text("gone")
        before = data.snapshot()
        x, y, w, h = d.client_geometry(wid)
        d.double_click(x + w // 2, y + h // 2)
        self.assertEqual(d.wait_exit(p), 0)
        self.assertEqual(data.snapshot(), before)

    def test_signals_close_and_save_once(self):
        for number, signame in enumerate(("SIGTERM", "SIGHUP", "SIGINT"), start=1):
            with self.subTest(signal=signame):
                p, wid = self.start()
                self.d.type_text(signame)
                # The signal comes once the memo has every key (its journal shows them).
                wait_until(lambda: ("memo", signame) in [tuple(i)[:2] for i in
                                                         recorded_items(self.data.path)],
                           what="the typed text in the journal")
                p.send_signal(getattr(signal, signame))
                self.assertEqual(self.d.wait_exit(p), 0)
                lines = parse_lines(self.data.read("TamuMM.dat"))
                self.assertEqual(len(lines), number)
                self.assertEqual(self.data.read("TamuMMp.dat"), b"%d\r\n" % number)
                self.assertEqual(self.data.read("TamuMMa.dat")[-1000:], text_record(signame))

    def test_bad_input_is_reported_before_any_window(self):
        cases = [
            ("Tamunote", "TamuTM.dat", None, "Tamutoki <メモ用紙>"),
            ("Tamunote", "Tamu.dat", None, "Tamutoki <メモ用紙>"),
            ("Tamunote", "TamuTM.dat", b"left,2,\"s\",1\r\n", "Tamutoki <メモ用紙>"),
            ("Tamunote", "TamuTM.dat", b"", "Tamutoki <メモ用紙>"),
            ("Tamupict", "TamuTM.dat", None, "Tamutoki <Picture>"),
            ("Tamupict", "TamuTM.dat", b"\"a.bmp\",x,1\r\n", "Tamutoki <Picture>"),
        ]
        for program, name, content, title in cases:
            with self.subTest(program=program, file=name, content=content):
                data = DataDir(self.d)
                self.addCleanup(data.cleanup)
                if content is None:
                    os.remove(data.file(name))
                else:
                    data.write(name, content)
                before = data.snapshot()
                p = self.d.run(program, cwd=data.path, handed_over=True)
                box = self.d.wait_window(pid=p.pid)
                self.assertEqual(self.d.window_title(box), title)
                self.d.activate(box)
                self.d.key("Return")
                self.assertEqual(self.d.wait_exit(p), 1)
                self.assertIn(title, p.stderr.read().decode())
                self.assertEqual(data.snapshot(), before)

    def test_launch_returns_after_the_hand_off_is_read(self):
        d, data = self.d, self.data
        hand_over_memo(data, 3000, 1500, "1997/09/23  13:04:05", text_record("渡したメモ"), 4)
        # The started program inherits the output: a pipe would stay open as long as it runs.
        # Named as the clock names the transfer files for the program it hands them to.
        r = subprocess.run([str(LAUNCHWAIT), str(data.file("Tamunote")), data.path],
                           env={**d.env, "TAMU_JOURNAL": "TamuTM.dat"},
                           stdout=subprocess.DEVNULL, timeout=30)
        self.assertEqual(r.returncode, 0)
        # The clock goes on at once: the next hand-off, or the idle state.
        data.write("TamuTM.dat", b"\r\n")
        os.remove(data.file("TamuTMb.dat"))
        wid = d.wait_window(name="DoubleClick to rip this memo.")
        self.assertEqual(d.frame_geometry(wid)[:2], (200, 100))
        d.close_window(wid)
        data.wait_no_processes()
        self.assertEqual(data.read("TamuMM.dat"), record_line(3000, 1500, "1997/09/23  13:04:05"))
        self.assertEqual(data.read("TamuMMa.dat"), text_record("渡したメモ"))


class SessionEndTest(unittest.TestCase):
    def test_ten_memos_and_three_pictures_end_together(self):
        with Desktop() as d, DataDir(d) as data:
            memos = {}
            for i in range(10):
                place = (15 * (40 + 110 * (i % 5)), 15 * (60 + 200 * (i // 5)))
                text = f"メモ{i}: " + "あいう" * i + f"\r\n{i}"
                memos[place] = text
                hand_over_memo(data, *place, f"stamp {i}", text_record(text), i + 1)
                d.wait_window(pid=d.run("Tamunote", cwd=data.path, handed_over=True).pid)
            pictures = set()
            for i in range(3):
                path = os.path.join(data.path, f"絵, {i}.bmp")
                with open(path, "wb") as f:
                    f.write(bmp_bytes(30 + 10 * i, 20))
                entry = (path, 15 * (700 + 120 * i), 15 * 600)
                pictures.add(entry)
                data.write("TamuTM.dat", record_line(*entry))
                d.wait_window(pid=d.run("Tamupict", cwd=data.path, handed_over=True).pid)
            # The clock's end of the restore.
            for name in ("TamuMM.dat", "TamuBM.dat", "TamuTM.dat"):
                data.write(name, b"\r\n")
            os.remove(data.file("TamuTMb.dat"))

            pids = [p for p in data.processes() if process_alive(p)]
            self.assertEqual(len(pids), 13)
            for pid in pids:
                os.kill(pid, signal.SIGTERM)
            data.wait_no_processes()

            lines = parse_lines(data.read("TamuMM.dat"))
            self.assertEqual(len(lines), 10)
            self.assertEqual(data.read("TamuMMp.dat"), b"10\r\n")
            archive = data.read("TamuMMa.dat")
            for n, (left, top, stamp) in enumerate(lines, start=1):
                self.assertEqual(archive[(n - 1) * 1000:n * 1000], text_record(memos[(left, top)]),
                                 f"line {n}: {left},{top},{stamp}")
            self.assertEqual({stamp for _, _, stamp in lines}, {f"stamp {i}" for i in range(10)})
            self.assertEqual({tuple(e) for e in parse_lines(data.read("TamuBM.dat"))}, pictures)

    def test_lost_display_still_saves(self):
        with Desktop() as d, DataDir(d) as data:
            p = d.run("Tamunote", cwd=data.path)
            wid = d.wait_window(pid=p.pid)
            d.activate(wid)  # keys go where the focus is: a user types once the memo has it
            d.type_text("kept")
            x, y, w, _ = d.frame_geometry(wid)
            d.drag(x + w // 2, y + 8, 500 + w // 2, 300 + 8, moves=wid)
            d.wait_frame_geometry(wid, lambda g: g[:2] == (500, 300))
            # The memo has learnt its new place once its journal has it: a display that dies
            # before the memo has read the move's events leaves it the place it knew (seen under
            # load: the place before the drag).
            wait_until(lambda: [(i.key, i.place) for i in recorded_items(data.path)
                                if i.source != "list"] == [("kept", (7500, 4500))],
                       what="the memo's journal to hold its text and new place")
            d.kill_server()
            d.wait_exit(p)
            self.assertEqual(parse_lines(data.read("TamuMM.dat"))[0][:2], [7500, 4500])
            self.assertEqual(data.read("TamuMMa.dat"), text_record("kept"))


if __name__ == "__main__":
    unittest.main()
