"""The programs under an X session manager (XSMP): the clock asks to be restarted in its data
folder, the memos and pictures never (the clock brings them back), so a desktop that restores its
last session brings each back once.
A save request (a checkpoint) brings everything up to date and closes nothing; only the
session's end closes: the manager's Die, a signal; a manager that goes away is survived."""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from tamu_e2e import (BIN, DataDir, Desktop, bmp_bytes, parse_lines, process_alive, program_of,
                      record_line, recorded_items, stderr_so_far, text_record, to_twips,
                      wait_until)

SESSION_MANAGER = BIN.parent / "e2e-tools" / "sessionmanager"
RESTART_IF_RUNNING = "0"
RESTART_NEVER = "3"


class SessionManager:
    """e2e/tools/sessionmanager: what each client registered, by client id."""

    def __init__(self, env):
        self.process = subprocess.Popen([str(SESSION_MANAGER)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=env, text=True)
        first = self.process.stdout.readline().split(" ", 1)
        assert first[0] == "listening", first
        self.address = first[1].strip()
        self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n").split(" ", 3))

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def properties(self, since=0):
        """{program file name: {property: value}} from the lines after line number since."""
        by_client = {}
        for fields in self.lines[since:]:
            if fields[0] == "property":
                by_client.setdefault(fields[1], {})[fields[2]] = fields[3]
        return {os.path.basename(p.get("Program", "?")): p for p in by_client.values()}

    def count(self, kind, since=0):
        return sum(1 for fields in self.lines[since:] if fields[0] == kind)

    def save(self, command, clients):
        """Sends a save request and waits until every one of clients has answered it."""
        since = len(self.lines)
        self.send(command)
        wait_until(lambda: self.count("done", since) >= clients, 30,
                   what=f"{clients} answers to {command!r}")
        return [fields for fields in self.lines[since:] if fields[0] == "done"]

    def stop(self):
        self.process.kill()
        self.process.wait(10)


class SessionManagerTest(unittest.TestCase):
    def test_the_clock_asks_to_be_restarted_in_its_folder_and_the_rest_never(self):
        with Desktop() as d:
            # A folder name beyond ASCII: the restart command is UTF-8, byte for byte.
            parent = tempfile.mkdtemp(prefix="tamu-データ ")
            self.addCleanup(shutil.rmtree, parent, True)
            data = DataDir(d, parent=parent)
            self.addCleanup(data.cleanup)
            reset_data = DataDir(d)
            self.addCleanup(reset_data.cleanup)
            sm = SessionManager(d.env)
            self.addCleanup(sm.stop)
            env = dict(d.env, SESSION_MANAGER=sm.address)
            picture = os.path.join(data.path, "絵.bmp")
            with open(picture, "wb") as f:
                f.write(bmp_bytes(40, 30))
            memo_line = record_line(3000, 1500, "2024/05/01  9:30:00")
            picture_line = record_line(picture, 9000, 1500)
            data.write("TamuMM.dat", memo_line)
            data.write("TamuMMa.dat", text_record("セッション"))
            data.write("TamuMMp.dat", record_line(1))
            data.write("TamuBM.dat", picture_line)

            # Started as the tamutoki command starts it: by a path relative to its folder. The
            # clock's restore starts the memo and the picture: they inherit its session.
            clock = start_clock(d, data.path, env)
            reset = d.run("Reset", cwd=reset_data.path, env={"SESSION_MANAGER": sm.address})
            d.wait_window(pid=reset.pid)
            d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)
            d.wait_windows(r"^DoubleClick to rip this picture\.$", 1)
            programs = {"Tamuclock", "Tamunote", "Tamupict", "Reset"}

            # A client new to the session saves its state at once: the hint comes with it; and
            # again at the log-out's save.
            registered = wait_until(lambda: (lambda p: p if set(p) == programs and all(
                "RestartStyleHint" in v for v in p.values()) else None)(sm.properties()),
                what="four programs to register their properties")
            since = len(sm.lines)
            sm.send("save both 1")
            wait_until(lambda: sm.count("done", since) >= 4, what="four answers to the log-out")
            for properties in (registered, sm.properties(since)):
                self.assertEqual(set(properties), programs)
                for program in programs - {"Tamuclock"}:
                    self.assertEqual(properties[program]["RestartStyleHint"], RESTART_NEVER,
                                     program)
                asked = properties["Tamuclock"]
                self.assertEqual(asked["RestartStyleHint"], RESTART_IF_RUNNING)
                self.assertEqual(asked["CurrentDirectory"], data.path)
                # The program by its absolute path, and Qt's "-session <id>", none cut short.
                command = asked["RestartCommand"].split("\t")
                self.assertEqual(command[0], os.path.realpath(BIN / "Tamuclock"))
                self.assertEqual(command[1], "-session")
                self.assertRegex(command[2], r"^[0-9a-z-]+_[0-9]+_[0-9]+$")
            sm.send("die")
            for process in (clock, reset):
                self.assertEqual(d.wait_exit(process), 0, stderr_so_far(process))
            data.wait_no_processes()
            self.assertEqual(parse_lines(data.read("TamuMM.dat")), parse_lines(memo_line))
            self.assertEqual(parse_lines(data.read("TamuBM.dat")), parse_lines(picture_line))

            # The next log-in: the manager runs the command in the folder it was given, and the
            # autostart starts a clock too; one clock runs, and each item comes back once.
            sm2 = SessionManager(d.env)
            self.addCleanup(sm2.stop)
            env2 = dict(d.env, SESSION_MANAGER=sm2.address)
            restarted = subprocess.Popen(command, cwd=asked["CurrentDirectory"], env=env2,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            autostarted = subprocess.Popen(
                ["env", "-C", data.path, os.path.join(data.path, "Tamuclock")], env=env2,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            d._procs += [restarted, autostarted]
            d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)
            d.wait_windows(r"^DoubleClick to rip this picture\.$", 1)
            ended = wait_until(lambda: [p for p in (restarted, autostarted)
                                        if p.poll() is not None], 30,
                               what="the second clock to end")
            self.assertEqual(len(ended), 1)
            self.assertEqual(ended[0].returncode, 0, stderr_so_far(ended[0]))
            running = restarted if ended[0] is autostarted else autostarted
            d.wait_window(pid=running.pid)
            self.assertEqual(sorted(program_of(p) for p in data.processes() if process_alive(p)),
                             ["Tamuclock", "Tamunote", "Tamupict"])
            self.assertEqual(len(d.windows(name=r"^DoubleClick to rip this memo\.$")), 1)
            self.assertEqual(len(d.windows(name=r"^DoubleClick to rip this picture\.$")), 1)

    def test_save_requests_while_the_clock_starts_save_no_place_it_was_not_shown_at(self):
        with Desktop() as d, DataDir(d) as data:
            sm = SessionManager(d.env)
            self.addCleanup(sm.stop)
            env = dict(d.env, SESSION_MANAGER=sm.address)
            place = (to_twips(200), to_twips(300))
            data.write("Tamu.dat", record_line(*place, "", 1, 1))
            seen = set()
            stop = threading.Event()

            def watch():
                # Every state of the file: each save replaces it, and the requests come 0.3 s
                # apart.
                while not stop.is_set():
                    try:
                        seen.add(tuple(parse_lines(data.read("Tamu.dat"))[0][:2]))
                    except (OSError, IndexError):
                        pass
                    time.sleep(0.005)

            def request():
                while not stop.wait(0.3):
                    sm.send("save local 0")

            threads = [threading.Thread(target=watch), threading.Thread(target=request)]
            for t in threads:
                t.start()
            try:
                for _ in range(4):
                    since = len(sm.lines)
                    clock = start_clock(d, data.path, env)
                    face = d.wait_window(pid=clock.pid)
                    shown = d.frame_geometry(face)[:2]
                    # A few more requests answered after the window shows.
                    wait_until(lambda: sm.count("done", since) >= 4, 30,
                               what="the clock's answers")
                    os.kill(clock.pid, signal.SIGTERM)
                    self.assertEqual(d.wait_exit(clock), 0, stderr_so_far(clock))
                    self.assertEqual(tuple(to_twips(v) for v in shown), place)
            finally:
                stop.set()
                for t in threads:
                    t.join(10)
            self.assertEqual(seen, {place})


def start_clock(d, folder, env):
    """The clock as the tamutoki command starts it: ./Tamuclock in its data folder."""
    clock = subprocess.Popen(["./Tamuclock"], cwd=folder, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    d._procs.append(clock)
    return clock


def cpu_seconds(pid):
    """User and system time a process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(") ", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


LEFT_MESSAGE = "The session manager has left"


class SessionLifeTest(unittest.TestCase):
    """A clock with a memo and a picture, all three clients of one session manager."""

    def setUp(self):
        self.d = Desktop().__enter__()
        self.addCleanup(self.d.__exit__, None, None, None)
        self.data = DataDir(self.d)
        self.addCleanup(self.data.cleanup)
        self.sm = SessionManager(self.d.env)
        self.addCleanup(self.sm.stop)
        picture = os.path.join(self.data.path, "絵.bmp")
        with open(picture, "wb") as f:
            f.write(bmp_bytes(40, 30))
        self.data.write("TamuMM.dat", record_line(3000, 1500, "2024/05/01  9:30:00"))
        self.data.write("TamuMMa.dat", text_record("保存"))
        self.data.write("TamuMMp.dat", record_line(1))
        self.data.write("TamuBM.dat", record_line(picture, 9000, 1500))
        self.clock = self.d.run("Tamuclock", cwd=self.data.path,
                                env={"SESSION_MANAGER": self.sm.address})
        self.memo = self.d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)[0]
        self.picture = self.d.wait_windows(r"^DoubleClick to rip this picture\.$", 1)[0]
        self.face = self.d.wait_window(pid=self.clock.pid)
        # Registered: each client's first save (which the manager asks of a newcomer) is done.
        wait_until(lambda: self.sm.count("done") >= 3, 30, what="three clients to register")
        self.pids = {program_of(pid): pid for pid in self.data.processes()}
        self.assertEqual(set(self.pids), {"Tamuclock", "Tamunote", "Tamupict"})

    def move(self, wid, x, y):
        """Moves a window with the window manager and returns its frame's new corner."""
        before = self.d.frame_geometry(wid)[:2]
        self.d._x("xdotool", "windowmove", str(wid), str(x), str(y))
        return self.d.wait_frame_geometry(wid, lambda g: g[:2] != before)[:2]

    def assert_running(self):
        for program, pid in self.pids.items():
            self.assertTrue(process_alive(pid), f"{program} ended: {stderr_so_far(self.clock)}")
        for wid in (self.face, self.memo, self.picture):
            self.assertIn("IsViewable", self.d._x("xwininfo", "-id", str(wid)),
                          "a window left the screen")

    def assert_up_to_date(self, clock, memo_text, memo, picture):
        """Settings, journals and empty lists as a desktop that is still open has them."""
        left, top = parse_lines(self.data.read("Tamu.dat"))[0][:2]
        self.assertEqual((left, top), (to_twips(clock[0]), to_twips(clock[1])))
        items = {item.kind: item for item in recorded_items(self.data.path)}
        self.assertEqual(len(recorded_items(self.data.path)), 2)
        self.assertNotEqual(items["memo"].source, "list")
        self.assertEqual(items["memo"].key, memo_text)
        self.assertEqual(items["memo"].place, (to_twips(memo[0]), to_twips(memo[1])))
        self.assertNotEqual(items["picture"].source, "list")
        self.assertEqual(items["picture"].place, (to_twips(picture[0]), to_twips(picture[1])))

    def assert_ended_and_recorded(self, clock, memo, picture):
        """Every program ended, the clock's place saved, the memo and the picture in the lists."""
        self.assertEqual(self.d.wait_exit(self.clock), 0, stderr_so_far(self.clock))
        self.data.wait_no_processes()
        self.assertEqual(parse_lines(self.data.read("Tamu.dat"))[0][:2],
                         [to_twips(clock[0]), to_twips(clock[1])])
        items = recorded_items(self.data.path)
        self.assertEqual(sorted((i.kind, i.source, i.place) for i in items),
                         [("memo", "list", (to_twips(memo[0]), to_twips(memo[1]))),
                          ("picture", "list", (to_twips(picture[0]), to_twips(picture[1])))],
                         stderr_so_far(self.clock))

    def test_a_checkpoint_of_each_type_closes_nothing_and_brings_everything_up_to_date(self):
        text = "保存"
        for n, save_type in enumerate(("local", "global", "both")):
            with self.subTest(save_type):
                # Typed keys and the manager's request come over two connections: the text
                # is the memo's once its journal has it.
                self.d.activate(self.memo)
                self.d.key("End")
                self.d.type_text(save_type)
                text += save_type
                wait_until(lambda: text in [i.key for i in recorded_items(self.data.path)],
                           what="the typed text in the memo's journal")
                # Places are read from the X server at the request, whatever the programs have
                # heard of the moves; the clock's is saved by nothing but the request.
                clock = self.move(self.face, 200 + 40 * n, 300 + 30 * n)
                memo = self.move(self.memo, 500 + 40 * n, 100 + 30 * n)
                picture = self.move(self.picture, 800 + 40 * n, 600 + 30 * n)
                answers = self.sm.save(f"save {save_type} 0", 3)
                self.assertTrue(all(fields[2] == "1" for fields in answers), answers)
                self.assert_up_to_date(clock, text, memo, picture)
                self.assert_running()
        self.assertEqual(self.sm.count("closed"), 0)

    def test_a_shutdown_save_then_die_records_and_ends_everything(self):
        clock = self.move(self.face, 250, 350)
        memo = self.move(self.memo, 450, 150)
        picture = self.move(self.picture, 700, 500)
        self.sm.save("save both 1", 3)
        # The log-out's save is not its end: a log-out the user cancels leaves the desktop as it is.
        self.assert_up_to_date(clock, "保存", memo, picture)
        self.assert_running()
        self.sm.send("die")
        self.assert_ended_and_recorded(clock, memo, picture)

    def test_a_manager_killed_leaves_everything_running_idle_until_a_signal_ends_it(self):
        self.sm.process.kill()
        self.sm.process.wait(10)
        # Each program says so once it has taken the broken connection in.
        wait_until(lambda: stderr_so_far(self.clock).count(LEFT_MESSAGE) >= 3, 20,
                   what="three programs to notice that the session manager left")
        self.assert_running()
        start = {program: cpu_seconds(pid) for program, pid in self.pids.items()}
        began = time.monotonic()
        time.sleep(5)  # a measurement of the CPU time used, not a wait for a condition
        elapsed = time.monotonic() - began
        for program, pid in self.pids.items():
            share = (cpu_seconds(pid) - start[program]) / elapsed
            self.assertLess(share, 0.05, f"{program} used {share:.0%} of a core")
        self.assert_running()
        clock = self.move(self.face, 260, 360)
        memo = self.move(self.memo, 420, 180)
        picture = self.move(self.picture, 720, 520)
        for pid in self.pids.values():
            os.kill(pid, signal.SIGTERM)
        self.assert_ended_and_recorded(clock, memo, picture)


if __name__ == "__main__":
    unittest.main()
