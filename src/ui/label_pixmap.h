#pragma once

#include <QLabel>
#include <QPixmap>
#include <QtGlobal>

// The image a label shows (null when none), read the same way under Qt 5 and Qt 6: Qt 6 returns
// it by value, Qt 5 only when asked to.
inline QPixmap label_pixmap(const QLabel* label)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return label->pixmap();
#else
    return label->pixmap(Qt::ReturnByValue);
#endif
}
