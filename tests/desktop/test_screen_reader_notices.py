"""The notices the windows send to screen readers, seen through Qt's own update handler.

Off screen Qt has no bridge to a screen reader, so it tells no one of a notice: the tests of
test_accessibility that count notices skip there. Under X, with a screen reader on the
accessibility bus, they run, from the test program built with the rest of the suite."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import BUILD_DIR, ROOT, Checks, XSession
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
        result = subprocess.run([TEST_PROGRAM] + NOTICE_TESTS, cwd=BUILD_DIR, env=env, timeout=120,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    for name in NOTICE_TESTS:
        passed = "PASS   : TestAccessibility::%s()" % name in result.stdout
        if not checks.check(passed, "under X, %s passes" % name):
            print(result.stdout[-4000:])
    checks.check(result.returncode == 0, "test_accessibility ends with status %d (want 0)" % result.returncode)


if __name__ == "__main__":
    checks = Checks()
    checks.case("accessibility notices, under X", notices_are_sent)
    checks.finish()
