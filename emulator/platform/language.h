// The choice of the user-interface language. English is built into the program; another
// language is a string-table data file named after the executable and the language's
// three-letter abbreviation ("DEU", "FRA", ...), looked for beside the executable.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

inline constexpr uint16_t kLangUserDefault = 0x400;
inline constexpr uint16_t kLangSystemDefault = 0x800;
inline constexpr char kLanguageFileExtension[] = ".strings";

// The three-letter abbreviation of a language identifier ("ENU" for English, United States;
// "LOC" for the system-default marker); empty when it is not known.
QString language_abbreviation(uint16_t language);
// The language identifier of a locale; 0 when it is not known.
uint16_t language_of_locale(const QString& locale_name);

class CMultiLanguage {
  public:
    static constexpr int kMaxCandidates = 10;

    CMultiLanguage();
    virtual ~CMultiLanguage();

    // Derives the base path and the file patterns from the executable's full path.
    void SetExecutablePath(const QString& path);
    // Selects the language; true when its resources can be used.
    bool SelectLanguage(uint16_t requested);

    uint16_t language() const { return language_; }
    QString help_file() const { return help_file_; }
    QString base_path() const { return base_path_; }
    const std::vector<uint16_t>& candidates() const { return candidates_; }

    void DetectDefaultLanguages();
    void AddCandidate(uint32_t language);
    // Empties the candidate list. Offered; nothing in this system calls it.
    void ResetCandidates() { candidates_.clear(); }
    QStringList CandidateAbbreviations() const;

  protected:
    virtual void OnLanguageChanged() {}
    // The desktop's languages; the user's and the system's default and user-interface languages.
    virtual uint16_t UserDefaultLanguage() const;
    virtual uint16_t UserUiLanguage() const;

  private:
    QString LoadSatelliteFile() const;
    void SetRuntimeLocale(uint16_t language);

    QString loaded_file_;
    uint16_t language_ = 0;
    bool first_selection_ = true;
    QString base_path_;
    QString library_pattern_;  // %1 = abbreviation
    QString help_pattern_;
    QString help_file_;
    std::vector<uint16_t> candidates_;
};

class CEmulatorMultiLanguage : public CMultiLanguage {};

extern CEmulatorMultiLanguage g_language;
