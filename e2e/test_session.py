"""The programs under an X session manager (XSMP): each registers a restart hint of never, so a
desktop that restores its last session leaves bringing the memos and pictures back to the clock."""

import os
import subprocess
import threading
import unittest

from tamu_e2e import (BIN, DataDir, Desktop, bmp_bytes, parse_lines, record_line, stderr_so_far,
                      text_record, wait_until)

SESSION_MANAGER = BIN.parent / "e2e-tools" / "sessionmanager"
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

    def count(self, kind):
        return sum(1 for fields in self.lines if fields[0] == kind)

    def stop(self):
        self.process.kill()
        self.process.wait(10)


class SessionManagerTest(unittest.TestCase):
    def test_every_program_asks_never_to_be_restarted(self):
        with Desktop() as d, DataDir(d) as data, DataDir(d) as reset_data:
            sm = SessionManager(d.env)
            self.addCleanup(sm.stop)
            env = {"SESSION_MANAGER": sm.address}
            picture = os.path.join(data.path, "絵.bmp")
            with open(picture, "wb") as f:
                f.write(bmp_bytes(40, 30))
            memo_line = record_line(3000, 1500, "2024/05/01  9:30:00")
            picture_line = record_line(picture, 9000, 1500)
            data.write("TamuMM.dat", memo_line)
            data.write("TamuMMa.dat", text_record("セッション"))
            data.write("TamuMMp.dat", record_line(1))
            data.write("TamuBM.dat", picture_line)

            # The clock's restore starts the memo and the picture: they inherit its session.
            clock = d.run("Tamuclock", cwd=data.path, env=env)
            reset = d.run("Reset", cwd=reset_data.path, env=env)
            d.wait_window(pid=reset.pid)
            d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)
            d.wait_windows(r"^DoubleClick to rip this picture\.$", 1)
            programs = {"Tamuclock", "Tamunote", "Tamupict", "Reset"}

            # A client new to the session saves its state at once: the hint comes with it.
            registered = wait_until(lambda: (lambda p: p if set(p) == programs and all(
                "RestartStyleHint" in v for v in p.values()) else None)(sm.properties()),
                what="four programs to register their properties")
            for program, properties in registered.items():
                self.assertEqual(properties["RestartStyleHint"], RESTART_NEVER, program)

            # The log-out: every program saves (the memo and the picture into the lists), says
            # so, and asks again never to be restarted.
            since = len(sm.lines)
            sm.send("save both 1")
            wait_until(lambda: sm.count("done") >= 8, what="four answers to the log-out")
            saved = sm.properties(since)
            self.assertEqual(set(saved), programs)
            for program, properties in saved.items():
                self.assertEqual(properties["RestartStyleHint"], RESTART_NEVER, program)
            sm.send("die")
            for process in (clock, reset):
                self.assertEqual(d.wait_exit(process), 0, stderr_so_far(process))
            data.wait_no_processes()
            self.assertEqual(parse_lines(data.read("TamuMM.dat")), parse_lines(memo_line))
            self.assertEqual(data.read("TamuMMa.dat"), text_record("セッション"))
            self.assertEqual(parse_lines(data.read("TamuBM.dat")), parse_lines(picture_line))


if __name__ == "__main__":
    unittest.main()
