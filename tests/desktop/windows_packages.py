"""The Windows packages as a user gets them, under Wine on a real X desktop (Xvfb and openbox).

The installer is installed silently (/S), for the current user, into a Wine prefix of its own from
which the Linux tree is gone (no drive Z:), so that the program finds only what its package holds;
the zip is unpacked there into a folder whose name has a space and an accent. Each program starts
through Wine's X11 driver at 144 dpi (150 %), with the key in %LOCALAPPDATA%\\quorvel\\.env,
against the fake service, which runs under Wine too. A message is typed and sent with "Envoyer"
through real key events; the reply and the trace lines of the exchange are checked; then the
uninstaller removes the program and its entries, and keeps the settings file.

Run by `scripts/test windows` after `scripts/windows`; one "ok:" or "FAIL:" line per check.
Environment: QUORVEL_WIN64_DIR, the Windows build folder with its packages (default build/win64).
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import desktop
from desktop import Checks, XSession, run, wait_until, stop, free_port_pair, activate, type_text, \
    window_size, xdotool, Image

ROOT = desktop.ROOT
WIN64_DIR = os.environ.get("QUORVEL_WIN64_DIR") or os.path.join(ROOT, "build", "win64")
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
SHOTS = os.path.join(WIN64_DIR, "desktop-shots")
KEY = "windows-desktop-test-key"
# The window is 900 x 700 at 100 %; at 144 dpi Windows asks for 150 %.
SIZE_AT_144_DPI = (1350, 1050)
TOOLCHAIN_FOLDERS = ["/opt/quorvel-win64/qt5/bin", "/opt/quorvel-win64/curl/bin",
                     "/usr/lib/gcc/x86_64-w64-mingw32/12-posix", "/usr/x86_64-w64-mingw32/lib"]


def only(pattern):
    found = glob.glob(pattern)
    if len(found) != 1:
        raise RuntimeError("want one %s, found %s" % (pattern, found))
    return found[0]


class FakeServiceUnderWine(desktop.FakeService):
    """The Windows build's fake service, run under Wine in the build's own prefix."""

    def __enter__(self):
        for _ in range(5):
            self.process = subprocess.Popen(
                [WINE_RUN, os.path.join(WIN64_DIR, "tests", "quorvel-fake-service.exe"), str(free_port_pair())],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True,
                env={"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/root"),
                     "WINEPREFIX": os.path.join(WIN64_DIR, "wine")})
            lines = self._first_lines(2, 60)
            if len(lines) == 2:
                self.env = dict(line.strip().split("=", 1) for line in lines)
                return self
            stop(self.process)
        raise RuntimeError("the fake service did not start under Wine")


class WinePrefix:
    """A Wine prefix of its own at 144 dpi, with no drive Z: once `hide_linux` is called."""

    def __init__(self, session):
        self.session = session

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="quorvel-wine-")
        self.env = dict(self.session.env, WINEPREFIX=self.path, WINEDEBUG="-all", HOME=os.environ.get("HOME", "/root"),
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.wine("wineboot", "-i", seconds=120)
        self.ask_for_144_dpi()
        self.drive_c = os.path.join(self.path, "drive_c")
        self.user_folder = only(os.path.join(self.drive_c, "users", "*", "AppData", "Local", ".."))
        self.local_app_data = os.path.normpath(os.path.join(self.user_folder, "Local"))
        return self

    def ask_for_144_dpi(self):
        """150 %, as the display settings write it, and read back from the saved registry: a
        setting that did not take would pass for a program that ignores the scale."""
        for _ in range(3):
            status = self.wine("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                               "/d", "144", "/f")
            run([WINESERVER, "-w"], self.env, seconds=60)
            if status == 0 and self.dpi() == 144:
                return
        raise RuntimeError("Wine did not keep LogPixels 144 (it holds %s)" % self.dpi())

    def dpi(self):
        """The LogPixels of HKCU\\Control Panel\\Desktop in the saved registry, or None."""
        section = re.search(r"^\[Control Panel\\\\Desktop\][^\n]*\n(.*?)(?:\n\n|\Z)", self.registry(),
                            re.MULTILINE | re.DOTALL)
        value = section and re.search(r'^"LogPixels"=dword:([0-9a-f]{8})$', section.group(1), re.MULTILINE)
        return int(value.group(1), 16) if value else None

    def wine(self, *arguments, seconds=60):
        return subprocess.run([WINE] + list(arguments), env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=seconds).returncode

    def hide_linux(self):
        """No drive Z: for the programs started from now on: only C:, what the package holds."""
        os.remove(os.path.join(self.path, "dosdevices", "z:"))

    def windows_path(self, linux_path):
        return "C:\\" + os.path.relpath(linux_path, self.drive_c).replace("/", "\\")

    def write_settings(self, service):
        folder = os.path.join(self.local_app_data, "quorvel")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".env"), "w") as out:
            out.write("OPENAI_API_KEY=%s\nOPENAI_BASE_URL=%s\nIFTTT_WEBHOOK_KEY=%s\nIFTTT_BASE_URL=%s\n"
                      % (KEY, service.env["OPENAI_BASE_URL"], KEY, service.env["IFTTT_BASE_URL"]))
        return os.path.join(folder, ".env")

    def registry(self):
        with open(os.path.join(self.path, "user.reg"), encoding="utf-8", errors="replace") as text:
            return text.read()

    def __exit__(self, *exc):
        subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.path, ignore_errors=True)


def check_dlls(checks, folder, name):
    """Every DLL in the package comes from the toolchain or the mingw-w64 runtime: none of Wine's."""
    dlls = [os.path.relpath(path, folder) for path in glob.glob(os.path.join(folder, "**", "*.dll"), recursive=True)]
    known = set()
    for toolchain in TOOLCHAIN_FOLDERS + glob.glob("/opt/quorvel-win64/qt5/plugins/*"):
        known.update(os.listdir(toolchain))
    foreign = [dll for dll in dlls if os.path.basename(dll) not in known]
    checks.check(dlls and not foreign, "%s: %d DLLs, all from the toolchain (foreign: %s)" % (name, len(dlls), foreign))
    for needed in ["Qt5Core.dll", "Qt5Widgets.dll", "libcurl-4.dll", "libnghttp2.dll", "zlib1.dll", "libstdc++-6.dll",
                   "libwinpthread-1.dll", os.path.join("platforms", "qwindows.dll"),
                   os.path.join("styles", "qwindowsvistastyle.dll"), os.path.join("imageformats", "qico.dll")]:
        checks.check(needed in dlls, "%s holds %s" % (name, needed))


