#include "image_cache.h"

#include "resources.h"
#include "shown_size_images.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPixmapCache>

// QPixmapCache belongs to the application and is emptied with it, so no pixmap outlives the
// toolkit. Its default room (10 MB) holds every image of the program many times over.

namespace {

// The images of the resource folder are PNG. Left to find the format of a file itself, Qt first
// loads every image plugin it has (SVG with its library, JPEG, GIF...) to ask each of them
// whether it reads PNG, before it takes its own reader: the same pixels, read without them.
QPixmap read_png(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

}  // namespace

QPixmap resource_image(const QString& file_name)
{
    const QString path = resource_path(file_name);
    QPixmap image;
    if (!QPixmapCache::find(path, &image)) {
        image = read_png(path);
        if (!image.isNull())
            QPixmapCache::insert(path, image);
    }
    return image;
}

QPixmap scaled_resource_image(const QString& file_name, const QSize& size)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QString key = QStringLiteral("%1|%2x%3@%4")
                            .arg(resource_path(file_name))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio);
    QPixmap image;
    if (QPixmapCache::find(key, &image))
        return image;
    const QString shown_size = shown_size_image_path(file_name, size * ratio);
    if (!shown_size.isEmpty())
        image = read_png(shown_size);
    if (!image.isNull()) {
        image.setDevicePixelRatio(ratio);
        QPixmapCache::insert(key, image);
        return image;
    }
    image = resource_image(file_name);
    if (image.isNull())
        return image;
    image = image.scaled(size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, image);
    return image;
}
