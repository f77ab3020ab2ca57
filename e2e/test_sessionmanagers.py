"""Log-outs and log-ins under real session managers (Debian's xfce4-session with xfwm4, and xsm
under openbox): the clock set up as tamutoki-setup --autostart sets it up, a memo and a picture
on the desktop; after every log-in each is back once, at its place to the twip. Under Xfce the
autostart and the saved session's restart both start a clock (one runs), the last log-in the
restart alone; xsm restores by XSMP alone. Each session has a home, a runtime folder and a
session bus of its own."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from tamu_e2e import (BIN, INITIAL_FILES, Desktop, bmp_bytes, own_network, parse_lines,
                      process_alive, program_of, programs_in, record_line, recorded_items,
                      text_record, to_twips, wait_until)

# The session managers' listeners (xsm's ICE over TCP among them) reach no other host.
own_network()

SCRIPTS = Path(__file__).resolve().parent.parent / "scripts"
MEMO = r"^DoubleClick to rip this memo\.$"
PICTURE = r"^DoubleClick to rip this picture\.$"
CYCLES = 3

# Only the window manager in the session Xfce starts when it has none saved.
XFCE_SESSION_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-session" version="1.0">
  <property name="general" type="empty">
    <property name="FailsafeSessionName" type="string" value="Failsafe"/>
    <property name="SaveOnExit" type="bool" value="true"/>
  </property>
  <property name="sessions" type="empty">
    <property name="Failsafe" type="empty">
      <property name="IsFailsafe" type="bool" value="true"/>
      <property name="Count" type="int" value="1"/>
      <property name="Client0_Command" type="array">
        <value type="string" value="xfwm4"/>
      </property>
      <property name="Client0_Priority" type="int" value="15"/>
      <property name="Client0_PerScreen" type="bool" value="false"/>
    </property>
  </property>
</channel>
"""


def cycles():
    """The log-in cycles' numbers, each said on stderr: a failure's output shows in which."""
    for cycle in range(CYCLES):
        print(f"log-in {cycle + 1}", file=sys.stderr, flush=True)
        yield cycle


