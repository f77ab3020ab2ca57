"""The clock's start server (platform/startserver.h) against the exec it stands in for: a restore
of 10, the "Memo" button and the "BMP" button leave the same data files byte for byte with the
server and without it (TAMU_START_SERVER=0). With it, the items are children of the one server,
under their own names; the server ends with the clock, and runs itself afresh before its next
fork when its program file is replaced or the fonts change."""

import os
import shutil
import tempfile
import unittest

from tamu_e2e import (BIN, BMP_BUTTON, MEMO_BUTTON, DataDir, DesktopTestCase, bmp_bytes,
                      parent_of, parse_lines, process_alive, program_of, stderr_so_far,
                      tree_snapshot, wait_until, who, write_last_run)

MEMO = "^DoubleClick to rip this memo.$"
PICTURE = "^DoubleClick to rip this picture.$"
CD = "^ファイルを開く$"

MEMOS = [(1500 + 1200 * i, 3000 + 900 * (i % 2), f"2001/12/{i + 1:02d}  9:05:07", f"メモ {i}\r\n本文")
         for i in range(7)]
NEW_MEMO_PLACE = (2280, 2400)  # twips, the design place


def started_at(pid):
    """The process's start, in clock ticks since boot."""
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


def all_pids():
    return [int(p) for p in os.listdir("/proc") if p.isdigit()]


def fds_of(pid):
    folder = f"/proc/{pid}/fd"
    links = {}
    for fd in os.listdir(folder):
        try:
            links[int(fd)] = os.readlink(f"{folder}/{fd}")
        except OSError:
            pass
    return links


def servers_of(clock):
    return [p for p in all_pids() if parent_of(p) == clock and program_of(p) == "Tamustart"]


def server_ready(clock):
    """The clock's start server once it has loaded everything: it has closed its end (5) of the
    pipe on which it says so, whose other end the clock holds until its next start."""
    servers = servers_of(clock)
    if len(servers) != 1:
        return False
    told = fds_of(servers[0]).get(5)
    return not (told and told.startswith("pipe:") and told in fds_of(clock).values())


