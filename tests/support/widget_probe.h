#pragma once

#include "label_pixmap.h"

#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// What a test reads off widgets, the same way under Qt 5 and Qt 6.

// A bubble as shown: its text label and which side it is on.
struct ShownBubble {
    QLabel* text = nullptr;
    bool from_assistant = false;
};

// The bubbles of a conversation column, top to bottom (the busy indicator is skipped).
inline QVector<ShownBubble> shown_bubbles(QLayout* column)
{
    QVector<ShownBubble> bubbles;
    for (int i = 0; i < column->count(); ++i) {
        QWidget* row = column->itemAt(i)->widget();
        if (!row)
            continue;
        if (auto* text = row->findChild<QLabel*>(QStringLiteral("user_bubble_text")))
            bubbles.push_back({text, false});
        if (auto* text = row->findChild<QLabel*>(QStringLiteral("assistant_bubble_text")))
            bubbles.push_back({text, true});
    }
    return bubbles;
}

inline QStringList bubble_texts(QLayout* column)
{
    QStringList texts;
    for (const ShownBubble& bubble : shown_bubbles(column))
        texts << (bubble.from_assistant ? QStringLiteral("assistant: ") : QStringLiteral("user: ")) + bubble.text->text();
    return texts;
}
