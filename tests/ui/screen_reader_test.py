#!/usr/bin/python3
"""The window as a blind operator meets it: Orca on a real AT-SPI bus under Xvfb.

Starts Xvfb, a session D-Bus, the AT-SPI bus (its launcher starts the registry), the
program with accessibility on and Orca with no speech server: Orca then writes every line
it would speak to its debug file as SPEECH OUTPUT: '...'. Keys are typed as real X key
events, and the test waits for the lines the operator must hear. A pyatspi probe asks
every text box the text queries a screen reader asks, each within a time limit.

Usage: screen_reader_test.py PROGRAM
Exits 77 (skipped) where Xvfb, Orca or the AT-SPI packages are not installed.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

SKIP = 77
# Generous limits: the machine is shared and may be busy with other builds.
START_LIMIT = 120
HEAR_LIMIT = 60
PROBE_LIMIT = 120

NEEDED_PROGRAMS = ["Xvfb", "xdotool", "xclip", "dbus-daemon", "orca"]
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


class Failure(Exception):
    pass


def missing_tools():
    missing = [p for p in NEEDED_PROGRAMS if shutil.which(p) is None]
    if not os.access(BUS_LAUNCHER, os.X_OK):
        missing.append(BUS_LAUNCHER)
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        missing.append("python3-pyatspi")
    return missing


def wait_until(what, condition, limit):
    """Polls condition() until it gives a true value; fails after limit seconds."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("gave up after %d s waiting for %s" % (limit, what))
        time.sleep(0.1)


class Session:
    """The processes of one desktop session, ended in reverse order of their start."""

    def __init__(self, program):
        self.program = os.path.abspath(program)
        self.tmp = tempfile.mkdtemp(prefix="kovtel-screen-reader-")
        self.processes = []
        self.env = dict(os.environ)
        for name in ["HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                     "XDG_DATA_HOME", "work", "prefs"]:
            path = os.path.join(self.tmp, name.lower())
            os.makedirs(path, mode=0o700)
            if name.isupper():
                self.env[name] = path
        self.work = os.path.join(self.tmp, "work")
        self.debug_lines = []
        self.debug_lock = threading.Lock()
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.update({"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8", "NO_AT_BRIDGE": "0",
                         "GTK_MODULES": ""})

    def start(self, args, **kwargs):
        log = open(os.path.join(self.tmp, os.path.basename(args[0]) + ".log"), "ab")
        process = subprocess.Popen(args, env=kwargs.pop("env", self.env),
                                   stdout=kwargs.pop("stdout", log), stderr=log,
                                   start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def start_display(self):
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                    "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as displayfd:
            number = displayfd.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def start_buses(self):
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address"],
                         stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise Failure("the session D-Bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.start([BUS_LAUNCHER, "--launch-immediately"])

        def a11y_bus():
            reply = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                 "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                env=self.env, capture_output=True, text=True)
            return reply.returncode == 0 and "unix:" in reply.stdout
        wait_until("the accessibility bus", a11y_bus, START_LIMIT)

    def start_program(self):
        env_extra = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_QPA_PLATFORM": "xcb"}
        self.env.update(env_extra)
        self.app = self.start([self.program], cwd=self.work)

    def start_orca(self):
        # Speech on, but with no speech server: Orca logs what it would say and says nothing.
        general = {"enableSpeech": True, "speechServerFactory": "", "speechServerInfo": None,
                   "enableBraille": False, "enableBrailleMonitor": False,
                   "profile": ["Default", "default"], "activeProfile": ["Default", "default"],
                   "startingProfile": ["Default", "default"]}
        profile = dict(general)
        del profile["activeProfile"], profile["startingProfile"]
        prefs = os.path.join(self.tmp, "prefs")
        with open(os.path.join(prefs, "user-settings.conf"), "w") as conf:
            json.dump({"general": general, "profiles": {"default": profile},
                       "pronunciations": {}, "keybindings": {}}, conf)
        # Orca writes its debug file through a buffer it flushes only when full, but line by
        # line to a terminal: it writes to a pseudo-terminal, which a thread reads at once.
        master, slave = os.openpty()
        tty.setraw(slave)
        debug_file = os.ttyname(slave)
        threading.Thread(target=self.read_debug, args=(master,), daemon=True).start()
        self.keep_open = slave  # until the end, or reading would stop before Orca writes
        # Orca will not start beside another Orca of the same user anywhere on the machine
        # (another test, a developer's own), and --replace would kill those: it looks for
        # them with pgrep, which for this Orca finds none.
        bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "pgrep"), "w") as pgrep:
            pgrep.write("#!/bin/sh\nexit 1\n")
        os.chmod(os.path.join(bin_dir, "pgrep"), 0o755)
        env = dict(self.env, PATH=bin_dir + os.pathsep + self.env.get("PATH", ""))
        self.start(["orca", "-u", prefs, "--debug-file", debug_file], env=env)
        wait_until("Orca to start", lambda: self.spoken_since(0), START_LIMIT)

    # What Orca says.

    def read_debug(self, master):
        pending = b""
        with open(os.path.join(self.tmp, "orca-debug.txt"), "wb") as copy:
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                copy.write(chunk)
                pending += chunk
                *lines, pending = pending.split(b"\n")
                with self.debug_lock:
                    self.debug_lines += [line.decode(errors="replace") for line in lines]

    def spoken(self):
        with self.debug_lock:
            lines = list(self.debug_lines)
        said = re.compile(r"SPEECH OUTPUT: '(.*?)' ?(\{.*\})?( voice=\S+)?$")
        return [m.group(1) for m in map(said.search, lines) if m]

    def spoken_since(self, mark):
        return self.spoken()[mark:]

    def mark(self):
        return len(self.spoken())

    def hear(self, mark, pattern, what):
        """Waits until Orca has said a line matching pattern since mark."""
        regex = re.compile(pattern)

        def heard():
            return [line for line in self.spoken_since(mark) if regex.search(line)]
        try:
            found = wait_until(what, heard, HEAR_LIMIT)
        except Failure:
            raise Failure("never heard %s (%r); heard instead: %r"
                          % (what, pattern, self.spoken_since(mark)))
        print("%s: heard %r" % (what, self.spoken_since(mark)))
        return found

    # Real key events.

    def keys(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "150"] + list(keys), env=self.env,
                       check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "200", text], env=self.env, check=True)


