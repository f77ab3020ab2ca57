"""A real input method (ibus with anthy) in the memo: a word still being composed when the memo
closes, by the window manager or by a signal, is saved, within the record's 1000 bytes."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from tamu_e2e import DesktopTestCase, end_program, text_record, wait_until

MEMO = r"^DoubleClick to rip this memo\.$"
STAMP = "2024/05/01  9:30:00"


def changed_columns(a, b, width):
    """How wide the part is in which two RGB captures of one size differ (0: the same)."""
    columns = {(i // 3) % width for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3]}
    return max(columns) - min(columns) + 1 if columns else 0


class ComposingTest(DesktopTestCase):
    """One desktop with a session bus and ibus running anthy in hiragana, in a home of its own."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.home = tempfile.mkdtemp(prefix="tamu-home-")
        settings = os.path.join(cls.home, ".config", "glib-2.0", "settings")
        os.makedirs(settings)
        # Anthy starts in Latin input; the key file backend lets every process read the choice.
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/freedesktop/ibus/engine/anthy/common]\ninput-mode=0\n")
        env = cls.d.env
        env.update(HOME=cls.home, XDG_CONFIG_HOME=os.path.join(cls.home, ".config"),
                   XDG_CACHE_HOME=os.path.join(cls.home, ".cache"), GSETTINGS_BACKEND="keyfile",
                   IBUS_ADDRESS="unix:path=" + os.path.join(cls.d.runtime_dir, "ibus"))
        # The engine is a Python program of the distribution: its python, not one on the PATH.
        env["PATH"] = "/usr/bin:/bin:" + env.get("PATH", "")
        cls.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                   text=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = cls.bus.stdout.readline().strip()
        cls.ibus = subprocess.Popen(["ibus-daemon", "--panel=disable", "--address",
                                     env["IBUS_ADDRESS"]], env=env, start_new_session=True,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: subprocess.run(["ibus", "engine", "anthy"], env=env,
                                          capture_output=True, timeout=30).returncode == 0 or
                   subprocess.run(["ibus", "engine"], env=env, capture_output=True, text=True,
                                  timeout=30).stdout.strip() == "anthy",
                   timeout=30, interval=0.2, what="ibus with anthy")
        env["QT_IM_MODULE"] = "ibus"

    @classmethod
    def tearDownClass(cls):
        # ibus-daemon and the engine it started share its session.
        os.killpg(cls.ibus.pid, signal.SIGKILL)
        cls.ibus.wait(10)
        cls.bus.kill()
        cls.bus.wait(10)
        super().tearDownClass()
        shutil.rmtree(cls.home, ignore_errors=True)

    def client_pixels(self, wid):
        x, y, w, h = self.d.client_geometry(wid)
        return subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
                               "+repage", "rgb:-"], env=self.d.env, capture_output=True,
                              check=True, timeout=30).stdout

    def focused_context(self):
        """The input context ibus has the focus in (an object path), or None."""
        r = subprocess.run(["gdbus", "call", "--address", self.d.env["IBUS_ADDRESS"], "--dest",
                            "org.freedesktop.IBus", "--object-path", "/org/freedesktop/IBus",
                            "--method", "org.freedesktop.IBus.CurrentInputContext"],
                           env=self.d.env, capture_output=True, text=True, timeout=30)
        return r.stdout.strip() if r.returncode == 0 else None

    def compose(self, before, romaji):
        """A memo holding before, with romaji typed at its end and left uncommitted."""
        self.data.write("TamuTM.dat", b"1500,1500,\"" + STAMP.encode() + b"\",1\r\n")
        self.data.write("TamuTMb.dat", text_record(before))
        earlier = self.focused_context()
        p = self.d.run("Tamunote", cwd=self.data.path, handed_over=True)
        wid = self.d.wait_window(pid=p.pid)
        self.d.activate(wid)
        # Keys that come before the memo's input context has the focus go past the input method.
        wait_until(lambda: self.focused_context() not in (None, earlier), 30, interval=0.1,
                   what="the memo's input context to have the focus")
        self.d.key("ctrl+End")
        shown = self.client_pixels(wid)
        self.d.type_text(romaji, delay_ms=30)
        # The engine answers each key over the bus: the window settles once it has the last.
        # The cursor blinks meanwhile: looks that differ in its few columns alone are the same.
        width = self.d.client_geometry(wid)[2]
        cursor = 3
        last = [shown]

        def settled():
            now = self.client_pixels(wid)
            done = (changed_columns(now, shown, width) > cursor and
                    changed_columns(now, last[0], width) <= cursor)
            last[0] = now
            return done
        wait_until(settled, interval=0.3, what="the composed word on the screen")
        return p, wid

    def test_word_being_composed_is_saved_at_the_close(self):
        cases = [("closed", "", "mikakutei", "みかくてい"),
                 ("SIGTERM", "メモ\r\n", "mikakutei", "メモ\r\nみかくてい"),
                 ("cut at the limit", "a" * 996, "nihongo", "a" * 996 + "にほ")]
        for how, before, romaji, saved in cases:
            with self.subTest(how=how):
                p, wid = self.compose(before, romaji)
                self.addCleanup(end_program, p)
                if how == "SIGTERM":
                    p.send_signal(signal.SIGTERM)
                else:
                    self.d.close_window(wid)
                self.assertEqual(self.d.wait_exit(p), 0)
                self.assertEqual(self.data.read("TamuMMa.dat")[-1000:], text_record(saved))
                self.assertFalse(self.d.windows(name=MEMO))


if __name__ == "__main__":
    unittest.main()
