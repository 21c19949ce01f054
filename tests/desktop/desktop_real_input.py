#!/usr/bin/python3
"""The desktop program as a person uses it: real keys through the X server.

Two simulated printers are served by `kqsim serve` on free loopback ports.
kqstgsav-gui.exe starts with --port on the first one under wine; xdotool
types into it: Tab to the Backup button, the question answered, the save
dialog filled in; then the port bar switched to the second printer
(Alt+P, the port, Alt+C), Tab to Browse, the open dialog, Tab to Restore; then printer A found by a search of its
loopback address (the search goes no further) and connected again.
desktop_probe.exe watches from outside that the progress window shows and
the main window is disabled meanwhile. Afterwards the backup file is
checked with kqstgsav, the printers compared with `kqsim diff`, the
remembered port read back, and pictures of the main window, the progress
window and the About box are left in SCREENSHOTS.

Usage: desktop_real_input.py GUI PROBE KQSIM KQSTGSAV SCREENSHOTS
The environment's KQ_RUNNER (wine) runs the programs; DISPLAY must be set.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TITLE = "KQ-v42 Backup/Restore"
PROGRESS = "KQ-v42 Backup/Restore - working"
BOX = "KQ-v42 Utility"  # the module's message boxes
LIMIT = 60.0  # seconds for any one thing waited for


class Failed(Exception):
    pass


def win(path):
    """A path as the programs under wine take it (drive Z: is the root)."""
    return "Z:" + path.replace("/", "\\")


class Run:
    def __init__(self, gui, probe, kqsim, kqstgsav, screenshots):
        self.gui, self.probe, self.kqsim, self.kqstgsav = gui, probe, kqsim, kqstgsav
        self.screenshots = screenshots
        self.runner = os.environ.get("KQ_RUNNER", "").split()
        self.work = tempfile.mkdtemp(prefix="kq-desktop.")
        self.servers = []
        self.env = dict(os.environ)
        # The remembered settings and the proposed backup folder go to the
        # work folder, not the wine prefix's user folders.
        self.env["XDG_CONFIG_HOME"] = win(os.path.join(self.work, "config"))
        self.env["XDG_DOCUMENTS_DIR"] = win(os.path.join(self.work, "Documents"))
        os.makedirs(os.path.join(self.work, "Documents"))

    # --- programs -----------------------------------------------------------
    def run(self, *args, check=True):
        r = subprocess.run(self.runner + list(args), env=self.env, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise Failed("%s gave %d: %s%s" % (os.path.basename(args[0]), r.returncode,
                                               r.stdout, r.stderr))
        return r

    def serve(self, state):
        out = open(state + ".out", "w")
        p = subprocess.Popen(self.runner + [self.kqsim, "serve", "--state", win(state),
                                            "--listen", "127.0.0.1:0", "--restart-ms", "200"],
                             stdout=out, stderr=subprocess.STDOUT, env=self.env)
        self.servers.append(p)
        port = self.await_true("kqsim serve listening", lambda: re.search(
            r"^listening on 127\.0\.0\.1:(\d+)$", open(state + ".out").read(), re.M))
        return int(port.group(1))

    def stop_servers(self):
        # A Windows program under wine takes SIGINT as Ctrl+C and writes its
        # state before it ends.
        for p in self.servers:
            p.send_signal(signal.SIGINT if self.runner else signal.SIGTERM)
        for p in self.servers:
            if p.wait(timeout=LIMIT) != 0:
                raise Failed("kqsim serve ended with %d" % p.returncode)
        self.servers = []

    # --- waiting and the X server ------------------------------------------
    def await_true(self, what, condition, limit=LIMIT):
        end = time.monotonic() + limit
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > end:
                raise Failed("gave up waiting for " + what)
            time.sleep(0.05)

    def windows(self, title):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                           capture_output=True, text=True)
        return r.stdout.split()

    def await_window(self, title, pattern=None):
        ids = self.await_true("the window '%s'" % (pattern or title),
                              lambda: self.windows(pattern or title) if pattern is None
                              else self.windows_matching(pattern))
        return ids[0]

    def windows_matching(self, pattern):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                           capture_output=True, text=True)
        return r.stdout.split()

    def await_gone(self, window_id, what):
        def gone():
            r = subprocess.run(["xdotool", "getwindowname", window_id], capture_output=True)
            visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                                     capture_output=True, text=True).stdout.split()
            return r.returncode != 0 or window_id not in visible
        self.await_true(what + " gone", gone)

    def keys(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "30"] + list(keys), check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "10", text], check=True)

    def focus(self, window_id):
        subprocess.run(["xdotool", "windowfocus", window_id], check=False)

    def picture(self, window_id, name):
        path = os.path.join(self.screenshots, name + ".png")
        subprocess.run(["import", "-window", window_id, path], check=True, capture_output=True)
        if os.path.getsize(path) == 0:
            raise Failed("empty picture " + path)
        print("picture", path)

    def status(self):
        r = self.run(self.probe, "status", TITLE, check=False)
        return r.stdout.strip() if r.returncode == 0 else ""

    def watch(self):
        """Starts the probe that watches the next run's progress window."""
        out = open(os.path.join(self.work, "watch-%d.out" % time.monotonic_ns()), "w+")
        p = subprocess.Popen(self.runner + [self.probe, "watch", TITLE, PROGRESS, str(int(LIMIT))],
                             stdout=out, stderr=subprocess.STDOUT, env=self.env)
        return p, out

    def watched(self, watcher, what):
        p, out = watcher
        if p.wait(timeout=LIMIT + 10) != 0:
            out.seek(0)
            raise Failed("%s: the progress window was not seen to come and go (%s)"
                         % (what, out.read().strip()))
        out.seek(0)
        lines = out.read().split("\n")
        print(what, "progress:", " | ".join(l for l in lines if l))
        if not lines[0].startswith("shown main_enabled=0"):
            raise Failed(what + ": the main window was enabled with the progress window up")
        # The last observation may fall between the main window's enabling and
        # the progress window's going, which the program does in that order.
        during = [l for l in lines if l.startswith("percent=")][:-1]
        if any("main_enabled=1" in l for l in during):
            raise Failed(what + ": the main window was enabled during the run")
        if "gone" not in lines:
            raise Failed(what + ": the progress window did not go")
        return lines

    def answer_box(self, picture=None):
        box = self.await_window(BOX)
        if picture:
            self.picture(box, picture)
        self.focus(box)
        self.keys("Return")  # Yes, OK: the default button
        self.await_gone(box, "the message box")

    # --- the run ----------------------------------------------------------
    def main(self):
        a = os.path.join(self.work, "a.json")
        b = os.path.join(self.work, "b.json")
        self.run(self.kqsim, "init", win(a), "--seed", "17")
        self.run(self.kqsim, "init", win(b))
        if self.run(self.kqsim, "diff", win(a), win(b), check=False).returncode != 1:
            raise Failed("the printers should differ before the restore")
        port_a = self.serve(a)
        port_b = self.serve(b)
        backup = os.path.join(self.work, "a.BAK")

        gui = subprocess.Popen(self.runner + [self.gui, "--port", "tcp:127.0.0.1:%d" % port_a],
                               env=self.env)
        try:
            main = self.await_window(TITLE)
            self.await_true("the status line naming printer A", lambda: re.search(
                r"enabled=1 status=Connected to tcp:127\.0\.0\.1:%d: KQ-v42, firmware \S+, "
                r"serial number \S+" % port_a, self.status()))
            self.picture(main, "desktop-main")

            # Backup: the focus is on the screen's first control after
            # Connect; Tab, Tab reaches Backup.
            self.focus(main)
            watcher = self.watch()
            self.keys("Tab", "Tab", "space")
            self.answer_box()  # "Do you want to back up ...?" Yes
            save = self.await_window(None, "^Save")
            self.focus(save)
            self.keys("End", "shift+Home")
            self.type(win(backup))
            self.keys("Return")
            self.await_gone(save, "the save dialog")
            self.watched(watcher, "backup")
            self.answer_box()  # the backup is done
            self.await_true("the main window enabled after the backup",
                            lambda: self.status().startswith("enabled=1"))
            if not os.path.exists(backup):
                raise Failed("no backup file " + backup)

            # The port bar to printer B: Alt+P goes to the port box.
            self.focus(main)
            self.keys("alt+p")
            self.keys("End", "shift+Home")
            self.type(str(port_b))
            self.keys("alt+c")
            self.await_true("the status line naming printer B", lambda: re.search(
                r"enabled=1 status=Connected to tcp:127\.0\.0\.1:%d:" % port_b, self.status()))

            # Restore: Tab x4 reaches Browse (logo check, settings check,
            # Backup, file name, Browse).
            self.focus(main)
            self.keys("Tab", "Tab", "Tab", "Tab", "space")
            opened = self.await_window(None, "^Open")
            self.focus(opened)
            self.keys("End", "shift+Home")
            self.type(win(backup))
            self.keys("Return")
            self.await_gone(opened, "the open dialog")
            self.focus(main)
            watcher = self.watch()
            self.keys("Tab", "space")  # Browse -> Restore
            self.answer_box()  # "Do you want to restore ...?" Yes
            progress = self.await_window(PROGRESS)
            self.picture(progress, "desktop-progress")
            self.watched(watcher, "restore")
            self.answer_box()  # the restore is done
            self.await_true("the status line after the restore",
                            lambda: "enabled=1 status=Restored" in self.status())

            # A printer found on the network: the type list to its third
            # entry, the search limited to printer A's loopback address and
            # port, the one found chosen and connected.
            self.focus(main)
            self.keys("alt+t", "Down", "Down", "Tab")  # Tab: to the network box
            self.type("127.0.0.1:%d" % port_a)
            self.keys("alt+e")
            self.await_true("the search finding printer A",
                            lambda: "status=Printers found: 1." in self.status())
            self.picture(main, "desktop-found")
            self.keys("alt+c")
            self.await_true("the status line naming printer A again", lambda: re.search(
                r"enabled=1 status=Connected to tcp:127\.0\.0\.1:%d:" % port_a, self.status()))

            # Help, About.
            self.focus(main)
            self.keys("alt+h", "a")
            about = self.await_window(None, "^About")
            self.picture(about, "desktop-about")
            self.focus(about)
            self.keys("Return")
            self.await_gone(about, "the About box")

            # A close asked for during a run (as "End task" does) waits for
            # the run: a restore onto printer A, the close posted while its
            # progress window is up; the run ends, its result box is shown and
            # answered, and then the program ends by itself.
            self.focus(main)
            self.keys("alt+c")
            self.await_true("the screen shown again for printer A", lambda: re.search(
                r"enabled=1 status=Connected to tcp:127\.0\.0\.1:%d:" % port_a, self.status()))
            self.focus(main)
            watcher = self.watch()
            self.keys("Tab", "Tab", "Tab", "Tab", "Tab", "space")  # the screen's Restore
            self.answer_box()
            self.await_window(PROGRESS)
            self.run(self.probe, "close", TITLE)
            self.watched(watcher, "restore with a close asked for")
            if gui.poll() is not None:
                raise Failed("the program ended during the run")
            self.answer_box()  # the restore is done: the box of a run that ended
            rc = gui.wait(timeout=LIMIT)
            if rc != 0:
                raise Failed("kqstgsav-gui ended with %d" % rc)
        except Failed:
            # What the screen showed when the run failed.
            subprocess.run(["import", "-window", "root",
                            os.path.join(self.screenshots, "desktop-failure.png")],
                           capture_output=True)
            raise
        finally:
            if gui.poll() is None:
                gui.kill()
                gui.wait()

        ini = os.path.join(self.work, "config", "kqstgsav", "desktop.ini")
        remembered = open(ini, "rb").read().decode("utf-8-sig")
        if "Port=tcp:127.0.0.1:%d" % port_a not in remembered or "Language=0409" not in remembered:
            raise Failed("the remembered settings are not the last port and language: " + remembered)
        self.languages(ini)
        self.run(self.kqstgsav, "check", "--port", "tcp:127.0.0.1:%d" % port_a, win(backup))
        self.run(self.kqstgsav, "info", win(backup))
        self.stop_servers()
        r = self.run(self.kqsim, "diff", win(a), win(b), check=False)
        if r.returncode != 0:
            raise Failed("the printers differ after the restore: " + r.stdout + r.stderr)
        print("PASS: backup and restore through the desktop program; printers equal")

    def languages(self, ini):
        """A start in German (--lang), the Language menu back to English."""
        gui = subprocess.Popen(self.runner + [self.gui, "--lang", "0407"], env=self.env)
        try:
            main = self.await_window(TITLE)
            # Not connected: --port was not given; the remembered port only
            # fills the port bar.
            self.await_true("the German status line",
                            lambda: self.status() == "enabled=1 status=Nicht verbunden.")
            self.picture(main, "desktop-german")
            self.focus(main)
            self.keys("alt+s", "e")  # Sprache, English
            self.await_true("the note that the language changes at the next start",
                            lambda: len(self.windows(TITLE)) == 2)
            self.keys("Return")
            self.await_true("the note gone", lambda: len(self.windows(TITLE)) == 1)
            self.focus(main)
            self.keys("alt+d", "b")  # Datei, Beenden
            if gui.wait(timeout=LIMIT) != 0:
                raise Failed("kqstgsav-gui ended with %d" % gui.returncode)
        finally:
            if gui.poll() is None:
                gui.kill()
                gui.wait()
        remembered = open(ini, "rb").read().decode("utf-8-sig")
        if "Language=0409" not in remembered:
            raise Failed("the language chosen in the menu is not remembered: " + remembered)

    def close(self):
        for p in self.servers:
            p.kill()
            p.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        print("FAIL: no X display (run under xvfb-run)", file=sys.stderr)
        return 1
    os.makedirs(sys.argv[5], exist_ok=True)
    run = Run(*sys.argv[1:])
    try:
        run.main()
        return 0
    except (Failed, subprocess.TimeoutExpired) as e:
        print("FAIL:", e, file=sys.stderr)
        return 1
    finally:
        run.close()


if __name__ == "__main__":
    sys.exit(main())
