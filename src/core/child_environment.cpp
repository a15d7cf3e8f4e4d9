/*
 * Sets variables in this process and records their names, so that the environment built for a
 * child can leave them out; one mutex guards the list.
 */
#include "child_environment.h"

#include <QByteArray>

#include <mutex>
#include <vector>

namespace {

std::mutex names_mutex;

// Callers hold names_mutex for as long as they use the returned reference.
std::vector<QByteArray>& names_set_for_this_program()
{
    static std::vector<QByteArray> names;
    return names;
}

}  // namespace

void set_for_this_program_only(const char* name, const QByteArray& value)
{
    qputenv(name, value);
    const std::lock_guard<std::mutex> lock(names_mutex);
    names_set_for_this_program().emplace_back(name);
}

QProcessEnvironment environment_for_children()
{
    // This is a copy: the removals below leave the process's own variables set.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("OPENAI_API_KEY"));
    environment.remove(QStringLiteral("IFTTT_WEBHOOK_KEY"));
    const std::lock_guard<std::mutex> lock(names_mutex);
    for (const QByteArray& name : names_set_for_this_program())
        environment.remove(QString::fromLatin1(name));
    return environment;
}
