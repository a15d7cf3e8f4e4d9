#pragma once

#include <QCoreApplication>
#include <QtTest>

// Lets what workers queued to the GUI thread be applied: a frame's time, for what waits on a
// timer, then a counted number of passes of the event loop, each of which applies a few
// milliseconds of deliveries. Passes are counted, not timed: on a loaded machine 50 ms may hold
// a single one.
inline void let_a_frame_and_passes_go()
{
    QTest::qWait(50);
    for (int pass = 0; pass < 50; ++pass)
        QCoreApplication::processEvents();
}
