/*
 * Drives the main window and the support form with simulated keys, and judges the focus ring by
 * comparing pictures of the window. The tests build their windows afresh and wait for them to be
 * active before relying on the focus, because Qt gives an application a focus widget only while
 * one of its windows is active. Many keys go to whatever control focused() returns at that moment,
 * so a misplaced focus shows up as a failure. The picture tests first grab the window with no
 * focus, then with one control focused, and pass both images to focus_change(): after the
 * keyboard, pixels outside the control must change; after a click, none may.
 */
#include "chat_window.h"
#include "clickable_label.h"
#include "exchange_fixture.h"
#include "fake_webhook.h"
#include "output_capture.h"
#include "qtest_printers.h"
#include "support_window.h"
#include "test_windows.h"
#include "url_catcher.h"
#include "while_open.h"
#include "widget_probe.h"
#include "window_parts.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QtTest>

// Both windows used with the keyboard alone, and the ring that shows where the focus is.

using Operation = FakeAssistantService::Operation;

namespace {

// How a focused control's picture differs from the picture without focus.
struct FocusChange {
    QRect changed;           // where pixels changed, in window coordinates
    int changed_outside = 0;  // how many changed pixels lie outside the control itself
};

// Both images must have the same size, since the loops take their bounds from with_focus and read
// without_focus at the same positions. Image pixels are used directly as window coordinates, which
// holds at a device pixel ratio of 1.
FocusChange focus_change(const QImage& without_focus, const QImage& with_focus, const QRect& control)
{
    FocusChange change;
    for (int y = 0; y < with_focus.height(); ++y)
        for (int x = 0; x < with_focus.width(); ++x)
            if (with_focus.pixel(x, y) != without_focus.pixel(x, y)) {
                // Uniting with a null rectangle gives the other one, so the first changed pixel
                // starts the box and later ones stretch it: (10, 5) and (14, 9) give a 5 by 5 box
                // at (10, 5). With no change the box stays null.
                change.changed |= QRect(x, y, 1, 1);
                change.changed_outside += !control.contains(x, y);
            }
    return change;
}

// mapTo() needs `window` to be an ancestor of `control`, directly or through other widgets. The
// result is in the same coordinates as a picture grabbed from the window.
QRect area_in(QWidget* window, QWidget* control)
{
    return QRect(control->mapTo(window, QPoint(0, 0)), control->size());
}

void clear_focus()
{
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
}

// Each control, once the keyboard has focused it, shows a ring just around itself and changes
// nothing farther away.
void check_focus_rings(QWidget* window, const QList<QWidget*>& controls)
{
    // The user moves the focus with the keyboard, as Tab does.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Tab has left the focus on some control, whose ring would otherwise be part of the reference
    // picture.
    clear_focus();
    // This one picture serves for the whole list, so each control has to look unfocused again
    // before the next one is tried.
    const QImage without_focus = window->grab().toImage();
    for (QWidget* control : controls) {
        control->setFocus(Qt::TabFocusReason);
        // A failed check here returns from this helper alone: the remaining controls go unchecked,
        // and the calling test continues after the call.
        QVERIFY(control->hasFocus());
        const QRect area = area_in(window, control);
        const FocusChange change = focus_change(without_focus, window->grab().toImage(), area);
        // The name is only the failure message: it tells which control of the list failed, by its
        // class when it has no object name.
        const QByteArray name = control->objectName().isEmpty() ? QByteArray(control->metaObject()->className())
                                                                : control->objectName().toUtf8();
        // Changes inside the control, such as a text cursor, do not count as a ring. At least 21
        // pixels must differ outside it.
        QVERIFY2(change.changed_outside > 20, name.constData());
        // The box of all changes may go 6 pixels beyond each side: a control of 40 by 20 at (100,
        // 50) allows 52 by 32 at (94, 44). A single stray pixel farther off stretches the box and
        // fails the check.
        QVERIFY2(area.adjusted(-6, -6, 6, 6).contains(change.changed), name.constData());
        control->clearFocus();
    }
}

// Asks Qt anew at each call, so it follows the focus as keys move it; null when no control has it.
QWidget* focused()
{
    return QApplication::focusWidget();
}

// A fake webhook, and the support form's settings that point at it.
struct FakeWebhookSettings {
    // The server comes first because the constructor puts its address into the settings. The whole
    // object must outlive a form that sends to it.
    FakeWebhook webhook;
    Settings settings;
    FakeWebhookSettings()
    {
        settings.webhook_base_url = webhook.root_url();
        settings.webhook_key = "FAKEwebhookKEY0123456";
    }
};

}  // namespace

