"""The user commands as a new user meets them: tamutoki-setup prepares and remembers a data
folder, tamutoki starts the clock there; first-preparation question, failures shown in a box,
the autostart entry's escapes; --help and --version of every program touch nothing."""

import os
import pty
import select
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from tamu_e2e import (BIN, INITIAL_FILES, PROGRAMS, DesktopTestCase, bmp_bytes, pids_with_cwd,
                      process_alive, program_of, programs_in, record_line, stderr_so_far,
                      text_record)

SCRIPTS = Path(__file__).resolve().parent.parent / "scripts"
# Each program's own version; the user commands report the clock's.
VERSIONS = {"Tamuclock": "3.20", "Tamunote": "4.00", "Tamupict": "4.00", "Reset": "1.00"}
ASK = "^Tamutoki$"


def unescape_string(value):
    """A desktop entry string value as its reader sees it."""
    out, i = [], 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}[value[i + 1]])
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def exec_arguments(value):
    """The arguments of an Exec value: quoting with \\-escapes inside, %% for %."""
    args, current, quoted, i, text = [], None, False, 0, unescape_string(value)
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                current += text[i + 1]
                i += 1
            elif c == '"':
                quoted = False
            else:
                current += c
        elif c == '"':
            quoted, current = True, current or ""
        elif c == " ":
            if current is not None:
                args.append(current)
            current = None
        else:
            current = (current or "") + c
        i += 1
    if current is not None:
        args.append(current)
    return [a.replace("%%", "%") for a in args]


def entry_values(path):
    values = {}
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if "=" in line and not line.startswith("["):
            key, value = line.split("=", 1)
            values[key] = value
    return values


class LauncherTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="tamu-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.addCleanup(self.kill_started)
        self.folders = []

    def folder(self, name="data"):
        path = Path(self.home) / name
        self.folders.append(path)
        return path

    def kill_started(self):
        for folder in self.folders:
            for pid in pids_with_cwd(str(folder)):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass

    def env(self, **extra):
        env = dict(self.d.env, HOME=self.home, TAMUTOKI_PROGRAMS=str(BIN))
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("TAMUTOKI_DIR", None)
        env.update(extra)
        return env

    def command(self, name, *args, **extra):
        return subprocess.Popen([str(SCRIPTS / name), *args], env=self.env(**extra),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def in_terminal(self, name, *args, timeout=60):
        """Runs a user command on a terminal of its own, as typed; closes the terminal once the
        command has ended. The exit code and all the terminal showed."""
        master, slave = pty.openpty()
        process = subprocess.Popen([str(SCRIPTS / name), *args], env=self.env(),
                                   stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        shown, deadline = b"", time.monotonic() + timeout
        try:
            while True:
                ready, _, _ = select.select([master], [], [], max(0, deadline - time.monotonic()))
                self.assertTrue(ready, f"{name} still holds the terminal: {shown!r}")
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # every writer has closed its side
                    break
                if not chunk:
                    break
                shown += chunk
            code = process.wait(timeout=timeout)
        finally:
            os.close(master)
        return code, shown.decode("utf-8", "replace")

    def finish(self, process, timeout=30):
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out, err

    def prepared(self, path):
        path.mkdir(parents=True)
        for name, data in INITIAL_FILES.items():
            (path / name).write_bytes(data)

    def data_files(self, path):
        return {p.name: p.read_bytes() for p in sorted(path.iterdir())
                if p.is_file() and not p.is_symlink()}

    def answer_question(self, key):
        wid = self.d.wait_window(name=ASK)
        self.d.activate(wid)
        self.d.key(key)

    def test_setup_with_autostart_then_tamutoki_starts_the_clock_in_the_folder_unasked(self):
        data = self.folder("メモ帳")
        setup = self.command("tamutoki-setup", "--autostart", str(data))
        self.answer_question("Return")
        code, out, err = self.finish(setup)
        self.assertEqual(code, 0, err)
        self.assertEqual(self.data_files(data), INITIAL_FILES)
        entry = Path(self.home) / ".config/autostart/tamutoki.desktop"
        self.assertEqual(entry_values(entry)["Path"], str(data))
        self.assertEqual((Path(self.home) / ".config/tamutoki/datadir").read_text(),
                         f"{data}\n")

        # Typed in a terminal: the command returns once the clock shows, and the clock lives on
        # in a session of its own when the terminal closes.
        code, out = self.in_terminal("tamutoki")
        self.assertEqual(code, 0, out)
        self.assertIn(f"{data} で時計が動いています", out)
        clock = [p for p in programs_in(str(data)) if process_alive(p)]
        self.assertEqual(len(clock), 1)
        self.d.wait_window(pid=clock[0])
        self.assertEqual(os.getsid(clock[0]), clock[0])
        # No controlling terminal: the seventh field of stat is the terminal's number.
        stat = Path(f"/proc/{clock[0]}/stat").read_text()
        self.assertEqual(stat.rsplit(")", 1)[1].split()[4], "0")
        # The clock's window alone: no question and no Reset prompt beside it.
        self.assertEqual(set(self.d.windows()) - set(self.d.windows(pid=clock[0])), set())
        self.assertFalse((Path(self.home) / "Tamutoki").exists())
        self.assertEqual(self.data_files(data), INITIAL_FILES)

        # Again: the running clock is left alone, and the command says so.
        code, out = self.in_terminal("tamutoki")
        self.assertEqual(code, 0, out)
        self.assertIn("時計はすでに動いています", out)
        self.assertEqual([p for p in programs_in(str(data)) if process_alive(p)], clock)
        self.d.wait_window(pid=clock[0])

    def test_a_prepared_folder_is_not_asked_about_and_keeps_its_data(self):
        data = self.folder()
        self.prepared(data)
        (data / "TamuMMp.dat").write_bytes(b"7\r\n")
        before = self.data_files(data)
        code, out, err = self.finish(self.command("tamutoki-setup", str(data), DISPLAY=""))
        self.assertEqual(code, 0, err)
        self.assertEqual(self.data_files(data), before)
        self.assertEqual(sorted(p.name for p in data.iterdir() if p.is_symlink()),
                         sorted(PROGRAMS))

    def test_declined_first_preparation_creates_nothing(self):
        data = self.folder("new/data")
        setup = self.command("tamutoki-setup", str(data))
        self.answer_question("Escape")
        code, out, err = self.finish(setup)
        self.assertEqual(code, 3)
        self.assertIn(f"{data} には何も作成しませんでした", err)
        self.assertEqual(sorted(p.name for p in Path(self.home).iterdir()), [])

    def test_start_without_a_display_says_so_before_installing_or_building(self):
        data, build = self.folder(), Path(self.home) / "build"
        env = self.env(TAMU_BUILD=str(build), PATH="/usr/bin:/bin")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        run = subprocess.run([str(SCRIPTS / "start.sh"), str(data)], env=env,
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("no display was found", run.stderr)
        self.assertEqual(run.stdout, "")  # neither "Installing" nor "Building"
        self.assertEqual(sorted(p.name for p in Path(self.home).iterdir()), [])

    def test_a_folder_holding_items_without_settings_is_not_prepared(self):
        data = self.folder()
        data.mkdir(parents=True)
        (data / "TamuMM.dat").write_bytes(b'1,2,"1997/09/23  9:05:07"\r\n')
        before = self.data_files(data)
        setup = self.command("tamutoki-setup", str(data))
        self.d.dismiss(self.d.wait_window(name="^Tamutoki$"))
        code, out, err = self.finish(setup)
        self.assertNotEqual(code, 0)
        self.assertIn("TamuMM.dat", err)
        self.assertEqual(self.data_files(data), before)

    def test_a_failed_start_from_the_menu_is_shown_in_a_message_box(self):
        blocked = Path(self.home) / "file"
        blocked.write_bytes(b"")
        config = Path(self.home) / ".config/tamutoki"
        config.mkdir(parents=True)
        (config / "datadir").write_text(f"{blocked}/data\n")
        launcher = self.command("tamutoki")
        box = self.d.wait_window(name="^Tamutoki$")
        self.assertIsNone(launcher.poll())  # it waits for the box to be read
        self.d.dismiss(box)
        code, out, err = self.finish(launcher)
        self.assertEqual(code, 1)
        self.assertIn(f"{blocked}/data", err)

    def test_autostart_entry_escapes_folder_names_and_can_be_removed(self):
        entry = Path(self.home) / ".config/autostart/tamutoki.desktop"
        for name in ("d a t a 100%", 'q"uo$te', "back\\slash `tick`"):
            with self.subTest(name=name):
                data = self.folder(name)
                self.prepared(data)
                code, out, err = self.finish(
                    self.command("tamutoki-setup", "--autostart", str(data)))
                self.assertEqual(code, 0, err)
                check = subprocess.run(["desktop-file-validate", str(entry)],
                                       capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                values = entry_values(entry)
                self.assertEqual(unescape_string(values["Path"]), str(data))
                self.assertEqual(exec_arguments(values["Exec"]),
                                 ["env", "-C", str(data), f"{data}/Tamuclock"])
        code, out, err = self.finish(self.command("tamutoki-setup", "--no-autostart"))
        self.assertEqual(code, 0, err)
        self.assertFalse(entry.exists())

    def test_autostart_entry_run_from_home_starts_the_clock_in_its_folder(self):
        # As Xfce runs it: the Exec parsed, Path ignored, from the home folder.
        data = self.folder('メモ "帳" 100% $HOME')
        self.prepared(data)
        # (A record cannot hold a double quote: the picture lies elsewhere.)
        picture = Path(self.home) / "絵.bmp"
        picture.write_bytes(bmp_bytes(40, 30))
        (data / "TamuMM.dat").write_bytes(record_line(3000, 1500, "2024/05/01  9:30:00"))
        (data / "TamuMMa.dat").write_bytes(text_record("おはよう"))
        (data / "TamuMMp.dat").write_bytes(record_line(1))
        (data / "TamuBM.dat").write_bytes(record_line(str(picture), 9000, 1500))
        code, out, err = self.finish(self.command("tamutoki-setup", "--autostart", str(data)))
        self.assertEqual(code, 0, err)
        values = entry_values(Path(self.home) / ".config/autostart/tamutoki.desktop")
        home_before = sorted(p.name for p in Path(self.home).iterdir())

        session = subprocess.Popen(exec_arguments(values["Exec"]), cwd=self.home,
                                   env=self.env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        self.addCleanup(session.kill)
        self.d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)
        self.d.wait_windows(r"^DoubleClick to rip this picture\.$", 1)
        clock = self.d.wait_window(pid=session.pid)
        self.assertEqual(os.readlink(f"/proc/{session.pid}/cwd"), str(data))
        running = sorted(program_of(p) for p in programs_in(str(data)) if process_alive(p))
        self.assertEqual(running, ["Tamuclock", "Tamunote", "Tamupict"])
        self.assertEqual(len(self.d.windows(name=r"^DoubleClick to rip this memo\.$")), 1)
        self.assertEqual(sorted(p.name for p in Path(self.home).iterdir()), home_before)
        self.d.close_window(clock)
        self.assertEqual(session.wait(30), 0, stderr_so_far(session))

    def test_help_and_version_answer_and_touch_nothing(self):
        data = self.folder()
        self.prepared(data)
        for program in PROGRAMS:
            os.symlink(BIN / program, data / program)
        before = self.data_files(data)
        for program in PROGRAMS:
            for args, code, stream, text in (
                    (["--help"], 0, "out", f"使い方: {program} "),
                    (["--version"], 0, "out", f"{program} (Tamutoki) "),
                    (["memo.txt"], 2, "err", "引数は受け付けません: memo.txt"),
                    (["--help", "--version"], 2, "err", f"使い方: {program} ")):
                with self.subTest(program=program, args=args):
                    run = subprocess.run([f"./{program}", *args], cwd=data, env=self.env(),
                                         capture_output=True, text=True, timeout=30)
                    self.assertEqual(run.returncode, code, run.stderr)
                    self.assertIn(text, run.stdout if stream == "out" else run.stderr)
                    if args == ["--version"]:
                        self.assertEqual(run.stdout,
                                         f"{program} (Tamutoki) {VERSIONS[program]}\n")
        english = subprocess.run(["./Tamunote", "--help"], cwd=data, capture_output=True,
                                 text=True, env=self.env(LANG="C.UTF-8", LC_ALL="C.UTF-8",
                                                         LANGUAGE=""))
        self.assertTrue(english.stdout.startswith("Usage: Tamunote "), english.stdout)
        for command in ("tamutoki", "tamutoki-setup"):
            code, out, err = self.finish(self.command(command, "--version"))
            self.assertEqual((code, out),
                             (0, f"{command} (Tamutoki) {VERSIONS['Tamuclock']}\n"), err)
            code, out, err = self.finish(self.command(command, "--help"))
            self.assertEqual(code, 0, err)
            self.assertTrue(out.startswith(f"使い方: {command} "), out)
        # No memo was made or shown, and nothing was written.
        self.assertEqual(self.d.windows(name="^DoubleClick"), [])
        self.assertEqual(self.data_files(data), before)
        self.assertFalse((Path(self.home) / "Tamutoki").exists())
        self.assertFalse((Path(self.home) / ".config").exists())


if __name__ == "__main__":
    unittest.main()
