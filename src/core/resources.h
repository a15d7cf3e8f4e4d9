#pragma once

#include <QString>

// The folder that holds the program's data files: the package's data folder when the program runs
// from its installed package (bin/quorvel beside share/quorvel; on Windows, the program's own
// folder when its images are there), otherwise the current working directory at the moment of the
// call.
QString resource_directory();

// The full path of a data file in the resource folder; the file need not exist.
QString resource_path(const QString& relative_path);

// The user's own settings file: quorvel/.env in the user's configuration folder
// ($XDG_CONFIG_HOME, by default ~/.config, on Linux; %LOCALAPPDATA% on Windows, which a roaming
// profile does not copy). Empty when the system names no such folder.
QString user_settings_path();

// Loads the user's settings file, then `.env` from the resource folder, into the environment.
// A variable already set keeps its value: the environment wins over the user's file, which wins
// over the resource folder's.
void load_environment_variables();
