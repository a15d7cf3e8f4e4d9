"""The program on a real desktop, for the tests of tests/desktop/.

A private X session (Xvfb and openbox), the fake assistant service and webhook, the program
started against them with a clean environment, real key events (xdotool), screenshots
(ImageMagick's import) and their pixels, and the WCAG contrast of two colours. Standard library
only; run with Debian's /usr/bin/python3.

Everything started here is stopped by the `with` block that started it, even when a check fails,
and every wait has a bound. Environment:
  QUORVEL_BUILD_DIR  the build folder (default build/ci): its images, tests/quorvel-fake-service
  QUORVEL_PROGRAM    the program to start (default <build>/quorvel)
  QUORVEL_QT_MAJOR   the Qt of that program, 5 (default) or 6: screenshots of a Qt 6 program
                     are named qt6-<name>.png
"""

import contextlib
import os
import pwd
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("QUORVEL_BUILD_DIR") or os.path.join(ROOT, "build", "ci")
PROGRAM = os.environ.get("QUORVEL_PROGRAM") or os.path.join(BUILD_DIR, "quorvel")
FAKE_SERVICE = os.path.join(BUILD_DIR, "tests", "quorvel-fake-service")
QT_MAJOR = int(os.environ.get("QUORVEL_QT_MAJOR") or 5)
# Kept after the run, for a look; each run overwrites them.
SHOTS = os.path.join(BUILD_DIR, "desktop-shots")

# The sanitizer build's leak report at exit says nothing about what a desktop shows.
SANITIZER_ENV = {"ASAN_OPTIONS": "detect_leaks=0", "UBSAN_OPTIONS": "print_stacktrace=1"}


class Checks:
    """One line per check, "ok: ..." or "FAIL: ...", and the exit status of the test file."""

    def __init__(self):
        self.failed = 0

    def check(self, passed, what):
        print(("ok: " if passed else "FAIL: ") + what, flush=True)
        if not passed:
            self.failed += 1
        return passed

    def case(self, name, run):
        """Runs one case; an error that stops it (a window that never came) is one failure."""
        print("== " + name, flush=True)
        try:
            run(self)
        except Exception as error:  # reported, and the next case still runs
            traceback.print_exc(file=sys.stdout)
            self.check(False, "%s: stopped by %s: %s" % (name, type(error).__name__, error))

    def finish(self):
        sys.exit(1 if self.failed else 0)


def wait_until(condition, seconds, what):
    """Polls `condition` until it returns something true; raises after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("no %s after %s s" % (what, seconds))
        time.sleep(0.1)


def stop(process, seconds=5):
    """Ends a process started here: SIGTERM, then SIGKILL if it does not end in time."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(seconds)


def run(command, env=None, seconds=30, check=True):
    """Runs a short command and returns its standard output."""
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=seconds)
    if check and result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (command[0], result.returncode, result.stderr.strip()))
    return result.stdout


