#pragma once

#include <QBasicTimer>
#include <QPointer>
#include <QProgressBar>
#include <QWindow>

// The busy indicator: an indeterminate bar (range 0 to 0) that draws its moving block itself, a
// few frames a second, and only while it is painted. Qt's own indeterminate bar animates at 60
// frames a second for as long as it is shown, seen or not: scrolled out of the view, or in a
// covered or minimised window, for the minutes a reasoning model may think.
//
// No Q_OBJECT: it stays a QProgressBar to whatever asks for its class (the accessibility
// interfaces among them).
class BusyBar : public QProgressBar {
public:
    explicit BusyBar(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool can_be_seen() const;
    void watch_exposure();

    QBasicTimer frames_;
    int frame_ = 0;
    QPointer<QWindow> exposure_watched_;
};
