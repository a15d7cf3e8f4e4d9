#pragma once

#include <QString>

// The folder that holds the program's data files: the package's data folder when the program runs
// from its installed package (bin/quorvel beside share/quorvel), otherwise the current working
// directory at the moment of the call.
QString resource_directory();

// The full path of a data file in the resource folder; the file need not exist.
QString resource_path(const QString& relative_path);

// Loads `.env` from the resource folder into the environment, keeping variables already set.
void load_environment_variables();
