"""Text pasted into a memo from another program's clipboard (xclip) under Xvfb + openbox."""

import subprocess

from tamu_e2e import DesktopTestCase, text_record, wait_until

BAND = (255, 160, 0)  # the foot band's orange


class PastedTest(DesktopTestCase):
    def test_characters_cp932_cannot_hold_are_named_not_dropped_silently(self):
        d = self.d
        memo = d.run("Tamunote", cwd=self.data.path)
        wid = d.wait_window(pid=memo.pid)
        d.activate(wid)
        x, y, width, height = d.client_geometry(wid)
        foot = (x + 2, y + height - 8)
        self.assertNotEqual(d.pixel(*foot), BAND)
        clipboard = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                     stdin=subprocess.PIPE, env=d.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (clipboard.kill(), clipboard.wait(10)))
        clipboard.stdin.write("café € 😀 ü end".encode())
        clipboard.stdin.close()
        wait_until(lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=d.env,
                                          capture_output=True).stdout == "café € 😀 ü end".encode(),
                   what="the clipboard to hold the text")
        d.key("ctrl+v")
        wait_until(lambda: d.pixel(*foot) == BAND, what="the band naming the characters")
        d.close_window(wid)
        self.assertEqual(memo.wait(30), 0)
        self.assertEqual(self.data.read("TamuMMa.dat"), text_record("caf    end"))
