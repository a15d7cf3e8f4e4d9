"""A screen reader listening to the program, for the tests of tests/desktop/.

Inside an X session of desktop.py: a private D-Bus session bus, the accessibility bus with the
screen reader marked as on, speech-dispatcher with one voice that appends what it would say to
a file (no audio device), and Orca, run through its Python module with a private preferences
folder and its debug log. Nothing of a real user is read or changed: the bus, the home, the XDG
folders and the settings (GSETTINGS_BACKEND=memory) are this run's own.

    with desktop.XSession() as session, ScreenReader(session) as reader, \\
            desktop.FakeService() as service, \\
            desktop.Program(session, service, env=reader.program_env) as program:
        mark = reader.mark()
        ...  # keys
        reader.wait_for_utterance(lambda text: "Envoyer" in text, 10, since=mark)

What Orca says is read from its debug log, one utterance per `SPEECH OUTPUT:` entry, whole
(the synthesizer's file gets the same words, which the voice may cut into pieces). Everything
started here is stopped when the `with` block ends, each with a bounded wait.
"""

import os
import re
import select
import signal
import subprocess
import time

import desktop

AT_SPI_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

# Orca started as /usr/bin/orca starts it, without its check for another Orca of the same user
# (the machine may run one) and with a debug log that lists each utterance.
ORCA_LAUNCHER = r"""
import sys
from orca import debug
debug.debugLevel = debug.LEVEL_ALL
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(sys.argv[2], "w", buffering=1)
from orca import orca
manager = orca.getSettingsManager()
# No echo of the keys typed: what is said is then what the program makes Orca say.
manager.activate(sys.argv[1], {"enableKeyEcho": False, "enableEchoByCharacter": False,
                               "enableEchoByWord": False})
sys.path.insert(0, manager.getPrefsDir())
sys.exit(orca.main())
"""

# One output module, sd_generic, whose "synthesis" appends the text to a file, one line per piece.
SPEECHD_CONF = """\
AudioOutputMethod "libao"
AddModule "file" "sd_generic" "file.conf"
DefaultModule file
LanguageDefaultModule "en" "file"
LanguageDefaultModule "fr" "file"
LogLevel 2
"""

FILE_MODULE_CONF = """\
GenericExecuteSynth "echo \\'$DATA\\' >> {spoken}"
AddVoice "en" "MALE1" "file"
AddVoice "fr" "MALE1" "file"
DefaultVoice "file"
GenericLanguage "en" "en" "utf-8"
GenericLanguage "fr" "fr" "utf-8"
"""

# "SPEECH OUTPUT: '<text>'", then the voice's name when it is not the default one, then the voice.
UTTERANCE = re.compile(r"^SPEECH OUTPUT: '(.*)'(?: voice=\S+)? ?(?:\{.*\}|None)?$", re.DOTALL)
TIMESTAMP = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - ")
CONTINUATION = " " * 18


