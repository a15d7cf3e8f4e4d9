// Started by bench_startup: builds the program's window the way the program starts (or, for the
// bare floor, an empty QMainWindow of the same size), and reports its first paint (first_paint.h).

#include "first_paint.h"

#include <QApplication>
#include <QMainWindow>

#ifdef PROBE_QUORVEL
#include "chat_window.h"
#include "desktop_start_up.h"
#include "protocols.h"
#include "resources.h"
#include "service_client.h"
#include "settings.h"
#endif

int main(int argc, char* argv[])
{
#ifdef PROBE_QUORVEL
    load_environment_variables();
    const Settings settings = Settings::from_environment();
    const ServiceClient client(settings);
    const auto conversation = make_conversation(settings, client);
    DesktopStartUp desktop_start_up;
#endif
    QApplication app(argc, argv);
    FirstPaint first_paint(argc, argv);
#ifdef PROBE_QUORVEL
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORVEL_APP_ID));
    ChatWindow window(*conversation, settings.webhook());
    window.show();
#else
    QMainWindow window;
    window.setGeometry(100, 100, 900, 700);
    window.show();
#endif
    return app.exec();
}