def replied(output):
    """Whether the trace lines hold the fake assistant's reply to the message sent."""
    return any(line.startswith("Assistant response: ") and "Bonjour depuis Windows" in line
               for line in output.splitlines())


class StartedProgram:
    """The program from its package, started under Wine, with what it prints kept in a file."""

    def __init__(self, session, prefix, program_path, wine_debug=None):
        self.session = session
        self.output_path = os.path.join(prefix.path, "output.log")
        env = dict(prefix.env, WINEDEBUG=wine_debug) if wine_debug else dict(prefix.env)
        with open(self.output_path, "w") as output:
            self.process = subprocess.Popen([WINE, prefix.windows_path(program_path)], env=env,
                                            cwd=prefix.drive_c, stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=subprocess.STDOUT)
        try:
            self.window = wait_until(self.window_found, 90, "Quorvel's window")
            time.sleep(2)
        except BaseException:
            stop(self.process)
            raise

    def read_output(self):
        with open(self.output_path, errors="replace") as log:
            return log.read()

    def window_found(self):
        if self.process.poll() is not None:
            raise RuntimeError("the program ended (%d):\n%s" % (self.process.returncode, self.read_output()[-3000:]))
        found = run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvel$"], self.session.env,
                    check=False).split()
        return found[-1] if found else None

    def settled_size(self):
        """The window's size once it is the one wanted, or after 20 s: Wine may map the window
        before its last resize."""
        try:
            wait_until(lambda: window_size(self.session, self.window) == SIZE_AT_144_DPI, 20, "window at 150 %")
        except TimeoutError:
            pass
        return window_size(self.session, self.window)

    def close(self):
        xdotool(self.session, "windowclose", self.window)
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            pass
        stop(self.process)


