// The string table: the texts of the user interface by number. English is built in; another
// language comes from a data file of "number<TAB>text" lines (UTF-8; "\n", "\r", "\t" and "\\"
// stand for their characters; lines starting with '#' are comments).
#pragma once

#include <QString>

// The numbers of the texts that more than one file shows.
enum SharedString : int {
    kStringDelete = 6,
    kStringBitmapFiles = 14,
    kStringPhase = 20,
    kStringSpare = 129,  // the name of a line without one
    kStringNames = 132,
    kStringActive = 133,
    kStringAllFiles = 143,
    kStringScriptRunning = 61460,
};

// The text of that number in the language in use, "?<number>?" when there is none.
QString LoadResourceString(int number);

// Makes the texts of a language file the ones in use; false (and nothing changed) when the file
// cannot be read.
bool string_table_use_file(const QString& path);
// Goes back to the built-in English texts.
void string_table_use_builtin();
