#include "chat_window.h"
#include "desktop_start_up.h"
#include "platform.h"
#include "protocols.h"
#include "resources.h"
#include "service_client.h"
#include "settings.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    platform::attach_to_parent_console();
    // The settings are read once, before any window: the key and the service are fixed for the
    // whole run. The one client serves every worker; the conversation speaks the protocol the
    // settings ask for.
    load_environment_variables();
    const Settings settings = Settings::from_environment();
    remove_keys_from_environment();
    const ServiceClient client(settings);
    const std::unique_ptr<Conversation> conversation = make_conversation(settings, client);

    DesktopStartUp desktop_start_up;
    QApplication app(argc, argv);
    // Names the installed desktop entry, so that Wayland compositors and docks match the
    // program's windows to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORVEL_APP_ID));
    int status = 0;
    {
        ChatWindow window(*conversation, settings.webhook());
        window.show();
        status = app.exec();
        // Leaving this block waits for the exchanges still running, which stop at once.
    }
    return status;
}