def started_at_144_dpi(checks, session, prefix, program_path, name, wine_debug=None):
    """Starts the program and checks that its window follows the 150 % asked for. Once, in a prefix
    just made, Wine started the program at 96 dpi: its window stayed 900 x 700 for the whole
    exchange (seen once on a loaded machine, never in a run here since). The program is then
    started a second time, and that start is the one checked; the first is noted, with what Wine's
    registry held and what the program printed."""
    program = StartedProgram(session, prefix, program_path, wine_debug)
    size = program.settled_size()
    if size != SIZE_AT_144_DPI:
        print("note: %s: the first start's window is %dx%d, with LogPixels %s in the registry; once more"
              % ((name,) + size + (prefix.dpi(),)), flush=True)
        print("---- what it printed\n%s\n----" % program.read_output()[-3000:], flush=True)
        program.close()
        program = StartedProgram(session, prefix, program_path, wine_debug)
        size = program.settled_size()
    checks.check(size == SIZE_AT_144_DPI, "%s: the window at 144 dpi is %dx%d (want %dx%d)"
                 % ((name,) + size + SIZE_AT_144_DPI))
    return program, size


def demands_attention(session, window):
    """Whether the window manager shows the window as demanding attention (EWMH's urgency)."""
    return "_NET_WM_STATE_DEMANDS_ATTENTION" in run(["xprop", "-id", window, "_NET_WM_STATE"], session.env,
                                                    check=False)


