/*
 * Drives the support form as a user does, by typing, clicking and pressing keys, and checks what
 * reaches a local webhook server and what the program prints. init() starts the server, puts its
 * address and key into the environment and reads them into settings_; each test hands
 * settings_.webhook() to a form, or opens one through the main window's support icon. Most sending
 * goes through send_form(), which also watches the output for the key. The small classes at the
 * top change the palette or the home folders for one test and restore them when destroyed.
 */
#include "chat_window.h"
#include "clickable_label.h"
#include "fake_webhook.h"
#include "output_capture.h"
#include "qtest_printers.h"
#include "support_window.h"
#include "test_windows.h"
#include "tinyproxy.h"
#include "while_open.h"
#include "window_parts.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

namespace {

// Letters and digits only, so it appears in the request path unchanged;
// key_stays_one_path_segment() covers a key that needs escaping.
const std::string webhook_key = "FAKEwebhookKEY0123456";

// Presses the support icon of `window` with `button`, and runs `step` on the modal form from
// inside its event loop; returns whether a form opened.
bool press_support_icon(ChatWindow& window, Qt::MouseButton button, const std::function<void(SupportWindow*)>& step)
{
    // The press comes back only after the modal form is done, so the steps given here end by
    // closing it: they send, reject, close or press Escape.
    return while_open<SupportWindow>([&window, button] { QTest::mousePress(parts(window).support_icon, button); }, step);
}

QPushButton* send_button_of(SupportWindow* form)
{
    return form->findChild<QPushButton*>("send_button");
}

// The contrast ratio of two colours, from 1 to 21, as WCAG 2.1 defines it.
double contrast_ratio(const QColor& first, const QColor& second)
{
    const auto luminance = [](const QColor& colour) {
        // Undoes the sRGB curve, since luminance is a weighted sum of linear light. The three
        // weights add up to 1, so white has luminance 1 and black 0.
        const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    // The added 0.05 keeps the divisor above zero: white against black gives 1.05 / 0.05 = 21.
    const double a = luminance(first) + 0.05;
    const double b = luminance(second) + 0.05;
    // The lighter colour is always divided by the darker, so the order of the arguments does not
    // matter and the result is at least 1.
    return a > b ? a / b : b / a;
}

// Gives the application a dark palette, as a dark system theme does, for one test.
class DarkTheme {
public:
    // Qt works out the other colours from this one: a dark window colour gives light text on dark
    // fields, the case the form has to withstand.
    DarkTheme() { QApplication::setPalette(QPalette(QColor(0x22, 0x20, 0x20))); }
    ~DarkTheme() { QApplication::setPalette(system_); }

private:
    // Initialised before the constructor's body runs, so it holds the palette from before the
    // change.
    QPalette system_ = QApplication::palette();
};

// An empty home folder, which also holds the user's configuration, data, cache and state, for one
// test: what the program writes for the user lands there.
class EmptyHome {
public:
    EmptyHome()
    {
        for (const char* name : variables) {
            saved_.push_back(qgetenv(name));
            // All five variables name the same folder, so one listing shows whatever was written
            // through any of them.
            qputenv(name, folder_.path().toLocal8Bit());
        }
    }
    ~EmptyHome()
    {
        for (size_t i = 0; i < std::size(variables); ++i) {
            // qgetenv() gives a null array for a variable that was not set. Such a one is unset
            // again, as setting it to an empty text would be a different state. saved_ follows the
            // order of variables, so one index serves both.
            if (saved_[i].isNull())
                qunsetenv(variables[i]);
            else
                qputenv(variables[i], saved_[i]);
        }
    }

    QStringList entries() const
    {
        // Hidden is needed for names such as .config, which would otherwise be passed over;
        // without NoDotAndDotDot the list would never be empty.
        return QDir(folder_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private:
    static constexpr const char* variables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                                "XDG_STATE_HOME"};
    QTemporaryDir folder_;
    std::vector<QByteArray> saved_;
};

}  // namespace

class TestSupportWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void form_is_built_as_designed();
    void form_stays_light_under_a_dark_theme();
    void fields_reach_the_webhook_unchanged_data();
    void fields_reach_the_webhook_unchanged();
    void outcome_lines_data();
    void outcome_lines();
    void missing_key_sends_nothing();
    void key_stays_one_path_segment();
    void support_icon_opens_a_fresh_form_each_time();
    void next_form_holds_what_a_failed_sending_had_data();
    void next_form_holds_what_a_failed_sending_had();
    void escape_and_close_send_nothing();
    void windows_keep_painting_while_the_webhook_holds_the_request();
    void return_in_a_one_line_field_moves_on_data();
    void return_in_a_one_line_field_moves_on();
    void form_goes_through_the_proxy_data();
    void form_goes_through_the_proxy();

private:
    // Sends a form through its button and returns what the program wrote; fails the test unless
    // the form closed accepted, and stops it should the key be in any output.
    OutputCapture::Text send_form(SupportWindow& form);

    // Null once a test has shut the server down to have nobody listening; cleanup() copes with
    // that, as resetting an empty pointer does nothing.
    std::unique_ptr<FakeWebhook> webhook_;
    // A copy for each test, which may change it, as the tests of a missing and of an odd key do,
    // without touching the environment.
    Settings settings_;
};

void TestSupportWindow::init()
{
    // The server comes first: its address is known only once it exists, and the settings are read
    // from the environment last.
    webhook_ = std::make_unique<FakeWebhook>();
    qputenv("IFTTT_BASE_URL", QByteArray::fromStdString(webhook_->root_url()));
    qputenv("IFTTT_WEBHOOK_KEY", QByteArray::fromStdString(webhook_key));
    // Read as the program reads its settings at start.
    settings_ = Settings::from_environment();
}

void TestSupportWindow::cleanup()
{
    webhook_.reset();
    qunsetenv("IFTTT_BASE_URL");
    qunsetenv("IFTTT_WEBHOOK_KEY");
}

OutputCapture::Text TestSupportWindow::send_form(SupportWindow& form)
{
    form.show();
    OutputCapture capture;
    // The click returns when the sending is over, not when it starts. The lines below depend on
    // that: they read the output and the form's result at once.
    QTest::mouseClick(send_button_of(&form), Qt::LeftButton);
    OutputCapture::Text text = capture.finish();
    // As QVERIFY2 does, but a helper that returns a value cannot end the test function: the
    // caller's own checks still run.
    QTest::qVerify(!form.isVisible() && form.result() == QDialog::Accepted, "closed accepted",
                   "the form did not close accepted", __FILE__, __LINE__);
    const std::string& key = settings_.webhook_key;
    // An empty key is left out because an empty text is found in any output. The message of
    // qFatal(), which ends the whole program, does not repeat the key.
    if (!key.empty() && (text.out + text.err).find(key) != std::string::npos)
        qFatal("the webhook key was written to the output");
    return text;
}

void TestSupportWindow::form_is_built_as_designed()
{
    OfflineWindow offline(settings_);
    // The main window is the parent, so its style sheet applies to the form as it does in the
    // program.
    SupportWindow form(settings_.webhook(), &offline.window);
    QCOMPARE(form.windowTitle(), QString("Support"));
    QCOMPARE(form.geometry(), QRect(300, 300, 400, 400));
    QCOMPARE(parts(form).message_input->height(), 150);
    // Black on white, whatever the main window's sheet gives its fields and labels.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The viewport is the text area without its frame. The pixel tested is in the bottom right
    // corner, away from where text begins.
    const QImage message_area = parts(form).message_input->viewport()->grab().toImage();
    QCOMPARE(message_area.pixelColor(message_area.width() - 3, message_area.height() - 3), QColor(Qt::white));
    QCOMPARE(parts(form).message_input->palette().color(QPalette::Text), QColor(Qt::black));

    auto* rows = form.findChild<QFormLayout*>();
    QVERIFY(rows);
    QCOMPARE(rows->rowCount(), 3);
    const QList<QWidget*> fields{parts(form).name_input, parts(form).email_input, parts(form).message_input};
    const QStringList labels{"Nom :", "Email :", "Message :"};
    for (int row = 0; row < 3; ++row) {
        auto* label = qobject_cast<QLabel*>(rows->itemAt(row, QFormLayout::LabelRole)->widget());
        QCOMPARE(label->text(), labels[row]);
        // Asks for the role the label paints its text with, rather than assuming which one that
        // is.
        QCOMPARE(label->palette().color(label->foregroundRole()), QColor(Qt::black));
        // Compares the widgets themselves, so a label placed beside the wrong field fails.
        QCOMPARE(rows->itemAt(row, QFormLayout::FieldRole)->widget(), fields[row]);
    }
    QCOMPARE(send_button_of(&form)->text(), QString("Envoyer"));
    // The main window's sheet reaches the form: its labels keep the sheet's 18px font.
    QCOMPARE(rows->itemAt(0, QFormLayout::LabelRole)->widget()->font().pixelSize(), 18);
}

// Black labels, a white message field and a dark focus ring are the form's design: under a
// dark theme the form keeps the light background and fields that they need.
void TestSupportWindow::form_stays_light_under_a_dark_theme()
{
    // Declared first, so that the windows are built under the dark palette and destroyed before it
    // is put back.
    DarkTheme dark;
    OfflineWindow offline(settings_);
    SupportWindow form(settings_.webhook(), &offline.window);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A point just inside the top left corner, where the form's bare background shows.
    const QColor background = form.grab().toImage().pixelColor(2, 2);
    const double ratio = contrast_ratio(Qt::black, background);
    // 4.5 is the WCAG AA minimum for normal text. On the dark theme's own window colour, black
    // labels would reach only about 1.3.
    QVERIFY2(ratio >= 4.5, qPrintable(QString("black labels on %1: %2:1").arg(background.name()).arg(ratio)));
    for (QLineEdit* field : {parts(form).name_input, parts(form).email_input}) {
        const QImage inside = field->grab().toImage();
        // Nothing is typed in these fields, so the middle pixel shows their background.
        QCOMPARE(inside.pixelColor(inside.width() / 2, inside.height() / 2), QColor(Qt::white));
        QCOMPARE(field->palette().color(QPalette::Text), QColor(Qt::black));
    }
}

void TestSupportWindow::fields_reach_the_webhook_unchanged_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("body");

