#include "chat_window.h"
#include "clickable_label.h"
#include "test_windows.h"
#include "url_catcher.h"
#include "widget_probe.h"
#include "window_parts.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextEdit>
#include <QtTest>

class TestChatWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void window_is_built_as_designed();
    void send_button_darkens_under_the_pointer();
    void status_bar_spreads_its_labels();
    void bubbles_keep_text_plain_and_wrap_by_kind_data();
    void bubbles_keep_text_plain_and_wrap_by_kind();
    void long_lines_wrap_only_in_replies_data();
    void long_lines_wrap_only_in_replies();
    void replies_show_what_lays_out_quickly_data();
    void replies_show_what_lays_out_quickly();
    void replies_wrap_within_the_view_below_a_wide_user_bubble_data();
    void replies_wrap_within_the_view_below_a_wide_user_bubble();
    void indicator_stays_above_the_first_bubble();
    void indicator_draws_only_while_it_can_be_seen();
    void indicator_rests_in_a_covered_window();
    void newest_bubble_is_scrolled_into_view_data();
    void newest_bubble_is_scrolled_into_view();
    void any_mouse_button_opens_the_update_page_data();
    void any_mouse_button_opens_the_update_page();

private:
    std::unique_ptr<OfflineWindow> offline_;
    ChatWindow* window_ = nullptr;
};

void TestChatWindow::init()
{
    offline_ = std::make_unique<OfflineWindow>();
    window_ = &offline_->window;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
}

void TestChatWindow::cleanup()
{
    offline_.reset();
    window_ = nullptr;
}