def main():
    if sys.argv[1:] == ["--probe"]:
        return probe_text_queries()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    missing = missing_tools()
    if missing:
        print("SKIP: not installed: " + ", ".join(missing))
        return SKIP

    session = Session(sys.argv[1])
    try:
        session.start_display()
        session.start_buses()
        session.start_program()
        session.start_orca()
        run_checks(session)
    except Failure as failure:
        print("FAIL: %s" % failure)
        print("Orca said:\n  " + "\n  ".join(session.spoken()))
        return 1
    finally:
        session.stop()
        if os.environ.get("KOVTEL_KEEP_SESSION"):
            print("kept: " + session.tmp)
        else:
            shutil.rmtree(session.tmp, ignore_errors=True)
    print("PASS")
    return 0


def focus_main_window(session):
    # No window manager gives the focus back to the main window as another window closes.
    subprocess.run(["xdotool", "search", "--sync", "--name", "^Kovtel CW Telemetry Decoder$",
                    "windowfocus", "--sync"], env=session.env, check=True)


def run_checks(session):
    focus_main_window(session)
    session.hear(0, r"^Time", "the time box as the window opens")
    # Its text whole, not cut short by a line query at the caret.
    session.hear(0, r"^\d\d:\d\d:\d\d\.?$", "the time in full")

    # The focus starts in the time box; the first entry is the nineteenth stop on.
    mark = session.mark()
    session.keys(*["Tab"] * 19)
    session.hear(mark, r"^UBS reading, OnBoard Voltage\b", "the first entry's full name")

    mark = session.mark()
    session.type("99")
    session.hear(mark, r"^notification 9\.9 volts, out of range\.?$",
                 "the verdict once the typing pauses")

    # Out and back into the entry, which empties as it is entered: still heard by name.
    mark = session.mark()
    session.keys("Tab", "shift+Tab")
    session.hear(mark, r"^UBS reading, OnBoard Voltage\b", "the entry, entered again")

    mark = session.mark()
    session.keys("ctrl+s")
    session.hear(mark, r"^notification Saved to kovtel_telem\.txt\.?$", "the Save outcome")
    report = os.path.join(session.work, "kovtel_telem.txt")
    with open(report, "rb") as saved:
        if b"99" not in saved.read():
            raise Failure("the report does not hold the typed reading")

    # A folder in the report's place makes the next Save fail.
    os.remove(report)
    os.mkdir(report)
    mark = session.mark()
    session.keys("ctrl+s")
    session.hear(mark, r"could not be saved to .*kovtel_telem\.txt.*Your readings are still",
                 "why the Save failed")

    # The alert's OK button closes it; the focus goes back to the entry.
    mark = session.mark()
    session.keys("Return")
    focus_main_window(session)
    session.hear(mark, r"^UBS reading, OnBoard Voltage\b", "the entry again")

    # A beacon copied from another decoder and taken with Ctrl+Shift+V: the frame is
    # summarised, the channels out of range named.
    subprocess.run(["xclip", "-selection", "clipboard"], env=session.env, check=True,
                   input=b"kovtel 99 123 100 50 30 45 125 118 110 112 105 190 1A 3F ON OK")
    mark = session.mark()
    session.keys("ctrl+shift+v")
    session.hear(mark, r"Frame complete, 10 in range, 2 out of range: UBS, TSBB",
                 "the frame taken from the clipboard")

    # The about window opens as a dialog, read out whole, and Escape closes it.
    mark = session.mark()
    session.keys("alt+i")
    session.hear(mark, r"Info dialog", "the about window as a dialog")
    session.hear(mark, r"Simple Kovtel Telemetry Decoder", "the about window's text")
    mark = session.mark()
    session.keys("Escape")

    def about_window_closed():
        shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Info$"],
                               env=session.env, capture_output=True)
        return shown.returncode != 0
    wait_until("Escape to close the about window", about_window_closed, HEAR_LIMIT)
    focus_main_window(session)
    session.hear(mark, r"^Kovtel CW Telemetry Decoder frame", "the main window again")

    probe = subprocess.run([sys.executable, os.path.abspath(__file__), "--probe"],
                           env=session.env, capture_output=True, text=True,
                           timeout=PROBE_LIMIT)
    print(probe.stdout, end="")
    if probe.returncode != 0:
        raise Failure("text queries: " + probe.stderr.strip()[-2000:])

    check_listen(session)
    check_history(session)