class LoginBase(unittest.TestCase):
    """A user's home with the data folder ~/Tamutoki set up for autostart, holding one memo
    and one picture; subclasses log in and out."""

    wm = "openbox"

    def setUp(self):
        self.d = Desktop(wm=self.wm).__enter__()
        self.addCleanup(self.d.__exit__, None, None, None)
        self.home = Path(tempfile.mkdtemp(prefix="tamu-home-"))
        self.addCleanup(shutil.rmtree, self.home, True)
        self.data = self.home / "Tamutoki"
        self.addCleanup(self.kill_programs)
        self.env = dict(self.d.env, HOME=str(self.home), XDG_CONFIG_HOME=f"{self.home}/.config",
                        XDG_CACHE_HOME=f"{self.home}/.cache",
                        XDG_DATA_HOME=f"{self.home}/.local/share", TAMUTOKI_PROGRAMS=str(BIN))
        self.data.mkdir()
        for name, content in INITIAL_FILES.items():
            (self.data / name).write_bytes(content)
        picture = self.data / "絵.bmp"
        picture.write_bytes(bmp_bytes(40, 30))
        self.places = {"memo": (to_twips(300), to_twips(200)),
                       "picture": (to_twips(700), to_twips(400)),
                       "clock": (to_twips(500), to_twips(600))}
        (self.data / "TamuMM.dat").write_bytes(
            record_line(*self.places["memo"], "2024/05/01  9:30:00"))
        (self.data / "TamuMMa.dat").write_bytes(text_record("ログイン"))
        (self.data / "TamuMMp.dat").write_bytes(record_line(1))
        (self.data / "TamuBM.dat").write_bytes(record_line(str(picture), *self.places["picture"]))
        (self.data / "Tamu.dat").write_bytes(record_line(*self.places["clock"], "", 1, 1))
        setup = subprocess.run([str(SCRIPTS / "tamutoki-setup"), "--autostart", str(self.data)],
                               env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(setup.returncode, 0, setup.stderr)

    def kill_programs(self):
        for pid in programs_in(str(self.data)):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def running(self):
        # A program that ends between the two looks has no name any more.
        names = (program_of(p) for p in programs_in(str(self.data)) if process_alive(p))
        return sorted(n for n in names if n)

    def wait_desktop_back(self):
        """Once the clock, the memo and the picture show: each once, and each at its place.
        Returns the windows by kind."""
        memo = self.d.wait_windows(MEMO, 1, timeout=90)[0]
        picture = self.d.wait_windows(PICTURE, 1, timeout=90)[0]
        clocks = wait_until(lambda: [p for p in programs_in(str(self.data))
                                     if program_of(p) == "Tamuclock"], 60, what="the clock")
        face = self.d.wait_window(pid=clocks[0], timeout=60)
        windows = {"clock": face, "memo": memo, "picture": picture}
        for kind, wid in windows.items():
            place = self.d.wait_frame_geometry(
                wid, lambda g, k=kind: (to_twips(g[0]), to_twips(g[1])) == self.places[k],
                timeout=30)
            self.assertEqual((to_twips(place[0]), to_twips(place[1])), self.places[kind], kind)
        self.assertEqual(self.running(), ["Tamuclock", "Tamunote", "Tamupict"])
        self.assertEqual(len(self.d.windows(name=MEMO)), 1)
        self.assertEqual(len(self.d.windows(name=PICTURE)), 1)
        self.assertEqual(os.readlink(f"/proc/{clocks[0]}/cwd"), str(self.data))
        return windows

    def move(self, windows, cycle):
        """Each window to a new place of its own for this cycle, by the window manager."""
        targets = {"clock": (480 + 20 * cycle, 620 + 10 * cycle),
                   "memo": (320 + 30 * cycle, 180 + 20 * cycle),
                   "picture": (680 + 10 * cycle, 420 + 30 * cycle)}
        for kind, (x, y) in targets.items():
            before = self.d.frame_geometry(windows[kind])[:2]
            self.d._x("xdotool", "windowmove", str(windows[kind]), str(x), str(y))
            now = self.d.wait_frame_geometry(windows[kind], lambda g: g[:2] != before)[:2]
            self.places[kind] = (to_twips(now[0]), to_twips(now[1]))

    def assert_recorded(self):
        """After the log-out: the clock's place in Tamu.dat and both items in the lists, each
        where it was on the desktop."""
        wait_until(lambda: not self.running(), 60, what="every program to end")
        # The next log-in's clock must find the lock free: a dying process has left its folder
        # (and the list above) a moment before its locks go.
        wait_until(lambda: not self.d.clock_lock_holders(), 60, what="the clock's lock to go")
        self.assertEqual(tuple(parse_lines((self.data / "Tamu.dat").read_bytes())[0][:2]),
                         self.places["clock"])
        items = sorted((i.kind, i.source, i.place) for i in recorded_items(self.data))
        self.assertEqual(items, [("memo", "list", self.places["memo"]),
                                 ("picture", "list", self.places["picture"])])


class XfceSessionTest(LoginBase):
    wm = "none"  # the session starts xfwm4

    def setUp(self):
        super().setUp()
        channel = self.home / ".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-session.xml"
        channel.parent.mkdir(parents=True)
        channel.write_text(XFCE_SESSION_CHANNEL)
        self.session = None
        self.addCleanup(self.end_session)

    def log_in(self):
        """xfce4-session on a session bus of its own, started in the home folder as a display
        manager starts it; the bus's address goes to a file for the log-out command."""
        bus = Path(self.d.runtime_dir) / "bus"
        bus.unlink(missing_ok=True)
        env = {k: v for k, v in self.env.items() if k != "TAMUTOKI_PROGRAMS"}
        self.session = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c",
             f'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "{bus}.new" && mv "{bus}.new" "{bus}" '
             '&& exec xfce4-session'],
            cwd=self.home, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        wait_until(bus.exists, 30, what="the session bus")
        self.bus = bus.read_text()

    def log_out(self):
        """As the menu's Log Out does without its dialog: the session saved, then ended."""
        subprocess.run(["xfce4-session-logout", "--logout"], check=True, timeout=60,
                       env=dict(self.env, DBUS_SESSION_BUS_ADDRESS=self.bus))
        self.session.wait(90)

    def end_session(self):
        if self.session and self.session.poll() is None:
            os.killpg(self.session.pid, signal.SIGKILL)
            self.session.wait(10)

    def saved_clients(self):
        """The programs the saved session restarts, with the properties Xfce keeps."""
        files = [f for f in (self.home / ".cache/sessions").glob("xfce4-session-*")
                 if f.suffix != ".bak"]
        self.assertEqual(len(files), 1, files)
        clients = {}
        for line in files[0].read_text().splitlines():
            if line.startswith("Client") and "=" in line:
                key, value = line.split("=", 1)
                number, name = key[len("Client"):].split("_", 1)
                clients.setdefault(number, {})[name] = value
        return {os.path.basename(c.get("Program", "?")): c for c in clients.values()}

    def test_three_log_ins_bring_everything_back_once_at_its_place(self):
        for cycle in cycles():
            if cycle == CYCLES - 1:
                # The session's restart alone: in the folder it was asked to start in.
                subprocess.run([str(SCRIPTS / "tamutoki-setup"), "--no-autostart"], check=True,
                               env=self.env, capture_output=True, timeout=60)
            self.log_in()
            windows = self.wait_desktop_back()
            self.move(windows, cycle)
            self.log_out()
            self.assert_recorded()
            clients = self.saved_clients()
            # The clock alone of ours is restarted, in its folder, if it was running.
            self.assertNotIn("Tamunote", clients)
            self.assertNotIn("Tamupict", clients)
            clock = clients["Tamuclock"]
            self.assertEqual(clock["RestartStyleHint"], "0")
            self.assertEqual(clock["CurrentDirectory"], str(self.data))
            self.assertEqual(clock["RestartCommand"].split(",")[0],
                             os.path.realpath(BIN / "Tamuclock"))


