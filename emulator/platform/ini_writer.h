// Changes values of a settings file in the ini form QSettings reads (percent-escaped section and
// key names, backslash-escaped and, where needed, quoted values) and saves it with
// save_file_replacing, so that a full disk or a failed write leaves the old file whole; QSettings'
// own save would put an empty file in its place when the final write fails. Every line the
// change does not touch stays as it was. Reading stays with QSettings.
#pragma once

#include <QString>

#include <utility>
#include <vector>

// The most a settings file of the program's own (its ini file, its profile) may hold, as for the
// user's files: a larger one is not read.
inline constexpr qint64 kSettingsFileMaxBytes = 16 << 20;

// One value: its QSettings name ("Section/Key"; a name without a section is in [General]) and text.
using IniChange = std::pair<QString, QString>;

// Writes the values into the file at path (made when missing), under the same lock file QSettings
// takes; false with the reason when the file could not be read or written (then it is unchanged).
bool ini_write_values(const QString& path, const std::vector<IniChange>& changes, QString* error);

// The escaped forms, as QSettings writes them (for tests).
QByteArray ini_escaped_key(const QString& key);
QByteArray ini_escaped_value(const QString& value);
