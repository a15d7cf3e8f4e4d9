// Build tool: one image of the resource folder at a size the window shows it, made the way the
// program makes it (scaled smoothly, aspect kept, from premultiplied pixels), pixel for pixel.
// The program then reads these few pixels at start instead of decoding the whole image and
// scaling it (see src/shown_size_images.cpp).
//   quorvel-shown-size-image SOURCE.png WIDTH HEIGHT OUTPUT.png

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SOURCE.png WIDTH HEIGHT OUTPUT.png\n", argv[0]);
        return 2;
    }
    QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    // A pixmap holds an image with transparency premultiplied, and is scaled so.
    if (source.hasAlphaChannel())
        source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QSize size(std::atoi(argv[2]), std::atoi(argv[3]));
    const QImage shown = source.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!shown.save(QString::fromLocal8Bit(argv[4]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
        return 1;
    }
    return 0;
}