class ScreenReader(desktop.Started):
    """The buses, the voice and Orca, for the programs of `session`.

    `program_env` is what a program needs to be heard (give it to desktop.Program's env)."""

    def __init__(self, session):
        self.session = session
        self.processes = []
        self.folder_context = desktop.private_folder("reader")

    def __enter__(self):
        self.folder = self.folder_context.__enter__()
        return super().__enter__()

    def _start(self):
        self.env = self._private_env()
        self._start_session_bus()
        self._start_accessibility_bus()
        self._start_voice()
        self._start_orca()
        self.program_env = {"DBUS_SESSION_BUS_ADDRESS": self.env["DBUS_SESSION_BUS_ADDRESS"]}

    def _private_env(self):
        env = dict(self.session.env, HOME=self.folder, GSETTINGS_BACKEND="memory")
        for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_RUNTIME_DIR", "runtime")):
            env[name] = os.path.join(self.folder, sub)
            os.makedirs(env[name], mode=0o700)
        return env

    def _spawn(self, command, **options):
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, **options)
        self.processes.append(process)
        return process

    def _start_session_bus(self):
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                           "--address=unix:path=" + os.path.join(self.folder, "bus")],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([bus.stdout], [], [], 15)
        address = bus.stdout.readline().decode().strip() if ready else ""
        if not address:
            raise TimeoutError("the private session bus gave no address within 15 s")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _bus_call(self, *arguments):
        return desktop.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus"]
                           + list(arguments), self.env, check=False)

    def _start_accessibility_bus(self):
        self._spawn([AT_SPI_BUS_LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        desktop.wait_until(lambda: "unix:" in self._bus_call("org.a11y.Bus.GetAddress"), 15,
                           "accessibility bus")
        # Qt turns its accessibility bridge on only while the bus says that a screen reader runs.
        for name in ("IsEnabled", "ScreenReaderEnabled"):
            self._bus_call("org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:" + name,
                           "variant:boolean:true")
        desktop.wait_until(lambda: "true" in self._bus_call("org.freedesktop.DBus.Properties.Get",
                                                            "string:org.a11y.Status", "string:IsEnabled"),
                           10, "accessibility status")

    def _start_voice(self):
        self.spoken_path = os.path.join(self.folder, "spoken.txt")
        open(self.spoken_path, "w").close()
        config = os.path.join(self.folder, "speechd")
        os.makedirs(os.path.join(config, "modules"))
        with open(os.path.join(config, "speechd.conf"), "w") as conf:
            conf.write(SPEECHD_CONF)
        with open(os.path.join(config, "modules", "file.conf"), "w") as conf:
            conf.write(FILE_MODULE_CONF.format(spoken=self.spoken_path))
        # libao's null driver: the voice writes a file and plays nothing.
        with open(os.path.join(self.folder, ".libao"), "w") as libao:
            libao.write("default_driver=null\n")
        socket_path = os.path.join(self.folder, "speechd.sock")
        self._spawn(["speech-dispatcher", "-s", "-t", "0", "-C", config, "-c", "unix_socket", "-S", socket_path,
                     "-P", os.path.join(self.folder, "speechd.pid"), "-L", self.folder],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desktop.wait_until(lambda: os.path.exists(socket_path), 15, "speech-dispatcher socket")
        self.env["SPEECHD_ADDRESS"] = "unix_socket:" + socket_path

    def _start_orca(self):
        self.log_path = os.path.join(self.folder, "orca-debug.log")
        prefs = os.path.join(self.folder, "orca-prefs")
        os.makedirs(prefs)
        self._orca_output = open(os.path.join(self.folder, "orca.err"), "w")
        self.orca = self._spawn(["/usr/bin/python3", "-c", ORCA_LAUNCHER, prefs, self.log_path],
                                stdout=self._orca_output, stderr=subprocess.STDOUT)
        # Orca greets the user once its speech works and it listens to the bus.
        desktop.wait_until(lambda: self.utterances() or self._orca_ended(), 60, "Orca's first words")

    def _orca_ended(self):
        if self.orca.poll() is not None:
            with open(os.path.join(self.folder, "orca.err"), errors="replace") as err:
                raise RuntimeError("Orca ended (%d): %s" % (self.orca.returncode, err.read()[-2000:]))
        return False

    # What Orca said.

    def utterances(self):
        """Every utterance of Orca so far, in order, each whole (lines of a long text included)."""
        try:
            with open(self.log_path, errors="replace") as log:
                lines = log.read().split("\n")
        except FileNotFoundError:
            return []
        said, entry = [], None
        for line in lines:
            if entry is not None and line.startswith(CONTINUATION):
                entry.append(line[len(CONTINUATION):])
                continue
            if entry is not None:
                match = UTTERANCE.match("\n".join(entry))
                if match:
                    said.append(match.group(1))
                entry = None
            body = TIMESTAMP.sub("", line, count=1)
            if body != line and body.startswith("SPEECH OUTPUT: "):
                entry = [body]
        return said

    def mark(self):
        """Where the utterances stand now, for `since`."""
        return len(self.utterances())

    def said_since(self, mark):
        return self.utterances()[mark:]

    def wait_for_utterance(self, matches, seconds, since=0):
        """The first utterance after `since` for which `matches` is true; raises after `seconds`."""
        def found():
            self._orca_ended()
            return next((text for text in self.said_since(since) if matches(text)), None)
        try:
            return desktop.wait_until(found, seconds, "such utterance")
        except TimeoutError:
            raise TimeoutError("not said within %s s; said since: %r" % (seconds, self.said_since(since)))

    def quiet_for(self, seconds, since):
        """Waits `seconds` and returns what Orca said after `since`, for checks that it said no more."""
        time.sleep(seconds)
        return self.said_since(since)

    def voice_file(self):
        """What the voice was given to say, as the synthesizer's file holds it."""
        with open(self.spoken_path, errors="replace") as spoken:
            return spoken.read()

    def __exit__(self, *exc):
        # Orca may ignore SIGTERM while idle: stopped by its PID, killed if it lingers.
        for process in reversed(self.processes):
            desktop.stop(process, 3)
            if process.stdout:
                process.stdout.close()
        self.processes = []
        self.folder_context.__exit__(None, None, None)
