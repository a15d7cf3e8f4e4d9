"""The notices the windows send to screen readers, seen through Qt's own update handler.

Off screen Qt has no bridge to a screen reader, so it tells no one of a notice: the tests of
test_accessibility that count notices skip there. Under X, with a screen reader on the
accessibility bus, they run, from the test program built with the rest of the suite."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import BUILD_DIR, ROOT, Checks, XSession, run_test_program
from screen_reader import ScreenReader

TEST_PROGRAM = os.path.join(BUILD_DIR, "tests", "test_accessibility")
NOTICE_TESTS = ["busy_indicator_is_busy_while_shown", "new_reply_joins_the_tree"]


def notices_are_sent(checks):
    # Qt's bridge turns on only while the accessibility bus says that a screen reader runs.
    with XSession() as session, ScreenReader(session) as reader:
        env = dict(session.env, QT_QPA_PLATFORM="xcb", **reader.program_env, XDG_CONFIG_HOME=os.path.join(BUILD_DIR, "no-user-settings"),
                   ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0",
                   LSAN_OPTIONS="suppressions=" + os.path.join(ROOT, "tests", "lsan.supp"),
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        printed = run_test_program(checks, [TEST_PROGRAM] + NOTICE_TESTS, env)
    for name in NOTICE_TESTS:
        checks.check("PASS   : TestAccessibility::%s()" % name in printed, "under X, %s passes" % name)


if __name__ == "__main__":
    checks = Checks()
    checks.case("accessibility notices, under X", notices_are_sent)
    checks.finish()
