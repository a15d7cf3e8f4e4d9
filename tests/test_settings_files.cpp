/*
 * Checks which source of a setting wins when several give it, and where the user's own file lies.
 * Each data row gets a fresh scratch folder: init() points the environment and the working
 * directory into it, the test writes its .env files, load_environment_variables() puts what it
 * finds into the process environment, and the comparisons read it back from there. Since
 * environment and working directory belong to the whole process, cleanup() has to follow each row.
 */
#include "resources.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

namespace {

const char setting[] = "QUORVEL_TEST_SETTING";

void write_setting(const QString& folder, const QString& value)
{
    // A file stream does not create folders: without this the write would fail silently and the
    // row would run with no file.
    QDir().mkpath(folder);
    // The unnamed stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(QDir(folder).filePath(".env").toStdString()) << setting << '=' << value.toStdString() << '\n';
}

}  // namespace

// Where the settings come from: the environment, the user's own file in the configuration
// folder, and the resource folder's file (the working directory, outside a package).
class TestSettingsFiles : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void the_environment_then_the_users_file_then_the_folders_file_data();
    void the_environment_then_the_users_file_then_the_folders_file();
    void users_file_is_in_dot_config_without_xdg_config_home_data();
    void users_file_is_in_dot_config_without_xdg_config_home();

private:
    // A pointer, so that init() can swap in a new folder for each row; the swap deletes the former
    // one.
    QScopedPointer<QTemporaryDir> scratch_;
    QString previous_directory_;
    QByteArray previous_home_;
    QString home() const { return scratch_->filePath("home"); }
    QString config() const { return scratch_->filePath("config"); }
    QString folder() const { return scratch_->filePath("folder"); }
    QString users_folder() const;
};

// The user's configuration folder: XDG_CONFIG_HOME, which the test points to a folder of its own,
// on Linux; on Windows %LOCALAPPDATA%, which no variable moves (under Wine, the test prefix's).
QString TestSettingsFiles::users_folder() const
{
#ifdef Q_OS_WIN
    return QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
#else
    return config();
#endif
}

void TestSettingsFiles::init()
{
    scratch_.reset(new QTemporaryDir);
    previous_home_ = qgetenv("HOME");
    previous_directory_ = QDir::currentPath();
    QDir().mkpath(home());
    QDir().mkpath(folder());
    qputenv("HOME", QFile::encodeName(home()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config()));
    // Outside a package this is the resource folder, so the .env written here is the one of lowest
    // rank.
    QDir::setCurrent(folder());
    qunsetenv(setting);
}

void TestSettingsFiles::cleanup()
{
    QDir::setCurrent(previous_directory_);
    qputenv("HOME", previous_home_);
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv(setting);
    // On Windows this file lies outside the scratch folder and would reach the next row. Where
    // there is none, remove() just returns false.
    QFile::remove(users_folder() + "/quorvel/.env");
}

void TestSettingsFiles::the_environment_then_the_users_file_then_the_folders_file_data()
{
    // An empty text: the setting is not given there.
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("user_file");
    QTest::addColumn<QString>("folder_file");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all three") << "environment" << "user" << "folder" << "environment";
    QTest::newRow("environment and user file") << "environment" << "user" << "" << "environment";
    QTest::newRow("environment and folder file") << "environment" << "" << "folder" << "environment";
    QTest::newRow("both files") << "" << "user" << "folder" << "user";
    QTest::newRow("user file only") << "" << "user" << "" << "user";
    QTest::newRow("folder file only") << "" << "" << "folder" << "folder";
    QTest::newRow("nowhere") << "" << "" << "" << "";
}

void TestSettingsFiles::the_environment_then_the_users_file_then_the_folders_file()
{
    QFETCH(QString, environment);
    QFETCH(QString, user_file);
    QFETCH(QString, folder_file);
    QFETCH(QString, expected);
    if (!environment.isEmpty())
        qputenv(setting, environment.toUtf8());
    if (!user_file.isEmpty())
        write_setting(users_folder() + "/quorvel", user_file);
    if (!folder_file.isEmpty())
        write_setting(folder(), folder_file);

    load_environment_variables();

    // An unset variable and an empty one both read as an empty text, so whether it is set is
    // checked apart: in the row "nowhere" it must stay unset.
    QCOMPARE(qEnvironmentVariableIsSet(setting), !expected.isEmpty());
    QCOMPARE(qEnvironmentVariable(setting), expected);
    QCOMPARE(QFileInfo(user_settings_path()).absoluteFilePath(),
             QFileInfo(users_folder() + "/quorvel/.env").absoluteFilePath());
}

void TestSettingsFiles::users_file_is_in_dot_config_without_xdg_config_home_data()
{
    QTest::addColumn<bool>("set_but_empty");
    QTest::newRow("XDG_CONFIG_HOME unset") << false;
    QTest::newRow("XDG_CONFIG_HOME empty") << true;
}

void TestSettingsFiles::users_file_is_in_dot_config_without_xdg_config_home()
{
    QFETCH(bool, set_but_empty);
#ifdef Q_OS_WIN
    QSKIP("XDG_CONFIG_HOME and ~/.config are Linux's: Windows has %LOCALAPPDATA%, checked above");
#endif
    // init() pointed the variable to config(), so both rows have to undo that first.
    if (set_but_empty)
        qputenv("XDG_CONFIG_HOME", "");
    else
        qunsetenv("XDG_CONFIG_HOME");
    // Both files exist, so "folder" as the result would mean that the user's file was missed or
    // ranked lower.
    write_setting(home() + "/.config/quorvel", "user");
    write_setting(folder(), "folder");

    load_environment_variables();

    QCOMPARE(qEnvironmentVariable(setting), QString("user"));
    QCOMPARE(user_settings_path(), QDir(home()).filePath(".config/quorvel/.env"));
}

QTEST_GUILESS_MAIN(TestSettingsFiles)
#include "test_settings_files.moc"
