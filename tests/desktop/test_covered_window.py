"""A reply awaited in a window that the desktop does not show: the busy indicator rests while
the X server says the window is covered whole, or while it is minimised, or while a Wayland
compositor (sway) shows another workspace, and moves again once the window is seen. Off screen
nothing covers anything, so test_chat_window's case runs here, under X with a window manager
(openbox) and under sway, from the test program built with the rest of the suite."""

import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import BUILD_DIR, ROOT, Checks, SwaySession, XSession, run_test_program, wait_until

TEST_PROGRAM = os.path.join(BUILD_DIR, "tests", "test_chat_window")
CASE = "indicator_rests_in_a_covered_window"


def indicator_rests_while_covered(checks):
    with XSession() as session:
        # Without the GL stack, as the program starts Qt (whose Mesa would leak at exit).
        env = dict(session.env, QT_QPA_PLATFORM="xcb", QT_XCB_GL_INTEGRATION="none", XDG_CONFIG_HOME=os.path.join(BUILD_DIR, "no-user-settings"),
                   ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0",
                   LSAN_OPTIONS="suppressions=" + os.path.join(ROOT, "tests", "lsan.supp"),
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        printed = run_test_program(checks, [TEST_PROGRAM, CASE], env)
    checks.check("PASS   : TestChatWindow::%s()" % CASE in printed, "under X, %s passes" % CASE)


def indicator_rests_on_a_workspace_not_shown(checks):
    with SwaySession() as session:
        ipc = wait_until(lambda: next(iter(glob.glob(os.path.join(session.runtime, "sway-ipc.*.sock"))), None), 15,
                         "sway's IPC socket")
        env = dict(session.env, XDG_CONFIG_HOME=os.path.join(BUILD_DIR, "no-user-settings"),
                   QUORVEL_TEST_HIDE_WINDOW="swaymsg -s %s workspace 2" % ipc,
                   QUORVEL_TEST_SHOW_WINDOW="swaymsg -s %s workspace 1" % ipc,
                   ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0",
                   LSAN_OPTIONS="suppressions=" + os.path.join(ROOT, "tests", "lsan.supp"),
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        printed = run_test_program(checks, [TEST_PROGRAM, CASE], env)
    checks.check("PASS   : TestChatWindow::%s()" % CASE in printed, "under sway, %s passes" % CASE)


if __name__ == "__main__":
    checks = Checks()
    checks.case("the busy indicator in a covered window, under X", indicator_rests_while_covered)
    checks.case("the busy indicator on a workspace not shown, under Wayland (sway)",
                indicator_rests_on_a_workspace_not_shown)
    checks.finish()
