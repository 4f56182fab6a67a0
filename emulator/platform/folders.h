// The folders and names the emulator takes from the desktop: the documents folder, the per-user
// application-data folder, the executable and the computer's name.
#pragma once

#include <QString>

// The user's documents folder (created when missing); the home folder when there is none.
QString documents_folder();
// The user's roaming application-data folder; empty when the desktop gives none.
QString app_data_folder();
// Full path of the running executable.
QString executable_path();
// The executable's file name up to its last '.' (the whole name when it has none).
QString executable_stem();
// This computer's name, at most 15 characters.
QString computer_name();
