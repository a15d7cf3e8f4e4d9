#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// An image of the resource folder scaled to fit `size` (aspect kept, smooth), drawn for the
// screen's pixel ratio so that it stays sharp on high-density screens. Each file is read and
// scaled once per size for the whole process; a file that cannot be read gives a null pixmap.
// GUI thread only.
QPixmap scaled_resource_image(const QString& file_name, const QSize& size);

// The image as it is on disk, or a null pixmap.
QPixmap resource_image(const QString& file_name);
