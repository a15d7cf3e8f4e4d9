#pragma once

#include "desktop_start_up.h"

#include <QApplication>
#include <QtTest>

// The main of a test program that runs on a real desktop too (test-desktop starts it there), or
// that checks what the program's start-up does: it starts as the program does, so that on a
// desktop it loads what the program loads (no GPU stack, the desktop's own scale), and a change
// to the program's start-up reaches the test by itself. Otherwise as QTEST_MAIN. The tests that
// run off screen only keep QTEST_MAIN: their pixel checks assume Qt's unscaled off-screen
// platform, which Qt 5 scales by 100/96 once asked to follow the screen's density.
#define QUORVEL_TEST_MAIN(TestObject)                      \
    int main(int argc, char* argv[])                       \
    {                                                      \
        const DesktopStartUp desktop_start_up;             \
        QApplication app(argc, argv);                      \
        app.setAttribute(Qt::AA_Use96Dpi, true);           \
        TestObject test;                                   \
        QTEST_SET_MAIN_SOURCE_PATH                         \
        return QTest::qExec(&test, argc, argv);            \
    }
