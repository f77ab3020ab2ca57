"""End-to-end harness: the real programs on a private X server with a real window manager.

Each Desktop is its own Xvfb (display number chosen by the server) with openbox (or another of
WINDOW_MANAGERS: mutter, xfwm4, none, or mutter as a headless Wayland compositor whose XWayland
is the X server), its own runtime directory (so the clock's single-instance lock is private to the test) and a Japanese
locale. Input goes through the X server (xdotool), geometry is read back from it (xwininfo,
xprop), so what a test sees is what a user would see.
"""

import contextlib
import ctypes
import ctypes.util
import errno
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

BIN = Path(os.environ.get("TAMU_BIN", Path(__file__).resolve().parent.parent / "build" / "bin"))
ARTIFACTS = Path(os.environ.get("TAMU_ARTIFACTS", tempfile.gettempdir()))
PROGRAMS = ("Tamuclock", "Tamunote", "Tamupict", "Reset")
TWIPS_PER_PIXEL = 15

INITIAL_FILES = {
    "Tamu.dat": b'500,500,"",1,1\r\n',
    "TamuMM.dat": b"\r\n",
    "TamuTM.dat": b"\r\n",
    "TamuBM.dat": b"\r\n",
    "TamuMMp.dat": b"1\r\n",
}


def to_twips(pixels):
    return pixels * TWIPS_PER_PIXEL


_NETNS_MARK = "TAMU_OWN_NETWORK"


def own_network():
    """Runs this process again inside a new network namespace with only `lo` up; returns when it
    is in one or cannot make one (not root: then 127.0.0.1 of the host is used). Its desktops'
    clients then reach their X server by its abstract socket, which only this namespace sees;
    /tmp/.X11-unix is the way in from another namespace, and an X server started in a third one
    may take that name over."""
    if os.environ.get(_NETNS_MARK):
        return
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        return
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    if probe.returncode != 0:
        return
    os.environ[_NETNS_MARK] = "1"
    argv = getattr(sys, "orig_argv", None) or [sys.executable] + sys.argv
    os.execvp("unshare", ["unshare", "-n", "--", "sh", "-c",
                          'ip link set lo up && exec "$@"', "sh"] + list(argv))


def in_own_network():
    return bool(os.environ.get(_NETNS_MARK))


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value; fails the test after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def record_line(*fields):
    """One record line: texts quoted in CP932, numbers in plain decimal, CR LF at the end."""
    parts = []
    for f in fields:
        if isinstance(f, str):
            parts.append(b'"' + f.encode("cp932") + b'"')
        elif isinstance(f, float) and f.is_integer():
            parts.append(str(int(f)).encode())
        else:
            parts.append(str(f).encode())
    return b",".join(parts) + b"\r\n"


def text_record(text):
    """A 1000-byte memo text record: CP932, filled with spaces."""
    data = text.encode("cp932")[:1000]
    return data + b" " * (1000 - len(data))


def bmp_bytes(width, height, rgb=(40, 120, 200)):
    """A 24-bit Windows bitmap of one colour."""
    import struct
    row = bytes((rgb[2], rgb[1], rgb[0])) * width
    row += b"\0" * (-len(row) % 4)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def png_bytes(width, height, rgb=(200, 90, 40)):
    """An 8-bit RGB PNG of one colour."""
    import struct
    import zlib

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = (b"\0" + bytes(rgb) * width) * height
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def parse_lines(data):
    """Record lines of a file as lists of fields (texts unquoted and decoded, numbers as int).

    An empty list (exactly CR LF) has no lines."""
    if data == b"\r\n":
        return []
    rows = []
    for line in data.split(b"\r\n")[:-1]:
        fields = []
        for m in re.finditer(rb' *("([^"]*)"|[^,]*)(,|$)', line):
            if m.group(2) is not None:
                fields.append(m.group(2).decode("cp932"))
            elif m.group(1):
                fields.append(int(m.group(1)))
            if m.end() == len(line):
                break
        rows.append(fields)
    return rows


JOURNAL = "TamuOpen"

# Client-area points (pixels) of the clock's controls: the cat and the two buttons.
NEK = (20, 25)
MEMO_BUTTON = (61, 42)
BMP_BUTTON = (105, 42)


class Item(tuple):
    """One memo or picture as recorded: (kind, key, left, top, stamp, source).

    kind is "memo" or "picture"; key is a memo's text (trailing spaces dropped) or a picture's
    path; source is "list" or the journal file's name."""

    __slots__ = ()

    def __new__(cls, kind, key, left, top, stamp, source):
        return super().__new__(cls, (kind, key, left, top, stamp, source))

    kind = property(lambda self: self[0])
    key = property(lambda self: self[1])
    place = property(lambda self: (self[2], self[3]))
    stamp = property(lambda self: self[4])
    source = property(lambda self: self[5])


