#pragma once

#include <QLabel>
#include <QMouseEvent>

class QKeyEvent;

// A label that works as a button, for the header's icons: a press of any mouse button reports
// `pressed`; Space, Return or Enter while it has focus, and the Press action of assistive
// technology, report `activated`. Screen readers see it as a button named by its accessible name.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* parent = nullptr);

    // Runs the label's action without a mouse.
    void activate();

signals:
    void pressed(QMouseEvent* event);
    void activated();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