// Qt Test calls a slot once for each row that the slot of the same name ending in _data has added,
// and once when there is no such slot.
class TestKeyboardUse : public QObject {
    Q_OBJECT
private slots:
    void tab_goes_round_the_main_window();
    void message_is_sent_from_the_keyboard_data();
    void message_is_sent_from_the_keyboard();
    void return_alone_starts_a_new_line();
    void header_icons_work_without_a_mouse_data();
    void header_icons_work_without_a_mouse();
    void main_window_shows_a_ring_around_the_focus();
    void a_click_draws_no_ring_data();
    void a_click_draws_no_ring();
    void support_form_works_from_the_keyboard();
    void support_form_shows_a_ring_around_the_focus();
};

void TestKeyboardUse::tab_goes_round_the_main_window()
{
    OfflineWindow offline;
    ChatWindow& window = offline.window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(focused(), parts(window).input_field);  // typing goes to the field at once

    QTest::keyClicks(parts(window).input_field, "Bonjour");
    // The order Tab must follow from the input field; the field itself comes last, which closes
    // the ring after five presses.
    const QList<QWidget*> round{parts(window).send_button, parts(window).support_icon, parts(window).update_icon, parts(window).chat_area,
                                parts(window).input_field};
    for (QWidget* next : round) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        QCOMPARE(focused(), next);
    }
    QCOMPARE(parts(window).input_field->toPlainText(), QString("Bonjour"));  // Tab typed nothing
    // Backwards from the input field comes the control just before it in the ring, the
    // conversation.
    QTest::keyClick(focused(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focused(), parts(window).chat_area);
}

void TestKeyboardUse::message_is_sent_from_the_keyboard_data()
{
    // Keys and modifiers travel as int, a type Qt Test columns take as it is, and are turned back
    // into Qt's types when the key is pressed.
    QTest::addColumn<bool>("on_button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Ctrl+Return in the field") << false << int(Qt::Key_Return) << int(Qt::ControlModifier);
    // The keypad's key has its own code, Key_Enter, and comes with KeypadModifier, so a test for
    // Ctrl+Return alone would miss it.
    QTest::newRow("Ctrl+Enter of the keypad") << false << int(Qt::Key_Enter)
                                              << int(Qt::ControlModifier | Qt::KeypadModifier);
    QTest::newRow("Return on Envoyer") << true << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("Space on Envoyer") << true << int(Qt::Key_Space) << int(Qt::NoModifier);
}