    // The bodies are compared byte for byte: the name is value1, the address value2 and the
    // message value3, in that order and without spaces. Empty fields are sent as empty texts, not
    // left out.
    QTest::newRow("all empty") << "" << "" << "" << QByteArray(R"({"value1":"","value2":"","value3":""})");
    QTest::newRow("accents and emoji") << "Zoé Lefèvre" << "zoé@exemple.fr" << "Merci 👋🏽 ✓"
                                       << QByteArray(R"({"value1":"Zoé Lefèvre","value2":"zoé@exemple.fr","value3":"Merci 👋🏽 ✓"})");
    // The message holds real line breaks. In the raw string \n is a backslash and a letter, the
    // JSON escape expected on the wire. The address is sent as typed, without a check of its form.
    QTest::newRow("line breaks kept") << "A" << "not an address" << "ligne 1\nligne 2\n\nfin"
                                      << QByteArray(R"({"value1":"A","value2":"not an address","value3":"ligne 1\nligne 2\n\nfin"})");
    QTest::newRow("quotes, backslashes, controls")
        << "\"Bob\" \\o/" << "a\tb" << QString("x") + QChar(0x01) + "</script>"
        << QByteArray(R"({"value1":"\"Bob\" \\o/","value2":"a\tb","value3":"x\u0001</script>"})");
}

