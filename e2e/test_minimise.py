"""No window stays minimised. Memo, picture and clock have no task-bar button that could bring
them back, yet window managers iconify them (openbox shows a minimise button on a memo despite its
hints; here xdotool asks as that button does): each shows again at once."""

import os
import subprocess
import threading
import time

from tamu_e2e import DesktopTestCase, bmp_bytes, wait_until, write_last_run


class StateSpy:
    """The ICCCM states a window goes through (Normal, Iconic), as xprop -spy reports them."""

    def __init__(self, d, wid):
        self.states = []
        self._spy = subprocess.Popen(["xprop", "-spy", "-id", str(wid), "WM_STATE"], env=d.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(lambda: self.states, what="the window's first state")

    def _read(self):
        for line in self._spy.stdout:
            if "window state:" in line:
                self.states.append(line.split(":")[1].strip())

    def stop(self):
        self._spy.kill()
        self._spy.wait(10)


class MinimiseTest(DesktopTestCase):
    def test_memo_picture_and_clock_show_again_within_a_second(self):
        d = self.d
        picture = os.path.join(self.data.path, "p.bmp")
        with open(picture, "wb") as f:
            f.write(bmp_bytes(60, 40))
        write_last_run(self.data, [(3000, 3000, "2024/05/01  9:30:00", "メモ")],
                       [(picture, 9000, 3000)])
        clock = d.run("Tamuclock", cwd=self.data.path)
        windows = {"clock": d.wait_window(pid=clock.pid),
                   "memo": d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)[0],
                   "picture": d.wait_windows(r"^DoubleClick to rip this picture\.$", 1)[0]}
        for name, wid in windows.items():
            with self.subTest(window=name):
                spy = StateSpy(d, wid)
                self.addCleanup(spy.stop)
                self.assertEqual(spy.states, ["Normal"])
                asked = time.monotonic()
                d._x("xdotool", "windowminimize", str(wid))
                # The window manager did iconify it, and it came back.
                wait_until(lambda: spy.states[1:] == ["Iconic", "Normal"], 5,
                           what=f"the {name} iconified and back")
                wait_until(lambda: d.viewable(wid), 5, what=f"the {name} on the screen")
                self.assertLess(time.monotonic() - asked, 1.0)
                self.assertEqual(d.net_wm_state(wid) & {"_NET_WM_STATE_HIDDEN"}, set())