def run_test_program(checks, command, env, cwd=BUILD_DIR, seconds=120):
    """Runs a test program of the suite and checks that it ends with status 0. When it does not,
    the end of what it printed (its sanitizer's report included) is shown: the status alone says
    nothing of why. Returns what it printed."""
    result = subprocess.run(command, cwd=cwd, env=env, timeout=seconds, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    name = os.path.basename(command[0])
    if not checks.check(result.returncode == 0, "%s ends with status %d (want 0)" % (name, result.returncode)):
        print("---- the end of what %s printed\n%s\n----" % (name, result.stdout[-8000:].rstrip()), flush=True)
    return result.stdout


@contextlib.contextmanager
def private_folder(prefix):
    """A folder of this run alone, mode 0700 (as XDG_RUNTIME_DIR must be), removed afterwards."""
    folder = tempfile.mkdtemp(prefix="quorvel-%s-" % prefix)
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class Started:
    """Something a `with` block starts in `_start`: should the start fail half-way, `__exit__`
    stops what it had begun before the failure goes on."""

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self


class XSession(Started):
    """Xvfb on a free display number, X resources merged before any program starts, and openbox.

    `env` is the environment for the programs of this session; add to it freely. GNOME, KDE and
    Xfce always publish their scale as Xft.dpi, 96 at 100 %; `resources=None` publishes none, as
    a bare window manager does."""

    def __init__(self, width=1280, height=900, resources="Xft.dpi: 96\n", dpi=None):
        """`dpi` is the screen's physical density, which Xvfb gives as 100 unless told."""
        self.size = (width, height)
        self.resources = resources
        self.dpi = dpi
        self.processes = []
        self.env = None

    def _start(self):
        xvfb = self._start_xvfb()
        if not self._merge_resources(xvfb):
            raise RuntimeError("Xvfb ended as it started")
        openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(openbox)
        # A window manager announces itself on the root window once it manages windows.
        wait_until(lambda: "window id" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], self.env,
                                              check=False), 15, "window manager")

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        # -displayfd: Xvfb picks a free display and writes its number once it accepts clients;
        # -noreset keeps root window properties (X resources, the accessibility bus' address)
        # when the last client leaves.
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % self.size, "-noreset",
             "-nolisten", "tcp"] + (["-dpi", str(self.dpi)] if self.dpi else []),
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        try:
            number = self._read_display_number(read_end, 20)
        finally:
            os.close(read_end)
        if not number:
            raise TimeoutError("Xvfb gave no display number within 20 s")
        self.display = ":" + number
        self.env = {"PATH": "/usr/bin:/bin", "DISPLAY": self.display, "LANG": "C.UTF-8"}
        return xvfb

    @staticmethod
    def _read_display_number(read_end, seconds):
        """The number that Xvfb writes, read up to its newline: Xvfb writes the number and the
        newline apart, and ends at once ("Cannot write display number") if the pipe is closed
        between the two. A display picked this way is free, whatever else runs an X server."""
        deadline = time.monotonic() + seconds
        text = b""
        while not text.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(deadline - time.monotonic(), 0))
            chunk = os.read(read_end, 32) if ready else b""
            if not chunk:
                break
            text += chunk
        return text.decode().strip()

    def _merge_resources(self, xvfb):
        """False when the server has ended instead of taking the resources (or a first client)."""
        resources = self.resources or "!\n"

        def merged_or_ended():
            if xvfb.poll() is not None:
                return "ended"
            done = subprocess.run(["xrdb", "-merge"], input=resources, text=True, env=self.env, timeout=10,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return "merged" if done.returncode == 0 else None
        return wait_until(merged_or_ended, 15, "X resources merged") == "merged"

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            stop(process)
        self.processes = []


class WestonSession(Started):
    """weston's headless backend (no screen, no input devices), drawing with pixman.

    `env` is the environment for its clients: its socket, and Qt's Wayland plugin."""

    def __init__(self, width=1280, height=900, scale=1):
        self.size = (width, height)
        self.scale = scale
        self.process = None
        self.env = None
        self.folder_context = private_folder("wayland")

    def __enter__(self):
        self.runtime = self.folder_context.__enter__()
        return super().__enter__()

    def _start(self):
        socket_name = "quorvel-test"
        env = {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": self.runtime}
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=" + socket_name, "--use-pixman",
             "--no-config", "--idle-time=0", "--width=%d" % self.size[0], "--height=%d" % self.size[1],
             "--scale=%d" % self.scale],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(os.path.join(self.runtime, socket_name)), 15, "weston socket")
        self.env = dict(env, WAYLAND_DISPLAY=socket_name, QT_QPA_PLATFORM="wayland", LANG="C.UTF-8",
                        XDG_SESSION_TYPE="wayland")

    def __exit__(self, *exc):
        stop(self.process)
        self.folder_context.__exit__(None, None, None)


