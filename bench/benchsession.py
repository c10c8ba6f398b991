"""What the benchmarks share to run beside other work on the same machine
without touching it: a private run directory, a virtual display whose
number the X server chose and locked itself, and the measured processes'
tree and memory.
"""
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time


def private_dir(prefix):
    """A new directory only this user can enter (mkdtemp makes it 0700).
    Kept under /tmp when TMPDIR is long: sockets inside must fit in 108
    bytes."""
    base = tempfile.gettempdir()
    if len(base) > 40:
        base = "/tmp"
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def exit_on_signals():
    """SIGTERM and SIGHUP end the run through the normal exit path (as
    Ctrl+C already does), so every clean-up runs."""
    def handler(number, _frame):
        raise SystemExit(128 + number)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, handler)


class PrivateDisplay:
    """Xvfb on a display number it picks and locks itself (-displayfd), so
    two runs never share a display and none lands on someone else's."""

    def __init__(self, size="1280x800x24", timeout=15):
        self.proc = None
        self.display = None
        if not shutil.which("Xvfb"):
            return
        read_end, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
        finally:
            os.close(write_end)
        # The server writes the number once it accepts connections.
        text = b""
        deadline = time.monotonic() + timeout
        try:
            while b"\n" not in text and time.monotonic() < deadline:
                ready, _, _ = select.select([read_end], [], [], 0.2)
                if ready:
                    chunk = os.read(read_end, 64)
                    if not chunk:
                        break
                    text += chunk
        finally:
            os.close(read_end)
        if text.strip().isdigit():
            self.display = ":" + text.strip().decode()
        else:
            self.close()

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


def process_tree(pid):
    """pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            pass
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def rss_pss_mib(pids):
    """Resident and proportional set size summed over the processes, MiB."""
    rss = pss = 0
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except (OSError, ValueError):
            pass
    return rss / 1024, pss / 1024


def start_time(pid):
    """Clock ticks from boot to the process's start: with the pid it names
    one process, never a later one given the same number."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def identities(pids):
    return [(p, start_time(p)) for p in pids]


def kill_left_over(known):
    """Ends what is left of a measured program's processes, given as
    identities(): a pid now held by another process is left alone."""
    for pid, started in known:
        if started is not None and start_time(pid) == started:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def tone_mp3(path, frequency, volume, seconds=60, rate=44100):
    """A stereo sine tone as a 128 kbps MP3 without tags (as a station
    sends it), written to path; returns its bytes."""
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=%d:sample_rate=%d:duration=%d" % (frequency, rate, seconds),
                    "-af", "volume=%g" % volume, "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k",
                    "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3", path], check=True)
    with open(path, "rb") as f:
        return f.read()
