#!/usr/bin/python3
"""The player as a screen reader sees it, through AT-SPI.

Runs the real program on the private X server (tools/on-display) and in the
private D-Bus session (dbus-run-session) it is started in, with the
accessibility bus of
that session switched on the way a screen reader switches it on
(org.a11y.Status.ScreenReaderEnabled), and reads it with pyatspi: roles,
names, states, actions, values, the web panes' pages and the name changes of
the title while it turns.  Play through AT-SPI must be heard: the program
plays into a null sink of its own on the sound fixture's server, recorded
with parec.  Focus is moved with real key presses (xdotool) and looked at in
the X server's pixels (ImageMagick's import).

  tools/on-display --screen 1280x1024x24 \
      dbus-run-session -- tests/e2e/atspi_test.py --binary build/sorvane-player

Needs the "sound" and "station" fixtures of ctest (PULSE_SERVER and
SORVANE_STATION_DIR) and SORVANE_SOURCE_DIR.
"""

import argparse
import warnings
import http.server
import os
import shutil
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pyatspi
from gi.repository import GLib

CAPTION = "Sorvane Player v4.1"
MOUNT = "/atspi-tone.mp3"
FIRST_TITLE = "Lumen Quartet - Before Dawn"
SECOND_TITLE = "Sorvane Ensemble - Morning Tide"

CHAT_PAGE = b"""<!DOCTYPE html><html><head><title>Chat room</title></head>
<body style="margin:0;background:#ffffff"><p>Welcome to the chat</p>
<button id="send">Send</button></body></html>"""
ADS_PAGE = b"""<!DOCTYPE html><html><head><title>Banner</title></head>
<body style="margin:0;background:#204060;color:#ffffff"><h1>Summer Nights</h1></body></html>"""

# The focus frame's dots (Theme::kDarkGrey between Theme::kPaleGrey).
DARK = (0x33, 0x33, 0x33)

ARGS = None


def log(text):
    print(text, file=sys.stderr, flush=True)