class SwaySession(Started):
    """sway's headless backend drawing with pixman: a compositor that draws the windows' frames
    itself (xdg-decoration), as KDE Plasma's does. wlroots refuses to run as root: as root, sway
    runs as the user "nobody", in a runtime folder of its own.

    `scale` is the output's; `env` is the environment for its clients."""

    def __init__(self, width=1280, height=900, scale=1):
        self.size, self.scale = (width, height), scale
        self.process = None
        self.env = None
        self.folder_context = private_folder("sway")

    def __enter__(self):
        self.runtime = self.folder_context.__enter__()
        return super().__enter__()

    def _start(self):
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as out:
            # Windows float at their own size, as on a desktop, instead of filling the output.
            out.write("output HEADLESS-1 resolution %dx%d scale %d\nfor_window [app_id=.*] floating enable\n"
                      % (self.size + (self.scale,)))
        as_user = []
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.runtime, nobody.pw_uid, nobody.pw_gid)
            as_user = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"]
        env = {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": self.runtime, "HOME": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        self.process = subprocess.Popen(as_user + ["sway", "--config", config], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        socket_name = wait_until(lambda: next((name for name in os.listdir(self.runtime)
                                               if re.fullmatch(r"wayland-\d+", name)), None), 15, "sway socket")
        self.env = dict(PATH="/usr/bin:/bin", XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=socket_name,
                        QT_QPA_PLATFORM="wayland", LANG="C.UTF-8", XDG_SESSION_TYPE="wayland")

    def screenshot(self, path):
        """The whole output, taken by grim."""
        run(["grim", path], self.env)
        return Image(path)

    def __exit__(self, *exc):
        stop(self.process)
        self.folder_context.__exit__(None, None, None)


def free_port_pair():
    """A port P on 127.0.0.1 such that P and P + 1 are both free now."""
    for _ in range(50):
        port = random.randint(20000, 59000)
        try:
            with socket.socket() as first, socket.socket() as second:
                first.bind(("127.0.0.1", port))
                second.bind(("127.0.0.1", port + 1))
            return port
        except OSError:
            continue
    raise RuntimeError("no two free neighbouring ports")


class FakeService:
    """The fake assistant service (port P) and support webhook (P + 1) on 127.0.0.1.

    `env` holds the settings that point the program at them, with stand-in keys. `mode` is the
    service's own ("quick": every reply at once)."""

    def __init__(self, *mode):
        self.process = None
        self.env = None
        self.mode = list(mode)

    def __enter__(self):
        for _ in range(5):  # another program may take the ports between the choice and the bind
            self.process = subprocess.Popen([FAKE_SERVICE, str(free_port_pair())] + self.mode, stdout=subprocess.PIPE,
                                            stderr=subprocess.DEVNULL, env=dict(SANITIZER_ENV, PATH="/usr/bin"))
            lines = self._first_lines(2, 10)
            if len(lines) == 2:
                self.env = dict(line.split("=", 1) for line in lines)
                self.env.update(OPENAI_API_KEY="desktop-test-key", IFTTT_WEBHOOK_KEY="desktop-test-key")
                return self
            stop(self.process)
        raise RuntimeError("the fake service did not start")

    def _first_lines(self, count, seconds):
        """The first lines that the service prints (its addresses), within `seconds`."""
        deadline = time.monotonic() + seconds
        text = b""
        while text.count(b"\n") < count and time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.2)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    break
                text += chunk
        return text.decode().splitlines()[:count]

    def support_requests(self):
        """The bodies that the support webhook has received so far, in order."""
        self._printed = getattr(self, "_printed", b"")
        while select.select([self.process.stdout], [], [], 0)[0]:
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                break
            self._printed += chunk
        prefix = "Support request: "
        return [line[len(prefix):] for line in self._printed.decode(errors="replace").splitlines()
                if line.startswith(prefix)]

    def __exit__(self, *exc):
        stop(self.process)
        self.process.stdout.close()