def memo_text(record):
    """The text of a 1000-byte record as the memo shows it."""
    return record.decode("cp932").rstrip(" ")


def parse_journal(name, content):
    """One journal file of TamuOpen as an Item."""
    if name.startswith("M-"):
        end = content.index(b"\r\n") + 2
        assert len(content) == end + 1000, (name, len(content))
        [[left, top, stamp]] = parse_lines(content[:end])
        return Item("memo", memo_text(content[end:]), left, top, stamp, name)
    [[path, left, top]] = parse_lines(content)
    return Item("picture", path, left, top, None, name)


def journal_files(directory):
    """Names of the journal files in a data directory's journal folder, in name order."""
    folder = Path(directory) / JOURNAL
    if not folder.is_dir():
        return []
    return sorted(p.name for p in folder.iterdir() if p.name.endswith(".jrn"))


def recorded_items(directory):
    """Every memo and picture a data directory records: memo list lines with their archive
    records, picture list lines, and every journal file."""
    directory = Path(directory)
    items = []
    archive = (directory / "TamuMMa.dat").read_bytes() if (directory / "TamuMMa.dat").exists() \
        else b""
    for n, (left, top, stamp) in enumerate(parse_lines((directory / "TamuMM.dat").read_bytes())):
        items.append(Item("memo", memo_text(archive[n * 1000:(n + 1) * 1000]), left, top, stamp,
                          "list"))
    for path, left, top in parse_lines((directory / "TamuBM.dat").read_bytes()):
        items.append(Item("picture", path, left, top, None, "list"))
    for name in journal_files(directory):
        items.append(parse_journal(name, (directory / JOURNAL / name).read_bytes()))
    return items


def write_last_run(data, memos, pictures):
    """Lists as a closed run leaves them: memos as (left, top, stamp, text), pictures as
    (path, left, top)."""
    data.write("TamuMM.dat", b"".join(record_line(l, t, s) for l, t, s, _ in memos) or b"\r\n")
    data.write("TamuMMa.dat", b"".join(text_record(text) for *_, text in memos))
    data.write("TamuMMp.dat", b"%d\r\n" % max(1, len(memos)))
    data.write("TamuBM.dat", b"".join(record_line(p, l, t) for p, l, t in pictures) or b"\r\n")


def tree_snapshot(directory):
    """Every file's bytes under directory, subfolders included (the program links left out)."""
    root = Path(directory)
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*"))
            if p.is_file() and not p.is_symlink()}


# What Desktop(wm=...) can run; "none" leaves the X server without a window manager.
WINDOW_MANAGERS = ("openbox", "mutter", "mutter-wayland", "xfwm4", "none")


def program_of(pid):
    """The program file a process runs, or None once it is gone. A memo or picture forked by the
    clock's start server runs the server's file under its own name."""
    try:
        name = os.path.basename(os.readlink(f"/proc/{pid}/exe")).removesuffix(" (deleted)")
        if name == "Tamustart":
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
        return name
    except OSError:
        return None


def parent_of(pid):
    """The parent's pid, or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return None


def comm(pid):
    """The name a process gave itself, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def stderr_so_far(process):
    """All that process (started by Desktop.run) wrote to stderr up to now, read without
    waiting for its end; the programs say there what their message boxes say."""
    fd = process.stderr.fileno()
    os.set_blocking(fd, False)
    seen = getattr(process, "_stderr_seen", b"")
    try:
        while chunk := os.read(fd, 65536):
            seen += chunk
    except BlockingIOError:
        pass
    process._stderr_seen = seen
    return seen.decode(errors="replace")


