#include "covered_windows.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>

namespace {

// One connection to the X server for the process, which asks for the visibility of the windows
// it watches and reads the answers on the GUI thread's loop.
class VisibilityWatch {
public:
    VisibilityWatch() : connection_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection_))
            return;
        // The application owns the notifier, so that it goes before the loop it belongs to.
        notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read,
                                        QCoreApplication::instance());
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { read_events(); });
    }
    ~VisibilityWatch() { xcb_disconnect(connection_); }
    VisibilityWatch(const VisibilityWatch&) = delete;
    VisibilityWatch& operator=(const VisibilityWatch&) = delete;

    bool usable() const { return !notifier_.isNull() && notifier_->isEnabled(); }

    void watch(QWidget* widget)
    {
        const auto window = static_cast<xcb_window_t>(widget->winId());
        if (!windows_.emplace(window, Watched{widget, false}).second)
            return;
        // A client's own event mask on the window: the program's and the window manager's stay.
        const uint32_t events = XCB_EVENT_MASK_VISIBILITY_CHANGE;
        xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &events);
        xcb_flush(connection_);
    }

    bool covered(xcb_window_t window) const
    {
        const auto found = windows_.find(window);
        return found != windows_.end() && found->second.covered;
    }

private:
    void read_events()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
                const auto* visibility = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
                const auto found = windows_.find(visibility->window);
                if (found != windows_.end())
                    take(found->second, visibility->state == XCB_VISIBILITY_FULLY_OBSCURED);
            }
            std::free(event);
        }
        // A server gone tells nothing more: no window is taken as covered from then on.
        if (xcb_connection_has_error(connection_)) {
            notifier_->setEnabled(false);
            windows_.clear();
        }
    }

    struct Watched {
        QPointer<QWidget> widget;
        bool covered;
    };

    // A window uncovered is painted again: the X server's expose may have come to Qt before
    // this connection heard of the uncovering, and what rested then resumes with the paint.
    static void take(Watched& watched, bool covered)
    {
        const bool uncovered = watched.covered && !covered;
        watched.covered = covered;
        if (uncovered && watched.widget)
            watched.widget->update();
    }

    xcb_connection_t* connection_;
    QPointer<QSocketNotifier> notifier_;
    std::map<xcb_window_t, Watched> windows_;
};

// Made at the first watch, on X11 alone.
VisibilityWatch* visibility_watch()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    static VisibilityWatch watch;
    return watch.usable() ? &watch : nullptr;
}

}  // namespace

void covered_windows::watch(QWidget* window)
{
    if (VisibilityWatch* watch = visibility_watch())
        watch->watch(window);
}

bool covered_windows::covered(const QWidget* window)
{
    VisibilityWatch* watch = visibility_watch();
    return watch && window->internalWinId() != 0 && watch->covered(static_cast<xcb_window_t>(window->internalWinId()));
}