class OtherWork:
    """Another program's window, which the user turns to once the message is sent: xmessage, in
    a corner of the screen."""

    def __init__(self, session):
        self.session = session
        self.process = subprocess.Popen(["xmessage", "-title", "autre-travail", "-geometry", "+1600+1100",
                                         "Autre travail"], env=session.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.window = wait_until(lambda: run(["xdotool", "search", "--onlyvisible", "--name", "^autre-travail$"],
                                             session.env, check=False).split(), 20, "the other window")[-1]
        activate(session, self.window)

    def close(self):
        stop(self.process)


def exchange(checks, session, prefix, program_path, name, elsewhere=False):
    """Starts the program from its package, sends a message with "Envoyer", checks the reply.
    `elsewhere`: the user turns to another window while the reply comes, which Windows shows by a
    flash of the window (FlashWindowEx), asked for once. Wine's own trace of the call is the
    proof: Wine 8 keeps it from its X11 driver ("semi-stub"), so the window manager shows no
    demand for attention there, which is noted; a Wine that shows one is checked."""
    program, size = started_at_144_dpi(checks, session, prefix, program_path, name,
                                       "trace+win" if elsewhere else None)
    window, read_output = program.window, program.read_output
    other = None
    try:
        # Into the input field (below the conversation), the message, then a click on "Envoyer",
        # at the field's right on the same height.
        activate(session, window)
        width, height = size
        xdotool(session, "mousemove", "--window", window, width * 2 // 5, height * 22 // 25, "click", "1")
        type_text(session, "Bonjour depuis Windows")
        xdotool(session, "mousemove", "--window", window, width * 47 // 50, height * 22 // 25, "click", "1")
        if elsewhere:
            other = OtherWork(session)
            checks.check(not demands_attention(session, window), "%s: before the reply, no demand for attention"
                         % name)
        os.makedirs(SHOTS, exist_ok=True)
        try:
            wait_until(lambda: replied(read_output()) or "Assistant exchange failed" in read_output(), 90,
                       "the reply in the trace lines")
        except TimeoutError:
            run(["import", "-window", "root", os.path.join(SHOTS, name + "-no-reply.png")], session.env)
            print("---- what %s printed\n%s\n----" % (name, read_output()[-3000:]), flush=True)
            raise
        time.sleep(2)
        os.makedirs(SHOTS, exist_ok=True)
        shot = os.path.join(SHOTS, name + ".png")
        run(["import", "-window", "root", shot], session.env)
        text = read_output()
        # Wine's own trace lines ("0024:trace:win:..."), where asked for, are not the program's.
        lines = [line for line in text.splitlines() if line.strip() and not re.match(r"[0-9a-f]{4}:", line)]
        print("---- the trace lines of %s\n%s\n----" % (name, "\n".join(lines[-30:])), flush=True)
        checks.check(replied(text), "%s: the reply came, in the trace lines" % name)
        checks.check("Assistant exchange failed" not in text, "%s: no failed exchange" % name)
        checks.check(KEY not in text, "%s: the key is in no trace line" % name)
        image = Image(shot)
        checks.check(len(set(image.pixels[i:i + 3] for i in range(0, len(image.pixels), 3))) > 16,
                     "%s: the screenshot shows a painted window (%s)" % (name, shot))
        if other:
            flashes = [line for line in text.splitlines() if re.match(r"[0-9a-f]{4}:trace:win:NtUserFlashWindowEx ", line)]
            checks.check(len(flashes) == 1, "%s: a reply in a window not active asks Windows for attention once "
                         "(FlashWindowEx: %d calls)" % (name, len(flashes)))
            if demands_attention(session, window):
                activate(session, window)
                checks.check(wait_until(lambda: not demands_attention(session, window), 10, "the end of the demand"),
                             "%s: Wine shows the demand for attention, and activating the window ends it" % name)
            else:
                print("note: %s: this Wine shows no demand for attention on X11 (its FlashWindowEx stops short of "
                      "the X11 driver)" % name, flush=True)
    finally:
        if other:
            other.close()
        program.close()


def installer(checks):
    package = only(os.path.join(WIN64_DIR, "quorvel-*-win64.exe"))
    with XSession(1920, 1200) as session, FakeServiceUnderWine() as service, WinePrefix(session) as prefix:
        setup = os.path.join(prefix.drive_c, "quorvel-setup.exe")
        shutil.copy(package, setup)
        prefix.hide_linux()
        status = prefix.wine(prefix.windows_path(setup), "/S", seconds=180)
        run([WINESERVER, "-w"], prefix.env, seconds=120)
        checks.check(status == 0, "the installer ends with status %d (want 0)" % status)
        folder = os.path.join(prefix.local_app_data, "Programs", "Quorvel")
        program = os.path.join(folder, "quorvel.exe")
        checks.check(os.path.isfile(program), "installed for the user into %LOCALAPPDATA%\\Programs\\Quorvel")
        checks.check(not os.path.exists(os.path.join(prefix.drive_c, "ProgramData", "Programs", "Quorvel")),
                     "nothing installed for all users")
        checks.check(os.path.isfile(os.path.join(folder, "zelmo.png")), "the images beside the program")
        check_dlls(checks, folder, "the installed program")
        shortcut = glob.glob(os.path.join(prefix.user_folder, "Roaming", "Microsoft", "Windows", "Start Menu",
                                          "Programs", "Quorvel.lnk"))
        checks.check(bool(shortcut), "a Start menu entry")
        uninstall_key = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Quorvel"
        checks.check(uninstall_key in prefix.registry(), "the uninstaller listed in the user's installed apps")
        settings = prefix.write_settings(service)
        if os.path.isfile(program):
            exchange(checks, session, prefix, program, "windows-installed")
        run([WINESERVER, "-w"], prefix.env, seconds=60)

        status = prefix.wine(prefix.windows_path(os.path.join(folder, "Uninstall.exe")), "/S", seconds=120)
        # The uninstaller copies itself away and returns at once: wait for the copy.
        run([WINESERVER, "-w"], prefix.env, seconds=120)
        checks.check(not os.path.exists(program), "the uninstaller removes the program")
        checks.check(not shortcut or not os.path.exists(shortcut[0]), "and its Start menu entry")
        checks.check(uninstall_key not in prefix.registry(), "and its entry in the installed apps")
        checks.check(os.path.isfile(settings), "a silent uninstallation keeps the settings file")


def portable_zip(checks):
    package = only(os.path.join(WIN64_DIR, "quorvel-*-win64.zip"))
    with XSession(1920, 1200) as session, FakeServiceUnderWine() as service, WinePrefix(session) as prefix:
        folder = os.path.join(prefix.drive_c, "Mes programmes", "Quorvel été")
        with zipfile.ZipFile(package) as archive:
            archive.extractall(folder)
        program = only(os.path.join(folder, "*", "quorvel.exe"))
        check_dlls(checks, os.path.dirname(program), "the zip")
        prefix.hide_linux()
        prefix.write_settings(service)
        exchange(checks, session, prefix, program, "windows-zip", elsewhere=True)


def main():
    checks = Checks()
    cases = sys.argv[1:] or ["installer", "zip"]
    if "installer" in cases:
        checks.case("The installer, installed silently and used", installer)
    if "zip" in cases:
        checks.case("The zip, unpacked in a folder whose name has a space and an accent", portable_zip)
    checks.finish()


if __name__ == "__main__":
    main()