void TestChatWindow::window_is_built_as_designed()
{
    ChatWindow& w = *window_;
    QCOMPARE(w.windowTitle(), QString("Quorvel"));
    QCOMPARE(w.geometry(), QRect(100, 100, 900, 700));
    // As painted: the dark slate window around a light conversation without a frame.
    const QImage shot = w.grab().toImage();
    QCOMPARE(shot.pixelColor(parts(w).avatar_label->mapTo(&w, QPoint(-4, 32))), QColor("#1c2833"));
    QCOMPARE(shot.pixelColor(parts(w).chat_area->mapTo(&w, parts(w).chat_area->rect().center())), QColor("#f7f9f9"));
    QCOMPARE(shot.pixelColor(parts(w).chat_area->mapTo(&w, QPoint(0, 0))), QColor("#f7f9f9"));
    QVERIFY(parts(w).chat_area->widgetResizable());
    QCOMPARE(parts(w).chat_area->widget(), parts(w).chat_container);
    QCOMPARE(parts(w).chat_layout->alignment(), Qt::Alignment(Qt::AlignTop));

    QCOMPARE(parts(w).avatar_label->size(), QSize(64, 64));
    QVERIFY(!label_pixmap(parts(w).avatar_label).isNull());
    QVERIFY(!label_pixmap(parts(w).support_icon).isNull());
    QCOMPARE(parts(w).support_icon->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(parts(w).update_icon->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(parts(w).support_icon->x() < parts(w).avatar_label->x() && parts(w).avatar_label->x() < parts(w).update_icon->x());

    QCOMPARE(parts(w).input_field->placeholderText(), QString("Tapez votre message ici..."));
    QCOMPARE(parts(w).input_field->height(), 100);
    QCOMPARE(parts(w).send_button->text(), QString("Envoyer"));
    QVERIFY(parts(w).send_button->x() > parts(w).input_field->x());

    QCOMPARE(parts(w).progress_bar->minimum(), 0);
    QCOMPARE(parts(w).progress_bar->maximum(), 0);
    QVERIFY(parts(w).progress_bar->isHidden());
    QCOMPARE(parts(w).chat_layout->itemAt(0)->widget(), parts(w).progress_bar);
}

void TestChatWindow::send_button_darkens_under_the_pointer()
{
    QPushButton* button = parts(*window_).send_button;
    const auto painted = [button] {
        const QImage shot = button->grab().toImage();
        return shot.pixelColor(3, shot.height() / 2);
    };
    QCOMPARE(painted(), QColor("#2980b9"));
    QTest::mouseMove(button);
    QTRY_COMPARE(painted(), QColor("#21618c"));
    QTest::mouseMove(parts(*window_).input_field);
    QTRY_COMPARE(painted(), QColor("#2980b9"));
}

void TestChatWindow::status_bar_spreads_its_labels()
{
    ChatWindow& w = *window_;
    QCOMPARE(parts(w).assistant_label->text(), QString("Assistant: Zelmo"));
    QCOMPARE(parts(w).developed_by_label->text(), QString("Développé par Mendrix"));
    QCOMPARE(parts(w).version_label->text(), QString("Version 1.0.0"));
    // White on the dark bar, smaller than the window's other labels.
    for (QLabel* label : {parts(w).assistant_label, parts(w).developed_by_label, parts(w).version_label}) {
        QCOMPARE(label->palette().color(label->foregroundRole()), QColor(Qt::white));
        QCOMPARE(label->font().pixelSize(), 12);
        QVERIFY(label->font().pixelSize() < parts(w).avatar_label->font().pixelSize());
    }

    // Stretch 1, 1, 1, 1, 0: four equal shares, the version at the right end in its own width.
    const QRect bar = w.statusBar()->contentsRect();
    QVERIFY(parts(w).assistant_label->x() < parts(w).developed_by_label->x());
    QVERIFY(parts(w).developed_by_label->x() < parts(w).version_label->x());
    QVERIFY(qAbs(parts(w).developed_by_label->width() - parts(w).assistant_label->width()) <= 2);
    QVERIFY(parts(w).version_label->width() < parts(w).assistant_label->width());
    QVERIFY(bar.right() - parts(w).version_label->geometry().right() < 32);  // only the size grip beyond it
}

void TestChatWindow::bubbles_keep_text_plain_and_wrap_by_kind_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("markup shown as typed") << "<b>gras</b> <img src=\"/etc/passwd\"> & &amp;";
    QTest::newRow("line breaks") << "première\ndeuxième\n\ntroisième";
    QTest::newRow("spaces only") << "   ";
    QTest::newRow("emoji and right to left") << "👋🏽 שלום مرحبا";
}

void TestChatWindow::bubbles_keep_text_plain_and_wrap_by_kind()
{
    QFETCH(QString, message);
    window_->add_user_message(message);
    window_->add_assistant_message(message);

    const auto bubbles = shown_bubbles(parts(*window_).chat_layout);
    QCOMPARE(bubbles.size(), 2);
    QCOMPARE(bubbles[0].from_assistant, false);
    QCOMPARE(bubbles[1].from_assistant, true);
    for (const ShownBubble& bubble : bubbles) {
        QCOMPARE(bubble.text->text(), message);
        QCOMPARE(bubble.text->textFormat(), Qt::PlainText);
    }
    QVERIFY(!bubbles[0].text->wordWrap());
    QVERIFY(bubbles[1].text->wordWrap());
    // As painted: blue for the user, dark slate for the assistant, rounded corners, white text
    // inside a 10 px padding.
    QCoreApplication::processEvents();
    const QImage shot = window_->grab().toImage();
    const QColor conversation = shot.pixelColor(parts(*window_).chat_area->mapTo(window_, QPoint(0, 0)));
    const QList<QColor> backgrounds{QColor("#2980b9"), QColor("#1c2833")};
    for (int i = 0; i < 2; ++i) {
        QLabel* text = bubbles[i].text;
        QCOMPARE(shot.pixelColor(text->mapTo(window_, QPoint(4, text->height() / 2))), backgrounds[i]);
        QCOMPARE(shot.pixelColor(text->mapTo(window_, QPoint(0, 0))), conversation);
        QCOMPARE(text->palette().color(text->foregroundRole()), QColor(Qt::white));
        QCOMPARE(text->contentsMargins(), QMargins(10, 10, 10, 10));
    }
    QCOMPARE(bubbles[1].text->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(bubbles[0].text->contextMenuPolicy(), Qt::DefaultContextMenu);
}

void TestChatWindow::long_lines_wrap_only_in_replies_data()
{
    QTest::addColumn<bool>("from_assistant");
    QTest::newRow("user: one line, wider than the view") << false;
    QTest::newRow("assistant: wrapped within the view") << true;
}

void TestChatWindow::long_lines_wrap_only_in_replies()
{
    QFETCH(bool, from_assistant);
    const QString line = QString("mot ").repeated(150);
    if (from_assistant)
        window_->add_assistant_message(line);
    else
        window_->add_user_message(line);
    QLabel* text = shown_bubbles(parts(*window_).chat_layout).at(0).text;
    QWidget* view = parts(*window_).chat_area->viewport();
    const int one_line = text->fontMetrics().height();
    if (from_assistant) {
        QTRY_VERIFY(text->height() > 3 * one_line);
        // Once laid out: its first size, before the layout runs, may already be several lines.
        QTRY_VERIFY2(text->width() <= view->width(),
                     qPrintable(QString("the reply is %1 px wide, the view %2").arg(text->width()).arg(view->width())));
        QTRY_COMPARE(parts(*window_).chat_area->horizontalScrollBar()->maximum(), 0);
    } else {
        QTRY_VERIFY(text->width() > view->width());
        QVERIFY(text->height() < 3 * one_line);
        QVERIFY(parts(*window_).chat_area->horizontalScrollBar()->maximum() > 0);
    }
}

namespace {

QString repeated(QChar character, int times)
{
    return QString(times, character);
}

QString repeated(char32_t code_point, int times)
{
    const QChar pair[] = {QChar::highSurrogate(code_point), QChar::lowSurrogate(code_point)};
    return QString(pair, 2).repeated(times);
}

// Latin and Hebrew letters in turn: a change of direction at every letter.
QString mixed_directions(int letters)
{
    QString text;
    for (int i = 0; i < letters; ++i)
        text += i % 2 ? QChar(0x05d0) : QChar('a');
    return text;
}

const QString shortened_mark = QStringLiteral("\n[… texte abrégé à l’écran]");

}  // namespace

void TestChatWindow::replies_show_what_lays_out_quickly_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("shown");
    const QChar acute(0x0301);
    const char32_t musical_stem = 0x1d165;  // a combining mark outside the BMP
    QTest::newRow("100 marks on one letter: 30 kept, the text after them shown")
        << "a" + repeated(acute, 100) + " et la suite" << "a" + repeated(acute, 30) + " et la suite" + shortened_mark;
    QTest::newRow("20,000 marks on one letter: 30 kept, nothing past 20,000 characters")
        << "a" + repeated(acute, 20000) + " et la suite" << "a" + repeated(acute, 30) + shortened_mark;
    QTest::newRow("marks outside the BMP: 30 kept, never half of one")
        << "a" + repeated(musical_stem, 100) + "b" << "a" + repeated(musical_stem, 30) + "b" + shortened_mark;
    QTest::newRow("30 marks in a row: all shown")
        << "a" + repeated(acute, 30) + " ệ" << "a" + repeated(acute, 30) + " ệ";
    QTest::newRow("100,000 short lines: the first 500")
        << QString("x\n").repeated(100000) << QString("x\n").repeated(499) + "x" + shortened_mark;
    QTest::newRow("line separators count as lines")
        << (QString("x") + QChar(QChar::LineSeparator)).repeated(1000)
        << (QString("x") + QChar(QChar::LineSeparator)).repeated(499) + "x" + shortened_mark;
    QTest::newRow("20,000 changes of direction: the first 1,000")
        << mixed_directions(20000) << mixed_directions(1001) + shortened_mark;
    QTest::newRow("right to left with digits and spaces: all shown")
        << QString::fromUtf8("שלום 123 עולם, مرحبا 456 بالعالم") << QString::fromUtf8("שלום 123 עולם, مرحبا 456 بالعالم");
    QTest::newRow("30,000 characters: the first 20,000")
        << QString("mot ").repeated(7500) << QString("mot ").repeated(5000) + shortened_mark;
    QTest::newRow("a pair across the 20,000th character: left out whole")
        << QString(19999, 'a') + repeated(musical_stem, 1) + "b" << QString(19999, 'a') + shortened_mark;
}

// Whole or streamed, a reply shows no more than what lays out in a few milliseconds, and
// "Copier" still takes all of it.
void TestChatWindow::replies_show_what_lays_out_quickly()
{
    QFETCH(QString, reply);
    QFETCH(QString, shown);
    window_->add_assistant_message(reply);
    window_->show_streamed_text(1, reply.left(reply.size() / 2));
    window_->end_streamed_reply(1, reply);

    const auto bubbles = shown_bubbles(parts(*window_).chat_layout);
    QCOMPARE(bubbles.size(), 2);
    for (const ShownBubble& bubble : bubbles) {
        QVERIFY(bubble.text->text() == shown);
        QVERIFY(bubble_full_text(bubble.text) == reply);
    }
}

void TestChatWindow::replies_wrap_within_the_view_below_a_wide_user_bubble_data()
{
    QTest::addColumn<int>("window_width");
    QTest::newRow("as opened, 900 px") << 900;
    QTest::newRow("narrowed to half a screen, 640 px") << 640;
    QTest::newRow("widened to 1200 px") << 1200;
}

// A user bubble wider than the view widens the column, which scrolls sideways; the replies
// after it still wrap within the view, and wrap anew when the window changes width.
void TestChatWindow::replies_wrap_within_the_view_below_a_wide_user_bubble()
{
    QFETCH(int, window_width);
    const QString line = QString("mot ").repeated(150);
    window_->add_user_message(line);
    window_->add_assistant_message(line);
    window_->add_assistant_message(QString("encore ").repeated(100));
    window_->resize(window_width, window_->height());

    QWidget* view = parts(*window_).chat_area->viewport();
    const auto bubbles = shown_bubbles(parts(*window_).chat_layout);
    QLabel* question = bubbles.at(0).text;
    QTRY_COMPARE(window_->width(), window_width);
    QTRY_VERIFY(question->width() > view->width());
    // One line (its height within a pixel of the font's, as fonts round it differently).
    QTRY_VERIFY(question->contentsRect().height() < 2 * question->fontMetrics().height());
    for (int i = 1; i < bubbles.size(); ++i) {
        QLabel* reply = bubbles.at(i).text;
        const auto reply_end = [&] { return reply->mapTo(view, QPoint(reply->width(), 0)).x(); };
        // Its right edge inside the view, and near it: wrapped at this width, not an older one.
        QTRY_VERIFY2(reply_end() <= view->width() && reply_end() > view->width() - 60,
                     qPrintable(QString("reply %1 ends at %2, the view at %3").arg(i).arg(reply_end()).arg(view->width())));
        QTRY_VERIFY(reply->contentsRect().height() > 2 * reply->fontMetrics().height());
    }
}

void TestChatWindow::indicator_stays_above_the_first_bubble()
{
    for (int i = 0; i < 3; ++i) {
        window_->add_user_message(QString("question %1").arg(i));
        window_->add_assistant_message(QString("réponse %1").arg(i));
    }
    window_->show_loading_animation();
    QTRY_VERIFY(parts(*window_).progress_bar->isVisible());
    const auto bubbles = shown_bubbles(parts(*window_).chat_layout);
    QCOMPARE(bubbles.size(), 6);
    QTRY_VERIFY(parts(*window_).progress_bar->geometry().bottom() <
                bubbles[0].text->mapTo(parts(*window_).chat_container, QPoint()).y());
    window_->hide_loading_animation();
    QVERIFY(parts(*window_).progress_bar->isHidden());
}

namespace {

// Counts what wakes a widget to draw: its paints, and the ticks of an animation, its own timer's
// or the style's, which go on whether or not anything is painted.
class FrameCounter : public QObject {
public:
    explicit FrameCounter(QWidget* watched) { watched->installEventFilter(this); }
    int paints = 0;
    int ticks = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        ticks += event->type() == QEvent::Timer || event->type() == QEvent::StyleAnimationUpdate;
        return false;
    }
};

// The frames drawn within half a second, or -1 where it woke to draw but drew nothing.
int paints_within_half_a_second(FrameCounter& counter)
{
    QTest::qWait(250);  // what was on its way, a frame or two
    counter.paints = counter.ticks = 0;
    QTest::qWait(500);
    return counter.paints == 0 && counter.ticks > 0 ? -1 : counter.paints;
}

// Whether the indicator comes, within ten seconds, to draw frames (`drawing`) or to draw none:
// the X server's word and the window manager's moves take their time.
bool comes_to_draw(FrameCounter& counter, bool drawing)
{
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const int paints = paints_within_half_a_second(counter);
        if (drawing ? paints >= 2 : paints == 0)
            return true;
    }
    return false;
}

