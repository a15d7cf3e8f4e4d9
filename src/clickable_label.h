#pragma once

#include <QLabel>
#include <QMouseEvent>

// A label that reports a press of any mouse button, for the header's icons.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* parent = nullptr);

signals:
    void pressed(QMouseEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