class StartServerTest(DesktopTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Outside the data directories, so that both runs record the same paths.
        cls.pictures = tempfile.mkdtemp(prefix="tamu-server-pics-")
        cls.picture_paths = []
        for i, size in enumerate([(30, 20), (40, 30), (50, 40), (60, 30)]):
            path = os.path.join(cls.pictures, f"p{i}.bmp")
            with open(path, "wb") as f:
                f.write(bmp_bytes(*size))
            cls.picture_paths.append(path)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pictures, True)
        super().tearDownClass()

    def one_run(self, server):
        """The data directory's files after a restore of 10, a click on "Memo", a picture pinned
        through "BMP", and every item closed in turn; the new memo's stamp made "<stamp>"."""
        data = self.data
        pictures = [(p, 3000 + 2000 * i, 9000) for i, p in enumerate(self.picture_paths[:3])]
        write_last_run(data, MEMOS, pictures)
        clock = self.d.run("Tamuclock", cwd=data.path,
                           env={"TAMU_START_SERVER": "1" if server else "0"})
        clock_window = self.d.wait_window(pid=clock.pid)
        self.d.wait_windows(MEMO, 7)
        self.d.wait_windows(PICTURE, 3)
        x, y = self.d.client_geometry(clock_window)[:2]
        if server:
            wait_until(lambda: server_ready(clock.pid), 60, what="the server's preload")
        self.d.click(x + MEMO_BUTTON[0], y + MEMO_BUTTON[1])
        self.d.wait_windows(MEMO, 8)
        self.d.click(x + BMP_BUTTON[0], y + BMP_BUTTON[1])
        dialog = self.d.wait_window(pid=clock.pid, name=CD)
        self.d.activate(dialog)  # under load the keys could reach the dialog before its focus
        self.d.type_text(self.picture_paths[3])
        self.d.key("Return")
        self.d.wait_windows(PICTURE, 4)
        wait_until(lambda: data.read("TamuTM.dat") == b"\r\n", what="the emptied transfer")

        items = [p for p in data.processes() if p != clock.pid and process_alive(p)]
        self.assertEqual(len(items), 12, who(items))
        servers = servers_of(clock.pid)
        self.assertEqual(len(servers), 1 if server else 0)
        names = sorted(program_of(p) for p in items)
        self.assertEqual(names, ["Tamunote"] * 8 + ["Tamupict"] * 4)
        # The restore at the clock's start does not wait for the server's preload: those items
        # come from either; the two the buttons started come from the server.
        by_start = sorted(items, key=started_at)
        for p in items:
            exe = os.path.basename(os.readlink(f"/proc/{p}/exe"))
            forked = exe == "Tamustart"
            self.assertEqual(parent_of(p), servers[0] if forked else clock.pid)
            if not server or p in by_start[-2:]:
                self.assertEqual(forked, server)

        # One at a time, by place, so that the lists get their lines in the same order.
        windows = self.d.windows(name=MEMO) + self.d.windows(name=PICTURE)
        for wid in sorted(windows, key=lambda w: self.d.frame_geometry(w)[:2]):
            item = self.d.window_pid(wid)
            self.d.close_window(wid)
            # Its line is written once it has ended: the next one's comes after it.
            wait_until(lambda: not process_alive(item), what="the item to end")
        wait_until(lambda: not [p for p in items if process_alive(p)], 30,
                   what="every item to end")
        clock.kill()
        clock.wait(10)
        if server:
            wait_until(lambda: not process_alive(servers[0]), 10, what="the server to end")

        files = tree_snapshot(data.path)
        stamps = [s for l, t, s in parse_lines(files["TamuMM.dat"]) if (l, t) == NEW_MEMO_PLACE]
        self.assertEqual(len(stamps), 1)
        stamp = stamps[0].encode("cp932")
        return {name: content.replace(stamp, b"<stamp>") for name, content in files.items()}

    def test_the_same_files_with_the_server_and_without(self):
        with_server = self.one_run(server=True)
        self.data = DataDir(self.d)
        self.addCleanup(self.data.cleanup)
        without = self.one_run(server=False)
        self.assertEqual(sorted(with_server), sorted(without))
        for name in with_server:
            self.assertEqual(with_server[name], without[name], name)

    def test_a_new_program_file_or_new_fonts_make_the_server_start_afresh(self):
        # The programs copied into a folder of the test's own, and a font folder of its own.
        top = tempfile.mkdtemp(prefix="tamu-server-afresh-")
        self.addCleanup(shutil.rmtree, top, True)
        programs = os.path.join(top, "bin")
        fonts = os.path.join(top, "fonts")
        os.mkdir(programs)
        os.mkdir(fonts)
        for name in ("Tamuclock", "Tamunote", "Tamupict", "Tamustart"):
            shutil.copy2(BIN / name, programs)
        self.data.link_programs(programs)
        config = os.path.join(top, "fonts.conf")
        with open(config, "w") as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                    '<fontconfig><include ignore_missing="yes">/etc/fonts/fonts.conf</include>'
                    f"<dir>{fonts}</dir><cachedir>{top}/cache</cachedir></fontconfig>\n")
        clock = self.d.run("Tamuclock", cwd=self.data.path,
                           env={"TAMU_START_SERVER": "1", "FONTCONFIG_FILE": config})
        window = self.d.wait_window(pid=clock.pid)
        x, y = self.d.client_geometry(window)[:2]
        server = os.path.join(programs, "Tamustart")
        wait_until(lambda: server_ready(clock.pid), 60, what="the server's preload")

        def new_memo(count):
            self.d.click(x + MEMO_BUTTON[0], y + MEMO_BUTTON[1])
            self.d.wait_windows(MEMO, count)
            items = [p for p in self.data.processes() if p != clock.pid and process_alive(p)]
            self.assertEqual(len(items), count, who(items))
            newest = max(items, key=started_at)
            self.assertEqual(program_of(newest), "Tamunote")
            return os.stat(f"/proc/{newest}/exe").st_ino

        first = new_memo(1)
        self.assertEqual(first, os.stat(server).st_ino)
        self.assertNotIn("afresh", stderr_so_far(clock))
        shutil.copy2(server, server + ".new")
        os.rename(server + ".new", server)  # an upgrade
        self.assertEqual(new_memo(2), os.stat(server).st_ino)
        self.assertEqual(stderr_so_far(clock).count("starting afresh"), 1)
        with open(os.path.join(fonts, "new.txt"), "w") as f:  # the font folder changed
            f.write("not a font")
        new_memo(3)
        self.assertEqual(stderr_so_far(clock).count("starting afresh"), 2)
        new_memo(4)
        self.assertEqual(stderr_so_far(clock).count("starting afresh"), 2)


if __name__ == "__main__":
    unittest.main()