def pids_with_cwd(directory):
    """Processes whose current directory is directory: the programs started there, and any
    helper one of them forks for a moment (without a session bus, Qt's D-Bus thread forks one
    that tries to launch a bus)."""
    directory = os.path.realpath(directory)
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/cwd") == directory:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def who(pids):
    """For a failure's message: each process with its name, its parent and its command line."""
    def line(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            command = "gone"
        return f"{pid} {comm(pid)} (parent {parent_of(pid)}): {command}"
    return "\n".join(line(p) for p in pids)


def programs_in(directory):
    """The clocks, memos, pictures and Resets running in directory."""
    return [p for p in pids_with_cwd(directory) if comm(p) in PROGRAMS]


class ProcessStarts:
    """Tells the pids of processes as they start a program or take a new name (a memo forked
    by the start server renames itself). Through the kernel's process events where this user may
    listen to them (root), which costs nothing while nothing starts; elsewhere by scanning /proc,
    which keeps a core busy. Use as a context manager; poll(timeout) returns the pids seen since
    the last call (with the scan: every process there is)."""

    _EXEC, _COMM = 0x2, 0x200
    # Every process of the machine is an event here: a build beside the tests overflowed the
    # default buffer (ENOBUFS), and a watcher that stops there misses the starts after it.
    _BUFFER = 8 << 20

    def __init__(self):
        self._sock = None

    def __enter__(self):
        try:
            sock = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 11)  # NETLINK_CONNECTOR
            sock.bind((0, 1))  # CN_IDX_PROC
            # SO_RCVBUFFORCE (root) passes the system's cap, SO_RCVBUF stops at it.
            for option in (getattr(socket, "SO_RCVBUFFORCE", 33), socket.SO_RCVBUF):
                with contextlib.suppress(OSError):
                    sock.setsockopt(socket.SOL_SOCKET, option, self._BUFFER)
                    break
            listen = struct.pack("=IIIIHHI", 1, 1, 0, 0, 4, 0, 1)  # PROC_CN_MCAST_LISTEN
            sock.send(struct.pack("=IHHII", 16 + len(listen), 3, 0, 0, 0) + listen)
            self._sock = sock
        except OSError:
            self._sock = None
        return self

    def __exit__(self, *exc):
        if self._sock:
            self._sock.close()
        return False

    def poll(self, timeout=0.1):
        if not self._sock:
            return [int(e) for e in os.listdir("/proc") if e.isdigit()]
        pids = []
        ready, _, _ = select.select([self._sock], [], [], timeout)
        while ready:
            try:
                data = self._sock.recv(65536)
            except OSError as e:
                if e.errno != errno.ENOBUFS:
                    raise
                # Events were dropped: every process there is, as the scan tells them.
                return pids + [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]
            # nlmsghdr (16 bytes), cn_msg (20), then proc_event: what, cpu, timestamp, data.
            if len(data) >= 60:
                what, = struct.unpack_from("=I", data, 36)
                if what in (self._EXEC, self._COMM):
                    pids.append(struct.unpack_from("=I", data, 56)[0])  # the thread group
            ready, _, _ = select.select([self._sock], [], [], 0)
        return pids


def end_program(process):
    """Ends a program started by Desktop.run and waits until it is gone, its single-instance lock
    with it: the kernel lets a killed process's locks go after its current folder, so a look
    for the programs in a data folder can miss one that still holds its lock."""
    if process.poll() is None:
        process.kill()
    process.wait(10)


def group_of(pgid):
    """The living processes of a process group."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getpgid(int(entry)) == pgid:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def describe_process(pid):
    """A process's name, state and where in the kernel it waits, for a report."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            name, state = f.read().rsplit(") ", 1)
        with open(f"/proc/{pid}/wchan") as f:
            wchan = f.read()
        return f"{pid} {name.split(' (', 1)[-1]} {state[0]} in {wchan or '-'}"
    except OSError:
        return f"{pid} gone"


