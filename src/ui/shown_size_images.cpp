#include "shown_size_images.h"

#include "resources.h"

#include <QDateTime>
#include <QFileInfo>

// Decoding an image of 256 by 256 pixels to show it at 64 took a tenth of the instructions
// before the first paint. The build scales each image to the sizes the window shows it (at 100 %
// and 200 %) as the program would, pixel for pixel, so that reading the small copy gives the
// same pixels for a fraction of the work. Any other size, or a copy that is missing or stale,
// is made from the image itself as before.
QString shown_size_image_path(const QString& file_name, const QSize& pixels)
{
    const QFileInfo image(resource_path(file_name));
    const QFileInfo copy(resource_path(QStringLiteral("%1-%2x%3.png")
                                           .arg(image.completeBaseName())
                                           .arg(pixels.width())
                                           .arg(pixels.height())));
    if (!image.exists() || !copy.exists() || copy.lastModified() < image.lastModified())
        return {};
    return copy.filePath();
}
