/*
 * Checks the program's start and end: where resources and settings are looked up, what a started
 * browser inherits, that the window opens without images, and that closing it ends the event loop
 * even with requests under way. Settings travel from a .env file through
 * load_environment_variables() into the process environment, from there into a Settings object,
 * and on to the forms. The working directory and the environment are shared by all tests of the
 * process, so a test that changes them puts them back or clears its variables.
 */
#include "chat_window.h"
#include "clickable_label.h"
#include "desktop_test_main.h"
#include "fake_assistant_service.h"
#include "fake_webhook.h"
#include "output_capture.h"
#include "resources.h"
#include "support_window.h"
#include "test_windows.h"
#include "widget_probe.h"
#include "window_parts.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fstream>

using Operation = FakeAssistantService::Operation;

namespace {

// Runs a test step from another working directory, and comes back.
class WorkingDirectory {
public:
    // The old path is stored before the body changes directory. Declare the guard after the
    // QTemporaryDir it enters: destroyed in reverse order, it then leaves the folder before that
    // is deleted.
    explicit WorkingDirectory(const QString& path) : previous_(QDir::currentPath()) { QDir::setCurrent(path); }
    ~WorkingDirectory() { QDir::setCurrent(previous_); }

private:
    QString previous_;
};

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void resource_path_follows_the_working_directory();
    void settings_come_from_env_in_the_working_directory();
    void missing_env_file_leaves_the_environment();
    void started_programs_inherit_no_key();
    void window_opens_without_any_image();
    void closing_the_window_ends_the_loop_with_status_zero();
    void closing_with_exchanges_in_flight_ends_at_once();
};

void TestStartup::resource_path_follows_the_working_directory()
{
    QTemporaryDir first;
    QTemporaryDir second;
    {
        WorkingDirectory here(first.path());
        // The working directory is reported with symbolic links resolved, hence canonicalPath().
        // The image does not exist in either folder: the path is built without looking for it, and
        // anew at each call.
        QCOMPARE(resource_path("zelmo.png"), QDir(first.path()).canonicalPath() + "/zelmo.png");
    }
    {
        WorkingDirectory here(second.path());
        QCOMPARE(resource_path("zelmo.png"), QDir(second.path()).canonicalPath() + "/zelmo.png");
    }
}

void TestStartup::settings_come_from_env_in_the_working_directory()
{
    QTemporaryDir dir;
    std::ofstream(dir.filePath(".env").toStdString())
        << "OPENAI_API_KEY=sk-from-file\nIFTTT_WEBHOOK_KEY=webhook-from-file\n";
    // One key is in both places and the other only in the file, so a single load shows that the
    // environment wins and that the file fills the gap.
    qputenv("OPENAI_API_KEY", "sk-from-environment");
    qunsetenv("IFTTT_WEBHOOK_KEY");
    {
        WorkingDirectory here(dir.path());
        load_environment_variables();
    }
    QCOMPARE(qgetenv("OPENAI_API_KEY"), QByteArray("sk-from-environment"));
    QCOMPARE(qgetenv("IFTTT_WEBHOOK_KEY"), QByteArray("webhook-from-file"));
    qunsetenv("OPENAI_API_KEY");
    qunsetenv("IFTTT_WEBHOOK_KEY");
}

void TestStartup::missing_env_file_leaves_the_environment()
{
    QTemporaryDir dir;
    qputenv("OPENAI_API_KEY", "sk-only-in-environment");
    // The whole environment is compared, so a variable that was added, changed or dropped would
    // show, not just the key.
    const QStringList before = QProcessEnvironment::systemEnvironment().toStringList();
    {
        WorkingDirectory here(dir.path());
        load_environment_variables();
    }
    QCOMPARE(QProcessEnvironment::systemEnvironment().toStringList(), before);
    qunsetenv("OPENAI_API_KEY");
}

