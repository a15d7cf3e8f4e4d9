#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

// Runs `open`, which shows a window of type `Shown` in an event loop of its own (the exec of a
// modal dialog or of a menu), and `step` on that window from inside the loop, as soon as it is in
// front; `step` is to close it. Returns whether such a window was shown. Should `step` leave the
// window open, it is closed and the test fails, rather than the test waiting for ever.
template <typename Shown>
bool while_open(const std::function<void()>& open, const std::function<void(Shown*)>& step)
{
    const auto in_front = [] {
        QWidget* popup = QApplication::activePopupWidget();
        return qobject_cast<Shown*>(popup ? popup : QApplication::activeModalWidget());
    };
    bool shown = false;
    // A timer of this call's own: when `open` shows nothing, it dies unfired with the call.
    QTimer inside_its_loop;
    inside_its_loop.setSingleShot(true);
    QObject::connect(&inside_its_loop, &QTimer::timeout, [&] {
        QTRY_VERIFY(in_front());
        shown = true;
        const QPointer<Shown> window = in_front();
        step(window);
        if (window && window->isVisible()) {
            window->close();
            QFAIL("the step left the window open");
        }
    });
    inside_its_loop.start(0);
    open();
    return shown;
}
