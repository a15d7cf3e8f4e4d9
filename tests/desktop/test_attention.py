"""A reply that lands while the user works in another window asks the desktop for attention, the
X11 way Qt speaks: the window's _NET_WM_STATE_DEMANDS_ATTENTION, which the window manager sets
on the window's _NET_WM_STATE and taskbars show (EWMH's form of the urgency hint). The focus
stays where the user put it; activating the window clears the state. A reply that lands in the
active window sets nothing. Checked under openbox, with another program's window (xmessage) as
the user's other work."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (Checks, FakeService, Program, XSession, activate, press_keys, run, stop, type_text, wait_until,
                     xdotool)

def urgent(session, window):
    """Whether the window manager shows the window as demanding attention."""
    printed = run(["xprop", "-id", window, "_NET_WM_STATE"], session.env, check=False)
    return "_NET_WM_STATE_DEMANDS_ATTENTION" in printed


def active_window(session):
    return xdotool(session, "getactivewindow").strip()


def send(session, program, text, replies):
    type_text(session, text)
    press_keys(session, "ctrl+Return")
    return lambda: program.output().count("Assistant response: ") >= replies


def reply_in_another_window(checks):
    with XSession() as session, FakeService() as service, Program(session, service) as program:
        window = program.find_window()
        activate(session, window)
        replied = send(session, program, "Bonjour", 1)
        # The user turns to other work before the reply comes (the fake's run takes two seconds).
        other = subprocess.Popen(["xmessage", "-title", "autre-travail", "Autre travail"], env=session.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            other_window = wait_until(lambda: run(["xdotool", "search", "--onlyvisible", "--name", "^autre-travail$"],
                                                  session.env, check=False).split(), 10, "the other window")[-1]
            activate(session, other_window)
            checks.check(not urgent(session, window), "before the reply, the window demands no attention")
            wait_until(replied, 30, "the reply")
            checks.check(wait_until(lambda: urgent(session, window), 5, "demand for attention"),
                         "a reply in an inactive window demands attention")
            checks.check(active_window(session) == other_window, "the focus stays in the other window")
            activate(session, window)
            checks.check(wait_until(lambda: not urgent(session, window), 5, "end of the demand"),
                         "activating the window ends the demand")
        finally:
            stop(other)


def reply_in_the_active_window(checks):
    with XSession() as session, FakeService() as service, Program(session, service) as program:
        window = program.find_window()
        activate(session, window)
        wait_until(send(session, program, "Bonjour", 1), 30, "the reply")
        checks.check(not urgent(session, window), "a reply in the active window demands no attention")


if __name__ == "__main__":
    checks = Checks()
    checks.case("a reply while the user is in another window", reply_in_another_window)
    checks.case("a reply in the active window", reply_in_the_active_window)
    checks.finish()
