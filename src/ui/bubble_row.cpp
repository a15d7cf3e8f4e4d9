#include "bubble_row.h"

#include <QBoxLayout>
#include <QPainter>
#include <QSpacerItem>
#include <QStyle>

namespace {

// A spacer counts as nothing to its layout, which then leaves out the spacing beside it; the
// avatar's place is spaced from the bubble as the avatar's label was.
class AvatarPlace : public QSpacerItem {
public:
    using QSpacerItem::QSpacerItem;
    bool isEmpty() const override { return false; }
};

}  // namespace

BubbleRow::BubbleRow(const QPixmap& avatar) : avatar_(avatar) {}

void BubbleRow::add_avatar_place(QBoxLayout* layout)
{
    place_ = new AvatarPlace(avatar_size().width(), avatar_size().height(), QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addItem(place_);
}

QRect BubbleRow::avatar_rect() const
{
    if (!place_ || place_->geometry().isEmpty())
        return {};
    // Placed as a label places its image: at the left, centred up and down.
    return QStyle::alignedRect(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter, avatar_size(), place_->geometry());
}

void BubbleRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect place = avatar_rect();
    if (!avatar_.isNull() && !place.isEmpty())
        painter.drawPixmap(place.topLeft(), avatar_);
}