class Pages(http.server.BaseHTTPRequestHandler):
    def _answer(self, body):
        self.send_response(200 if body is not None else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        return body or b""

    def _page(self):
        return {"/chat": CHAT_PAGE, "/app/ads-player.html": ADS_PAGE}.get(self.path)

    def do_HEAD(self):
        self._answer(self._page())

    def do_GET(self):
        self.wfile.write(self._answer(self._page()))

    def log_message(self, *args):
        pass


class Recorder:
    """parec of a null sink of this test's own, read on a thread."""

    RATE = 44100

    def __init__(self, sink):
        out = subprocess.run(["pactl", "load-module", "module-null-sink",
                              "sink_name=" + sink, "rate=44100", "channels=2"],
                             check=True, capture_output=True, text=True)
        self.module = out.stdout.strip()
        self.sink = sink
        self.data = bytearray()
        self.lock = threading.Lock()
        self.parec = subprocess.Popen(
            ["parec", "-d", sink + ".monitor", "--format=s16le", "--rate=44100",
             "--channels=2", "--raw", "--latency-msec=10"], stdout=subprocess.PIPE)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            chunk = self.parec.stdout.read1(65536)
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def frames(self):
        with self.lock:
            return len(self.data) // 4

    def peak(self, start, end):
        with self.lock:
            chunk = bytes(self.data[start * 4:end * 4])
        samples = struct.unpack("<%dh" % (len(chunk) // 2), chunk)
        return max((abs(s) for s in samples), default=0) / 32768.0

    def close(self):
        self.parec.kill()
        self.parec.wait()
        subprocess.run(["pactl", "unload-module", self.module], check=False)


def pump(seconds):
    """Lets the AT-SPI events of the next seconds arrive."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not context.iteration(False):
            time.sleep(0.01)


def wait_for(what, timeout=20.0, step=0.2):
    end = time.monotonic() + timeout
    while True:
        try:
            value = what()
        except Exception:  # the tree may change while it is read
            value = None
        if value or time.monotonic() >= end:
            return value
        pump(step)


def states(accessible):
    return {pyatspi.stateToString(s) for s in accessible.getState().getStates()}


def descendants(accessible):
    found = []
    stack = [accessible]
    while stack:
        node = stack.pop()
        found.append(node)
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                stack.append(child)
    return found


def actions(accessible):
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def do_action(accessible, name):
    action = accessible.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == name:
            return action.doAction(i)
    raise AssertionError("%s has no action %s" % (accessible.name, name))


def extents(accessible, window):
    """Where a control is in its window.  Read in screen coordinates: Qt 6.4
    gives a wrong size in window coordinates."""
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    origin = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x - origin.x, box.y - origin.y, box.width, box.height


class Screen:
    """The program's window as the X server has it."""

    def __init__(self, window_id):
        self.window_id = window_id

    def grab(self):
        raw = subprocess.run(["import", "-window", self.window_id, "-depth", "8", "rgb:-"],
                             check=True, capture_output=True).stdout
        assert len(raw) == 900 * 600 * 3, len(raw)
        return raw

    @staticmethod
    def pixel(raw, x, y):
        at = (y * 900 + x) * 3
        return tuple(raw[at:at + 3])

    @staticmethod
    def edge(rect):
        x, y, w, h = rect
        points = [(x + i, y) for i in range(w)] + [(x + i, y + h - 1) for i in range(w)]
        points += [(x, y + j) for j in range(1, h - 1)] + [(x + w - 1, y + j) for j in range(1, h - 1)]
        return points

    @classmethod
    def dotted(cls, raw, rect):
        """The share of the rectangle's edge drawn in the frame's dark dots."""
        points = cls.edge(rect)
        return sum(cls.pixel(raw, x, y) == DARK for x, y in points) / len(points)

    @staticmethod
    def changed_outside(before, after, rects):
        """Pixels that differ outside all of the rectangles."""
        count = 0
        for y in range(600):
            row = y * 900 * 3
            if before[row:row + 2700] == after[row:row + 2700]:
                continue
            for x in range(900):
                at = row + x * 3
                if before[at:at + 3] != after[at:at + 3] and not any(
                        rx <= x < rx + rw and ry <= y < ry + rh for rx, ry, rw, rh in rects):
                    count += 1
        return count


class AtSpiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # pyatspi still calls the older names of libatspi.
        warnings.filterwarnings("ignore", category=DeprecationWarning, module=r"pyatspi\.")
        cls.processes = []
        cls.home = tempfile.mkdtemp(prefix="sorvane-atspi-")
        cls.station = os.environ["SORVANE_STATION_DIR"]
        cls.station_script = os.path.join(os.environ["SORVANE_SOURCE_DIR"], "tools/demo-station")

        # The screen reader's switch on this session's accessibility bus.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                        "string:org.a11y.Status", "string:ScreenReaderEnabled",
                        "variant:boolean:true"], check=True, stdout=subprocess.DEVNULL)

        cls.pages = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Pages)
        cls.pages.daemon_threads = True
        threading.Thread(target=cls.pages.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d" % cls.pages.server_address[1]

        cls.run_station(["source-start", MOUNT, "mp3", "tone"])
        cls.run_station(["title", FIRST_TITLE, MOUNT])
        with open(os.path.join(cls.station, "port")) as port:
            stream = "http://127.0.0.1:%s%s" % (port.read().strip(), MOUNT)

        cls.recorder = Recorder("atspi_test_%d" % os.getpid())

        env = dict(os.environ)
        for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_CONFIG_DIRS", "etc"),
                          ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(cls.home, sub)
            os.makedirs(path, mode=0o700)
            env[name] = path
        env.update({
            "PULSE_SINK": cls.recorder.sink,
            "SORVANE_STREAM_URL": stream,
            "SORVANE_ADS_URL": base + "/app/ads-player.html",
            "SORVANE_CHAT_URL": base + "/chat",
        })
        # Set by a screen reader's session, not by this test: the program
        # has to find its way to the accessibility bus on its own.
        for name in ("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY",
                     "QT_QPA_PLATFORM", "QT_ACCESSIBILITY"):
            env.pop(name, None)
        cls.stderr = open(os.path.join(cls.home, "player.stderr"), "w+")
        cls.player = subprocess.Popen([ARGS.binary], env=env, stdout=subprocess.DEVNULL,
                                      stderr=cls.stderr)
        cls.processes.append(cls.player)

        cls.app = wait_for(cls.find_app, 30)
        assert cls.app is not None, "the player never showed on the accessibility bus"
        # Found by its caption; test_1 asks for its role.
        cls.window = wait_for(lambda: next(
            (child for child in cls.app if child is not None and child.name == CAPTION), None), 20)
        assert cls.window is not None, "no window named %r" % CAPTION
        window_id = wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", CAPTION],
            capture_output=True, text=True).stdout.split(), 20)
        assert window_id, "no window on the display"
        cls.screen = Screen(window_id[0])
        subprocess.run(["xdotool", "windowfocus", "--sync", window_id[0]], check=True)

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.processes):
            process.terminate()
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        cls.recorder.close()
        cls.pages.shutdown()
        cls.run_station(["source-stop", MOUNT])
        cls.stderr.seek(0)
        interesting = [line for line in cls.stderr.read().splitlines()
                       if "accessib" in line.lower() or "atspi" in line.lower()]
        if interesting:
            log("player's stderr about accessibility:\n  " + "\n  ".join(interesting[:20]))
        cls.stderr.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    @classmethod
    def run_station(cls, arguments):
        subprocess.run([cls.station_script, "--dir", cls.station] + arguments, check=True,
                       stdout=subprocess.DEVNULL)

    @staticmethod
    def find_app():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == "Sorvane.Player":
                return app
        return None

    @staticmethod
    def find(root, role, name=None):
        for node in descendants(root):
            if node.getRoleName() == role and (name is None or node.name == name):
                return node
        return None

    def control(self, role, name):
        found = wait_for(lambda: self.find(self.window, role, name), 10)
        self.assertIsNotNone(found, "no %s named %r" % (role, name))
        return found

    def focused_names(self, expected, timeout=10):
        """The names of every object of the program that says it has the
        keyboard focus, once they are as expected or the time is up."""
        def names():
            return [node.name for node in descendants(self.app) if "focused" in states(node)]
        found = []

        def settled():
            found[:] = names()
            return found == expected
        wait_for(settled, timeout)
        return found

    def framed(self, rect, timeout=5):
        """A grab of the window once the focus frame lies along rect, or None."""
        def grab():
            shot = self.screen.grab()
            return shot if Screen.dotted(shot, rect) > 0.4 else None
        return wait_for(grab, timeout, 0.3)

    # The tests run in the order of their names, on one running program.

    def test_1_window_and_controls(self):
        with self.subTest("window"):
            self.assertEqual(self.window.getRoleName(), "frame")

        for name, key, enabled in (("Play", "Alt+P", True), ("Stop", "Alt+S", False),
                                   ("Mute", "Alt+M", False)):
            with self.subTest(button=name):
                button = self.control("push button", name)
                self.assertEqual(button.description, key)
                self.assertEqual("sensitive" in states(button), enabled)
                self.assertNotIn("checked", states(button))
                # A tab stop: a screen reader may move the focus to it.
                self.assertIn("focusable", states(button))
                self.assertEqual(actions(button), ["Press", "SetFocus"] if enabled else [])

        slider = self.control("slider", "Volume")
        self.assertEqual(slider.queryValue().currentValue, 100.0)
        # A screen reader sets the volume as the listener's keys would.
        slider.queryValue().currentValue = 57.0
        self.assertTrue(wait_for(lambda: slider.description == "Volume: 57", 5))
        slider.queryValue().currentValue = 100.0

        # The pictures say what they show: the logo its name, the Home page
        # what the picture writes.
        with self.subTest("logo"):
            logo = self.control("image", "Sorvane Internet Radio")
            self.assertEqual(logo.description, "Live all day")
        with self.subTest("page"):
            page = self.control("panel", "Home page")
            self.assertIn("Press Play below, or Alt+P, to tune in.", page.description)
            # It holds the page text (hidden on Home), not an unnamed picture.
            self.assertEqual([child.getRoleName() for child in page], ["text"])

    def test_2_navigation(self):
        entries = {name: self.control("push button", name)
                   for name in ("Home", "About", "Help", "Contact Us")}
        self.assertEqual({name for name, entry in entries.items() if "checked" in states(entry)},
                         {"Home"})
        do_action(entries["About"], "Press")
        self.assertTrue(wait_for(lambda: "checked" in states(entries["About"]), 5))
        self.assertNotIn("checked", states(entries["Home"]))
        text = self.control("text", "")
        content = text.queryText()
        self.assertIn("About Sorvane", content.getText(0, content.characterCount))
        page = self.control("panel", "About page")
        self.assertEqual(page.description, "")

    def test_3_panes(self):
        for pane, page, inside_role, inside_name in (
                ("Chat", "Chat room", "push button", "Send"),
                ("Advertisement", "Banner", "heading", "Summer Nights")):
            with self.subTest(pane=pane):
                panel = self.control("panel", pane)
                document = wait_for(lambda: self.find(panel, "document web", page), 30)
                self.assertIsNotNone(document, "the page of %s is not there" % pane)
                self.assertIsNotNone(
                    wait_for(lambda: self.find(document, inside_role, inside_name), 20),
                    "the page of %s shows no %s" % (pane, inside_name))
        # With both pages there and the keyboard on the volume, the slider
        # alone says it has the focus; a page says so only while its view
        # has it.
        self.assertEqual(self.focused_names(["Volume"]), ["Volume"])

    def test_4_focus_is_seen(self):
        # The About page is shown (test_2): its text is a tab stop.  The
        # window opens with the focus on the slider; Tab goes on to Play
        # (Stop and Mute are off while nothing plays), the banner, the page
        # text, the chat, the four page entries and back.  At each stop the
        # focus frame lies along it and one object says it has the focus:
        # the control, or inside a page the element focused, or the page's
        # document when it has nothing to focus.
        slider = self.control("slider", "Volume")
        self.assertTrue(wait_for(lambda: "focused" in states(slider), 10))
        stops = [(name, extents(self.control(role, label), self.window), focused)
                 for name, role, label, focused in (
                     ("slider", "slider", "Volume", "Volume"),
                     ("Play", "push button", "Play", "Play"),
                     ("banner", "panel", "Advertisement", "Banner"),
                     ("page text", "text", "", ""),
                     ("chat", "panel", "Chat", "Send"),
                     ("Home", "push button", "Home", "Home"),
                     ("About", "push button", "About", "About"),
                     ("Help", "push button", "Help", "Help"),
                     ("Contact Us", "push button", "Contact Us", "Contact Us"))]
        rects = {name: rect for name, rect, _ in stops}
        # Pages and pictures settle before anything is compared.
        pump(2)
        shots = {"slider": self.framed(rects["slider"])}
        self.assertIsNotNone(shots["slider"], "no focus frame on the slider")
        previous = "slider"
        for name, rect, focused in stops[1:] + stops[:1]:
            with self.subTest(stop=name):
                # A page with something to focus inside takes Tab itself until
                # its last control; the frame stays on its pane meanwhile.
                shot = None
                for _ in range(3):
                    subprocess.run(["xdotool", "key", "Tab"], check=True)
                    shot = self.framed(rect)
                    if shot:
                        break
                self.assertIsNotNone(shot, "no focus frame on the %s" % name)
                self.assertLess(Screen.dotted(shot, rects[previous]), 0.1,
                                "the focus frame stays on the %s" % previous)
                # Only the two stops look different: the rest of the
                # window is as it was.
                self.assertEqual(Screen.changed_outside(shots[previous], shot,
                                                        [rects[previous], rect]), 0)
                self.assertEqual(self.focused_names([focused]), [focused])
                shots[name] = shot
                previous = name
        self.assertTrue(wait_for(lambda: "focused" in states(slider), 5))

    def test_5_play_title_and_mute(self):
        play = self.control("push button", "Play")
        stop = self.control("push button", "Stop")
        mute = self.control("push button", "Mute")
        start = self.recorder.frames()
        do_action(play, "Press")
        self.assertTrue(wait_for(lambda: "sensitive" in states(stop), 15))
        self.assertNotIn("sensitive", states(play))
        heard = wait_for(lambda: self.recorder.peak(start, self.recorder.frames()) > 0.05, 20)
        self.assertTrue(heard, "Play pressed through AT-SPI gave no sound")

        # The title as a whole, not the band that turns.
        title = wait_for(lambda: self.find(self.window, "label", FIRST_TITLE), 20)
        self.assertIsNotNone(title, "no label named by the title")

        changes = []

        def on_name(event):
            if event.source == title:
                changes.append(title.name)

        pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
        try:
            # The band turns ten times a second: the name stays.
            pump(3)
            self.assertEqual(changes, [])
            self.assertEqual(title.name, FIRST_TITLE)
            # A new title is one change.
            self.run_station(["title", SECOND_TITLE, MOUNT])
            self.assertTrue(wait_for(lambda: title.name == SECOND_TITLE, 20))
            pump(3)
            self.assertEqual(changes, [SECOND_TITLE])
        finally:
            pyatspi.Registry.deregisterEventListener(on_name,
                                                    "object:property-change:accessible-name")

        do_action(mute, "Press")
        self.assertTrue(wait_for(lambda: "checked" in states(mute), 5))
        status = self.control("label", "Muted!")
        self.assertEqual(status.getRoleName(), "label")
        do_action(mute, "Press")
        self.assertTrue(wait_for(lambda: "checked" not in states(mute), 5))

        do_action(stop, "Press")
        self.assertTrue(wait_for(lambda: "sensitive" in states(play), 15))
        self.assertNotIn("sensitive", states(stop))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    ARGS, rest = parser.parse_known_args()
    for needed in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "SORVANE_STATION_DIR",
                   "SORVANE_SOURCE_DIR"):
        if not os.environ.get(needed):
            log("atspi_test: %s is not set; run it through ctest (tools/on-display, "
                "dbus-run-session, the fixtures)" % needed)
            sys.exit(1)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
