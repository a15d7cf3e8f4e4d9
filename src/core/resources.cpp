#include "resources.h"

#include "env_file.h"
#include "platform.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString executable_path()
{
    const std::string path = platform::executable_path();
    return path.empty() ? QString() : QFileInfo(QString::fromStdString(path)).canonicalFilePath();
}

// An installed package keeps its images in <prefix>/share/quorvel beside <prefix>/bin/quorvel;
// found from the program's own place, so the package can be moved anywhere. On Windows, the
// installed program and the unpacked zip keep them beside quorvel.exe, as Windows programs do.
QString package_data_directory()
{
    const QFileInfo program(executable_path());
    if (platform::data_files_beside_program() && !program.fileName().isEmpty() &&
        program.dir().exists(QStringLiteral("zelmo.png")))
        return program.absolutePath();
    if (program.fileName().isEmpty() || program.dir().dirName() != QLatin1String("bin"))
        return {};
    const QString data = QDir::cleanPath(program.dir().filePath(QStringLiteral("../share/quorvel")));
    return QFileInfo(data).isDir() ? data : QString();
}

void load_settings_file(const QString& path)
{
    load_env_file(QFile::encodeName(path).toStdString());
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

QString user_settings_path()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return {};
    return QDir(config).filePath(QStringLiteral("quorvel/.env"));
}

void load_environment_variables()
{
    // Each file only adds the variables still missing, so the order of loading is the order of
    // precedence: the environment, then the user's own file, then the resource folder's, which
    // an installed package keeps in a folder that only root may write.
    const QString user_file = user_settings_path();
    if (!user_file.isEmpty())
        load_settings_file(user_file);
    load_settings_file(resource_path(QStringLiteral(".env")));
}