def window_closed(session, title):
    def closed():
        shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                               env=session.env, capture_output=True)
        return shown.returncode != 0
    return closed


def focus_window(session, title):
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title,
                    "windowfocus", "--sync"], env=session.env, check=True)


def check_listen(session):
    """Listen's controls say what they are; Escape closes the window."""
    focus_main_window(session)
    mark = session.mark()
    session.keys("alt+l")
    focus_window(session, "^Listen$")
    session.hear(mark, r"^Listen( frame)?\.?$", "the Listen window")
    # The source first, by its label.
    session.hear(mark, r"^Listen to:? .*combo box", "the source box")
    mark = session.mark()
    session.keys("Tab")
    session.hear(mark, r"Input device", "the input device by its label")
    mark = session.mark()
    session.keys("Tab")
    session.hear(mark, r"^Start push button|^Start$", "the Start button")
    mark = session.mark()
    session.keys("Escape")
    wait_until("Escape to close Listen", window_closed(session, "^Listen$"), HEAR_LIMIT)


def check_history(session):
    """The History table read cell by cell: the column, the value and its verdict."""
    focus_main_window(session)
    mark = session.mark()
    session.keys("alt+h")
    focus_window(session, "^History$")
    session.hear(mark, r"^History( frame)?\.?$", "the History window")
    # The table is the first stop after the filters; Tab until Orca is in it.
    for _ in range(12):
        mark = session.mark()
        session.keys("Tab")
        time.sleep(0.5)
        if any("table" in line.lower() or "Taken" in line for line in session.spoken_since(mark)):
            break
    # The one snapshot saved above: UBS 99, read as 9.9 V, out of range. Right past the
    # source and station columns to the first channel.
    mark = session.mark()
    session.keys("Home", *["Right"] * 5)
    session.hear(mark, r"UBS \(V\).*9\.9 V, out of range|9\.9 V, out of range.*UBS",
                 "a channel's cell with its column and verdict")
    mark = session.mark()
    session.keys("Escape")
    wait_until("Escape to close History", window_closed(session, "^History$"), HEAR_LIMIT)


def probe_text_queries():
    """Asks every text box of the program every boundary type around its text.

    Runs in a process of its own, so that a program that stops answering fails the test
    through the time limit instead of hanging it.
    """
    import pyatspi

    desktop = pyatspi.Registry.getDesktop(0)
    apps = [a for a in desktop if a is not None and a.name == "Kovtel CW Telemetry Decoder"]
    if not apps:
        print("the program is not on the accessibility bus", file=sys.stderr)
        return 1
    boxes = pyatspi.findAllDescendants(
        apps[0], lambda o: o.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
    if len(boxes) != 34:
        print("found %d text boxes, not the 34 of the window" % len(boxes), file=sys.stderr)
        return 1
    boundaries = {
        "char": pyatspi.TEXT_BOUNDARY_CHAR,
        "word start": pyatspi.TEXT_BOUNDARY_WORD_START,
        "word end": pyatspi.TEXT_BOUNDARY_WORD_END,
        "sentence start": pyatspi.TEXT_BOUNDARY_SENTENCE_START,
        "sentence end": pyatspi.TEXT_BOUNDARY_SENTENCE_END,
        "line start": pyatspi.TEXT_BOUNDARY_LINE_START,
        "line end": pyatspi.TEXT_BOUNDARY_LINE_END,
    }
    queries = 0
    for box in boxes:
        text = box.queryText()
        length = text.characterCount
        shown = text.getText(0, -1)
        for name, boundary in boundaries.items():
            for offset in (0, length - 1, length, length + 1):
                for ask in (text.getTextAtOffset, text.getTextBeforeOffset,
                            text.getTextAfterOffset):
                    answer, start, end = ask(offset, boundary)
                    queries += 1
                    if (start, end) != (-1, -1) and answer != shown[start:end]:
                        print("%s of %s %r at %d by %s: %r, not %r"
                              % (ask.__name__, box.name, shown, offset, name, answer,
                                 shown[start:end]), file=sys.stderr)
                        return 1
    # Still answering after all of them.
    date = [b for b in boxes if b.name == "Date"]
    if not date or date[0].queryText().characterCount <= 0:
        print("the date box no longer answers", file=sys.stderr)
        return 1
    print("text queries answered: %d on %d boxes" % (queries, len(boxes)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
