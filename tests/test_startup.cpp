#include "chat_window.h"
#include "clickable_label.h"
#include "fake_assistant_service.h"
#include "output_capture.h"
#include "resources.h"
#include "test_windows.h"
#include "widget_probe.h"
#include "window_parts.h"

#include <QLabel>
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
    const QStringList before = QProcessEnvironment::systemEnvironment().toStringList();
    {
        WorkingDirectory here(dir.path());
        load_environment_variables();
    }
    QCOMPARE(QProcessEnvironment::systemEnvironment().toStringList(), before);
    qunsetenv("OPENAI_API_KEY");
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
    QCoreApplication::processEvents();
    const auto avatars = parts(window).chat_container->findChildren<QLabel*>();
    int empty_avatars = 0;
    for (QLabel* label : avatars) {
        if (label->size() == QSize(40, 40) && label_pixmap(label).isNull())
            ++empty_avatars;
    }
    QCOMPARE(empty_avatars, 2);
}

void TestStartup::closing_the_window_ends_the_loop_with_status_zero()
{
    OfflineWindow offline;
    ChatWindow& window = offline.window;
    window.show();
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
    QTRY_COMPARE(service.count(Operation::create_run), 3);

    OutputCapture capture;
    QTimer::singleShot(0, window.get(), &QWidget::close);
    QCOMPARE(QApplication::exec(), 0);
    window.reset();  // waits for the workers, which stop at once instead of waiting for the service
    const auto output = capture.finish();
    QCOMPARE(lines_of(output.err).size(), size_t(3));
    QVERIFY(output.err.find("create run failed: stopped as the program closes") != std::string::npos);
}

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
