#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

// A program that a test starts beside it (a proxy, a KDC), stopped with it. In the foreground,
// so that it ends with the test; should the test die first (a sanitizer's stop), timeout(1) ends
// it within a quarter of an hour, and it holds no pipe of ctest's meanwhile, which would keep
// ctest waiting for it: it writes to its log. Ready once its log holds `ready_mark`; throws
// std::runtime_error, naming `what`, when it is not within ten seconds.
class TestDaemon {
public:
    TestDaemon(const QString& program, const QStringList& arguments, const QString& log_file, const char* ready_mark,
               const std::string& what,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~TestDaemon();

    // The program's own process (timeout's child); 0 once it ended.
    qint64 program_id() const;
    TestDaemon(const TestDaemon&) = delete;
    TestDaemon& operator=(const TestDaemon&) = delete;

private:
    QProcess process_;
};
