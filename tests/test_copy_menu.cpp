#include "chat_window.h"
#include "test_windows.h"
#include "while_open.h"
#include "widget_probe.h"
#include "window_parts.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QtTest>

#include <functional>

namespace {

// Asks for the context menu of `label` as a right click at `pos` does, the pointer there, and runs
// `step` on the menu while it is open; returns whether a menu opened. The pointer matters: a menu
// takes a press close to where the pointer was as it opened for the end of the click that opened
// it, and closes (Qt 6.8 reads that place from the pointer's last event, unknown before any).
bool with_context_menu(QLabel* label, const QPoint& pos, const std::function<void(QMenu*)>& step)
{
    QCoreApplication::processEvents();  // lay the bubbles out where the user sees them
    QTest::mouseMove(label, pos);
    const auto right_click = [label, pos] {
        QContextMenuEvent request(QContextMenuEvent::Mouse, pos, label->mapToGlobal(pos));
        QApplication::sendEvent(label, &request);
    };
    return while_open<QMenu>(right_click, step);
}

}  // namespace

class TestCopyMenu : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void copier_puts_that_reply_on_the_clipboard_data();
    void copier_puts_that_reply_on_the_clipboard();
    void closing_the_menu_leaves_the_clipboard();
    void user_bubbles_have_no_copy_menu();

private:
    std::unique_ptr<OfflineWindow> offline_;
    ChatWindow* window_ = nullptr;
};

void TestCopyMenu::init()
{
    offline_ = std::make_unique<OfflineWindow>();
    window_ = &offline_->window;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    QGuiApplication::clipboard()->setText("avant");
}

void TestCopyMenu::cleanup()
{
    offline_.reset();
}

void TestCopyMenu::copier_puts_that_reply_on_the_clipboard_data()
{
    QTest::addColumn<QString>("reply");
    QTest::newRow("line breaks") << "première ligne\ndeuxième ligne\n";
    QTest::newRow("accents and emoji") << "Voilà : ça marche 👍🏽";
    QTest::newRow("looks like markup") << "<b>gras</b> &amp; <a href=\"x\">lien</a> **md**";
}

void TestCopyMenu::copier_puts_that_reply_on_the_clipboard()
{
    QFETCH(QString, reply);
    window_->add_assistant_message("première réponse");
    window_->add_user_message("question");
    window_->add_assistant_message(reply);
    window_->add_assistant_message("dernière réponse");
    QLabel* clicked = shown_bubbles(parts(*window_).chat_layout).at(2).text;
    QCOMPARE(clicked->text(), reply);

    const QPoint pos(5, 5);
    QPoint menu_at;
    QStringList entries;
    QWidget* menu_parent = nullptr;
    const bool opened = with_context_menu(clicked, pos, [&](QMenu* menu) {
        menu_at = menu->pos();
        menu_parent = menu->parentWidget();
        for (QAction* action : menu->actions())
            entries << action->text();
        const QPoint copier = menu->actionGeometry(menu->actions().at(0)).center();
        QTest::mouseMove(menu, copier);  // the pointer goes over "Copier", then clicks it
        QTest::mouseClick(menu, Qt::LeftButton, {}, copier);
    });
    QVERIFY(opened);
    QCOMPARE(entries, QStringList{"Copier"});
    QCOMPARE(menu_parent, window_);
    QCOMPARE(menu_at, clicked->mapToGlobal(pos));
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), reply);
    QVERIFY(!QApplication::activePopupWidget());
}

void TestCopyMenu::closing_the_menu_leaves_the_clipboard()
{
    window_->add_assistant_message("réponse");
    QLabel* label = shown_bubbles(parts(*window_).chat_layout).at(0).text;
    const bool opened = with_context_menu(label, QPoint(3, 3), [](QMenu* menu) { QTest::keyClick(menu, Qt::Key_Escape); });
    QVERIFY(opened);
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("avant"));
}

void TestCopyMenu::user_bubbles_have_no_copy_menu()
{
    window_->add_user_message("ma question");
    QLabel* label = shown_bubbles(parts(*window_).chat_layout).at(0).text;
    QVERIFY(!with_context_menu(label, QPoint(3, 3), [](QMenu* menu) { menu->close(); }));
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("avant"));
}

QTEST_MAIN(TestCopyMenu)
#include "test_copy_menu.moc"
