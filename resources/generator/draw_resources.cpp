// Draws the program's images into the folder given as the only argument:
//   quorvel-draw-resources resources/
// They are drawn large (several times their display size) so that they stay sharp when the
// program scales them down, on ordinary and on high-density screens. The application icon of the
// desktop's menu and dock is drawn once at each size of the icon theme, under
// icons/hicolor/<size>x<size>/apps/, so that no desktop has to scale it.

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <QDir>

#include <algorithm>
#include <cstdio>

namespace {

const QColor slate(0x1c, 0x28, 0x33);
const QColor blue(0x29, 0x80, 0xb9);
const QColor light_blue(0x5d, 0xad, 0xe2);
const QColor near_white(0xf7, 0xf9, 0xf9);
const QColor teal(0x16, 0xa0, 0x85);
const QColor mint(0x48, 0xc9, 0xb0);

QImage blank(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void prepare(QPainter& painter, int size)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(size / 100.0, size / 100.0);  // every drawing below is on a 100 x 100 grid
}

// Zelmo, the assistant: a round, friendly face with an antenna.
QImage draw_zelmo(int size)
{
    QImage image = blank(size);
    QPainter p(&image);
    prepare(p, size);
    QRadialGradient background(QPointF(35, 30), 75);
    background.setColorAt(0, mint);
    background.setColorAt(1, teal);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawEllipse(QRectF(2, 2, 96, 96));

    p.setBrush(near_white);
    p.drawEllipse(QRectF(47, 12, 6, 6));
    p.drawRect(QRectF(49, 16, 2, 10));
    p.drawRoundedRect(QRectF(20, 26, 60, 50), 18, 18);

    p.setBrush(slate);
    p.drawEllipse(QRectF(33, 40, 11, 13));
    p.drawEllipse(QRectF(56, 40, 11, 13));
    p.setBrush(near_white);
    p.drawEllipse(QRectF(37, 43, 4, 4));
    p.drawEllipse(QRectF(60, 43, 4, 4));

    QPen smile(slate, 4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(smile);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(38, 50, 24, 16), 200 * 16, 140 * 16);
    return image;
}

// The Quorvel mark: a speech bubble holding a Q, blue on white.
QImage draw_logo(int size)
{
    QImage image = blank(size);
    QPainter p(&image);
    prepare(p, size);
    p.setPen(Qt::NoPen);
    p.setBrush(near_white);
    p.drawEllipse(QRectF(2, 2, 96, 96));

    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(16, 20, 68, 50), 16, 16);
    QPainterPath tail;
    tail.moveTo(30, 66);
    tail.lineTo(26, 84);
    tail.lineTo(46, 68);
    tail.closeSubpath();
    p.setBrush(blue);
    p.drawPath(bubble.united(tail));

    // At the smallest icon sizes the letter's stroke is thickened to stay at least 1.5 pixels.
    QPen letter(near_white, std::max(7.0, 150.0 / size), Qt::SolidLine, Qt::RoundCap);
    p.setPen(letter);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(36, 29, 28, 30));
    p.drawLine(QPointF(54, 52), QPointF(63, 62));
    return image;
}

// The support icon: a question mark in a ring, light on the dark header.
QImage draw_support_icon(int size)
{
    QImage image = blank(size);
    QPainter p(&image);
    prepare(p, size);
    p.setPen(QPen(near_white, 8));
    p.setBrush(blue);
    p.drawEllipse(QRectF(6, 6, 88, 88));

    QPen mark(near_white, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    QPainterPath question;
    question.moveTo(36, 38);
    question.cubicTo(36, 22, 64, 22, 64, 38);
    question.cubicTo(64, 48, 50, 50, 50, 60);
    p.drawPath(question);
    p.setPen(Qt::NoPen);
    p.setBrush(near_white);
    p.drawEllipse(QRectF(44, 68, 12, 12));
    return image;
}

// The update icon: a circular arrow around a downward arrow.
QImage draw_update_icon(int size)
{
    QImage image = blank(size);
    QPainter p(&image);
    prepare(p, size);
    p.setPen(QPen(near_white, 8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(10, 10, 80, 80), 110 * 16, 300 * 16);

    QPainterPath head;
    head.moveTo(24, 6);
    head.lineTo(44, 16);
    head.lineTo(26, 30);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(near_white);
    p.drawPath(head);

    p.setPen(QPen(light_blue, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(50, 32), QPointF(50, 66));
    p.drawPolyline(QPolygonF({QPointF(37, 54), QPointF(50, 67), QPointF(63, 54)}));
    return image;
}

bool save(const QImage& image, const QString& path, const char* format)
{
    QImageWriter writer(path, format);
    if (writer.write(image))
        return true;
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
    return false;
}

// The sizes at which desktops look up an application icon in the hicolor theme.
const int application_icon_sizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

bool save_application_icons(const QString& folder)
{
    bool ok = true;
    for (const int size : application_icon_sizes) {
        const QString apps = folder + QStringLiteral("icons/hicolor/%1x%1/apps/").arg(size);
        if (!QDir().mkpath(apps)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(apps));
            return false;
        }
        ok = save(draw_logo(size), apps + QStringLiteral(QUORVEL_APP_ID ".png"), "png") && ok;
    }
    return ok;
}

}  // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvel-draw-resources FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    bool ok = save(draw_zelmo(256), folder + "zelmo.png", "png");
    ok = save(draw_logo(160), folder + "logo_quorvel.png", "png") && ok;
    ok = save(draw_support_icon(128), folder + "support_icon.png", "png") && ok;
    ok = save(draw_update_icon(128), folder + "check_update.png", "png") && ok;
    ok = save(draw_logo(128), folder + "quorvel.ico", "ico") && ok;
    ok = save_application_icons(folder) && ok;
    return ok ? 0 : 1;
}