class Program(Started):
    """The program, started in `session` against `service` with a clean environment: a private
    home and configuration folder, no key but the fake service's, the build folder's images.

    `env` adds or replaces variables (e.g. QT_QPA_PLATFORMTHEME); `files` maps paths relative to
    the private configuration folder (XDG_CONFIG_HOME) to their text. Its standard output and
    error go to `self.output_path`."""

    def __init__(self, session, service, env=None, files=None, arguments=()):
        self.session, self.service = session, service
        self.extra_env, self.files, self.arguments = env or {}, files or {}, list(arguments)
        self.process = None
        self.folder_context = private_folder("home")

    def __enter__(self):
        self.home = self.folder_context.__enter__()
        return super().__enter__()

    def _start(self):
        config = os.path.join(self.home, "config")
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(config)
        os.makedirs(runtime, mode=0o700)
        for path, text in self.files.items():
            full = os.path.join(config, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as out:
                out.write(text)
        env = dict(XDG_RUNTIME_DIR=runtime)
        env.update(self.session.env, HOME=self.home, XDG_CONFIG_HOME=config)
        env.update(SANITIZER_ENV)
        env.update(self.service.env)
        env.update(self.extra_env)
        self.env = {name: value for name, value in env.items() if value is not None}
        self.output_path = os.path.join(self.home, "output.log")
        with open(self.output_path, "w") as output:
            self.process = subprocess.Popen([PROGRAM] + self.arguments, cwd=BUILD_DIR, env=self.env,
                                            stdout=output, stderr=subprocess.STDOUT)

    def output(self):
        with open(self.output_path, errors="replace") as log:
            return log.read()

    def find_window(self, name="Quorvel", seconds=30):
        """The id of this program's visible X window titled `name`, waiting for it to map."""
        def search():
            found = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                         "^%s$" % name], self.env, check=False).split()
            if self.process.poll() is not None:
                raise RuntimeError("the program ended (%d):\n%s" % (self.process.returncode, self.output()[-3000:]))
            return found[-1] if found else None
        return wait_until(search, seconds, "window named %r" % name)

    def __exit__(self, *exc):
        stop(self.process)
        self.folder_context.__exit__(None, None, None)


# What a user does, through real X events.

def xdotool(session, *arguments, seconds=20):
    return run(["xdotool"] + [str(a) for a in arguments], session.env, seconds)


def activate(session, window):
    """Raises and focuses the window; shortcuts work only in the active window."""
    xdotool(session, "windowactivate", "--sync", window)


