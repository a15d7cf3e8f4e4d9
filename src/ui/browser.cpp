/*
 * Searches for xdg-open at each call, and leaves the address to Qt when none is found.
 */
#include "browser.h"

#include "child_environment.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

void open_in_browser(const QUrl& url)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        QDesktopServices::openUrl(url);
        return;
    }
    QProcess process;
    process.setProgram(opener);
    process.setArguments({url.toString(QUrl::FullyEncoded)});
    process.setProcessEnvironment(environment_for_children());
    // Detached, the opener outlives `process`, whose destructor would kill a child begun with
    // start().
    process.startDetached();
}
