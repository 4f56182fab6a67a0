#include "platform/settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/debug_trace.h"
#include "platform/file_read.h"
#include "platform/file_save.h"
#include "platform/ini_writer.h"

namespace {

// Bytes of the buffer a value is read into, terminator included (two bytes per character).
constexpr qsizetype kReadBufferBytes = 500;

QString application_name = QStringLiteral("QuarnSim");

// The settings behind a key path, opened at the path's group; null when the path names no
// organisation and application or the key does not exist.
std::unique_ptr<QSettings> open_key(RegistryRoot root, const QString& key_path) {
    const QStringList parts = key_path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.size() < 3 || parts[0].compare(QLatin1String("Software"), Qt::CaseInsensitive) != 0) {
        return nullptr;
    }
    const QSettings::Scope scope =
        root == RegistryRoot::CurrentUser ? QSettings::UserScope : QSettings::SystemScope;
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, scope, parts[1], parts[2]);
    const QString group = parts.mid(3).join(QLatin1Char('/'));
    if (!group.isEmpty()) {
        settings->beginGroup(group);
    }
    if (settings->allKeys().isEmpty()) {
        return nullptr;
    }
    return settings;
}

void trace_open_failure(const QString& key_path) {
    Debug_Print(QStringLiteral("Error: Opening registry key '") + key_path + QStringLiteral("'"));
}

std::mutex report_mutex;
std::function<void(const QString&)> failure_reporter;
// The files whose last write failed and was reported: each is reported once until a write to
// it succeeds again.
std::set<QString> failed_files;

// The outcome of a write into a settings file; a failure is traced and reported with the file and
// why.
bool report_write(const QString& path, bool ok, const QString& reason) {
    std::function<void(const QString&)> report;
    QString text;
    {
        const std::lock_guard<std::mutex> lock(report_mutex);
        if (ok) {
            failed_files.erase(path);
            return true;
        }
        text = file_not_written_text(path, reason) +
               QStringLiteral(" The settings in it are left as they were.");
        if (failed_files.insert(path).second) {
            report = failure_reporter;
        }
    }
    Debug_Print(QStringLiteral("Error: ") + text);
    if (report) {
        report(text);
    }
    return false;
}

// Writes values into a settings file, reported as above.
bool write_file_values(const QString& path, const std::vector<IniChange>& changes) {
    QString reason;
    const bool ok = ini_write_values(path, changes, &reason);
    return report_write(path, ok, reason);
}

// The program's own settings files (the ini file and the profile) are read as the user's files
// are: only a regular file within kSettingsFileMaxBytes. One that is not (a file grown to
// gigabytes, a FIFO, a folder) is set aside under a name of its own, so that nothing of it is lost,
// and its settings start again from the defaults; a message names it. Each file is looked at once,
// before its first read or write.
std::mutex own_files_mutex;
std::map<QString, bool> own_files;  // looked at: whether it may be read and written
std::function<void(const QString&)> set_aside_reporter;
QStringList set_aside_unreported;  // the messages of before the reporter was there

bool own_file_usable(const QString& path) {
    QString text;
    std::function<void(const QString&)> report;
    bool usable = true;
    {
        const std::lock_guard<std::mutex> lock(own_files_mutex);
        if (const auto known = own_files.find(path); known != own_files.end()) {
            return known->second;
        }
        QString reason;
        const FileReadStatus status = check_regular_file(path, kSettingsFileMaxBytes, &reason);
        if (status == FileReadStatus::kNotRegular || status == FileReadStatus::kFailed) {
            const QString file = QDir::toNativeSeparators(path);
            QString kept;
            QString why;
            if (set_aside_file(path, &kept, &why)) {
                text = QStringLiteral(
                           "The settings file %1 could not be read (%2); it is kept as %3, and its settings "
                           "start again from their defaults.")
                           .arg(file, reason, QDir::toNativeSeparators(kept));
            } else {
                usable = false;
                text = QStringLiteral(
                           "The settings file %1 could not be read (%2); it could not be kept aside (%3), so "
                           "it is left as it is, its settings are the defaults and none is saved.")
                           .arg(file, reason, why);
            }
            report = set_aside_reporter;
            if (!report) {
                set_aside_unreported << text;
            }
        }
        own_files[path] = usable;
    }
    if (!text.isEmpty()) {
        Debug_Print(QStringLiteral("Error: ") + text);
        if (report) {
            report(text);
        }
    }
    return usable;
}

// A value into the file of the settings, in their group.
bool write_value(const QSettings& settings, const QString& name, const QVariant& value) {
    const QString group = settings.group();
    return write_file_values(settings.fileName(),
                             {{group.isEmpty() ? name : group + QLatin1Char('/') + name, value.toString()}});
}

std::unique_ptr<QSettings> profile_settings() {
    return std::make_unique<QSettings>(QString::fromLatin1(kOrganisation), application_name);
}

// The values written in the open batches, by file and name, and how many batches are open.
std::mutex ini_mutex;
int ini_batch_depth = 0;
std::map<QString, std::map<QString, QString>> ini_batch_values;

// The value of a name written in an open batch, if one was (ini_mutex held).
const QString* batch_value(const QString& path, const QString& name) {
    if (const auto file = ini_batch_values.find(path); file != ini_batch_values.end()) {
        if (const auto value = file->second.find(name); value != file->second.end()) {
            return &value->second;
        }
    }
    return nullptr;
}

// A value kept for the open batch, or written now when none is open. The report of a failed write
// may show a box, which runs an event loop: no lock is held meanwhile.
bool batch_or_write(const QString& path, const QString& name, const QString& value) {
    if (!own_file_usable(path)) {
        return report_write(path, false, QStringLiteral("it is not a settings file this program reads"));
    }
    {
        const std::lock_guard<std::mutex> lock(ini_mutex);
        if (ini_batch_depth != 0) {
            ini_batch_values[path][name] = value;
            return true;
        }
    }
    return write_file_values(path, {{name, value}});
}

