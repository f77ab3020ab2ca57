"""Two "machines" on one host whose data folders two real Syncthing instances share.

Each Machine has its own home, XDG folders, X server (a tamu_e2e.Desktop with its runtime
folder) and Syncthing instance; the instances talk over 127.0.0.1 only (discovery, relays, NAT
traversal, usage reporting and upgrades off; GUI/REST on 127.0.0.1) and share the two data
folders as one sendreceive folder. A test that uses this runs inside a network namespace of its
own when it can (tamu_e2e.own_network(): as root, through `unshare -n`), so that nothing it
starts can reach another host. Every wait is bounded, and SyncPair stops everything it started.
"""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET
from pathlib import Path

from tamu_e2e import PROGRAMS, DataDir, Desktop, wait_until

FOLDER = "tamutoki"
def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Syncthing:
    """One Syncthing instance, configured for 127.0.0.1 only, driven through its REST API."""

    def __init__(self, home, env, name):
        self.home = Path(home)
        self.name = name
        self.env = dict(env)
        self.gui_port = _free_port()
        self.listen_port = _free_port()
        subprocess.run(["syncthing", "generate", f"--home={self.home}", "--no-default-folder",
                        "--skip-port-probing"], env=self.env, check=True,
                       capture_output=True, timeout=60)
        config = self.home / "config.xml"
        tree = ET.parse(config)
        root = tree.getroot()
        for folder in root.findall("folder"):
            root.remove(folder)
        gui = root.find("gui")
        gui.set("tls", "false")
        gui.find("address").text = f"127.0.0.1:{self.gui_port}"
        self.api_key = gui.find("apikey").text
        options = root.find("options")
        settings = {
            "listenAddress": f"tcp://127.0.0.1:{self.listen_port}",
            "globalAnnounceEnabled": "false", "localAnnounceEnabled": "false",
            "relaysEnabled": "false", "natEnabled": "false", "urAccepted": "-1",
            "urSeen": "3", "autoUpgradeIntervalH": "0", "startBrowser": "false",
            "crashReportingEnabled": "false", "announceLANAddresses": "false",
            # How soon a dials again once the other is back (60 s by default).
            "reconnectionIntervalS": "1",
        }
        for key, value in settings.items():
            for old in options.findall(key):
                options.remove(old)
            ET.SubElement(options, key).text = value
        tree.write(config)
        self.device_id = subprocess.run(
            ["syncthing", "serve", f"--home={self.home}", "--device-id"], env=self.env,
            check=True, capture_output=True, text=True, timeout=60).stdout.strip()
        self.log = open(self.home / "syncthing.log", "wb")
        self.process = subprocess.Popen(
            ["syncthing", "serve", f"--home={self.home}", "--no-browser", "--no-restart",
             "--no-upgrade"], env=dict(self.env, STNOUPGRADE="1", STNORESTART="1"),
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        wait_until(self._pinged, 60, interval=0.1, what=f"Syncthing {name}'s REST API")

    def _pinged(self):
        if self.process.poll() is not None:
            raise AssertionError(f"Syncthing {self.name} ended: "
                                 + (self.home / "syncthing.log").read_text(errors="replace"))
        try:
            return self.get("/rest/system/ping").get("ping") == "pong"
        except (OSError, urllib.error.URLError):
            return False

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.gui_port}{path}", data=data,
                                     method=method, headers={"X-API-Key": self.api_key,
                                                             "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as answer:
            text = answer.read()
        return json.loads(text) if text.strip() else None

    def get(self, path):
        return self.request("GET", path, timeout=10)

    def add_device(self, other, dial=True):
        """Knows other; without dial, waits for other to connect (no address to dial)."""
        self.request("POST", "/rest/config/devices", {
            "deviceID": other.device_id, "name": other.name,
            "addresses": [f"tcp://127.0.0.1:{other.listen_port}" if dial else "dynamic"]})

    def share(self, path, other):
        # Scans only when asked (scan()), so that a test knows which changes a sync carries.
        self.request("PUT", f"/rest/config/folders/{FOLDER}", {
            "id": FOLDER, "label": FOLDER, "path": str(path), "type": "sendreceive",
            "devices": [{"deviceID": self.device_id}, {"deviceID": other.device_id}],
            "fsWatcherEnabled": False, "rescanIntervalS": 3600, "maxConflicts": -1})

    def scan(self):
        self.request("POST", f"/rest/db/scan?folder={FOLDER}", timeout=120)

    def status(self):
        return self.get(f"/rest/db/status?folder={FOLDER}")

    def completion_of(self, other):
        return self.get(f"/rest/db/completion?folder={FOLDER}&device={other.device_id}")

    def connected_to(self, other):
        entry = self.get("/rest/system/connections")["connections"].get(other.device_id, {})
        return entry.get("connected", False)

    def pause(self, other):
        self.request("POST", f"/rest/system/pause?device={other.device_id}")

    def resume(self, other):
        self.request("POST", f"/rest/system/resume?device={other.device_id}")

    def stop(self):
        if self.process.poll() is None:
            try:
                self.request("POST", "/rest/system/shutdown", timeout=5)
                self.process.wait(15)
            except (OSError, urllib.error.URLError, subprocess.TimeoutExpired):
                pass
        if self.process.poll() is None:
            os.killpg(self.process.pid, 9)
            self.process.wait(10)
        self.log.close()


class Machine:
    """A home, its XDG folders, an X server and a data folder (linked to the programs)."""

    def __init__(self, name, root):
        self.name = name
        self.home = Path(root) / name
        for sub in ("config", "cache", "share", "syncthing"):
            (self.home / sub).mkdir(parents=True, mode=0o700)
        self.desktop = Desktop().__enter__()
        self.desktop.env.update(HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / "config"),
                                XDG_CACHE_HOME=str(self.home / "cache"),
                                XDG_DATA_HOME=str(self.home / "share"))
        self.data = DataDir(self.desktop, initial=False, parent=str(self.home))
        # A folder as a user has it before tamutoki-setup: without the program links. Shared
        # with them, Syncthing carried them between the machines, and a link went missing
        # between a test's look at it and its removal (once, beside two busy loops).
        for program in PROGRAMS:
            self.data.file(program).unlink(missing_ok=True)

    def stop(self):
        self.data.cleanup()
        self.desktop.__exit__(None, None, None)


