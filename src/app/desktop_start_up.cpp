#include "desktop_start_up.h"

#include "child_environment.h"
#include "desktop_queries.h"

#include <QGuiApplication>
#include <QString>

namespace {

// Whether Qt may pick the platform `name` ("xcb", "wayland"): the user named none, or named
// it among others, and its server is there.
bool may_run_on(const char* name, const char* server_variable)
{
    if (qEnvironmentVariableIsEmpty(server_variable))
        return false;
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    return chosen.isEmpty() || chosen.contains(name);
}

// Qt reports the client-buffer integration turned off here as a failure to load one, twice at
// the first window; the turn was wanted, so the two lines are left out. Everything else goes
// on to the handler that was there before. The filter stays for the whole run: Qt may say the
// same again for a window made later.
QtMessageHandler handler_before = nullptr;

void without_notice_of_unloaded_integration(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool about_integration = type == QtWarningMsg && context.category &&
                                   qstrcmp(context.category, "qt.qpa.wayland") == 0 &&
                                   (message.startsWith(QLatin1String("Failed to load client buffer integration")) ||
                                    message.startsWith(QLatin1String("Available client buffer integrations")));
    if (!about_integration)
        handler_before(type, context, message);
}

}  // namespace

DesktopStartUp::DesktopStartUp()
{
    follow_desktop_scale();
    draw_without_gpu();
}

// Follows the scale that the desktop publishes (Xft.dpi on X11, the output's scale on Wayland):
// text, images and margins grow together. Qt 6 does so by itself and draws images at the
// screen's density; Qt 5 only when asked, before the application object exists.
//
// A fractional scale is taken as it is (150 % stays 150 %), as Qt 6 does by default, so that
// both builds look the same. Rounded, 150 % would become 200 %: the 900 x 700 window would take
// 1800 x 1400 pixels, more than the 1920 x 1080 screens on which 150 % is usually chosen.
// QT_SCALE_FACTOR_ROUNDING_POLICY still lets a user choose otherwise.
void DesktopStartUp::follow_desktop_scale()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Where the desktop publishes no Xft.dpi (i3, openbox, a bare X session, some remote
    // sessions), Qt 5 takes the screen's physical density for one: a scale of 1.04 at 100 dpi,
    // 1.64 on a 14-inch laptop, and blurred text. Qt 6 and GTK take 96 then, unless
    // QT_USE_PHYSICAL_DPI asks for the physical one; so does this build.
    if (may_run_on("xcb", "DISPLAY") && qEnvironmentVariableIsEmpty("QT_USE_PHYSICAL_DPI") &&
        !desktop::x_server_publishes_dpi())
        set_unless_user_did("QT_FONT_DPI", "96");
#endif
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

// Qt loads the GPU stack (libGL's or libEGL's driver: Mesa's with LLVM, or a vendor's) only to
// learn what it could do: every pixel of the windows is drawn by Qt's raster engine and handed to
// the display as shared memory. Turned off, start-up takes half the memory and half the time.
// (Qt's own dispatch libraries, libGL.so.1 and libEGL.so.1, are linked to Qt and stay.)
void DesktopStartUp::draw_without_gpu()
{
    set_unless_user_did("QT_XCB_GL_INTEGRATION", "none");
    // Qt 5.15 and 6.4 draw a window's own title bar only with a client-buffer integration: it is
    // turned off only where the compositor draws the frames. On GNOME and weston the window
    // keeps its title bar, and the GPU stack with it. (Qt 5's "wayland-egl" platform has its
    // integration built in, whatever is set here.)
    const bool user_chose = qEnvironmentVariableIsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION");
    if (!user_chose && may_run_on("wayland", "WAYLAND_DISPLAY") && desktop::wayland_compositor_draws_frames()) {
        set_unless_user_did("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");
        handler_before = qInstallMessageHandler(without_notice_of_unloaded_integration);
    }
}

void DesktopStartUp::set_unless_user_did(const char* name, const char* value)
{
    if (!qEnvironmentVariableIsSet(name))
        set_for_this_program_only(name, value);
}