void TestSupportWindow::fields_reach_the_webhook_unchanged()
{
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, message);
    QFETCH(QByteArray, body);

    SupportWindow form(settings_.webhook());
    parts(form).name_input->setText(name);
    parts(form).email_input->setText(email);
    parts(form).message_input->setPlainText(message);
    const auto output = send_form(form);

    const auto requests = webhook_->requests();
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].method, std::string("POST"));
    QCOMPARE(requests[0].path, "/trigger/support_quorvel/with/key/" + webhook_key);
    // Only the start of the header is compared, so a charset after the type is accepted.
    QVERIFY(requests[0].header("Content-Type").rfind("application/json", 0) == 0);
    QCOMPARE(QByteArray::fromStdString(requests[0].body), body);
    QCOMPARE(output.out, std::string("Support message sent successfully\n"));
}

void TestSupportWindow::outcome_lines_data()
{
    QTest::addColumn<QString>("server");  // "answers", "absent" or "silent"
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");
    QTest::newRow("200") << "answers" << 200 << "Support message sent successfully";
    // Only status 200 counts as sent; another 2xx status is reported as a failure with its number.
    QTest::newRow("201 is not success") << "answers" << 201 << "Failed to send message: 201";
    QTest::newRow("500") << "answers" << 500 << "Failed to send message: 500";
    // Without an answer there is no status, so the 0 in this row and the next never reaches the
    // form.
    QTest::newRow("nobody listening") << "absent" << 0 << "Error sending support message: ";
    QTest::newRow("never answers") << "silent" << 0 << "Error sending support message: ";
}

