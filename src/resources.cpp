#include "resources.h"

#include "env_file.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The running program's own file, read without an application object, which does not exist yet
// when the settings are loaded.
QString executable_path()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// An installed package keeps its images in <prefix>/share/quorvel beside <prefix>/bin/quorvel;
// found from the program's own place, so the package can be moved anywhere.
QString package_data_directory()
{
    const QFileInfo program(executable_path());
    if (program.fileName().isEmpty() || program.dir().dirName() != QLatin1String("bin"))
        return {};
    const QString data = QDir::cleanPath(program.dir().filePath(QStringLiteral("../share/quorvel")));
    return QFileInfo(data).isDir() ? data : QString();
}

}  // namespace

QString resource_directory()
{
    static const QString package_directory = package_data_directory();
    if (!package_directory.isEmpty())
        return package_directory;
    return QDir::currentPath();
}

QString resource_path(const QString& relative_path)
{
    return QDir(resource_directory()).filePath(relative_path);
}

void load_environment_variables()
{
    load_env_file(QFile::encodeName(resource_path(QStringLiteral(".env"))).toStdString());
}