// The update icon starts the browser (a stand-in, first on PATH as xdg-open) with an environment
// built for it: no key, even one still in the program's own environment as the launch gave it,
// and none of the platform settings the program made for itself at start, which stay in the
// program's environment. The settings keep the keys, and the support form still sends with its key.
void TestStartup::started_programs_inherit_no_key()
{
#ifdef Q_OS_WIN
    QSKIP("the stand-in browser is a Linux shell script; on Windows the link goes to the shell, "
          "which under Wine hands it to a Linux browser out of the test's sight");
#endif
    const std::string api_key = "sk-from-file-STARTUP-0123456789";
    const std::string webhook_key = "webhookFromFile0123456";
    FakeWebhook webhook;
    QTemporaryDir dir;
    std::ofstream(dir.filePath(".env").toStdString()) << "OPENAI_API_KEY=" << api_key << "\nIFTTT_WEBHOOK_KEY="
                                                      << webhook_key << "\nIFTTT_BASE_URL=" << webhook.root_url() << "\n";
    // A stand-in browser, which writes down the address it was given and its environment.
    const QString browser = dir.filePath("xdg-open");
    // $1 is the address and $0 the script's own path, so its files land beside it. The environment
    // goes to a .part file and is then renamed: once .environ exists it is complete, and the
    // address was written before it.
    std::ofstream(browser.toStdString()) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url\"\n"
                                            "cat /proc/$$/environ > \"$0.part\" && mv \"$0.part\" \"$0.environ\"\n";
    QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    Settings settings;
    {
        WorkingDirectory here(dir.path());
        load_environment_variables();
        settings = Settings::from_environment();
    }
    // The address is already held in settings, which the support form below uses.
    qunsetenv("IFTTT_BASE_URL");
    const QByteArray path = qgetenv("PATH");
    // The test's folder comes first, so its xdg-open is found before a real one; the rest stays
    // for the cat and mv that the script calls.
    qputenv("PATH", QFile::encodeName(dir.path()) + ":" + path);
    OfflineWindow offline;
    offline.window.show();
    QTest::mouseClick(parts(offline.window).update_icon, Qt::LeftButton);
    // The script is a process of its own, so its last file is polled for; PATH is put back only
    // after that.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(browser + ".environ"), 10000);
    qputenv("PATH", path);
    QFile url_file(browser + ".url");
    QVERIFY(url_file.open(QIODevice::ReadOnly));
    QCOMPARE(url_file.readAll(), QByteArray(ChatWindow::update_page_url));

    QFile environ_file(browser + ".environ");
    QVERIFY(environ_file.open(QIODevice::ReadOnly));
    // Each entry in /proc ends with a null byte, so the split leaves an empty last element, which
    // passes the checks below.
    const QList<QByteArray> environment = environ_file.readAll().split('\0');
    QVERIFY2(environment.contains("QT_QPA_PLATFORM=offscreen"), "the user's own Qt settings reach the browser");
    for (const QByteArray& variable : environment) {
        const QByteArray name = variable.left(variable.indexOf('='));
        QVERIFY2(name != "OPENAI_API_KEY" && name != "IFTTT_WEBHOOK_KEY", name.constData());
        QVERIFY2(name != "QT_XCB_GL_INTEGRATION", "a platform setting of the program's own reached the browser");
        // Looks for the values as well, in case a key travels under another variable name.
        QVERIFY(!variable.contains(api_key.c_str()) && !variable.contains(webhook_key.c_str()));
    }
    QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), QByteArray("none"));

    QCOMPARE(settings.api_key, api_key);
    // With the keys gone from the environment, the form can only send with the one it got from
    // settings.
    remove_keys_from_environment();
    SupportWindow form(settings.webhook());
    form.show();
    OutputCapture capture;
    QTest::mouseClick(form.findChild<QPushButton*>("send_button"), Qt::LeftButton);
    QCOMPARE(capture.finish().out, std::string("Support message sent successfully\n"));
    QCOMPARE(webhook.requests().at(0).path, "/trigger/support_quorvel/with/key/" + webhook_key);
}

void TestStartup::window_opens_without_any_image()
{
    QTemporaryDir empty;
    WorkingDirectory here(empty.path());
    OfflineWindow offline;
    ChatWindow& window = offline.window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(label_pixmap(parts(window).avatar_label).isNull());
    QCOMPARE(parts(window).avatar_label->size(), QSize(64, 64));
    QVERIFY(label_pixmap(parts(window).support_icon).isNull());
    QVERIFY(label_pixmap(parts(window).update_icon).isNull());

    window.add_user_message("u");
    window.add_assistant_message("a");
    // Lets the layouts settle, as the avatars are recognised below by their size.
    QCoreApplication::processEvents();
    const auto avatars = parts(window).chat_container->findChildren<QLabel*>();
    int empty_avatars = 0;
    for (QLabel* label : avatars) {
        if (label->size() == QSize(40, 40) && label_pixmap(label).isNull())
            ++empty_avatars;
    }
    // One for the user's message and one for the assistant's: each keeps its 40 by 40 place
    // without a picture.
    QCOMPARE(empty_avatars, 2);
}

void TestStartup::closing_the_window_ends_the_loop_with_status_zero()
{
    OfflineWindow offline;
    ChatWindow& window = offline.window;
    window.show();
    // The timer fires only once exec() runs, so the window closes inside the loop; closed earlier,
    // it could not end a loop that had not begun.
    QTimer::singleShot(0, &window, &QWidget::close);
    QCOMPARE(QApplication::exec(), 0);
}

void TestStartup::closing_with_exchanges_in_flight_ends_at_once()
{
    FakeAssistantService service;
    service.set_delay(Operation::create_run, std::chrono::minutes(10));
    ServiceClient client("sk-test", service.base_url());
    const auto conversation = test_conversation(client);
    auto window = std::make_unique<ChatWindow>(*conversation);
    window->show();
    for (const char* text : {"un", "deux", "trois"}) {
        parts(*window).input_field->setPlainText(text);
        QTest::mouseClick(parts(*window).send_button, Qt::LeftButton);
    }
    // All three requests must have reached the service, held there by the ten-minute delay, before
    // the window closes; otherwise an exchange might be stopped at an earlier step.
    QTRY_COMPARE(service.count(Operation::create_run), 3);

    OutputCapture capture;
    QTimer::singleShot(0, window.get(), &QWidget::close);
    QCOMPARE(QApplication::exec(), 0);
    window.reset();  // waits for the workers, which stop at once instead of waiting for the service
    // Read after the window is gone, when the workers have written their lines: one for each of
    // the three messages.
    const auto output = capture.finish();
    QCOMPARE(lines_of(output.err).size(), size_t(3));
    QVERIFY(output.err.find("create run failed: stopped as the program closes") != std::string::npos);
}

QUORVEL_TEST_MAIN(TestStartup)
#include "test_startup.moc"