void TestSupportWindow::outcome_lines()
{
    QFETCH(QString, server);
    QFETCH(int, status);
    QFETCH(QString, line);

    // Done before the server may be shut down below, after which the pointer is null.
    webhook_->set_status(status);
    if (server == "silent")
        webhook_->set_delay(std::chrono::minutes(10));
    if (server == "absent")
        webhook_.reset();  // its port is free again: nothing listens there

    SupportWindow form(settings_.webhook());
    // Cuts the silent row short after half a second, against the server's ten minutes.
    form.set_time_limit(std::chrono::milliseconds(500));
    const auto output = send_form(form);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
    const auto lines = lines_of(output.out);
    QCOMPARE(lines.size(), size_t(1));
    // Only the start is compared, since the reason after the colon depends on the system and the
    // network library.
    QVERIFY2(QString::fromStdString(lines[0]).startsWith(line), lines[0].c_str());
    if (line.endsWith(": ") && !line.startsWith("Failed"))
        QVERIFY(lines[0].size() > size_t(line.size()));  // says what went wrong
    // Failures too are written to the standard output, so the error output stays empty.
    QCOMPARE(output.err, std::string());
}

void TestSupportWindow::missing_key_sends_nothing()
{
    // The key is still in the environment, so this also shows that the form goes by the settings
    // it was given.
    settings_.webhook_key.clear();
    SupportWindow form(settings_.webhook());
    const auto output = send_form(form);
    QCOMPARE(output.out, std::string("Error sending support message: the setting IFTTT_WEBHOOK_KEY is not set\n"));
    QVERIFY(webhook_->requests().empty());
    QCOMPARE(form.result(), int(QDialog::Accepted));
}

void TestSupportWindow::key_stays_one_path_segment()
{
    // Each odd character would change the address if sent raw: the slash would add a segment, the
    // question mark start a query and the hash a fragment.
    const std::string odd_key = "a/b?c#d@e%f g";
    settings_.webhook_key = odd_key;
    SupportWindow form(settings_.webhook());
    const auto output = send_form(form);
    // Compares the target with its escapes still in place. The key's own percent sign is escaped
    // as well, so "e%f g" becomes "e%25f%20g" and decodes to the same key.
    QCOMPARE(webhook_->requests().at(0).target,
             std::string("/trigger/support_quorvel/with/key/a%2Fb%3Fc%23d%40e%25f%20g"));
    QCOMPARE(output.out, std::string("Support message sent successfully\n"));
}

void TestSupportWindow::support_icon_opens_a_fresh_form_each_time()
{
    OfflineWindow offline(settings_);
    ChatWindow& window = offline.window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    OutputCapture capture;
    // Opened with the right button here and with the left one below: both lead to the form.
    const bool opened = press_support_icon(window, Qt::RightButton, [](SupportWindow* form) {
        QVERIFY(form->isModal());
        parts(*form).name_input->setText("Zoé");
        parts(*form).message_input->setPlainText("Bonjour");
        QTest::mouseClick(send_button_of(form), Qt::LeftButton);
    });
    capture.finish();
    QVERIFY(opened);
    QCOMPARE(webhook_->requests().size(), size_t(1));
    QCOMPARE(webhook_->requests()[0].body, std::string(R"({"value1":"Zoé","value2":"","value3":"Bonjour"})"));

    // Starts as false, so that the check after the press passes only if the step really ran and
    // found the fields empty.
    bool fields_empty = false;
    QVERIFY(press_support_icon(window, Qt::LeftButton, [&fields_empty, &window](SupportWindow* form) {
        fields_empty = parts(*form).name_input->text().isEmpty() && parts(*form).email_input->text().isEmpty() &&
                       parts(*form).message_input->toPlainText().isEmpty();
        QCOMPARE(form->parentWidget(), &window);
        form->reject();
    }));
    QVERIFY(fields_empty);
    // Still the one request of the first form: rejecting the second sent nothing.
    QCOMPARE(webhook_->requests().size(), size_t(1));
}

void TestSupportWindow::next_form_holds_what_a_failed_sending_had_data()
{
    QTest::addColumn<QString>("server");  // "answers", "absent" or "silent"
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("kept");
    QTest::newRow("200: sent, the next form is empty") << "answers" << 200 << false;
    QTest::newRow("201") << "answers" << 201 << true;
    QTest::newRow("500") << "answers" << 500 << true;
    QTest::newRow("nobody listening") << "absent" << 0 << true;
    QTest::newRow("time limit") << "silent" << 0 << true;
}