class XsmTest(LoginBase):
    """xsm: its session's programs restarted by what they asked (XSMP alone); the first
    session's programs from ~/.xsmstartup. A SIGTERM is its documented remote shutdown: a save
    of type local, then the end of every program and of xsm itself."""

    def setUp(self):
        super().setUp()
        (self.home / ".xsmstartup").write_text(f"env -C {self.data} {self.data}/Tamuclock\n")
        self.xsm = None
        self.addCleanup(self.end_session)
        # What xsm and the programs it restarts say, shown when the test fails.
        self.log = self.home / "xsm.log"
        self.addCleanup(self.show_log)

    def log_in(self):
        with open(self.log, "ab") as log:
            self.xsm = subprocess.Popen(["xsm", "-session", "Default"], cwd=self.home,
                                        env=dict(self.env, SM_SAVE_DIR=str(self.home)),
                                        stdout=log, stderr=log, start_new_session=True)

    def log_out(self):
        os.kill(self.xsm.pid, signal.SIGTERM)
        self.xsm.wait(90)

    def show_log(self):
        if self.log.exists():
            status = self.xsm.poll() if self.xsm else None
            sys.stderr.write(f"xsm (status {status}) and its programs said:\n"
                             f"{self.log.read_text(errors='replace')[-4000:]}\n")

    def end_session(self):
        if self.xsm and self.xsm.poll() is None:
            os.killpg(self.xsm.pid, signal.SIGKILL)
            self.xsm.wait(10)

    def test_log_outs_and_restored_sessions_bring_everything_back_once(self):
        for cycle in cycles():
            self.log_in()
            windows = self.wait_desktop_back()
            self.move(windows, cycle)
            self.log_out()
            self.assert_recorded()
            saved = (self.home / ".XSM-Default").read_text(errors="replace")
            # The clock is in the saved session, the memo and the picture are not.
            self.assertIn(os.path.realpath(BIN / "Tamuclock"), saved)
            self.assertNotIn("Tamunote", saved)


if __name__ == "__main__":
    unittest.main()
