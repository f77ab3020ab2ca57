"""Photographs every window of the real programs on a private Xvfb + openbox into a folder
(docs/ by default). Run through scripts/screenshots.sh, which builds first."""

import os
import sys
import time
from pathlib import Path

from tamu_e2e import BMP_BUTTON, DataDir, Desktop, NEK, record_line, text_record, wait_until
from test_picture import drawn_bmp

MEMO_TEXT = "買い物: 牛乳、卵\r\n15時 会議 (第2会議室)\r\n忘れずに!"
MEMO_STAMP = "2024/05/01  9:30:00"
SETTLE_S = 0.4  # a window's first paint after it is mapped


def shoot(d, wid, target):
    time.sleep(SETTLE_S)
    d.screenshot(target, wid)
    print(target)


def clock_window_shots(d, out, scale=1):
    """The clock with a restored memo and picture, then its dialogs; at a scale above 1 (the
    desktop's QT_SCALE_FACTOR) the files are named name-<scale>x.png."""
    name = lambda base: f"{base}.png" if scale == 1 else f"{base}-{scale}x.png"
    with DataDir(d) as data:
        picture = os.path.join(data.path, "landscape.bmp")
        with open(picture, "wb") as f:
            f.write(drawn_bmp(180, 100))
        data.write("Tamu.dat", record_line(500, 500, "", 1, 6))
        data.write("TamuMM.dat", record_line(3000, 1500, MEMO_STAMP))
        data.write("TamuMMa.dat", text_record(MEMO_TEXT))
        data.write("TamuBM.dat", record_line(picture, 7500, 1500))
        clock = d.run("Tamuclock", cwd=data.path)
        wid = d.wait_window(pid=clock.pid)
        shoot(d, wid, out / name("clock"))
        shoot(d, d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)[0], out / name("memo"))
        shoot(d, d.wait_windows(r"^DoubleClick to rip this picture\.$", 1)[0],
              out / name("picture"))

        x, y, _, _ = d.client_geometry(wid)
        for keys, title, base in ((["s"], "^設定$", "settings"),
                                  (["Down", "Down", "Return"], "^Tamutoki について$", "about")):
            d.click(x + NEK[0] * scale, y + NEK[1] * scale)
            wait_until(lambda: len(d.windows(pid=clock.pid)) > 1, what="the cat's menu")
            d.key(*keys)
            dialog = d.wait_window(name=title)
            shoot(d, dialog, out / name(base))
            d.close_window(dialog)
            wait_until(lambda: not d.windows(name=title), what=f"{title} to close")

        if scale != 1:
            clock.kill()
            return
        d.click(x + BMP_BUTTON[0], y + BMP_BUTTON[1])
        try:
            dialog = d.wait_window(name="^ファイルを開く$", timeout=5)
        except AssertionError:
            print("no Open File dialog: the BMP button is not wired yet", file=sys.stderr)
        else:
            shoot(d, dialog, out / "bmp-dialog.png")
            d.key("Escape")
        clock.kill()


def menu_shot(d, out):
    """The cat's menu after a memo was ripped, with the clock behind it."""
    with DataDir(d) as data:
        data.write("TamuMM.dat", record_line(3000, 3000, MEMO_STAMP))
        data.write("TamuMMa.dat", text_record(MEMO_TEXT))
        clock = d.run("Tamuclock", cwd=data.path)
        wid = d.wait_window(pid=clock.pid)
        [memo] = d.wait_windows(r"^DoubleClick to rip this memo\.$", 1)
        x, y, w, h = d.client_geometry(memo)
        d.double_click(x + w // 2, y + h // 2)
        wait_until(lambda: not d.windows(name=r"^DoubleClick to rip this memo\.$"),
                   what="the ripped memo to go")
        x, y, _, _ = d.client_geometry(wid)
        d.click(x + NEK[0], y + NEK[1])
        [menu] = wait_until(lambda: [w for w in d.windows(pid=clock.pid) if w != wid],
                            what="the cat's menu")
        time.sleep(SETTLE_S)
        boxes = [d.frame_geometry(wid), d.client_geometry(menu)]
        left = min(b[0] for b in boxes)
        top = min(b[1] for b in boxes)
        right = max(b[0] + b[2] for b in boxes)
        bottom = max(b[1] + b[3] for b in boxes)
        target = out / "menu.png"
        d._x("import", "-window", "root", "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
             "+repage", str(target))
        print(target)
        d.key("Escape")
        clock.kill()


def reset_shot(d, out):
    with DataDir(d) as data:
        p = d.run("Reset", cwd=data.path)
        shoot(d, d.wait_window(pid=p.pid), out / "reset.png")
        d.key("Escape")
        d.wait_exit(p)


def error_shot(d, out):
    with DataDir(d) as data:
        data.write("TamuTM.dat", record_line(os.path.join(data.path, "gone.bmp"), 1500, 1500))
        p = d.run("Tamupict", cwd=data.path, handed_over=True)
        box = d.wait_window(pid=p.pid)
        shoot(d, box, out / "error.png")
        d.dismiss(box)
        d.wait_exit(p)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent / "docs")
    out.mkdir(parents=True, exist_ok=True)
    with Desktop() as d:
        clock_window_shots(d, out)
        menu_shot(d, out)
        reset_shot(d, out)
        error_shot(d, out)
    # Qt's own scaling, as on a high-resolution monitor.
    with Desktop(2560, 2048) as d:
        d.env["QT_SCALE_FACTOR"] = "2"
        clock_window_shots(d, out, scale=2)


if __name__ == "__main__":
    main()
