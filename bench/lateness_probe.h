#pragma once

// A 5 ms timer on the GUI thread and its worst lateness: how long the longest pass of the event
// loop kept it waiting while the probe lived.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace bench {

class LatenessProbe {
public:
    LatenessProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            worst_ms = std::max(worst_ms, since_.nsecsElapsed() / 1e6 - 5.0);
            since_.restart();
        });
        since_.start();
        timer_.start(5);
    }
    double worst_ms = 0;

private:
    QTimer timer_;
    QElapsedTimer since_;
};

}  // namespace bench