// The exit status of a command line (a program and its arguments, as a shell splits them).
int run_command(const QString& command_line)
{
    QStringList arguments = QProcess::splitCommand(command_line);
    const QString program = arguments.takeFirst();
    return QProcess::execute(program, arguments);
}

}  // namespace

// The busy indicator, shown while Zelmo thinks, animates where it can be seen, and stops drawing
// once it is scrolled out of the view or its window is hidden, until it can be seen again.
void TestChatWindow::indicator_draws_only_while_it_can_be_seen()
{
    const ChatWindowParts p = parts(*window_);
    for (int i = 0; i < 20; ++i) {
        window_->add_user_message(QString("question %1").arg(i));
        window_->add_assistant_message(QString("réponse %1").arg(i));
    }
    FrameCounter frames(p.progress_bar);
    const auto paints_within_half_a_second = [&frames] { return ::paints_within_half_a_second(frames); };
    // Scrolled as the user scrolls, from the newest bubble, where the view follows the
    // conversation, to its top, where the indicator stands.
    QScrollBar* bar = p.chat_area->verticalScrollBar();
    window_->show_loading_animation();
    QCOMPARE(paints_within_half_a_second(), 0);
    QVERIFY(p.progress_bar->isVisible());

    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QVERIFY(paints_within_half_a_second() >= 2);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(paints_within_half_a_second(), 0);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QVERIFY(paints_within_half_a_second() >= 2);

    window_->hide();
    QCOMPARE(paints_within_half_a_second(), 0);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    QVERIFY(paints_within_half_a_second() >= 2);

    window_->hide_loading_animation();
    QCOMPARE(paints_within_half_a_second(), 0);
}

