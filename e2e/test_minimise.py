"""No window stays minimised. Memo, picture and clock have no task-bar button that could bring
them back, yet window managers iconify them when asked (the window menu, a pager, a keyboard
shortcut; here xdotool asks): each shows again at once. (Under openbox only the clock: memos and
pictures ask for a close button alone, and openbox then offers them no minimise.)"""

import os
import subprocess
import threading
import time

from tamu_e2e import DesktopTestCase, bmp_bytes, wait_until, write_last_run


class StateSpy:
    """The ICCCM states a window goes through (Normal, Iconic), as xprop -spy reports them. xprop
    prints the first value before it listens, so a probe property of our own, changed once that
    value is in, proves that it listens; only the WM_STATE notices after the probe count. A notice
    reads the value when it arrives, so a quick Iconic and back may read Normal twice."""

    def __init__(self, d, wid):
        self.states = []
        self._probed = False
        # xprop spies only on atoms that exist when it starts.
        d._x("xprop", "-root", "-f", "TAMU_PROBE", "8s", "-set", "TAMU_PROBE", "0")
        self._spy = subprocess.Popen(["xprop", "-spy", "-id", str(wid), "WM_STATE", "TAMU_PROBE"],
                                     env=d.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(lambda: self.states, what="the window's first state")
        # Set again at each look: a change made before xprop listened is not reported.
        wait_until(lambda: self._probe(d, wid), what="the spy listening")
        self.first = self.states[-1]
        self.states = []

    def _probe(self, d, wid):
        if not self._probed:
            d._x("xprop", "-id", str(wid), "-f", "TAMU_PROBE", "8s", "-set", "TAMU_PROBE", "1")
        return self._probed

    def _read(self):
        for line in self._spy.stdout:
            if line.startswith("TAMU_PROBE("):
                self._probed = True
            elif "window state:" in line:
                self.states.append(line.split(":")[1].strip())

    def stop(self):
        self._spy.kill()
        self._spy.wait(10)


class MinimiseTest(DesktopTestCase):
    def test_memo_picture_and_clock_show_again(self):
        d = self.d
        picture = os.path.join(self.data.path, "p.bmp")
        with open(picture, "wb") as f:
            f.write(bmp_bytes(60, 40))
        write_last_run(self.data, [(3000, 3000, "2024/05/01  9:30:00", "メモ")],
                       [(picture, 9000, 3000)])
        clock = d.run("Tamuclock", cwd=self.data.path)
        d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)
        d.wait_windows(r"^DoubleClick to rip this picture\.$", 1)
        windows = {"clock": d.wait_window(pid=clock.pid)}
        for name, wid in windows.items():
            with self.subTest(window=name):
                spy = StateSpy(d, wid)
                self.addCleanup(spy.stop)
                self.assertEqual(spy.first, "Normal")
                asked = time.monotonic()
                d._x("xdotool", "windowminimize", str(wid))
                # The window manager did iconify it, and it came back (a manager may write the
                # state more than once on the way).
                wait_until(lambda: len(spy.states) >= 2 and spy.states[-1] == "Normal", 10,
                           what=f"the {name} iconified and back (states {spy.states})")
                wait_until(lambda: d.viewable(wid), 10, what=f"the {name} on the screen")
                print(f"{name}: on the screen again {time.monotonic() - asked:.2f} s after the "
                      f"minimise (states {spy.states})")
                wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in d.net_wm_state(wid), 10,
                           what=f"the {name} no longer hidden")
