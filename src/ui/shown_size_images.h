#pragma once

#include <QSize>
#include <QString>

// The copy of an image of the resource folder at a size the window shows it, `pixels` wide and
// high, that the build makes beside it ("zelmo-64x64.png" for zelmo.png at 64 by 64 pixels);
// empty when there is none, or when it is older than its image, which has then been replaced.
QString shown_size_image_path(const QString& file_name, const QSize& pixels);