class SyncPair:
    """Machines a and b whose data folders are one Syncthing folder. Use as a context manager;
    sync() makes both sides scan and waits until they hold the same files."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tamu-sync-")
        self._started = []
        try:
            self.a = self._keep(Machine("a", self.root))
            self.b = self._keep(Machine("b", self.root))
            self.st = {}
            for m in (self.a, self.b):
                env = {k: v for k, v in os.environ.items() if not k.startswith("ST")}
                env.update(HOME=str(m.home), XDG_CONFIG_HOME=str(m.home / "config"),
                           XDG_DATA_HOME=str(m.home / "share"))
                self.st[m.name] = self._keep(Syncthing(m.home / "syncthing", env, m.name))
            sa, sb = self.st["a"], self.st["b"]
            # Only a dials: when both did at once as they met again, the two connections
            # could each wait on the other's hello until its 20 s timeout, over and over.
            sa.add_device(sb)
            sb.add_device(sa, dial=False)
            sa.share(self.a.data.path, sb)
            sb.share(self.b.data.path, sa)
            wait_until(lambda: sa.connected_to(sb) and sb.connected_to(sa), 60, interval=0.2,
                       what="the two Syncthing instances to connect")
        except BaseException:
            self.stop()
            raise

    def _keep(self, thing):
        self._started.append(thing)
        return thing

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def stop(self):
        for thing in reversed(self._started):
            try:
                thing.stop()
            except Exception:  # every other part is still stopped
                pass
        self._started = []
        shutil.rmtree(self.root, ignore_errors=True)

    def _in_sync(self):
        sa, sb = self.st["a"], self.st["b"]
        for here, there in ((sa, sb), (sb, sa)):
            status = here.status()
            if status["state"] != "idle" or status["needTotalItems"] or status["errors"]:
                return False
            completion = here.completion_of(there)
            if completion["completion"] < 100 or completion["needItems"] or \
                    completion["needDeletes"]:
                return False
        ga, gb = sa.status(), sb.status()
        return ga["globalFiles"] == gb["globalFiles"] and \
            ga["globalBytes"] == gb["globalBytes"] and ga["localFiles"] == gb["localFiles"]

    def sync(self, timeout=120):
        """Both sides scan, then both hold the same version of every file; returns the seconds
        it took."""
        begin = time.monotonic()
        sa, sb = self.st["a"], self.st["b"]
        wait_until(lambda: sa.connected_to(sb) and sb.connected_to(sa), timeout, interval=0.1,
                   what="the two Syncthing instances to be connected")
        sa.scan()
        sb.scan()
        wait_until(self._in_sync, timeout, interval=0.1, what="both data folders in sync")
        return time.monotonic() - begin

    def apart(self):
        """The machines stop seeing each other (each pauses the other) until meet()."""
        sa, sb = self.st["a"], self.st["b"]
        sa.pause(sb)
        sb.pause(sa)
        wait_until(lambda: not sa.connected_to(sb) and not sb.connected_to(sa), 60,
                   interval=0.1, what="the machines to part")

    def meet(self, timeout=120):
        sa, sb = self.st["a"], self.st["b"]
        # b first: a dials as it resumes, and a b still pausing it would turn that away.
        sb.resume(sa)
        sa.resume(sb)
        return self.sync(timeout)