def type_text(session, text):
    xdotool(session, "type", "--delay", "8", "--", text, seconds=60 + len(text) // 20)


def press_keys(session, *keys):
    """Presses keys in turn, e.g. press_keys(s, "Tab", "ctrl+Return")."""
    xdotool(session, "key", "--delay", "60", *keys)


def window_size(session, window):
    """The window's size in device pixels."""
    fields = dict(line.split("=", 1) for line in
                  run(["xdotool", "getwindowgeometry", "--shell", str(window)], session.env).split())
    return int(fields["WIDTH"]), int(fields["HEIGHT"])


def resize(session, window, width, height):
    xdotool(session, "windowsize", "--sync", window, width, height)


# Screenshots and their pixels.

class Image:
    """An RGB image read from any file that ImageMagick reads."""

    def __init__(self, path, *options):
        """`options` are ImageMagick's, applied on reading: ("-resize", "900x700!")."""
        data = subprocess.run(["convert", path] + list(options) + ["-depth", "8", "ppm:-"],
                              capture_output=True, timeout=30, check=True).stdout
        # P6 header: magic, width, height, maximum, each followed by one blank.
        fields, position = [], 0
        while len(fields) < 4:
            start = position
            while data[position:position + 1] not in (b" ", b"\n", b"\t", b"\r"):
                position += 1
            fields.append(data[start:position])
            position += 1
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[position:position + 3 * self.width * self.height]
        self.path = path

    def pixel(self, x, y):
        offset = 3 * (y * self.width + x)
        return tuple(self.pixels[offset:offset + 3])

    def region(self, left, top, right, bottom):
        """The pixels of the rectangle [left, right) x [top, bottom), row by row."""
        for y in range(max(top, 0), min(bottom, self.height)):
            for x in range(max(left, 0), min(right, self.width)):
                yield self.pixel(x, y)


def screenshot(session, window, path):
    """Takes the window as it is on the screen (what covers it included) into `path`."""
    run(["import", "-window", str(window), path], session.env)
    return Image(path)


def hex_colour(rgb):
    return "#%02x%02x%02x" % tuple(rgb)


def relative_luminance(rgb):
    def linear(channel):
        c = channel / 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(first, second):
    """The WCAG 2.1 contrast ratio of two colours, from 1 to 21."""
    lighter, darker = sorted((relative_luminance(first), relative_luminance(second)), reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


def shot_path(name):
    """Where the screenshot `name` is kept; a Qt 6 program's are named apart."""
    return os.path.join(SHOTS, ("qt6-" if QT_MAJOR == 6 else "") + name + ".png")


# The GPU stack in a running program: a GL or EGL implementation (glvnd's vendor libraries
# libGLX_<vendor> and libEGL_<vendor>, Mesa's libglapi), a DRI or GBM driver, LLVM. glvnd's own
# dispatch libraries (libGL.so.1, libGLX.so.0, libGLdispatch.so.0, libEGL.so.1, libOpenGL.so.0)
# are not in it: they hold no driver, and Qt Gui itself is linked to them.
GPU_STACK = re.compile(r"/(libGLX_\w+|libEGL_\w+|libglapi|libgbm|libLLVM[-\w.]*|\w+_dri|\w+_drv_video)\.so[.\d]*$")


def gpu_stack(pid):
    """The file names of the GPU stack's libraries that the process `pid` has mapped."""
    found = set()
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            fields = line.split()
            if len(fields) >= 6 and GPU_STACK.search(fields[-1]):
                found.add(os.path.basename(fields[-1]))
    return sorted(found)


def visible_windows(session, pid):
    """The ids of the visible X windows of the process `pid`."""
    return run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], session.env, check=False).split()


def tooltip_shot(session, program, window, x, y, path):
    """Rests the pointer at (x, y) in `window` and takes the tooltip that appears."""
    known = visible_windows(session, program.process.pid)
    xdotool(session, "mousemove", "--window", window, x, y)
    tip = wait_until(lambda: next((w for w in visible_windows(session, program.process.pid) if w not in known), None),
                     10, "tooltip")
    time.sleep(0.5)
    return screenshot(session, tip, path)


def most_common(colours):
    counts = {}
    for colour in colours:
        counts[colour] = counts.get(colour, 0) + 1
    return max(counts, key=counts.get) if counts else None


def colours(image):
    """How many colours an image holds: 1 for a window never painted."""
    return len(set(image.pixels[i:i + 3] for i in range(0, len(image.pixels), 3)))


def ink_height(image, left, top, right, bottom):
    """The height of the text in a rectangle of `image`: from the first to the last row that
    holds a pixel standing out from the rectangle's commonest colour (contrast over 3:1). A row
    that stands out for most of its width is a frame's line, not text: it is left out."""
    counts = {}
    for colour in image.region(left, top, right, bottom):
        counts[colour] = counts.get(colour, 0) + 1
    if not counts:
        return 0
    background = max(counts, key=counts.get)
    rows = []
    for y in range(max(top, 0), min(bottom, image.height)):
        row = list(image.region(left, y, right, y + 1))
        standing_out = sum(1 for colour in row if contrast(colour, background) > 3)
        if 0 < standing_out < 0.6 * len(row):
            rows.append(y)
    return rows[-1] - rows[0] + 1 if rows else 0
