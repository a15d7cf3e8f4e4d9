/*
 * Runs a helper program under timeout(1) and holds the test back until the program's log shows
 * that it is ready. The log file is the only sign of readiness, so it must not hold the mark from
 * an earlier run.
 */
#include "test_daemon.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace {

// A log that does not exist yet counts as not ready, so the caller simply asks again.
bool log_holds(const QString& log_file, const char* mark)
{
    QFile log(log_file);
    return log.open(QIODevice::ReadOnly) && log.readAll().contains(mark);
}

}  // namespace

TestDaemon::TestDaemon(const QString& program, const QStringList& arguments, const QString& log_file,
                       const char* ready_mark, const std::string& what, const QProcessEnvironment& environment)
{
    process_.setProcessEnvironment(environment);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start("timeout", QStringList{"900", program} + arguments);
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("timeout did not start");
    const QDeadlineTimer deadline(10000);
    while (!log_holds(log_file, ready_mark)) {
        if (deadline.hasExpired() || process_.state() != QProcess::Running)
            throw std::runtime_error(what + " did not start: is it installed?");
        QThread::msleep(20);
    }
}

qint64 TestDaemon::program_id() const
{
    QProcess find;
    find.start("pgrep", {"-P", QString::number(process_.processId())});
    find.waitForFinished(10000);
    // Without a child pgrep prints nothing, and the empty text converts to 0.
    return find.readAll().trimmed().toLongLong();
}

TestDaemon::~TestDaemon()
{
    // timeout passes this signal on to its program, which can then end in order; kill() is the
    // last resort after five seconds.
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}