// The form closes whatever the outcome; after a failed sending the next form of the session holds
// the three fields as they were, so that sending again takes one click. Nothing of them is
// written to disk: a new session's form is empty, and the user's folders stay empty.
void TestSupportWindow::next_form_holds_what_a_failed_sending_had()
{
    QFETCH(QString, server);
    QFETCH(int, status);
    QFETCH(bool, kept);

    // Set up before the windows exist, so that what they write from their start on lands in this
    // folder.
    EmptyHome home;
    webhook_->set_status(status);
    if (server == "silent")
        webhook_->set_delay(std::chrono::minutes(10));
    if (server == "absent")
        webhook_.reset();

    const QString name = "Zoé", email = "zoe@exemple.fr", message = "Ligne 1\nDix minutes d'écriture 👋🏽";
    OfflineWindow offline(settings_);
    offline.window.show();
    OutputCapture capture;
    QVERIFY(press_support_icon(offline.window, Qt::LeftButton, [&](SupportWindow* form) {
        // The limit belongs to the one form, so it is set on the form that sends; the later forms
        // are only read and rejected.
        form->set_time_limit(std::chrono::milliseconds(500));
        parts(*form).name_input->setText(name);
        parts(*form).email_input->setText(email);
        parts(*form).message_input->setPlainText(message);
        QTest::mouseClick(send_button_of(form), Qt::LeftButton);
    }));
    capture.finish();
    QStringList shown;
    // Each call replaces the contents of shown, so they are compared before the next form is
    // opened.
    const auto read_fields = [&shown](SupportWindow* form) {
        shown = QStringList{parts(*form).name_input->text(), parts(*form).email_input->text(),
                            parts(*form).message_input->toPlainText()};
        form->reject();
    };
    QVERIFY(press_support_icon(offline.window, Qt::LeftButton, read_fields));
    const QStringList empty{"", "", ""};
    const QStringList typed{name, email, message};
    QCOMPARE(shown, kept ? typed : empty);

    // A second main window plays the new session within the same process: the kept text must
    // belong to the first window, not to something both share.
    OfflineWindow next_session(settings_);
    next_session.window.show();
    QVERIFY(press_support_icon(next_session.window, Qt::LeftButton, read_fields));
    QCOMPARE(shown, empty);
    // Checked last, after a sending and three forms, so a file left by any of them would be
    // listed.
    QCOMPARE(home.entries(), QStringList());
}

void TestSupportWindow::escape_and_close_send_nothing()
{
    OfflineWindow offline(settings_);
    ChatWindow& window = offline.window;
    window.show();
    QVERIFY(press_support_icon(window, Qt::LeftButton, [](SupportWindow* form) {
        // Something is typed first, so that closing without sending has text to give up.
        parts(*form).name_input->setText("typed");
        QTest::keyClick(form, Qt::Key_Escape);
    }));
    QVERIFY(press_support_icon(window, Qt::LeftButton, [](SupportWindow* form) {
        parts(*form).message_input->setPlainText("typed");
        form->close();  // as the window's close button does
    }));

    QVERIFY(webhook_->requests().empty());
    // No modal form may be left behind, as it would keep the main window from taking input.
    QVERIFY(!QApplication::activeModalWidget());
}

// The webhook takes two seconds to answer: meanwhile the event loop goes on (a timer of 100 ms
// fires, the windows repaint), under a wait cursor, and the form closes once the answer came.
void TestSupportWindow::windows_keep_painting_while_the_webhook_holds_the_request()
{
    webhook_->set_delay(std::chrono::seconds(2));
    SupportWindow form(settings_.webhook());
    bool answered_while_held = false;
    bool wait_cursor_shown = false;
    // Started before the sending, the timer can set its flags to true only if events are handled
    // while the request is held: send_form() returns after about two seconds, and the flags are
    // read then.
    QTimer::singleShot(100, &form, [&] {
        answered_while_held = form.isVisible();
        // Null when no override cursor is set, so the shape is read only after that test.
        const QCursor* cursor = QApplication::overrideCursor();
        wait_cursor_shown = cursor && cursor->shape() == Qt::WaitCursor;
    });
    const auto output = send_form(form);
    QVERIFY(answered_while_held);
    QVERIFY(wait_cursor_shown);
    // The wait cursor has to be taken back once the sending is over, or it would stay over the
    // whole application.
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(lines_of(output.out), std::vector<std::string>{"Support message sent successfully"});
}

