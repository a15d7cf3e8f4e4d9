#include "bubble_text.h"

#include <QFont>
#include <QPainter>
#include <QPalette>

namespace {

const int padding = 10;
const qreal corner_radius = 10;
// As the controls' style sheet sizes the window's other labels.
const int text_pixel_size = 18;

void use_white_text(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    QFont font = label->font();
    font.setPixelSize(text_pixel_size);
    label->setFont(font);
}

}  // namespace

BubbleText::BubbleText(const QString& text, const QColor& background) : QLabel(text), background_(background)
{
    use_white_text(this);
    // The text sits where it sat when a style sheet drew the bubbles: Qt counts a sheet's
    // padding as a frame, and a label with a frame indents its text by half an x, on the left,
    // and keeps an x of room for it. The other half goes to the right.
    const int x = fontMetrics().horizontalAdvance(QLatin1Char('x'));
    setIndent(x / 2);
    setContentsMargins(padding, padding, padding + x - x / 2, padding);
}

void BubbleText::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(background_);
        painter.drawRoundedRect(QRectF(rect()), corner_radius, corner_radius);
    }
    QLabel::paintEvent(event);
}