void TestKeyboardUse::message_is_sent_from_the_keyboard()
{
    QFETCH(bool, on_button);
    QFETCH(int, key);
    QFETCH(int, modifiers);

    ExchangeFixture fixture;
    ChatWindow& window = *fixture.window;
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClicks(parts(window).input_field, "Bonjour");
    // The send button is the next stop after the field, so one Tab is enough to reach it.
    if (on_button)
        QTest::keyClick(parts(window).input_field, Qt::Key_Tab);
    QTest::keyClick(focused(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    // Checked before settle(), so the user's bubble and the emptied field must be there as soon as
    // the key has been handled.
    QCOMPARE(bubble_texts(parts(window).chat_layout), QStringList{"user: Bonjour"});
    QCOMPARE(parts(window).input_field->toPlainText(), QString());
    QVERIFY(fixture.settle());
    // Exactly one, so a key press that sent the message twice would fail here.
    QCOMPARE(fixture.service.count(Operation::create_message), 1);
    fixture.output();
}

void TestKeyboardUse::return_alone_starts_a_new_line()
{
    ExchangeFixture fixture;
    ChatWindow& window = *fixture.window;
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClicks(parts(window).input_field, "Bonjour");
    QTest::keyClick(parts(window).input_field, Qt::Key_Return);
    QTest::keyClicks(parts(window).input_field, "Zelmo");
    QCOMPARE(parts(window).input_field->toPlainText(), QString("Bonjour\nZelmo"));
    QVERIFY(bubble_texts(parts(window).chat_layout).isEmpty());

    // The same key with Ctrl sends both lines as one message, with the line break kept in the
    // bubble.
    QTest::keyClick(parts(window).input_field, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(bubble_texts(parts(window).chat_layout), QStringList{"user: Bonjour\nZelmo"});
    QVERIFY(fixture.settle());
    fixture.output();
}

void TestKeyboardUse::header_icons_work_without_a_mouse_data()
{
    QTest::addColumn<bool>("support");
    QTest::addColumn<QString>("way");
    // Two icons by four ways make eight rows, named like "support icon, Space".
    for (const bool support : {true, false})
        for (const QString way : {"Space", "Return", "Enter", "Press action"})
            QTest::newRow(qPrintable(QString(support ? "support" : "update") + " icon, " + way)) << support << way;
}

void TestKeyboardUse::header_icons_work_without_a_mouse()
{
    QFETCH(bool, support);
    QFETCH(QString, way);

    OfflineWindow offline;
    ChatWindow& window = offline.window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    ClickableLabel* icon = support ? parts(window).support_icon : parts(window).update_icon;
    icon->setFocus(Qt::TabFocusReason);

    UrlCatcher catcher;
    // The handler holds for the whole process and must be set before the icon is used: an https
    // address then reaches the catcher instead of a browser.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    const auto use_the_icon = [&] {
        if (way == "Press action") {
            QAccessible::queryAccessibleInterface(icon)->actionInterface()->doAction(
                QAccessibleActionInterface::pressAction());
            // The action is queued, so that the screen reader's call returns first: deliver it.
            QCoreApplication::sendPostedEvents(icon, QEvent::MetaCall);
        } else if (way == "Enter")
            QTest::keyClick(icon, Qt::Key_Enter, Qt::KeypadModifier);
        else
            QTest::keyClick(icon, way == "Space" ? Qt::Key_Space : Qt::Key_Return);
    };
    // The form is dismissed as soon as it is handed over, so it does not stay open after the
    // icon's use.
    const bool form_opened = while_open<SupportWindow>(use_the_icon, [](SupportWindow* form) { form->reject(); });

    // Each icon must do its own work and not the other's: support opens the form and no address,
    // update opens the address and no form. The address may arrive a little later, so it is waited
    // for.
    QCOMPARE(form_opened, support);
    if (support)
        QVERIFY(catcher.opened.isEmpty());
    else
        QTRY_COMPARE(catcher.opened, QList<QUrl>{QUrl(ChatWindow::update_page_url)});
    QDesktopServices::unsetUrlHandler("https");
}

void TestKeyboardUse::main_window_shows_a_ring_around_the_focus()
{
    OfflineWindow offline;
    ChatWindow& window = offline.window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    check_focus_rings(&window, {parts(window).input_field, parts(window).send_button, parts(window).support_icon, parts(window).update_icon,
                                parts(window).chat_area});
}

void TestKeyboardUse::a_click_draws_no_ring_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<bool>("after_tab");
    for (const bool after_tab : {false, true})
        for (const QString clicked : {"Envoyer", "update icon", "bubble"})
            QTest::newRow(qPrintable(clicked + (after_tab ? ", after Tab" : ""))) << clicked << after_tab;
}

// A click gives the focus but draws no ring, even in a window where the user has used Tab.
void TestKeyboardUse::a_click_draws_no_ring()
{
    QFETCH(QString, clicked);
    QFETCH(bool, after_tab);

    OfflineWindow offline;
    ChatWindow& window = offline.window;
    // Gives the "bubble" rows a bubble to click: at(0) below needs at least one.
    window.add_assistant_message("Bonjour");
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Qt marks a window once Tab has been used in it, and styles may draw the focus according to
    // that mark; these rows check that a later click still shows no ring.
    if (after_tab)
        QTest::keyClick(focused(), Qt::Key_Tab);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    // The focus must go before the reference picture, or a ring left by Tab would be in it and its
    // disappearance would count as a change.
    clear_focus();
    const QImage without_focus = window.grab().toImage();

    QWidget* target = clicked == "Envoyer"       ? static_cast<QWidget*>(parts(window).send_button)
                      : clicked == "update icon" ? static_cast<QWidget*>(parts(window).update_icon)
                                                 : shown_bubbles(parts(window).chat_layout).at(0).text;
    QTest::mouseClick(target, Qt::LeftButton);
    // A bubble takes no focus itself: the conversation around it does.
    QWidget* focus_taker = clicked == "bubble" ? parts(window).chat_area : target;
    QCOMPARE(focused(), focus_taker);
    const FocusChange change = focus_change(without_focus, window.grab().toImage(), area_in(&window, focus_taker));
    // The control may change its own look when clicked; one changed pixel outside it is enough to
    // fail. For a bubble, the area is the whole conversation.
    QCOMPARE(change.changed_outside, 0);
    QDesktopServices::unsetUrlHandler("https");
}

void TestKeyboardUse::support_form_works_from_the_keyboard()
{
    FakeWebhookSettings settings;
    OfflineWindow offline(settings.settings);
    // Declared after its parent window, so it is destroyed first; otherwise the parent would try
    // to delete an object that lives on the stack.
    SupportWindow form(settings.settings.webhook(), &offline.window);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(focused(), parts(form).name_input);

    QTest::keyClicks(focused(), "Zoe");
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), parts(form).email_input);
    QTest::keyClicks(focused(), "zoe@exemple.fr");
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), parts(form).message_input);
    QTest::keyClicks(focused(), "Bonjour");
    // Return alone breaks the line in the message, while Ctrl+Return further down sends the form.
    QTest::keyClick(focused(), Qt::Key_Return);
    QTest::keyClicks(focused(), "Merci");
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), form.findChild<QPushButton*>("send_button"));
    QTest::keyClick(focused(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focused(), parts(form).message_input);
    QCOMPARE(parts(form).message_input->toPlainText(), QString("Bonjour\nMerci"));  // Tab typed nothing

    // Started only now, so the comparison covers what the sending writes and nothing earlier.
    OutputCapture capture;
    QTest::keyClick(focused(), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(capture.finish().out, std::string("Support message sent successfully\n"));
    const auto requests = settings.webhook.requests();
    // Must precede the access to requests[0]: a failed comparison leaves the test before an empty
    // list is indexed.
    QCOMPARE(requests.size(), size_t(1));
    // In the raw string, \n stays a backslash and an n, which is how JSON writes the line break
    // typed in the message.
    QCOMPARE(requests[0].body, std::string(R"({"value1":"Zoe","value2":"zoe@exemple.fr","value3":"Bonjour\nMerci"})"));
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
}

void TestKeyboardUse::support_form_shows_a_ring_around_the_focus()
{
    OfflineWindow offline;
    // Default settings are enough, since this test only moves the focus and sends nothing.
    SupportWindow form(WebhookSettings(), &offline.window);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    check_focus_rings(&form, {parts(form).name_input, parts(form).email_input, parts(form).message_input,
                              form.findChild<QPushButton*>("send_button")});
}

// Supplies main() with the application object that widgets need. The .moc file is included because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestKeyboardUse)
#include "test_keyboard_use.moc"