void TestSupportWindow::return_in_a_one_line_field_moves_on_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    // The keypad's key has a code of its own and comes with a modifier, so a handler that knows
    // only Return would miss it.
    QTest::newRow("Enter of the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

// Return after the name goes on to the address, then to the message, where it starts a new line;
// nothing leaves until the user sends the form.
void TestSupportWindow::return_in_a_one_line_field_moves_on()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    const auto press_return = [key, modifiers](QWidget* field) {
        QTest::keyClick(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    };

    OfflineWindow offline(settings_);
    SupportWindow form(settings_.webhook(), &offline.window);
    form.show();
    // The focus widget is known only while the form is the active window, so being merely visible
    // is not enough for the checks below.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), parts(form).name_input);
    OutputCapture capture;
    QTest::keyClicks(parts(form).name_input, "Jean");
    press_return(parts(form).name_input);
    QCOMPARE(QApplication::focusWidget(), parts(form).email_input);
    QTest::keyClicks(parts(form).email_input, "jean@exemple.fr");
    press_return(parts(form).email_input);
    QCOMPARE(QApplication::focusWidget(), parts(form).message_input);
    // Return in a dialog commonly presses its default button; the form still being open with no
    // request made shows that here it only moved the focus.
    QVERIFY(form.isVisible());
    QVERIFY(webhook_->requests().empty());

    QTest::keyClicks(parts(form).message_input, "Bonjour");
    press_return(parts(form).message_input);
    QTest::keyClicks(parts(form).message_input, "Merci");
    // With Ctrl, Return in the message sends the form instead of adding a line. The body below
    // therefore has a single \n, from the plain Return between the two words.
    QTest::keyClick(parts(form).message_input, Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(!form.isVisible());
    QCOMPARE(capture.finish().out, std::string("Support message sent successfully\n"));
    QCOMPARE(webhook_->requests().size(), size_t(1));
    QCOMPARE(webhook_->requests()[0].body,
             std::string(R"({"value1":"Jean","value2":"jean@exemple.fr","value3":"Bonjour\nMerci"})"));
}

void TestSupportWindow::form_goes_through_the_proxy_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");
    QTest::newRow("signed in") << "Proxy-Pass-4a7e91c2" << "Support message sent successfully";
    // The %1 is filled in by the test with the proxy's address, whose port is known only once the
    // proxy runs.
    QTest::newRow("a wrong password") << "Wrong-Pass-77"
                                      << "Error sending support message: the proxy %1 refused the sign-in (HTTP 401)";
}

// The support form goes through the company's proxy too, signed in, and never straight to the
// webhook: a refused sign-in is its error line, which names the proxy and not the password.
void TestSupportWindow::form_goes_through_the_proxy()
{
    QFETCH(QString, password);
    QFETCH(QString, line);
    // A non-null result is the reason for skipping, shown in the test report.
    if (real_proxy_missing())
        QSKIP(real_proxy_missing());
    // The proxy accepts just this password, which the first row uses; the second row's is refused.
    const TinyProxy proxy(TinyProxy::SignIn{"zelmo", "Proxy-Pass-4a7e91c2"});
    // The password becomes part of a URL: letters, digits and hyphens need no escaping there.
    qputenv("http_proxy", QString("http://zelmo:%1@127.0.0.1:%2").arg(password).arg(proxy.port()).toUtf8());

    SupportWindow form(settings_.webhook());
    const auto output = send_form(form);
    // Cleared before the checks, since a failing one leaves the function at once and later tests
    // would then go through a proxy that is gone.
    qunsetenv("http_proxy");

    const auto lines = lines_of(output.out);
    // In the row without %1, arg() leaves the text as it is, apart from a warning from Qt.
    QVERIFY2(std::find(lines.begin(), lines.end(), line.arg(QString::fromStdString(proxy.url())).toStdString()) !=
                 lines.end(),
             output.out.c_str());
    QVERIFY(!QString::fromStdString(output.out + output.err).contains(password));
    const bool signed_in = password == "Proxy-Pass-4a7e91c2";
    QCOMPARE(webhook_->requests().size(), size_t(signed_in ? 1 : 0));
    // The connections the proxy made to the webhook equal those the webhook received, so none came
    // straight from the form; with the wrong password both counts should be zero.
    QCOMPARE(proxy.connections_to(webhook_->port()), webhook_->connections());
}

// The form needs a full QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestSupportWindow)
#include "test_support_window.moc"
