#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Receives the addresses that the window asks the desktop to open, in place of the browser:
// install it with QDesktopServices::setUrlHandler for the scheme under test.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};