// A profile value: kept for the batch while one is open, else written now.
bool profile_write(const QString& section, const QString& key, const QString& value) {
    return batch_or_write(profile_path(), section + QLatin1Char('/') + key, value);
}

// A profile value as text, the batch's when it holds one; null when there is none.
std::optional<QString> profile_read(const QString& section, const QString& key) {
    const QString name = section + QLatin1Char('/') + key;
    if (!own_file_usable(profile_path())) {
        return std::nullopt;
    }
    {
        const std::lock_guard<std::mutex> lock(ini_mutex);
        if (const QString* value = batch_value(profile_path(), name)) {
            return *value;
        }
    }
    const auto settings = profile_settings();
    const QVariant value = settings->value(name);
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

}  // namespace

QString profile_path() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           QString::fromLatin1(kOrganisation) + QLatin1Char('/') + application_name + QStringLiteral(".conf");
}

uint32_t Registry_ReadDword(RegistryRoot root, const QString& key_path, const QString& value_name,
                            uint32_t default_value, bool write_default) {
    std::unique_ptr<QSettings> key = open_key(root, key_path);
    if (key == nullptr) {
        trace_open_failure(key_path);
        return default_value;
    }
    if (key->contains(value_name)) {
        return key->value(value_name).toUInt();
    }
    if (write_default) {
        if (!write_value(*key, value_name, default_value)) {
            Debug_Print(QStringLiteral("Error: Setting default value"));
            return 0;
        }
    }
    return default_value;
}

QString Registry_ReadString(RegistryRoot root, const QString& key_path, const QString& value_name,
                            const QString& default_value, bool write_default) {
    const QString fallback = default_value == QLatin1String(kDefaultText) ? QString() : default_value;
    std::unique_ptr<QSettings> key = open_key(root, key_path);
    if (key == nullptr) {
        trace_open_failure(key_path);
        return fallback;
    }
    if (key->contains(value_name)) {
        const QString text = key->value(value_name).toString();
        if ((text.size() + 1) * 2 <= kReadBufferBytes) {
            return text;
        }
    }
    if (write_default) {
        if (!write_value(*key, value_name, fallback)) {
            Debug_Print(QStringLiteral("Error: Setting default value"));
            return QString();
        }
    }
    return fallback;
}

QString registry_data_path() {
    return Registry_ReadString(RegistryRoot::CurrentUser, QString::fromLatin1(kToolOptionsKey),
                               QStringLiteral("DataPath"), QString::fromLatin1(kDefaultText), false);
}

void profile_set_application_name(const QString& name) {
    application_name = name;
}

int Profile_GetInt(const QString& section, const QString& key, int default_value) {
    bool ok = false;
    const int value = profile_read(section, key).value_or(QString()).toInt(&ok);
    return ok ? value : default_value;
}

QString Profile_GetString(const QString& section, const QString& key, const QString& default_value) {
    return profile_read(section, key).value_or(default_value);
}

bool Profile_WriteInt(const QString& section, const QString& key, int value) {
    return profile_write(section, key, QString::number(value));
}

bool Profile_WriteString(const QString& section, const QString& key, const QString& value) {
    return profile_write(section, key, value);
}

namespace {

QString ini_read(const QSettings& settings, const QString& name, const QString& default_value) {
    const QVariant value = settings.value(name, default_value);
    // A value written by hand with commas and no quotes reads as a list: give it back whole.
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QLatin1Char(','));
    }
    return value.toString();
}

}  // namespace

QString Ini_GetString(const QString& path, const QString& section, const QString& key,
                      const QString& default_value) {
    const QString name = section + QLatin1Char('/') + key;
    if (!own_file_usable(path)) {
        return default_value;
    }
    const std::lock_guard<std::mutex> lock(ini_mutex);
    if (const QString* value = batch_value(path, name)) {
        return *value;
    }
    const QSettings settings(path, QSettings::IniFormat);
    return ini_read(settings, name, default_value);
}

bool Ini_WriteString(const QString& path, const QString& section, const QString& key, const QString& value) {
    return batch_or_write(path, section + QLatin1Char('/') + key, value);
}

IniWriteBatch::IniWriteBatch() {
    const std::lock_guard<std::mutex> lock(ini_mutex);
    ++ini_batch_depth;
}

IniWriteBatch::~IniWriteBatch() {
    std::map<QString, std::map<QString, QString>> files;
    {
        const std::lock_guard<std::mutex> lock(ini_mutex);
        if (--ini_batch_depth != 0) {
            return;
        }
        files.swap(ini_batch_values);
    }
    for (const auto& [path, values] : files) {
        write_file_values(path, std::vector<IniChange>(values.begin(), values.end()));
    }
}

void settings_set_aside_reporter(std::function<void(const QString& text)> reporter) {
    QStringList unreported;
    {
        const std::lock_guard<std::mutex> lock(own_files_mutex);
        set_aside_reporter = std::move(reporter);
        if (set_aside_reporter) {
            unreported.swap(set_aside_unreported);
        }
        reporter = set_aside_reporter;
    }
    for (const QString& text : unreported) {
        reporter(text);
    }
}

void settings_forget_checked_files() {
    const std::lock_guard<std::mutex> lock(own_files_mutex);
    own_files.clear();
}

void settings_set_failure_reporter(std::function<void(const QString& text)> reporter) {
    const std::lock_guard<std::mutex> lock(report_mutex);
    failure_reporter = std::move(reporter);
    failed_files.clear();
}