// A window that the desktop does not show rests its indicator, which goes on once the window is
// seen again. Under X, another window covers it whole, and the X server says so. Under Wayland,
// the compositor shows another workspace (the commands in QUORVEL_TEST_HIDE_WINDOW and
// QUORVEL_TEST_SHOW_WINDOW) and sends the window no more frame callbacks, after which Qt counts
// it as not exposed. Run on desktops (tests/desktop/test_covered_window.py); off screen nothing
// covers anything.
void TestChatWindow::indicator_rests_in_a_covered_window()
{
    const QString platform = QGuiApplication::platformName();
    const QString hide = qEnvironmentVariable("QUORVEL_TEST_HIDE_WINDOW");
    const QString show = qEnvironmentVariable("QUORVEL_TEST_SHOW_WINDOW");
    const bool under_x = platform == "xcb" && !QStandardPaths::findExecutable("xmessage").isEmpty();
    if (!under_x && (platform != "wayland" || hide.isEmpty() || show.isEmpty()))
        QSKIP("needs an X desktop and xmessage, whose window covers this one, or a Wayland compositor and the "
              "commands that hide the window and show it again");
    const ChatWindowParts p = parts(*window_);
    FrameCounter frames(p.progress_bar);
    window_->show_loading_animation();
    QVERIFY(paints_within_half_a_second(frames) >= 2);

    QProcess cover;
    if (under_x) {
        const QRect screen = window_->screen()->geometry();
        cover.start("xmessage", {"-geometry", QString("%1x%2+0+0").arg(screen.width()).arg(screen.height()), "Autre travail"});
        QVERIFY(cover.waitForStarted());
    } else {
        QCOMPARE(run_command(hide), 0);
    }
    QVERIFY(comes_to_draw(frames, false));
    QVERIFY(p.progress_bar->isVisible());

    if (under_x) {
        cover.kill();
        cover.waitForFinished();
    } else {
        QCOMPARE(run_command(show), 0);
    }
    QVERIFY(comes_to_draw(frames, true));

    if (!under_x) {  // a Wayland compositor may not minimise windows at all (sway)
        window_->hide_loading_animation();
        return;
    }
    // Minimised, then restored, as the user does from the task bar.
    window_->showMinimized();
    QVERIFY(comes_to_draw(frames, false));
    window_->showNormal();
    QVERIFY(comes_to_draw(frames, true));
    window_->hide_loading_animation();
}

