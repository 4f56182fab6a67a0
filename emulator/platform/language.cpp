/*
 * Picks the language of the emulator's texts and sets the string table and the help file to match.
 * Languages are 16-bit ids, which a table links to abbreviations and locale names.
 * SetExecutablePath has to run first, since SelectLanguage builds its file names from the paths
 * stored there. SelectLanguage then takes a fixed id, or for the user default walks a candidate
 * list made from the desktop's locale, and uses the built-in English when no language file is
 * found.
 */
#include "platform/language.h"

#include <QFileInfo>
#include <QLocale>

#include "platform/string_table.h"

CEmulatorMultiLanguage g_language;

namespace {

// The low ten bits of an id name the language, the bits above them its regional variant: 0x0C07 is
// language 7, variant 3.
constexpr uint16_t kPrimaryMask = 0x3FF;
constexpr uint16_t kPrimaryEnglish = 9;
constexpr int kEnvironmentTextMax = 32;
constexpr qsizetype kBasePathMax = 265;

struct LanguageEntry {
    uint16_t id;
    const char* abbreviation;
    const char* locale;  // language_TERRITORY
};

// Each locale has to be five characters long, as language_of_locale cuts the name to five before
// it compares. Entries of one language share their low ten bits, so the fallback there gives the
// same id whichever comes first.
const LanguageEntry kLanguages[] = {
    {0x0409, "ENU", "en_US"}, {0x0809, "ENG", "en_GB"}, {0x0C09, "ENA", "en_AU"}, {0x1009, "ENC", "en_CA"},
    {0x1409, "ENZ", "en_NZ"}, {0x1809, "ENI", "en_IE"}, {0x0407, "DEU", "de_DE"}, {0x0807, "DES", "de_CH"},
    {0x0C07, "DEA", "de_AT"}, {0x040C, "FRA", "fr_FR"}, {0x080C, "FRB", "fr_BE"}, {0x0C0C, "FRC", "fr_CA"},
    {0x0410, "ITA", "it_IT"}, {0x040A, "ESP", "es_ES"}, {0x0413, "NLD", "nl_NL"}, {0x0813, "NLB", "nl_BE"},
    {0x0416, "PTB", "pt_BR"}, {0x0816, "PTG", "pt_PT"}, {0x041D, "SVE", "sv_SE"}, {0x0406, "DAN", "da_DK"},
    {0x0414, "NOR", "nb_NO"}, {0x040B, "FIN", "fi_FI"}, {0x0415, "PLK", "pl_PL"}, {0x0405, "CSY", "cs_CZ"},
    {0x040E, "HUN", "hu_HU"}, {0x0419, "RUS", "ru_RU"}, {0x0408, "ELL", "el_GR"}, {0x041F, "TRK", "tr_TR"},
    {0x0411, "JPN", "ja_JP"}, {0x0804, "CHS", "zh_CN"}, {0x0404, "CHT", "zh_TW"}, {0x0412, "KOR", "ko_KR"},
};

// The default sub-language of a primary language.
uint16_t default_of_primary(uint16_t language) {
    return static_cast<uint16_t>((language & kPrimaryMask) | 0x400);
}

// Cuts text before its last occurrence of c; false when there is none.
bool cut_before_last(QString* text, QChar c) {
    const qsizetype at = text->lastIndexOf(c);
    if (at < 0) {
        return false;
    }
    text->truncate(at);
    return true;
}

}  // namespace

QString language_abbreviation(uint16_t language) {
    if (language == kLangSystemDefault) {
        return QStringLiteral("LOC");
    }
    for (const LanguageEntry& entry : kLanguages) {
        if (entry.id == language) {
            return QString::fromLatin1(entry.abbreviation);
        }
    }
    return QString();
}

uint16_t language_of_locale(const QString& locale_name) {
    // The cut drops an encoding suffix, and the replacement lets names spelled with a dash match:
    // "de-AT" becomes "de_AT".
    const QString name = locale_name.left(5).replace(QLatin1Char('-'), QLatin1Char('_'));
    if (name == QLatin1String("C") || name.isEmpty()) {
        return 0x0409;
    }
    for (const LanguageEntry& entry : kLanguages) {
        if (name == QLatin1String(entry.locale)) {
            return entry.id;
        }
    }
    // A known language in another territory: its default variant.
    for (const LanguageEntry& entry : kLanguages) {
        // "de_LU" has no entry of its own, but "de" finds the one for de_DE, which gives 0x0407.
        if (name.left(2) == QLatin1String(entry.locale).left(2)) {
            return default_of_primary(entry.id);
        }
    }
    return 0;
}

CMultiLanguage::CMultiLanguage() = default;
CMultiLanguage::~CMultiLanguage() = default;

void CMultiLanguage::SetExecutablePath(const QString& path) {
    base_path_ = path;
    // Two cuts: "/opt/sim_a_b" leaves "/opt/sim", to which the abbreviation and the extension are
    // added. With fewer than two underscores the base is empty.
    if (!cut_before_last(&base_path_, QLatin1Char('_')) || !cut_before_last(&base_path_, QLatin1Char('_'))) {
        base_path_.clear();
    }
    const QFileInfo exe(path);
    const QString stem = exe.absolutePath() + QLatin1Char('/') + QFileInfo(base_path_).fileName();
    library_pattern_ = stem + QStringLiteral("%1") + QLatin1String(kLanguageFileExtension);
    help_pattern_ = stem + QStringLiteral("%1.html");
}

uint16_t CMultiLanguage::UserDefaultLanguage() const {
    return language_of_locale(QLocale::system().name());
}

