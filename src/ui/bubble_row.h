#pragma once

#include <QPixmap>
#include <QWidget>

class QBoxLayout;
class QSpacerItem;

// A row of the conversation: a bubble and the speaker's avatar beside it. The avatar is painted
// by the row into a place its layout keeps, not shown by a label of its own: a widget under the
// view's style sheet costs several KiB (its style rules, palette and caches), and a long
// conversation has one avatar a message. Screen readers never met the avatars, which repeat
// what the bubble's description says.
//
// No Q_OBJECT: it stays a QWidget to whatever asks for its class.
class BubbleRow : public QWidget {
public:
    explicit BubbleRow(const QPixmap& avatar);

    static QSize avatar_size() { return {40, 40}; }

    // Keeps the avatar's place in the row's layout, at that point of the row.
    void add_avatar_place(QBoxLayout* layout);
    // Where the avatar is painted, in the row's coordinates; empty until the row is laid out.
    QRect avatar_rect() const;
    const QPixmap& avatar() const { return avatar_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap avatar_;
    QSpacerItem* place_ = nullptr;
};
