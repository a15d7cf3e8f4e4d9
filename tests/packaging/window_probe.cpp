// Loaded with LD_PRELOAD into a packaged program by the package tests; the program itself carries
// no test code. When the program creates its application object, the probe starts watching; once
// the main window has painted, it writes what the user would see and the two service addresses
// that the settings gave (never a key), then ends the event loop as a closed window would.
// With QUORVEL_PROBE_MESSAGE set, it first sends that message as a user does (typed into the
// input field, a click on "Envoyer") and prints the reply once its bubble shows and the window
// is no longer busy; it gives up after a minute.

#include "label_pixmap.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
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

int assistant_bubbles(const QMainWindow& window)
{
    return window.findChildren<QLabel*>(QStringLiteral("assistant_bubble_text")).size();
}

void click(QWidget* widget)
{
    const QPoint centre = widget->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, centre, widget->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

void send_and_report_the_reply(QMainWindow* window, const QString& message)
{
    auto* input = window->findChild<QTextEdit*>(QStringLiteral("input_field"));
    auto* send = window->findChild<QPushButton*>(QStringLiteral("send_button"));
    auto* busy = window->findChild<QProgressBar*>(QStringLiteral("progress_bar"));
    if (!input || !send || !busy) {
        std::printf("reply: no input field, send button or busy indicator\n");
        QCoreApplication::exit(1);
        return;
    }
    const int before = assistant_bubbles(*window);
    input->setPlainText(message);
    click(send);
    auto* watch = new QTimer(window);
    const QDeadlineTimer deadline(60000);
    QObject::connect(watch, &QTimer::timeout, window, [window, busy, before, deadline] {
        const QList<QLabel*> bubbles = window->findChildren<QLabel*>(QStringLiteral("assistant_bubble_text"));
        const bool answered = bubbles.size() > before && !busy->isVisible();
        if (!answered && !deadline.hasExpired())
            return;
        std::printf("reply: %s\n", answered ? qPrintable(bubbles.last()->text()) : "none within a minute");
        std::fflush(stdout);
        QCoreApplication::exit(answered ? 0 : 1);
    });
    watch->start(100);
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
                const QString message = qEnvironmentVariable("QUORVEL_PROBE_MESSAGE");
                if (message.isEmpty())
                    QCoreApplication::exit(0);
                else
                    send_and_report_the_reply(window, message);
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