void TestChatWindow::newest_bubble_is_scrolled_into_view_data()
{
    QTest::addColumn<QString>("reply");
    // A short reply's label asks for two lines where the view gives it one.
    QTest::newRow("replies of one short line") << "Réponse à : Bonjour";
    QTest::newRow("replies of two lines") << "réponse numéro\nsur deux lignes";
    QTest::newRow("replies that wrap") << QString("Une réponse assez longue pour revenir à la ligne. ").repeated(6);
}

// After each of 40 exchanges the newest bubble is whole in the view, and at its bottom: below it,
// only the margins of its row and of the column.
void TestChatWindow::newest_bubble_is_scrolled_into_view()
{
    QFETCH(QString, reply);
    const ChatWindowParts p = parts(*window_);
    QWidget* viewport = p.chat_area->viewport();
    QScrollBar* bar = p.chat_area->verticalScrollBar();
    const int margins = 2 * p.chat_layout->contentsMargins().bottom() + 2;
    for (int i = 0; i < 40; ++i) {
        window_->add_user_message(QString("Bonjour %1").arg(i));
        window_->add_assistant_message(reply);
        QLabel* newest = shown_bubbles(p.chat_layout).last().text;
        for (int pass = 0; pass < 20; ++pass)  // laid out, and the view's range changed
            QCoreApplication::processEvents();
        // The space below it, or -1 while it is not whole in the view; none is wanted below it
        // once the conversation is taller than the view.
        const auto below_newest = [&] {
            const QRect shown(newest->mapTo(viewport, QPoint(0, 0)), newest->size());
            return viewport->rect().contains(shown) ? viewport->height() - shown.bottom() - 1 : -1;
        };
        QTRY_VERIFY2(below_newest() >= 0 && (bar->maximum() == 0 || below_newest() <= margins),
                     qPrintable(QString("after %1 exchanges, %2 px of view below the newest bubble (-1: not "
                                        "whole in the view)")
                                    .arg(i + 1)
                                    .arg(below_newest())));
    }
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(bar->maximum() > 0);
}

void TestChatWindow::any_mouse_button_opens_the_update_page_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("left") << int(Qt::LeftButton);
    QTest::newRow("right") << int(Qt::RightButton);
    QTest::newRow("middle") << int(Qt::MiddleButton);
}

void TestChatWindow::any_mouse_button_opens_the_update_page()
{
    QFETCH(int, button);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QTest::mousePress(parts(*window_).update_icon, Qt::MouseButton(button));
    QDesktopServices::unsetUrlHandler("https");
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(ChatWindow::update_page_url)});
}

QTEST_MAIN(TestChatWindow)
#include "test_chat_window.moc"
