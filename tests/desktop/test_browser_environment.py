"""The browser that the update icon starts inherits no key.

The keys come from the user's settings file, as most users keep them. The program starts the
browser with an environment built for it, without the keys and without the platform settings the
program made for itself at start (no GPU stack), which the browser must choose for itself.
A stand-in browser, first on PATH as xdg-open and named by BROWSER too, writes down the address it
was given and the environment it was started with, as /proc/<pid>/environ holds it. The support
form, sent afterwards, still reaches the webhook: the settings kept the key."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Checks, FakeService, Program, XSession, activate, press_keys, private_folder, wait_until

UPDATE_PAGE = "https://www.mendrix.com/quorvel/mises-a-jour"
API_KEY = "sk-desktop-FROM-FILE-0123456789"
WEBHOOK_KEY = "webhookFromFile012345"

STAND_IN_BROWSER = """#!/bin/sh
printf '%s' "$1" > "$0.url"
cat "/proc/$$/environ" > "$0.part" && mv "$0.part" "$0.environ"
"""


def browser_environment(checks):
    with private_folder("browser") as folder, XSession() as session, FakeService() as service:
        browser = os.path.join(folder, "xdg-open")
        with open(browser, "w") as script:
            script.write(STAND_IN_BROWSER)
        os.chmod(browser, 0o700)
        env = {"OPENAI_API_KEY": None, "IFTTT_WEBHOOK_KEY": None, "BROWSER": browser,
               "PATH": folder + ":/usr/bin:/bin"}
        settings = "OPENAI_API_KEY=%s\nIFTTT_WEBHOOK_KEY=%s\n" % (API_KEY, WEBHOOK_KEY)
        with Program(session, service, env=env, files={"quorvel/.env": settings}) as program:
            window = program.find_window()
            activate(session, window)
            # Tab from the input field, past "Envoyer" and the support icon, to the update icon.
            press_keys(session, "Tab", "Tab", "Tab", "space")
            wait_until(lambda: os.path.exists(browser + ".environ"), 20, "the stand-in browser")
            with open(browser + ".url") as url:
                checks.check(url.read() == UPDATE_PAGE, "the update icon opens the update page in the browser")
            with open(browser + ".environ", "rb") as environ:
                variables = [entry.decode(errors="replace") for entry in environ.read().split(b"\0") if entry]
            names = sorted(variable.split("=", 1)[0] for variable in variables)
            text = "\n".join(variables)
            checks.check("DISPLAY" in names and "HOME" in names, "the browser's environment was read: %s"
                         % " ".join(names))
            checks.check("OPENAI_API_KEY" not in names and "IFTTT_WEBHOOK_KEY" not in names
                         and API_KEY not in text and WEBHOOK_KEY not in text,
                         "the browser's /proc/<pid>/environ holds neither OPENAI_API_KEY nor IFTTT_WEBHOOK_KEY")
            checks.check("QT_XCB_GL_INTEGRATION" not in names,
                         "the browser's environment holds none of the program's own platform settings")

            # Shift+Tab back to the support icon, which Space presses; Ctrl+Return sends the form.
            activate(session, window)
            press_keys(session, "shift+Tab", "space")
            form = program.find_window("Support")
            activate(session, form)
            press_keys(session, "ctrl+Return")
            wait_until(lambda: service.support_requests(), 20, "the support request")
            checks.check("Support message sent successfully" in program.output(),
                         "the support form still sends with the key of the settings file")


if __name__ == "__main__":
    checks = Checks()
    checks.case("the browser started by the update icon", browser_environment)
    checks.finish()
