#include "busy_bar.h"

#include "covered_windows.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QTimerEvent>
#include <QWindow>

namespace {

// Ten frames a second, a sixth of Qt's own bar: the block still moves steadily, at a tenth of
// the bar's width a frame, with a sixth of the wake-ups.
constexpr int frame_interval_ms = 100;
constexpr int frames_across = 10;
// The block's width, in tenths of the bar's.
constexpr int block_tenths = 3;

}  // namespace

BusyBar::BusyBar(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, 0);
    setTextVisible(false);
}

// Painted means seen: the timer runs from a paint on. A bar scrolled back into view, or a window
// uncovered or restored, is painted again by Qt, which starts the frames again; a window exposed
// again asks for that paint (watch_exposure).
void BusyBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionProgressBar groove;
    initStyleOption(&groove);
    style()->drawControl(QStyle::CE_ProgressBarGroove, &groove, &painter, this);

    // The block enters from the left edge and leaves by the right one.
    const QRect inside = rect().adjusted(2, 2, -2, -2);
    const int block_width = inside.width() * block_tenths / 10;
    const int left = inside.left() - block_width + (inside.width() + block_width) * frame_ / frames_across;
    const QRect block(left, inside.top(), block_width, inside.height());
    painter.fillRect(block.intersected(inside), palette().color(QPalette::Highlight));

    if (!frames_.isActive()) {
        covered_windows::watch(window());
        watch_exposure();
        frames_.start(frame_interval_ms, Qt::CoarseTimer, this);
    }
}

// Qt does not always paint a window again when it is exposed after it was not: it may put back
// what it drew before. Under Wayland, a window that the compositor stops drawing (on a workspace
// not shown) gets no more frame callbacks, and Qt counts it as not exposed until it is drawn
// again. Then the bar asks for its next paint itself, which starts the frames.
void BusyBar::watch_exposure()
{
    QWindow* shown_in = window()->windowHandle();
    if (!shown_in || shown_in == exposure_watched_)
        return;
    if (exposure_watched_)
        exposure_watched_->removeEventFilter(this);
    exposure_watched_ = shown_in;
    shown_in->installEventFilter(this);
}

bool BusyBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == exposure_watched_ && event->type() == QEvent::Expose && !frames_.isActive() && isVisible() &&
        exposure_watched_->isExposed())
        update();
    return QProgressBar::eventFilter(watched, event);
}

// A frame that nobody would see stops the frames until the next paint.
void BusyBar::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != frames_.timerId()) {
        QProgressBar::timerEvent(event);
        return;
    }
    if (!can_be_seen()) {
        frames_.stop();
        return;
    }
    frame_ = (frame_ + 1) % (frames_across + 1);
    update();
}

void BusyBar::hideEvent(QHideEvent* event)
{
    frames_.stop();
    QProgressBar::hideEvent(event);
}

// Some of it within its parents' bounds (the conversation's view), in a window that is neither
// minimised nor hidden from the screen (a covered window, where the desktop tells it).
bool BusyBar::can_be_seen() const
{
    const QWindow* shown_in = window()->windowHandle();
    return isVisible() && !visibleRegion().isEmpty() && !window()->isMinimized() && shown_in && shown_in->isExposed() &&
           !covered_windows::covered(window());
}
