// Started by bench_startup: builds the program's window (or, for the floor, an empty
// QMainWindow) the way the program starts, and at the first paint writes one line to standard
// output and leaves at once, so that the parent can time start to first paint and read the
// peak memory.

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#ifdef PROBE_QUORVEL
#include "chat_window.h"
#include "protocols.h"
#include "resources.h"
#include "service_client.h"
#include "settings.h"
#endif

#include <unistd.h>

namespace {

class FirstPaint : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Leave once this paint is done and flushed.
            QTimer::singleShot(0, [] {
                const char line[] = "painted\n";
                (void)!write(STDOUT_FILENO, line, sizeof line - 1);
                _exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

}  // namespace

int main(int argc, char* argv[])
{
#ifdef PROBE_QUORVEL
    load_environment_variables();
    const Settings settings = Settings::from_environment();
    const ServiceClient client(settings);
    const auto conversation = make_conversation(settings, client);
#endif
    QApplication app(argc, argv);
    FirstPaint first_paint;
    app.installEventFilter(&first_paint);
#ifdef PROBE_QUORVEL
    ChatWindow window(*conversation, settings.webhook());
#else
    QMainWindow window;
    window.setGeometry(100, 100, 900, 700);
#endif
    window.show();
    return app.exec();
}