uint16_t CMultiLanguage::UserUiLanguage() const {
    const QStringList ui = QLocale::system().uiLanguages();
    return ui.isEmpty() ? UserDefaultLanguage() : language_of_locale(ui.front());
}

// Adds an id and, right after it, the default variant of its language: 0x0807 is followed by
// 0x0407. A repeated id is dropped, but the variant is added unchecked, so 0x0409 takes two
// places. SelectLanguage relies on this order when it looks at candidates_[1].
void CMultiLanguage::AddCandidate(uint32_t language) {
    const uint16_t id = static_cast<uint16_t>(language & 0xFFFF);
    for (uint16_t existing : candidates_) {
        if (existing == id) {
            return;
        }
    }
    if (candidates_.size() >= kMaxCandidates) {
        return;
    }
    candidates_.push_back(id);
    if (candidates_.size() >= kMaxCandidates) {
        return;
    }
    candidates_.push_back(default_of_primary(id));
}

void CMultiLanguage::DetectDefaultLanguages() {
    // The desktop has one default language for the user and the system alike.
    AddCandidate(UserDefaultLanguage());
    AddCandidate(UserDefaultLanguage());
    AddCandidate(UserUiLanguage());
    if (candidates_.size() >= kMaxCandidates) {
        // The list is full, so the system default takes the last place from the id that stood
        // there.
        candidates_[kMaxCandidates - 1] = kLangSystemDefault;
    } else {
        candidates_.push_back(kLangSystemDefault);
    }
}

QStringList CMultiLanguage::CandidateAbbreviations() const {
    QStringList out;
    for (uint16_t id : candidates_) {
        const QString abbreviation = id == 0 ? QString() : language_abbreviation(id);
        if (!abbreviation.isEmpty()) {
            out << abbreviation;
        }
    }
    return out;
}

QString CMultiLanguage::LoadSatelliteFile() const {
    for (uint16_t id : candidates_) {
        if (id == 0) {
            continue;
        }
        const QString abbreviation = language_abbreviation(id);
        // An id without an abbreviation or a base path that is too long ends the whole search,
        // while an id of 0 is just passed over.
        if (abbreviation.isEmpty() || base_path_.size() >= kBasePathMax) {
            break;
        }
        const QString path = base_path_ + abbreviation + QLatin1String(kLanguageFileExtension);
        if (QFileInfo(path).isReadable()) {
            return path;
        }
    }
    return QString();
}

void CMultiLanguage::SetRuntimeLocale(uint16_t) {
    // Files keep the C library's "C" locale: the emulation log and the trace are written the same
    // way whatever the language.
}

bool CMultiLanguage::SelectLanguage(uint16_t requested) {
    // The variable counts for the first selection alone, and a fixed id from the caller wins over
    // it. It is read as decimal: "1031" gives 0x0407, and text that is no number gives 0, which
    // keeps the user default.
    if (requested == kLangUserDefault && first_selection_) {
        const QByteArray env = qgetenv("APPLICATION_LANGID").left(kEnvironmentTextMax);
        if (!env.isNull()) {
            const uint16_t value = static_cast<uint16_t>(env.trimmed().toLong() & 0xFFFF);
            requested = value == 0 ? kLangUserDefault : value;
        }
    }

    bool ok = false;
    QString chosen;  // the language file, empty for the built-in English
    QString help;
    if ((requested & kPrimaryMask) == kPrimaryEnglish) {
        ok = true;
        help = help_pattern_.arg(QString());
    } else if (requested == kLangUserDefault) {
        if (candidates_.empty()) {
            DetectDefaultLanguages();
        }
        chosen = LoadSatelliteFile();
        if (!chosen.isEmpty()) {
            ok = true;
            // The help file is looked for separately, so it can belong to a later candidate than
            // the texts do.
            for (const QString& abbreviation : CandidateAbbreviations()) {
                const QString candidate = help_pattern_.arg(abbreviation);
                if (QFileInfo::exists(candidate)) {
                    help = candidate;
                    break;
                }
            }
        } else {
            // Place 1 holds the default variant of the first candidate, so ENU there means the
            // desktop's language is some English (0x0809 puts 0x0409 there) and the built-in texts
            // are the right ones.
            ok = candidates_.size() > 1 && language_abbreviation(candidates_[1]) == QLatin1String("ENU");
            help = help_pattern_.arg(QString());
        }
    } else {
        const QString abbreviation = language_abbreviation(requested);
        const QString path = library_pattern_.arg(abbreviation);
        if (!abbreviation.isEmpty() && QFileInfo(path).isReadable()) {
            chosen = path;
            ok = true;
        }
        help = help_pattern_.arg(abbreviation);
    }

    // The first selection goes through even when no file was found, so that a table is in use.
    // Later ones need success and a different file: from 0x0409 to 0x0809 nothing is reloaded, as
    // both have an empty name.
    if (first_selection_ || (ok && chosen != loaded_file_)) {
        if (chosen.isEmpty() || !string_table_use_file(chosen)) {
            string_table_use_builtin();
            chosen.clear();
        }
        loaded_file_ = chosen;
        language_ = requested;
        if (requested == kLangUserDefault) {
            qunsetenv("APPLICATION_LANGID");
        } else {
            qputenv("APPLICATION_LANGID", QByteArray::number(requested));
        }
        SetRuntimeLocale(requested);
        help_file_ = QFileInfo::exists(help) ? help : QString();
        if (first_selection_) {
            first_selection_ = false;
        } else {
            // Called last, when the table, language_ and help_file_ already hold the new state.
            OnLanguageChanged();
        }
    }
    return ok;
}
