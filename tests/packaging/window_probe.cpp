// Loaded with LD_PRELOAD into a packaged program by the package tests; the program itself carries
// no test code. When the program creates its application object, the probe starts watching; once
// the main window has painted, it writes what the user would see and the two service addresses
// that the settings gave (never a key), then ends the event loop as a closed window would.

#include "label_pixmap.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QTimer>
#include <QtGlobal>

#include <cstdio>

namespace {

void report(const QMainWindow& window)
{
    int images = 0;
    for (const QLabel* label : window.findChildren<QLabel*>())
        images += label_pixmap(label).isNull() ? 0 : 1;
    std::printf("images shown: %d\n", images);
    std::printf("window icon: %s\n", window.windowIcon().isNull() ? "none" : "shown");
    for (const char* name : {"OPENAI_BASE_URL", "IFTTT_BASE_URL"})
        std::printf("%s=%s\n", name, qgetenv(name).constData());
    std::fflush(stdout);
}

class FirstPaintOfMainWindow : public QObject {
public:
    explicit FirstPaintOfMainWindow(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = qobject_cast<QMainWindow*>(watched);
        if (window && event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, window, [window] {
                report(*window);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

void watch_for_the_main_window()
{
    qApp->installEventFilter(new FirstPaintOfMainWindow(qApp));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watch_for_the_main_window)
