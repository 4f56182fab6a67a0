/*
 * Gives the program its user-interface texts by number, from either the English table built in at
 * compile time or a translated file loaded at run time. The built-in table joins the texts listed
 * here with those of the panel list, and the build stops if two share a number. One mutex-guarded
 * table records which source is in use; a loaded file replaces the English wholly rather than
 * being laid over it. Lookups work before any file is chosen, because the table starts on the
 * built-in texts.
 */
#include "platform/string_table.h"

#include <QFile>
#include <QHash>
#include <QTextStream>

#include <array>
#include <cstddef>
#include <iterator>
#include <mutex>

#include "platform/panel_table.h"
#include "platform/unique_ids.h"

namespace {

struct BuiltinText {
    // Zero is not used as a number: for a panel it means that there is no command, and such rows
    // are left out.
    int number;
    // UTF-8, with its placeholders (%d, %s) still in it, as the lookup fills in nothing. The table
    // is constexpr, so the pointer must be to static storage and stays valid for the whole run.
    const char* text;
};

// The built-in English texts but the panels' commands'.
constexpr BuiltinText kOwnTexts[] = {
    {2, "90 Right"},
    {3, "180 Degrees"},
    {4, "90 Left"},
    {5, "Orientation"},
    {6, "Delete"},
    {9, "Stream %d"},
    {1, "Aspect Operation"},
    {7, "Copy"},
    {8, "Additional Information"},
    {10, "Signs"},
    {12, "Lamp Supply Present (Dim)"},
    {13, "Lamp Supply Present (Bright)"},
    {14, "Bitmap Files"},
    {15, "Sel VA"},
    {16, "Fixed\nVP"},
    {17, "Cont PD"},
    {18, "Cont VE"},
    {19, "DFM Rst"},
    {20, "Phase"},
    {21, "Undefined"},
    {22, "Specify new Log file."},
    {23, "Execution"},
    {24, "(Unknown Execution Control)"},
    {25, "Quarn Emulator Log Files"},
    {26, "Red"},
    {27, "Amber"},
    {28, "Green"},
    {29, "Wait"},
    {30, "No Selection"},
    {31, "ERROR"},
    {32, "Purple"},
    {33, "Black"},
    {34, "Blue"},
    {35, "White"},
    {36, "Yellow"},
    {37, "Red"},
    {38, "Amber"},
    {39, "Green"},
    {41, "Force"},
    {42, "Request"},
    {43, "Resume"},
    {129, "Spare"},
    {130,
     "The command has been entered incorrectly. \nThe cause could be extra spaces or that ENG has been "
     "entered. "
     "\nRe-enter using format e.g. 33 4"},
    {131, "A restart of this emulation is required before changes take effect."},
    {132, "Names"},
    {133, "Active"},
    {134, "Driven"},
    {135, "Port :%d Bit :%d"},
    {136, "Move"},
    {137, "Loop"},
    {138, "Button"},
    {139, "Simulator has failed to load\nconfiguration file %s"},
    {142, "Text Files"},
    {143, "All Files"},
    {144, "Built %s\r\nFirmware %hs"},
    {145, "Issue %d"},
    {146, "Draft %d"},
    {147, "You have reached the buffer limit, previous entries will be removed"},
    {148, "FatalError:\n\nFailed to create/initialise DCOM Server"},
    {149, "Unknown"},
    {150, "None"},
    {151, "User"},
    {152, "Paused"},
    {153, "External"},
    {154, "Synchronized"},
    {155, "Active"},
    {156, "Failed"},
    {157, "IntOTU :"},
    {158, "Port :"},
    {172, "FT to Max"},
    {173, "Logging:\n\nFailed to open logging file.\n\nLogging currently disabled."},
    {174, "Input"},
    {175, "Output"},
    {176, "Server"},
    {177, "Configuration"},
    {32785, "Arrange the stream windows and panels\nTidy"},
    {32795, "Show or hide stream 0\nStream 0"},
    {32796, "Aspect"},
    {32797, "Lamp Failure"},
    {32798, "Lamp Failures"},
    {32799, "Force Off"},
    {32800, "Force On"},
    {32801, "Normal"},
    {32802, "Failure"},
    {32803, "Correspondence"},
    {32804, "Show or hide stream 3\nStream 3"},
    {32805, "Show or hide stream 1\nStream 1"},
    {32806, "Show or hide stream 2\nStream 2"},
    {32807, "Show or hide stream 4\nStream 4"},
    {32808, "Show or hide stream 5\nStream 5"},
    {32809, "Show or hide stream 6\nStream 6"},
    {32810, "Show or hide stream 7\nStream 7"},
    {32811, "Show or hide the switched signs\nSwitched Signs"},
    {32820, "Stretch the backdrop to the view\nScale Map"},
    {32834, "Run one 200 ms step\nSingle Step (200ms)"},
    {32835, "Run faster\nFaster"},
    {32836, "Run slower\nSlower"},
    {32837, "Run at normal speed\nNormal"},
    {32838, "Pause the emulation\nPause"},
    {32867, "Show or hide the additional information\nAdditional Info"},
    {32869, "Run a handset script file\nHandset Script"},
    {32893, "Run one 1 s step\nSingle Step (1s)"},
    {32894,
     "Restart both processors in the controller self-test and open the Diagnostic Port window\nRestart in "
     "Self-Test"},
    {33000, "Select Latest Firmware RAMP file"},
    {33001, "memset(%s,0,sizeof(%s));"},
    {33002,
     "Version of RAMP.h used to create simulator does not match firmware build the simulator will now "
     "dynamically generate the required data store it in file resetramp.txt this should then be used to "
     "rebuild the simulator exe file"},
    {59137, "CAP"},
    {59138, "NUM"},
    {59139, "SCRL"},
    {61451, "Error saving settings for configuration %s."},
    {61457,
     "The position of the %s window was saved outside the desktop boundary,\nand has therefore been "
     "restored to the centre of the screen."},
    {61458, "Failed to change log file."},
    {61459, "Error loading previous settings for configuration %s.\n\nContinuing without previous settings."},
    {61460, "The Handset is currently running a script file."},
    {61461, "Select Handset Script File."},
    {61462, "Error in specified script file."},
    {61463,
     "Error:\nFailed to create/initialise interface buffer.\n\nThis may be caused by\n\t1) an emulation of "
     "the same configuration already running\n\tor\n\t2) the maximum number of emulations (8) already "
     "running.\n\nThis emulation will continue to run but it will not be possible to:\n\t- control this "
     "emulation from the Corvane\n\t- link other emulations to outputs from this one."},
    {61464,
     "Failed to change logging enable state.\n\nThis may be caused by a previous failure to access/create "
     "the log file."},
    {61465, "Confirm Bits"},
    {61466, "Reply Bits"},
    {61467, "Control Bits"},
    {61468, "Force Bits"},
    {61469, "Timestamp"},
    {61470, "Module"},
    {61471, "Level"},
    {61472, "Message"},
    {61473, "(All)"},
};

// The panels' commands' texts, from the panel list (the panels without a command have none).
constexpr std::size_t kPanelTexts = [] {
    std::size_t n = 0;
    for (const panel_table::Row& row : panel_table::kRows) {
        // The test must match the one in the fill loop of kEnglish: this count sets the array's
        // size, and a row counted but not filled would leave an entry with number 0 and a null
        // text.
        n += panel_table::tip_id(row) != 0 ? 1 : 0;
    }
    return n;
}();

// All the built-in English texts.
constexpr auto kEnglish = [] {
    std::array<BuiltinText, std::size(kOwnTexts) + kPanelTexts> texts{};
    std::size_t n = 0;
    for (const BuiltinText& text : kOwnTexts) {
        texts[n++] = text;
    }
    for (const panel_table::Row& row : panel_table::kRows) {
        if (panel_table::tip_id(row) != 0) {
            // A panel with both a button and a menu command gets one entry, under the button's id;
            // a lookup by its menu id does not find this text.
            texts[n++] = {panel_table::tip_id(row), row.tip};
        }
    }
    return texts;
}();

// Two texts of one number fail the build, naming both (by their texts).
constexpr auto kTextNumbers = [] {
    std::array<unique_ids::Row, kEnglish.size()> rows{};
    for (std::size_t i = 0; i < kEnglish.size(); ++i) {
        // The text stands in the name column, since an entry has no other name to show.
        rows[i] = {kEnglish[i].text, kEnglish[i].number};
    }
    return rows;
}();
// Checked over the joined table, so a panel whose command id equals a number listed above, such as
// 32785, is caught as well.
MX620_REQUIRE_UNIQUE_IDS("string number", kTextNumbers);

// The lock covers both other members, which change together: while builtin is true the lookup
// ignores texts.
struct Table {
    std::mutex lock;
    bool builtin = true;
    QHash<int, QString> texts;
};

Table& table() {
    // Built on the first call, so a text can be looked up even while other files' static objects
    // are being constructed.
    static Table t;
    return t;
}

// Turns the two-character escapes of a file's text into the characters they mean, as each text
// must fit on one line there: Stream\tA becomes Stream, a tab and A.
QString unescape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash at the very end has nothing to escape and is kept; the test also keeps the
        // ++i below inside the text.
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar n = text[++i];
        if (n == QLatin1Char('n')) {
            out += QLatin1Char('\n');
        } else if (n == QLatin1Char('r')) {
            out += QLatin1Char('\r');
        } else if (n == QLatin1Char('t')) {
            out += QLatin1Char('\t');
        } else {
            // Any other escaped character stands for itself, so a doubled backslash gives one, and
            // \\n gives a backslash and an n, not a line break.
            out += n;
        }
    }
    return out;
}

}  // namespace

