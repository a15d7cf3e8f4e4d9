#include "chat_window.h"
#include "resources.h"
#include "service_client.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Settings first, then the one service client, both before any window: the key is fixed
    // for the whole run.
    load_environment_variables();
    client();

    QApplication app(argc, argv);
    // Names the installed desktop entry, so that Wayland compositors and docks match the
    // program's windows to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORVEL_APP_ID));
    int status = 0;
    {
        ChatWindow window;
        window.show();
        status = app.exec();
        // Leaving this block waits for the exchanges still running, which stop at once.
    }
    return status;
}
