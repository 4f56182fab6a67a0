// Registry values, the application profile and ini files, all read through QSettings and written
// in the same form by a writer that never loses the old file: a value that cannot be written
// leaves the file as it was, is traced, and is reported (once per file until a write to it works
// again) with the file's path and the reason.
//
// A registry key path "Software\<organisation>\<application>\<group>..." names the settings of
// that organisation and application; the rest of the path is the group inside them. The
// application profile is the key "Software\Dorvan plc\<application name>", one group per section.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

enum class RegistryRoot { CurrentUser, LocalMachine };

inline constexpr char kOrganisation[] = "Dorvan plc";
inline constexpr char kToolOptionsKey[] = "Software\\Dorvan plc\\Dorvan Quarn\\ToolOptions";
inline constexpr char kDebugKey[] = "Software\\Dorvan plc\\Common\\Debug";
inline constexpr char kDefaultText[] = "_Default_";

// A number value; the default when the key or value is missing. With write_default set a missing
// value is created with the default (a failed write gives 0).
uint32_t Registry_ReadDword(RegistryRoot root, const QString& key_path, const QString& value_name,
                            uint32_t default_value, bool write_default);
// A text value; a default of "_Default_" reads as the empty text. A value longer than the
// 500-byte read buffer counts as missing.
QString Registry_ReadString(RegistryRoot root, const QString& key_path, const QString& value_name,
                            const QString& default_value, bool write_default);

// The folder of the emulation log and the project files ("DataPath"), empty for the working folder.
QString registry_data_path();

// The application profile.
void profile_set_application_name(const QString& name);
// The file of the profile (the settings folder, "Dorvan plc/", the application name, ".conf").
QString profile_path();
int Profile_GetInt(const QString& section, const QString& key, int default_value);
QString Profile_GetString(const QString& section, const QString& key, const QString& default_value);
bool Profile_WriteInt(const QString& section, const QString& key, int value);
bool Profile_WriteString(const QString& section, const QString& key, const QString& value);

// Ini files by full path.
QString Ini_GetString(const QString& path, const QString& section, const QString& key,
                      const QString& default_value);
bool Ini_WriteString(const QString& path, const QString& section, const QString& key, const QString& value);

// Takes the messages about the program's own settings files (the ini file, the profile) that could
// not be read, were set aside and start again from their defaults (on whichever thread found them);
// those found before a reporter was there come at once. Without one they are only traced.
void settings_set_aside_reporter(std::function<void(const QString& text)> reporter);
// Has the settings files looked at again before their next use (each is looked at once; tests put
// another file in place).
void settings_forget_checked_files();

// Takes the reports of settings files that could not be written (on whichever thread wrote);
// without one they are only traced.
void settings_set_failure_reporter(std::function<void(const QString& text)> reporter);

// While a batch is open, Ini_WriteString and the profile's writes keep their values in memory (the
// readers read them) and each file is written once, when the last open batch closes: the program's
// start writes every missing default of a new ini file this way, and its end every placement and
// setting of the profile, instead of rewriting the file for each value.
class IniWriteBatch {
  public:
    IniWriteBatch();
    ~IniWriteBatch();
    IniWriteBatch(const IniWriteBatch&) = delete;
    IniWriteBatch& operator=(const IniWriteBatch&) = delete;
};