// Returns a QString of its own, which stays valid when another thread changes the table
// afterwards.
QString LoadResourceString(int number) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.builtin) {
        // A linear search that stops at the first match; the build's uniqueness check means that
        // no entry is hidden behind another.
        for (const BuiltinText& entry : kEnglish) {
            if (entry.number == number) {
                return QString::fromUtf8(entry.text);
            }
        }
    } else if (auto it = t.texts.constFind(number); it != t.texts.constEnd()) {
        return it.value();
    }
    // A number without a text gives a visible marker, 9999 giving ?9999?. This holds for a loaded
    // file too: a text it lacks does not fall back to English.
    return QStringLiteral("?%1?").arg(number);
}

// Reads the whole file into a local table before taking the lock, so lookups go on meanwhile and
// see either the old texts or all the new ones. False means only that the file could not be
// opened, and the table in use then stays; lines that do not parse are skipped.
bool string_table_use_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    QHash<int, QString> texts;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        bool ok = false;
        // Without a tab (-1) or with one in first place (0) there is no number, and ok stays
        // false. The number is decimal and may have spaces around it.
        const int number = tab > 0 ? line.left(tab).trimmed().toInt(&ok) : 0;
        if (ok) {
            // Only the first tab separates, so later ones belong to the text. When a number is
            // repeated, the last line wins.
            texts.insert(number, unescape(line.mid(tab + 1)));
        }
    }
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.texts = std::move(texts);
    t.builtin = false;
    return true;
}

// Drops the loaded texts, so returning to that language means reading its file again.
void string_table_use_builtin() {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.builtin = true;
    t.texts.clear();
}