class Desktop:
    """Xvfb + openbox (or wm, one of WINDOW_MANAGERS). Use as a context manager."""

    def __init__(self, width=1280, height=1024, wm="openbox"):
        assert wm in WINDOW_MANAGERS, wm
        self.width = width
        self.height = height
        self.wm = wm
        self._procs = []
        self._server = None
        self._wm = None
        self.runtime_dir = tempfile.mkdtemp(prefix="tamu-run-")
        os.chmod(self.runtime_dir, 0o700)
        self.env = {}

    def __enter__(self):
        self.start_server()
        return self

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
        return False

    def start_server(self):
        self._mapped = set()  # characters beyond ASCII given a keycode by map_keys
        if self.wm == "mutter-wayland":
            self._start_mutter_wayland()
            return
        # Now and then, when many start at once, an Xvfb ends before it reports a display; what
        # it said is kept, and a few more are tried.
        for attempt in range(1, 4):
            number, said = self._start_xvfb()
            if number:
                break
            print(f"Xvfb ended before reporting its display (attempt {attempt}): {said}",
                  file=sys.stderr, flush=True)
        else:
            raise RuntimeError(f"Xvfb ended before reporting its display: {said}")
        self._set_display(":" + number.decode().strip())
        # The server's first XTEST key switches the core keyboard to the XTEST device, and every
        # client hears that the keyboard map changed: openbox then takes its key bindings off and
        # on again, and a key pressed meanwhile (a test's alt+F4) passes it by. One key now,
        # before anyone listens, makes that switch once and for all.
        self._x("xdotool", "key", "shift")
        self.start_window_manager()

    def _start_xvfb(self):
        """Starts Xvfb on a free display: its number, or None and the end of what it said."""
        log_path = os.path.join(self.runtime_dir, "xvfb.log")
        read_fd, write_fd = os.pipe()
        with open(log_path, "wb") as log:
            self._server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                 f"{self.width}x{self.height}x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=log)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        try:
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_fd], [], [],
                                            max(0.0, deadline - time.monotonic()))
                if not ready:
                    raise RuntimeError("Xvfb did not report its display")
                chunk = os.read(read_fd, 16)
                if not chunk:
                    self._server.wait(10)
                    with open(log_path, errors="replace") as log:
                        said = log.read()[-600:]
                    return None, f"status {self._server.returncode}: {said}"
                number += chunk
        finally:
            os.close(read_fd)
        return number, ""

    def start_window_manager(self):
        """The desktop's window manager (again, after end_window_manager), once it manages."""
        if self.wm == "openbox":
            self._start_openbox()
        elif self.wm in ("mutter", "xfwm4"):
            command = {"mutter": ["mutter", "--x11", "--replace", "--sm-disable"],
                       "xfwm4": ["xfwm4", "--replace", "--sm-client-disable"]}[self.wm]
            # Each with a session bus of its own (their settings come over it); a process group
            # of their own, so that the bus goes with them.
            with open(os.path.join(self.runtime_dir, "wm.log"), "ab") as log:
                self._wm = subprocess.Popen(["dbus-run-session", "--"] + command, env=self.env,
                                            stdout=log, stderr=log, start_new_session=True)
            self._wait_managing()

    def end_window_manager(self, sig=signal.SIGTERM, wait=True):
        """Sends the window manager sig, as a log-out (SIGTERM) or a crash (SIGKILL) ends it;
        with wait, returns once it has ended."""
        assert self.wm in ("openbox", "mutter", "xfwm4"), self.wm
        if self.wm == "openbox":
            os.kill(self._wm.pid, sig)
        else:
            os.killpg(self._wm.pid, sig)
        if wait:
            self.wait_window_manager_ended()

    def wait_window_manager_ended(self):
        self._wm.wait(30)
        if self.wm != "openbox":
            # The manager itself, not only the bus runner that started it.
            wait_until(lambda: not any(process_alive(pid) for pid in group_of(self._wm.pid)),
                       what=f"{self.wm} to end")

    def _set_display(self, display, xauthority=None):
        self.display = display
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("WAYLAND_DISPLAY", "TAMU_STARTUP_FD", "SESSION_MANAGER",
                                 "XAUTHORITY")}
        self.env.update(DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime_dir,
                        QT_QPA_PLATFORM="xcb", LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8",
                        LANGUAGE="ja_JP")
        if xauthority:
            self.env["XAUTHORITY"] = xauthority

    def _start_mutter_wayland(self):
        """mutter as a headless Wayland compositor; its XWayland is the desktop's X server. It
        hands its display to the command it runs once that display is up."""
        told = Path(self.runtime_dir) / "display"
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER")}
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        self._wm = subprocess.Popen(
            ["dbus-run-session", "--", "mutter", "--wayland", "--headless", "--virtual-monitor",
             f"{self.width}x{self.height}", "--sm-disable", "--", "sh", "-c",
             f'printf "%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" > "{told}.new" && '
             f'mv "{told}.new" "{told}" && exec sleep 100000'],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        wait_until(told.exists, 30, what="mutter's XWayland")
        display, xauthority = told.read_text().split("\n")[:2]
        self._set_display(display, xauthority or None)
        self._wait_managing()

    def _wait_managing(self):
        """Waits until the window manager takes a new window over (sets its WM_STATE): a window
        mapped before that could stay unmanaged."""
        probe = subprocess.Popen(["xmessage", "-name", "tamu-wm-probe", "ready"], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            def managed():
                ids = self._x("xdotool", "search", "--classname", "tamu-wm-probe",
                              check=False).split()
                return any("WM_STATE(WM_STATE)" in self._x("xprop", "-id", w, "WM_STATE",
                                                             check=False) for w in ids)
            try:
                wait_until(managed, 30, interval=0.1, what=f"{self.wm} to manage windows")
            except AssertionError as e:
                # Seen once under mutter on two busy cores: what it said, and whether the probe
                # showed at all.
                log = Path(self.runtime_dir, "wm.log")
                said = log.read_text(errors="replace")[-2000:] if log.exists() else ""
                raise AssertionError(
                    f"{e}\n{self.wm} status {self._wm.poll() if self._wm else None}, probe "
                    f"status {probe.poll()}, probe windows "
                    f"{self._x('xdotool', 'search', '--classname', 'tamu-wm-probe', check=False)!r}"
                    f"\n{self.wm} said:\n{said}") from None
        finally:
            probe.kill()
            probe.wait(10)

    def _start_openbox(self):
        # Ready once its start-up command runs, after it has taken over the screen's windows:
        # its check window comes earlier, and a window mapped in between stayed unmanaged and
        # unmapped (seen once in 150 fresh desktops under load).
        ready = Path(self.runtime_dir) / "openbox-ready"
        ready.unlink(missing_ok=True)  # left by the one before
        self._wm = subprocess.Popen(["openbox", "--sm-disable", "--startup", f"touch '{ready}'"],
                                    env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        wait_until(ready.exists, 20, what="openbox")

    def stop(self):
        for p in self._procs:
            if p.poll() is None:
                p.kill()
        if self._wm and self._wm.poll() is None:
            if self.wm == "openbox":
                self._wm.terminate()
            else:
                os.killpg(self._wm.pid, signal.SIGTERM)
        if self._server and self._server.poll() is None:
            self._server.terminate()
            self._server.wait(10)
        for p in self._procs + [self._wm]:
            if p:
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()

    @contextlib.contextmanager
    def window_manager_stopped(self):
        """openbox stopped (SIGSTOP) for the block: a busy window manager that answers late."""
        assert self.wm == "openbox"
        os.kill(self._wm.pid, signal.SIGSTOP)
        try:
            yield
        finally:
            os.kill(self._wm.pid, signal.SIGCONT)

    def kill_server(self):
        """Ends the X server at once: every client loses its display connection."""
        assert self._server, "the X server is the compositor's"
        self._server.kill()
        self._server.wait(10)

    # Monitors: RandR 1.5 monitors split the server's one screen; Qt takes each for a screen.

    def set_monitors(self, *monitors):
        """Splits the screen into monitors (name, x, y, width, height) at 96 dpi, the first the
        primary: it takes over the output, whose own monitor goes."""
        for i, (name, x, y, width, height) in enumerate(monitors):
            mm = lambda px: round(px * 25.4 / 96)
            self._x("xrandr", "--setmonitor", name, f"{width}/{mm(width)}x{height}/{mm(height)}"
                    f"+{x}+{y}", "screen" if i == 0 else "none")
        wait_until(lambda: set(self.monitors()) == {m[0] for m in monitors},
                   what="the monitors to be set")

    def delete_monitor(self, name):
        self._x("xrandr", "--delmonitor", name)

    def monitors(self):
        """{name: (x, y, width, height)} of the server's monitors."""
        out = self._x("xrandr", "--listmonitors")
        return {name: (int(x), int(y), int(w), int(h)) for name, w, h, x, y in re.findall(
            r"^\s*\d+: [+*]*(\S+) (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", out, re.M)}

    def resize_screen(self, width, height):
        """The whole screen to a new size, as a monitor's resolution changes (Xvfb knows one
        mode: the new one is made first)."""
        mode = f"{width}x{height}"
        if mode not in self._x("xrandr"):
            self._x("xrandr", "--newmode", mode, "0", str(width), str(width), str(width),
                    str(width), str(height), str(height), str(height), str(height))
            self._x("xrandr", "--addmode", "screen", mode)
        self._x("xrandr", "--output", "screen", "--mode", mode)

    # Programs

    def run(self, program, cwd, env=None, handed_over=False):
        """Starts program (from cwd when linked there, else from TAMU_BIN) with no arguments.
        handed_over: as the clock starts a memo or picture it hands the transfer files to (a
        program started by hand takes no hand-off)."""
        path = Path(cwd) / program
        if not path.exists():
            path = BIN / program
        full_env = dict(self.env)
        full_env.update(env or {})
        if handed_over:
            full_env["TAMU_JOURNAL"] = "TamuTM.dat"
        p = subprocess.Popen([str(path)], cwd=cwd, env=full_env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._procs.append(p)
        return p

    def wait_exit(self, process, timeout=30):
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{process.args[0]} did not end in {timeout} s\n"
                                 f"{self.describe(process.pid)}") from None

    # Windows

    def _x(self, *args, check=True):
        r = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30)
        if check and r.returncode != 0:
            raise RuntimeError(f"{args[0]} failed: {r.stderr.strip()}")
        return r.stdout

    def windows(self, pid=None, name=None):
        """Mapped top-level client windows, optionally of one process or with a title regex."""
        args = ["xdotool", "search", "--onlyvisible"]
        if pid is not None:
            args += ["--pid", str(pid)]
        if name is not None:
            if pid is not None:
                args.append("--all")  # xdotool matches any one condition unless told
            args += ["--name", name]
        elif pid is None:
            args += ["--name", "."]
        return [int(w) for w in self._x(*args, check=False).split()]

    def wait_window(self, pid=None, name=None, timeout=30):
        def found():
            ws = self.windows(pid, name)
            ws = [w for w in ws if self._managed(w)]
            return ws[0] if ws else None
        try:
            return wait_until(found, timeout, what=f"a window of pid={pid} name={name}")
        except AssertionError as e:
            raise AssertionError(f"{e}\n{self.describe(pid)}") from None

    def describe(self, pid=None):
        """What a failed wait reports: the process's state, where it waits and what it said, and
        the windows on the screen."""
        lines = []
        if pid is not None:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    state = f.read().rsplit(") ", 1)[1].split()[0]
                with open(f"/proc/{pid}/wchan") as f:
                    state += f", waiting in {f.read() or '-'}"
            except OSError:
                state = "gone"
            lines.append(f"process {pid}: {state}")
            for p in self._procs:
                if p.pid == pid:
                    if p.poll() is not None:
                        lines.append(f"exit status {p.returncode}")
                    lines.append("its stderr:\n" + stderr_so_far(p)[-3000:])
        holders = self.clock_lock_holders()
        if holders:
            lines.append("the clock's single-instance lock is held by: " +
                         "; ".join(describe_process(p) for p in holders))
        titles = [f"{w} {self._x('xdotool', 'getwindowname', str(w), check=False).strip()!r}"
                  for w in self.windows()]
        lines.append("windows: " + ("; ".join(titles) or "none"))
        lines.append("active: " + (self._x("xdotool", "getactivewindow", check=False).strip()
                                   or "none"))
        return "\n".join(lines)

    def clock_lock_holders(self):
        """The processes holding this desktop's single-instance lock of the clock (/proc/locks):
        a clock that ends at once without a window met one."""
        try:
            st = os.stat(os.path.join(self.runtime_dir, "Tamuclock.lock"))
            with open("/proc/locks") as f:
                locks = f.read().splitlines()
        except OSError:
            return []
        key = f"{os.major(st.st_dev):02x}:{os.minor(st.st_dev):02x}:{st.st_ino}"
        return [int(fields[4]) for fields in (line.split() for line in locks)
                if len(fields) > 5 and fields[1] == "FLOCK" and fields[5] == key]

    def _managed(self, wid):
        # The window manager sets _NET_FRAME_EXTENTS once it has framed the window: from then on
        # the frame geometry is final. Without one, a mapped window is as final as it gets.
        if self.wm == "none":
            return True
        return "_NET_FRAME_EXTENTS(CARDINAL)" in self._x(
            "xprop", "-id", str(wid), "_NET_FRAME_EXTENTS", check=False)

    def viewable(self, wid):
        """Whether the window and all its ancestors are mapped: what is on the screen."""
        return "IsViewable" in self._x("xwininfo", "-id", str(wid), check=False)

    def window_title(self, wid):
        return self._x("xdotool", "getwindowname", str(wid)).rstrip("\n")

    def client_geometry(self, wid):
        out = self._x("xwininfo", "-id", str(wid))
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"),
                get("Width"), get("Height"))

    def frame_extents(self, wid):
        out = self._x("xprop", "-id", str(wid), "_NET_FRAME_EXTENTS")
        m = re.search(r"=\s*(\d+), (\d+), (\d+), (\d+)", out)
        if not m:
            return (0, 0, 0, 0)
        return tuple(int(v) for v in m.groups())  # left, right, top, bottom

    def frame_geometry(self, wid):
        """The outer frame (x, y, width, height) in pixels as the X server sees it."""
        x, y, w, h = self.client_geometry(wid)
        left, right, top, bottom = self.frame_extents(wid)
        return (x - left, y - top, w + left + right, h + top + bottom)

    def wait_frame_geometry(self, wid, predicate, timeout=20):
        """The frame geometry once predicate(geometry) holds (windows settle after moves)."""
        return wait_until(lambda: (lambda g: g if predicate(g) else None)(
            self.frame_geometry(wid)), timeout, what="frame geometry")

    def net_wm_state(self, wid):
        out = self._x("xprop", "-id", str(wid), "_NET_WM_STATE", check=False)
        return set(re.findall(r"_NET_WM_STATE_\w+", out))

    def window_type(self, wid):
        out = self._x("xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE", check=False)
        return set(re.findall(r"_NET_WM_WINDOW_TYPE_\w+", out))

    def activate(self, wid):
        self._x("xdotool", "windowactivate", "--sync", str(wid), check=False)
        self._x("xdotool", "windowfocus", "--sync", str(wid), check=False)

    def toplevel(self, wid):
        """The window's ancestor among the root's children: its frame under a window manager."""
        window = wid
        while True:
            # An ending window manager destroys its frames: one gone during the walk is asked
            # again from the window itself.
            r = subprocess.run(["xwininfo", "-tree", "-id", str(window)], env=self.env,
                               capture_output=True, text=True, timeout=30)
            if r.returncode != 0 and window != wid:
                window = wid
                continue
            if r.returncode != 0:
                raise RuntimeError(f"xwininfo failed: {r.stderr.strip()}")
            out = r.stdout
            parent, root = (int(re.search(rf"{what} window id: (0x[0-9a-f]+)", out).group(1), 16)
                            for what in ("Parent", "Root"))
            if parent == root:
                return window
            window = parent

    def exists(self, wid):
        return subprocess.run(["xwininfo", "-id", str(wid)], env=self.env, capture_output=True,
                              timeout=30).returncode == 0

    def active_window(self):
        """The window the window manager has given the focus (_NET_ACTIVE_WINDOW), or None."""
        out = self._x("xdotool", "getactivewindow", check=False).strip()
        return int(out) if out.isdigit() else None

    def window_pid(self, wid):
        """The process that owns a window (its _NET_WM_PID)."""
        return int(self._x("xdotool", "getwindowpid", str(wid)))

    def close_window(self, wid):
        """A close request through the window manager (WM_DELETE_WINDOW), like its close button."""
        self._x("wmctrl", "-i", "-c", hex(wid))

    def close_windows(self, wids):
        """Close requests to every window in wids at once, as a session's end sends them."""
        requests = [subprocess.Popen(["wmctrl", "-i", "-c", hex(w)], env=self.env)
                    for w in wids]
        for r in requests:
            r.wait(30)

    def wait_windows(self, name, count, timeout=60):
        """The managed windows whose title matches name, once there are at least count."""
        def found():
            ws = [w for w in self.windows(name=name) if self._managed(w)]
            return ws if len(ws) >= count else None
        try:
            return wait_until(found, timeout, interval=0.2, what=f"{count} windows named {name}")
        except AssertionError as e:
            raise AssertionError(f"{e}\n{self.describe()}") from None

    def focus(self, wid):
        """Activates a window until it has the input focus. Windows still starting may take the
        focus after it had it (a memo asks for it as it shows): keys sent before would land in
        another window."""
        def focused():
            self.activate(wid)
            return self._x("xdotool", "getwindowfocus", check=False).strip() == str(wid)
        wait_until(focused, 30, interval=0.2, what=f"window {wid} to have the focus")

    def dismiss(self, wid):
        """Answers a message box with its default button."""
        self.focus(wid)
        self.key("Return")

    # Input

    def mouse_location(self):
        shell = dict(line.split("=", 1) for line in
                     self._x("xdotool", "getmouselocation", "--shell").split())
        return int(shell["X"]), int(shell["Y"])

    def move_mouse(self, x, y):
        # --sync waits for the pointer to leave where it was, for 15 s when it stays there.
        if self.mouse_location() != (x, y):
            self._x("xdotool", "mousemove", "--sync", str(x), str(y))

    def click(self, x, y, button=1):
        self.move_mouse(x, y)
        self._x("xdotool", "click", str(button))

    def double_click(self, x, y, button=1):
        self.move_mouse(x, y)
        self._x("xdotool", "click", "--repeat", "2", "--delay", "60", str(button))

    def rest_mouse_until(self, x, y, predicate, every, timeout, what):
        """Rests the pointer at (x, y) until predicate() holds, trembling by a pixel every
        `every` seconds as a hand does: a program not ready for the first motion gets another.
        Returns predicate's value."""
        polls = []

        def settled():
            if polls and len(polls) % round(every / 0.1) == 0:
                self.move_mouse(x + 1, y)
            self.move_mouse(x, y)
            polls.append(None)
            return predicate()

        return wait_until(settled, timeout, interval=0.1, what=what)

    def drag(self, x0, y0, x1, y1, steps=10, moves=None):
        """A press at (x0, y0), motions to (x1, y1) and the release. With moves (a window that
        the drag carries), the button stays down until that window has come the whole way: a
        move the window manager starts late (the program asks for it when it has the press)
        follows only the motions after it, and one started after the release would never end.
        """
        start = self.frame_geometry(moves)[:2] if moves else None
        self.move_mouse(x0, y0)
        self._x("xdotool", "mousedown", "1")
        # Released whatever happens: a button left down takes every later test's clicks.
        try:
            for i in range(1, steps + 1):
                time.sleep(0.03)
                self._x("xdotool", "mousemove", str(x0 + (x1 - x0) * i // steps),
                        str(y0 + (y1 - y0) * i // steps))
            if moves:
                target = (start[0] + x1 - x0, start[1] + y1 - y0)
                self.rest_mouse_until(x1, y1, lambda: self.frame_geometry(moves)[:2] == target,
                                      0.5, 20, what=f"the dragged window at {target}")
            else:
                time.sleep(0.1)
        finally:
            self._x("xdotool", "mouseup", "1")

    def map_keys(self, chars):
        """Gives every character in chars a keycode of its own in the server's keyboard map. Call
        it before the programs start: xdotool then types these characters as plain keys. (For a
        character missing from the map it remaps a keycode around each key, and a program that
        reads the map after the change back loses that key: seen under load.)"""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                            ctypes.POINTER(ctypes.c_int)]
        x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                               ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
        for name in ("XDisplayKeycodes", "XSync", "XFree", "XCloseDisplay"):
            getattr(x11, name).argtypes = [ctypes.c_void_p] + {
                "XDisplayKeycodes": [ctypes.POINTER(ctypes.c_int)] * 2,
                "XSync": [ctypes.c_int]}.get(name, [])
        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            raise RuntimeError(f"cannot open display {self.display}")
        try:
            low, high, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
            x11.XDisplayKeycodes(dpy, ctypes.byref(low), ctypes.byref(high))
            count = high.value - low.value + 1
            syms = x11.XGetKeyboardMapping(dpy, low.value, count, ctypes.byref(per))
            free = [low.value + i for i in range(count)
                    if not any(syms[i * per.value + j] for j in range(per.value))]
            x11.XFree(syms)
            wanted = sorted({c for c in chars if ord(c) > 0x7E} - self._mapped)
            if len(wanted) > len(free):
                raise RuntimeError(f"{len(wanted)} characters but {len(free)} free keycodes")
            for code, char in zip(free, wanted):
                keysym = ord(char) if ord(char) <= 0xFF else 0x01000000 + ord(char)
                x11.XChangeKeyboardMapping(dpy, code, 1, (ctypes.c_ulong * 1)(keysym), 1)
            x11.XSync(dpy, 0)
            self._mapped.update(wanted)
        finally:
            x11.XCloseDisplay(dpy)

    def type_text(self, text, delay_ms=15):
        unmapped = {c for c in text if ord(c) > 0x7E} - self._mapped
        if unmapped:
            raise ValueError(f"{''.join(sorted(unmapped))} not on the keyboard map: "
                             "give them to map_keys before the programs start")
        self._x("xdotool", "type", "--delay", str(delay_ms), text)

    def key(self, *keys):
        self._x("xdotool", "key", *keys)

    # Pictures

    def pixel(self, x, y):
        """(red, green, blue) of one screen pixel."""
        out = self._x("import", "-window", "root", "-crop", f"1x1+{x}+{y}", "+repage",
                      "-depth", "8", "txt:-")
        values = out.splitlines()[1].split("(")[1].split(")")[0].split(",")
        return tuple(int(float(v)) for v in values[:3])

    def screenshot(self, path, wid=None):
        """PNG of the whole screen, or of one window with its frame."""
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        args = ["import", "-window", "root"]
        if wid is not None:
            x, y, w, h = self.frame_geometry(wid)
            args += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        self._x(*args, str(path))
        return path


class DataDir:
    """A fresh data directory with the four programs linked in."""

    def __init__(self, desktop=None, initial=True, parent=None):
        self.path = tempfile.mkdtemp(prefix="tamu-data-", dir=parent)
        self.desktop = desktop
        for program in PROGRAMS:
            if (BIN / program).exists():
                os.symlink(BIN / program, Path(self.path) / program)
        if initial:
            for name, data in INITIAL_FILES.items():
                self.write(name, data)

    def file(self, name):
        return Path(self.path) / name

    def link_programs(self, bin_dir):
        """Links the programs of bin_dir (another build's, say) in place of this build's."""
        for name in ("Tamuclock", "Tamunote", "Tamupict", "Tamustart"):
            self.file(name).unlink(missing_ok=True)
            self.file(name).symlink_to(Path(bin_dir, name).resolve())

    def read(self, name):
        return self.file(name).read_bytes()

    def write(self, name, data):
        self.file(name).write_bytes(data)

    def exists(self, name):
        return self.file(name).exists()

    def snapshot(self):
        """Every data file's bytes (the program links left out)."""
        return {p.name: p.read_bytes() for p in sorted(Path(self.path).iterdir())
                if p.is_file() and not p.is_symlink()}

    def processes(self):
        return programs_in(self.path)

    def wait_no_processes(self, timeout=45):
        """Waits for every program in the data directory to end. A dozen ending at once under
        the sanitizers (each scanning its heap for leaks) took more than 15 s at a load of 12."""
        def left():
            return [p for p in self.processes() if process_alive(p)]
        try:
            wait_until(lambda: not left(), timeout,
                       what="the programs in the data directory to end")
        except AssertionError as e:
            raise AssertionError(f"{e}: {'; '.join(describe_process(p) for p in left())}") \
                from None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()
        return False

    def cleanup(self):
        killed = pids_with_cwd(self.path)
        for pid in killed:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        # A killed clock holds the desktop's single-instance lock until its exit is through (a
        # sanitized one tears down a large address space first): the next test's clock on the
        # same desktop would find it and hand over to it.
        wait_until(lambda: not any(process_alive(p) for p in killed), 45,
                   what="the killed programs to end")
        shutil.rmtree(self.path, ignore_errors=True)


class DesktopTestCase(unittest.TestCase):
    """Tests that share one desktop (self.d) and get a fresh data directory each (self.data).

    keys: characters put on the keyboard map before any program starts (Desktop.map_keys).
    """

    keys = ""

    @classmethod
    def setUpClass(cls):
        cls.d = Desktop().__enter__()
        if cls.keys:
            cls.d.map_keys(cls.keys)

    @classmethod
    def tearDownClass(cls):
        cls.d.__exit__(None, None, None)

    def setUp(self):
        self.data = DataDir(self.d)
        self.addCleanup(self.data.cleanup)
