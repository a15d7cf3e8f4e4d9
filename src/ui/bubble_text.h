#pragma once

#include <QColor>
#include <QLabel>

// A bubble's text: white on the speaker's colour, inside a box with rounded corners and a 10 px
// padding. The label paints its box itself: the conversation is under no style sheet (see
// controls_look.h), since a long one holds a few widgets a message.
//
// No Q_OBJECT: it stays a QLabel to whatever asks for its class (the accessibility interfaces
// among them).
class BubbleText : public QLabel {
public:
    BubbleText(const QString& text, const QColor& background);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor background_;
};
