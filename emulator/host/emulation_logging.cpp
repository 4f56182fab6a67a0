#include "host/emulation_logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "ConApp/Kernel/firmware_log.h"
#include "host/emulation_log_columns.h"
#include "host/host_messages.h"
#include "host/mode_mnemonics.h"
#include "platform/debug_trace.h"
#include "platform/file_save.h"
#include "platform/settings.h"
#include "platform/string_table.h"

namespace {

constexpr int kStringFtToMax = 172;
constexpr int kStringOpenFailed = 173;
constexpr int kStringEnableFailed = 61464;
constexpr int kStreams = 8;
constexpr int kPhases = 32;
constexpr int kStages = 32;

// A mode number past the table.
constexpr char kUnknownMnemonic[] = "?   ";

const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm local_now() {
    const std::time_t t = std::time(nullptr);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

// Phase letter pair: 'A' + p mod 26, then a blank (p below 26) or '2'.
QByteArray phase_letters(int p) {
    QByteArray out;
    out += static_cast<char>('A' + p % 26);
    out += p < 26 ? ' ' : '2';
    return out;
}

// ",b0,b1,...,b7" of each byte value: its bits '0'/'1', bit 0 first, each after a comma.
struct BitFields {
    char chars[256][16];
    constexpr BitFields() : chars() {
        for (int value = 0; value < 256; ++value) {
            for (int bit = 0; bit < 8; ++bit) {
                chars[value][2 * bit] = ',';
                chars[value][2 * bit + 1] = (value >> bit) & 1 ? '1' : '0';
            }
        }
    }
};
constexpr BitFields kBitFields;

// Appends ",c" for each of the first count bits of the bytes (bit i = bit i mod 8 of byte i / 8).
void append_bits(std::string* out, const uint8_t* bytes, int count) {
    const int whole = count / 8;
    for (int i = 0; i < whole; ++i) {
        out->append(kBitFields.chars[bytes[i]], 16);
    }
    if (count % 8 != 0) {
        out->append(kBitFields.chars[bytes[whole]], static_cast<size_t>(2 * (count % 8)));
    }
}

void append_bits(std::string* out, uint32_t word, int count) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                              static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    append_bits(out, bytes, count);
}

void append_number(std::string* out, int value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out->append(digits, static_cast<size_t>(end - digits));
}

// The text of a writing pass goes to the file in pieces of about this size, so that it stays in
// the cache while it is made.
constexpr size_t kWritePiece = 64 * 1024;

// The rows of one display refresh (200 ms) at fast paced rates, about 160,000 cycles a second.
// Both row stores are made this large and written through once at the start, so that a fast run
// does not grow them and fault their pages in row by row while it runs.
constexpr size_t kRowsAtStart = size_t{1} << 15;

// The rows of one tick the worker's own store holds before it hands them over: the most cycles a
// tick runs (an outside program's grant of a minute of controller time).
constexpr size_t kTickRows = 300;

// Makes the store hold at least kRowsAtStart rows without growing, its pages written once; keeps
// the rows it holds.
void make_room(std::vector<EmulationLogging::tag_LogData>* rows) {
    const size_t held = rows->size();
    if (rows->capacity() >= kRowsAtStart) {
        return;
    }
    rows->resize(kRowsAtStart);
    rows->resize(held);
}

void append_title(QByteArray* line, const QByteArray& title) {
    if (!line->isEmpty()) {
        *line += ',';
    }
    *line += '"';
    *line += title;
    *line += '"';
}

}  // namespace

EmulationLogging::EmulationLogging(InputReader reader, LocalNow now)
    : reader_(reader ? std::move(reader) : InputReader(read_emulation_log_inputs)),
      now_(now ? std::move(now) : LocalNow(local_now)) {
    tick_rows_.reserve(kTickRows);
}

EmulationLogging::~EmulationLogging() {
    FlushLogToFile();
}

EmulationLogging::Counts EmulationLogging::ReadCounts(const EmulationLogInputs& in) {
    return {std::clamp(in.numgrp, 0, kStreams), std::clamp(in.numfaz, 0, kPhases),
            std::clamp(in.numstg, 0, kStages)};
}

void EmulationLogging::SetInputNames(std::vector<QString> names) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    input_names_ = std::move(names);
}

void EmulationLogging::Initialise(const QString& configuration_file_name) {
    bool opened = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        Debug_Print(QStringLiteral("EmulationLogging::Initialise"));
        rows_.clear();
        tick_rows_.clear();
        make_room(&rows_);
        make_room(&spare_);
        written_held_ = 0;
        io_logging_ = true;
        logging_ = true;
        EmulationLogInputs in;
        reader_(&in);
        captured_ = ReadCounts(in);
        counts_ = captured_;

        const QString data_path = registry_data_path();
        QString folder =
            data_path.isEmpty() ? QStringLiteral("LOG") : QDir(data_path).filePath(QStringLiteral("LOG"));
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
            folder = data_path;
        }
        const QString name = configuration_file_name + GetLogFileExtension();
        opened = SetLogFile(folder.isEmpty() ? name : QDir(folder).filePath(name));
    }
    if (!opened) {
        ReportOpenFailure();
    }
}

bool EmulationLogging::RestartLogFile() {
    const QString path = GetLogFilePath();
    // Without an open file there is nothing to start again: logging is off since the open that
    // failed, which the message names.
    if (path.isEmpty() || !SetLogFile(path)) {
        ReportOpenFailure();
        return false;
    }
    return true;
}

void EmulationLogging::ReportOpenFailure() {
    const QString failure = GetOpenFailure();
    host_message_box(LoadResourceString(kStringOpenFailed) +
                         (failure.isEmpty() ? QString() : QStringLiteral("\n\n") + failure),
                     QString::fromLatin1(kHostCaption), MessageIcon::Warning);
}

bool EmulationLogging::SetLogFile(const QString& path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CloseLogFile();
    file_object_ = true;
    file_name_ = path;
    return OpenLogFile();
}

bool EmulationLogging::ChangeLogFile(const QString& path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Debug_Printf("EmulationLogging::ChangeLogFile - %s", path.toLocal8Bit().constData());
    std::lock_guard<std::recursive_mutex> file_guard(file_lock_);
    // The old file's buffered text goes out first: when the new path is the same file, the open
    // below truncates it, and nothing of the old stream may be written after that. (A failure
    // here is one of the old file, as its closing would meet it.)
    if (file_ != nullptr) {
        std::fflush(file_);
    }
    std::FILE* opened = std::fopen(QFile::encodeName(path).constData(), "w");
    if (opened == nullptr) {
        open_failure_ = file_not_written_text(QFileInfo(path).absoluteFilePath(),
                                              QString::fromLocal8Bit(std::strerror(errno)));
        Debug_Print(QStringLiteral("EmulationLogging::ChangeLogFile - ") + open_failure_);
        return false;
    }
    CloseLogFile();
    StartFile(opened);
    file_object_ = true;
    file_name_ = path;
    WriteHeader();
    logging_ = true;
    return true;
}

void EmulationLogging::StartFile(std::FILE* file) {
    file_ = file;
    // The pass writes pieces of many rows at once: a buffer would gain nothing, and after a
    // failed write it would hold text that must never reach the file.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    written_end_ = 0;
    write_failure_reported_ = false;
    header_pending_ = false;
}

bool EmulationLogging::OpenLogFile() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Debug_Printf("EmulationLogging::OpenLogFile - %s", file_name_.toLocal8Bit().constData());
    if (!file_object_ || file_ != nullptr) {
        return false;
    }
    // The header goes in before any batch of rows can reach the new file.
    std::lock_guard<std::recursive_mutex> file_guard(file_lock_);
    std::FILE* opened = std::fopen(QFile::encodeName(file_name_).constData(), "w");
    if (opened == nullptr) {
        open_failure_ = file_not_written_text(QFileInfo(file_name_).absoluteFilePath(),
                                              QString::fromLocal8Bit(std::strerror(errno)));
        Debug_Print(QStringLiteral("EmulationLogging::OpenLogFile - ") + open_failure_);
        file_object_ = false;
        logging_ = false;
        return false;
    }
    StartFile(opened);
    WriteHeader();
    return true;
}

void EmulationLogging::CloseLogFile() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::lock_guard<std::recursive_mutex> file_guard(file_lock_);
    if (file_ != nullptr) {
        Debug_Printf("EmulationLogging::CloseLogFile - %s", file_name_.toLocal8Bit().constData());
        std::fclose(file_);
        file_ = nullptr;
    }
}

void EmulationLogging::WriteHeader() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A title line that cannot be written is written by the next pass that can write, before
    // any row: rows never reach the file without it.
    header_pending_ = !WriteLine(HeaderText());
}

QByteArray EmulationLogging::HeaderText() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const QString spare = LoadResourceString(kStringSpare);
    // What the titles of emulation_log_columns.def are made of.
    const auto number = [](int n) { return QByteArray::number(n); };
    const auto phase = [](int p) { return phase_letters(p); };
    const auto io_name = [&](int l) {
        return (static_cast<size_t>(l) < input_names_.size() ? input_names_[static_cast<size_t>(l)] : spare)
            .toLatin1();
    };
    // The title line names every column, those of the I/O part too.
    const emulation_log::Shape shape{counts_.numgrp, counts_.numfaz, counts_.numstg, true};
    QByteArray line;
#define LOG_COLUMNS(id, width, io_part, title)                                                   \
    for (int i = 0; i < emulation_log::group_columns(emulation_log::LogGroup::id, shape); ++i) { \
        append_title(&line, title);                                                              \
    }
#include "host/emulation_log_columns.def"
    return line;
}

bool EmulationLogging::WriteLine(const QByteArray& text) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::lock_guard<std::recursive_mutex> file_guard(file_lock_);
    if (text.isEmpty()) {
        return true;
    }
    if (file_ == nullptr) {
        return false;
    }
    const QByteArray line = text + '\n';
    const int error_number = WriteText(line.constData(), static_cast<size_t>(line.size()));
    if (error_number == 0) {
        return true;
    }
    // Told with the next writing pass, which runs where a message may be shown.
    line_error_ = error_number;
    return false;
}

void EmulationLogging::CaptureTick() {
    CaptureCycle();
    PublishCycles();
}

void EmulationLogging::Started(const QString& configuration_name) {
    Initialise(configuration_name);
}

void EmulationLogging::AfterCycle() {
    CaptureCycle();
}

void EmulationLogging::AfterCycles() {
    PublishCycles();
}

void EmulationLogging::PublishCycles() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    PublishCyclesLocked();
}

void EmulationLogging::PublishCyclesLocked() {
    if (failing_) {
        DropOldestLocked(tick_rows_.size());
    }
    rows_.insert(rows_.end(), tick_rows_.begin(), tick_rows_.end());
    tick_rows_.clear();
    counts_ = captured_;
    for (const std::string& note : resume_notes_) {
        log_warning(CtlrLog, "%s", note.c_str());
    }
    resume_notes_.clear();
}

void EmulationLogging::DropOldestLocked(size_t incoming) {
    if (rows_.size() + incoming <= kHeldRowsWhileFailing) {
        return;
    }
    // Down to three quarters of the bound at once: the rows are moved once every few thousand
    // captures rather than at every hand-over.
    const size_t keep = kHeldRowsWhileFailing / 4 * 3;
    const size_t drop = std::min(rows_.size(), rows_.size() + incoming - keep);
    NoteGapsLocked(rows_.data(), drop);
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(drop));
}

void EmulationLogging::NoteGapsLocked(const tag_LogData* rows, size_t count) {
    size_t at = 0;
    while (at < count) {
        // One run of consecutive ticks; a run that goes on from the newest gap joins it.
        size_t end = at + 1;
        while (end < count && rows[end].tick == rows[end - 1].tick + 1) {
            ++end;
        }
        const Gap run{rows[at].tick, rows[end - 1].tick, end - at};
        dropped_ += run.rows;
        Gap* newest = more_gap_count_ > 0 ? &more_gaps_ : gaps_named_ > 0 ? &gaps_[gaps_named_ - 1] : nullptr;
        if (newest != nullptr && newest->last + 1 == run.first) {
            newest->last = run.last;
            newest->rows += run.rows;
        } else if (gaps_named_ < kGapsNamed) {
            gaps_[gaps_named_++] = run;
        } else {
            ++more_gap_count_;
            more_gaps_.last = run.last;
            more_gaps_.rows += run.rows;
        }
        at = end;
    }
}

std::vector<std::string> EmulationLogging::TakeGapLinesLocked(const std::string& heading) {
    const QByteArray name = QFileInfo(file_name_).fileName().toLocal8Bit();
    std::vector<std::string> lines{heading};
    char line[256];
    for (size_t i = 0; i < gaps_named_; ++i) {
        const Gap& gap = gaps_[i];
        if (gap.first == gap.last) {
            std::snprintf(line, sizeof line, "Emulation log %s: tick %d not written (1 row)",
                          name.constData(), gap.first);
        } else {
            std::snprintf(line, sizeof line, "Emulation log %s: ticks %d to %d not written (%llu rows)",
                          name.constData(), gap.first, gap.last, static_cast<unsigned long long>(gap.rows));
        }
        lines.emplace_back(line);
    }
    if (more_gap_count_ > 0) {
        std::snprintf(line, sizeof line, "Emulation log %s: %llu more gaps not written (%llu rows)",
                      name.constData(), static_cast<unsigned long long>(more_gap_count_),
                      static_cast<unsigned long long>(more_gaps_.rows));
        lines.emplace_back(line);
    }
    dropped_ = 0;
    gaps_named_ = 0;
    more_gap_count_ = 0;
    more_gaps_ = Gap{};
    return lines;
}

void EmulationLogging::CaptureCycle() {
    // The capturing thread alone writes the count: no read-modify-write needed.
    const int tick = tick_count_.load(std::memory_order_relaxed) + 1;
    tick_count_.store(tick, std::memory_order_relaxed);
    if (!logging_.load(std::memory_order_relaxed)) {
        return;
    }
    if (tick_rows_.size() == kTickRows) {
        PublishCycles();
    }
    EmulationLogInputs in;
    reader_(&in);
    captured_ = ReadCounts(in);

    tag_LogData& row = tick_rows_.emplace_back(last_);
    row.tick = tick;
    std::memcpy(row.mode, in.stream_mode, sizeof row.mode);
    row.ft_to_max = in.ftcm_streams;
    std::memcpy(row.aspects, in.lamp_colours, sizeof row.aspects);
    row.max_green = in.max_green_running;
    row.demand = in.demands;
    // 'A', else 'E', else 'G' as the words say; a phase in none of them keeps an 'E' or a 'G' of
    // the capture before and is 'x' otherwise.
    const uint32_t at_row = in.phases_at_row;
    const uint32_t extended = ~at_row & in.terminating_extended;
    const uint32_t gapped = ~at_row & ~extended & in.terminating_other;
    const uint32_t none = ~(at_row | extended | gapped);
    row.state_at_row = at_row;
    row.state_extended = extended | (none & last_.state_extended);
    row.state_gapped = gapped | (none & last_.state_gapped);
    row.stage = in.stages_at_row;
    if (io_logging_.load(std::memory_order_relaxed)) {
        std::memcpy(row.io, in.io, sizeof row.io);
        std::memcpy(row.serial_control, in.serial_control, sizeof row.serial_control);
        std::memcpy(row.serial_reply, in.serial_reply, sizeof row.serial_reply);
        std::memcpy(row.integral_control, in.integral_control, sizeof row.integral_control);
        std::memcpy(row.integral_reply, in.integral_reply, sizeof row.integral_reply);
    }
    last_ = row;
}

namespace {

// The writers of the column groups (emulation_log_columns.def): each appends the `count` values of
// its group, each after a comma but the row's first.
using Row = EmulationLogging::tag_LogData;
using RowText = EmulationLogging::RowText;

// The widest row's groups fit the captured row.
constexpr emulation_log::Shape kWidest{kStreams, kPhases, kStages, true};
constexpr int columns_of(emulation_log::LogGroup g) {
    return emulation_log::group_columns(g, kWidest);
}
static_assert(columns_of(emulation_log::LogGroup::mode) <= static_cast<int>(sizeof(Row::mode)));
static_assert(columns_of(emulation_log::LogGroup::aspect) <= 3 * kPhases);
static_assert(columns_of(emulation_log::LogGroup::demand) <= kPhases);
static_assert(columns_of(emulation_log::LogGroup::state) <= kPhases);
static_assert(columns_of(emulation_log::LogGroup::stage) <= 8 * static_cast<int>(sizeof(Row::stage)));
static_assert(columns_of(emulation_log::LogGroup::io) <= 8 * static_cast<int>(sizeof(Row::io)));
static_assert(columns_of(emulation_log::LogGroup::serial_control) <=
              8 * static_cast<int>(sizeof(Row::serial_control)));
static_assert(columns_of(emulation_log::LogGroup::serial_reply) <=
              8 * static_cast<int>(sizeof(Row::serial_reply)));
static_assert(columns_of(emulation_log::LogGroup::integral_control) <=
              8 * static_cast<int>(sizeof(Row::integral_control)));
static_assert(columns_of(emulation_log::LogGroup::integral_reply) <=
              8 * static_cast<int>(sizeof(Row::integral_reply)));

void write_date(std::string* out, const Row&, const RowText& text, int) {
    out->append(text.date);
}

void write_time(std::string* out, const Row&, const RowText& text, int) {
    *out += ',';
    out->append(text.time);
}

void write_tick(std::string* out, const Row& row, const RowText&, int) {
    *out += ',';
    append_number(out, row.tick);
}

void write_mode(std::string* out, const Row& row, const RowText& text, int count) {
    for (int s = 0; s < count; ++s) {
        const int mode = row.mode[s];
        *out += ',';
        append_number(out, mode);
        out->append(" - ");
        out->append(mode < MODE_COUNT ? kModeMnemonics[static_cast<size_t>(mode)].data() : kUnknownMnemonic,
                    4);
        if (mode == MODE_VA && (row.ft_to_max >> s & 1) != 0) {
            *out += '(';
            out->append(text.ft_to_max);
            *out += ')';
        }
    }
}

// Three columns per phase: its red, amber and green.
void write_aspect(std::string* out, const Row& row, const RowText&, int count) {
    char chars[2 * 3 * kPhases];
    const int phases = std::min(count / 3, kPhases);
    for (int p = 0; p < phases; ++p) {
        for (int a = 0; a < 3; ++a) {
            chars[6 * p + 2 * a] = ',';
            chars[6 * p + 2 * a + 1] = (row.aspects[a] >> p & 1) != 0 ? '1' : '0';
        }
    }
    out->append(chars, static_cast<size_t>(6 * phases));
}

// One column per phase: the letter letter(p) of phase p.
template <typename Letter>
void append_phase_letters(std::string* out, int count, Letter letter) {
    char chars[2 * kPhases];
    for (int p = 0; p < count; ++p) {
        chars[2 * p] = ',';
        chars[2 * p + 1] = letter(p);
    }
    out->append(chars, static_cast<size_t>(2 * count));
}

void write_demand(std::string* out, const Row& row, const RowText&, int count) {
    append_phase_letters(out, count, [&row](int p) {
        return (row.max_green >> p & 1) != 0 ? 'M' : (row.demand >> p & 1) != 0 ? 'D' : 'N';
    });
}

void write_state(std::string* out, const Row& row, const RowText&, int count) {
    append_phase_letters(out, count, [&row](int p) {
        return (row.state_at_row >> p & 1) != 0     ? 'A'
               : (row.state_extended >> p & 1) != 0 ? 'E'
               : (row.state_gapped >> p & 1) != 0   ? 'G'
                                                    : 'x';
    });
}

// The groups of one bit per column, the bits of the row's field of the same name.
#define WRITE_BITS(field)                                                             \
    void write_##field(std::string* out, const Row& row, const RowText&, int count) { \
        append_bits(out, row.field, count);                                           \
    }
WRITE_BITS(stage)
WRITE_BITS(io)
WRITE_BITS(serial_control)
WRITE_BITS(serial_reply)
WRITE_BITS(integral_control)
WRITE_BITS(integral_reply)
#undef WRITE_BITS

}  // namespace

void EmulationLogging::AppendRow(std::string* out, const tag_LogData& row, const RowShape& shape,
                                 const RowText& text) {
    const emulation_log::Shape columns{shape.numgrp, shape.numfaz, shape.numstg, shape.io_logging};
#define LOG_COLUMNS(id, width, io_part, title) \
    write_##id(out, row, text, emulation_log::group_columns(emulation_log::LogGroup::id, columns));
#include "host/emulation_log_columns.def"
    *out += '\n';
}

int EmulationLogging::WriteText(const char* text, size_t size) {
    std::lock_guard<std::recursive_mutex> file_guard(file_lock_);
    if (file_ == nullptr) {
        return EBADF;
    }
    if (std::fwrite(text, 1, size, file_) == size) {
        written_end_ += static_cast<long>(size);
        return 0;
    }
    return TakeFileError();
}

int EmulationLogging::TakeFileError() {
    const int error_number = errno != 0 ? errno : EIO;
    // Cleared, so that the rows are tried again and reach the file once there is room; the part
    // of a line the failed write left is cut off, so the next line starts a line of its own. (A
    // pipe cannot be cut; it has no place either.)
    std::clearerr(file_);
    if (ftruncate(fileno(file_), written_end_) == 0) {
        std::fseek(file_, written_end_, SEEK_SET);
    }
    return error_number;
}

QString EmulationLogging::NoteWriteFailure(int error_number) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (write_failure_reported_ || file_ == nullptr) {
        return QString();
    }
    write_failure_reported_ = true;
    const QString text = file_not_written_text(QFileInfo(file_name_).absoluteFilePath(),
                                               QString::fromLocal8Bit(std::strerror(error_number))) +
                         QStringLiteral(
                             " The emulation log keeps its newest %1 rows and writes them once there "
                             "is room.")
                             .arg(kHeldRowsWhileFailing);
    Debug_Print(QStringLiteral("EmulationLogging::WritePendingRows - ") + text);
    return text;
}

void EmulationLogging::WritePendingRows() {
    // Posted: the display refresh and the writing passes go on while the box waits for an answer.
    const QString failure = WritePendingRowsLocked();
    if (!failure.isEmpty()) {
        ui_post_message_box(failure, QString::fromLatin1(kHostCaption), MessageIcon::Warning);
    }
}

QString EmulationLogging::WritePendingRowsLocked() {
    std::lock_guard<std::recursive_mutex> writer(writer_lock_);
    std::vector<tag_LogData> batch;
    RowShape shape;
    bool header = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (clear_next_) {
            CheckAndClearLogData();
            clear_next_ = false;
            return QString();
        }
        // Every row not yet written is taken at once, and the worker goes on capturing into the
        // storage of the batch before.
        batch.swap(rows_);
        rows_.swap(spare_);
        shape = {logging_.load(), io_logging_.load(), counts_.numgrp, counts_.numfaz, counts_.numstg};
        header = header_pending_;
        clear_next_ = true;
    }
    // The rows are formatted without the log's lock and written in pieces under the file's own
    // lock: the worker's capture of the next rows never waits while thousands of rows are
    // formatted or written. Formatting while logging is off gives no text: those rows are
    // dropped. The rows of one writing all carry the time of the writing. A piece whose write
    // fails (a full disk) ends the pass: its rows and the later ones are held for the next pass.
    int write_error = 0;
    size_t written = batch.size();  // the rows done with: written, or dropped while logging is off
    bool wrote = false;
    bool header_written = false;
    if (shape.logging && !batch.empty()) {
        if (header) {
            const QByteArray title = HeaderText() + '\n';
            write_error = WriteText(title.constData(), static_cast<size_t>(title.size()));
            header_written = write_error == 0;
        }
        RowText text;
        const std::tm t = now_();
        std::snprintf(text.date, sizeof text.date, "%02d-%s-%02d", t.tm_mday,
                      kMonths[(t.tm_mon % 12 + 12) % 12], (t.tm_year % 100 + 100) % 100);
        std::snprintf(text.time, sizeof text.time, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
        text.ft_to_max = LoadResourceString(kStringFtToMax).toLatin1().toStdString();
        text_.clear();
        size_t piece_start = 0;
        for (size_t i = 0; i < batch.size() && write_error == 0; ++i) {
            AppendRow(&text_, batch[i], shape, text);
            if (text_.size() >= kWritePiece || i + 1 == batch.size()) {
                write_error = WriteText(text_.data(), text_.size());
                if (write_error == 0) {
                    piece_start = i + 1;
                    wrote = true;
                }
                text_.clear();
            }
        }
        if (write_error != 0) {
            written = piece_start;
            Debug_Printf("EmulationLogging::WritePendingRows - %zu rows not written, held for the next pass",
                         batch.size() - written);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> file_guard(file_lock_);
        const int line_error = std::exchange(line_error_, 0);
        if (write_error == 0) {
            write_error = line_error;
        }
    }
    const QString failure = write_error != 0 ? NoteWriteFailure(write_error) : QString();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (header_written) {
        header_pending_ = false;
    }
    written_held_ = written;
    if (written < batch.size()) {
        HoldUnwrittenLocked(&batch, written);
    } else if (wrote && write_error == 0 && failing_) {
        failing_ = false;
        write_failure_reported_ = false;
        char note[256];
        std::snprintf(note, sizeof note,
                      "Emulation log %s written again from tick %d: %llu rows of the time it could not be "
                      "written were dropped",
                      QFileInfo(file_name_).fileName().toLocal8Bit().constData(), batch.front().tick,
                      static_cast<unsigned long long>(dropped_));
        for (std::string& line : TakeGapLinesLocked(note)) {
            Debug_Print(QStringLiteral("EmulationLogging::WritePendingRows - ") +
                        QString::fromStdString(line));
            resume_notes_.push_back(std::move(line));
        }
    }
    batch.clear();
    if (batch.capacity() > spare_.capacity()) {
        spare_.swap(batch);
    }
    return failure;
}

void EmulationLogging::HoldUnwrittenLocked(std::vector<tag_LogData>* batch, size_t first) {
    failing_ = true;
    // The unwritten rows of the batch, then the rows captured during the pass, in the batch's
    // storage; the oldest past the bound are dropped.
    batch->erase(batch->begin(), batch->begin() + static_cast<std::ptrdiff_t>(first));
    batch->insert(batch->end(), rows_.begin(), rows_.end());
    rows_.clear();
    rows_.swap(*batch);
    DropOldestLocked(0);
}

void EmulationLogging::CheckAndClearLogData() {
    Debug_Print(QStringLiteral("EmulationLogging::CheckAndClearLogData"));
    written_held_ = 0;
}

void EmulationLogging::FlushLogToFile() {
    QString failure;
    std::vector<std::string> notes;
    std::vector<std::string> lost_notes;
    bool lost = false;
    {
        std::lock_guard<std::recursive_mutex> writer(writer_lock_);
        std::lock_guard<std::recursive_mutex> guard(lock_);
        Debug_Print(QStringLiteral("EmulationLogging::FlushLogToFile"));
        PublishCyclesLocked();
        while (!rows_.empty()) {
            const bool writing = !clear_next_;
            const QString text = WritePendingRowsLocked();
            if (!text.isEmpty()) {
                failure = text;
            }
            if (writing && failing_) {
                // The end: what cannot be written now is lost, and said so.
                NoteGapsLocked(rows_.data(), rows_.size());
                rows_.clear();
                lost = true;
            }
        }
        notes.swap(resume_notes_);
        if (lost) {
            char heading[256];
            std::snprintf(heading, sizeof heading,
                          "Emulation log %s could not be written to the end of the run: %llu rows lost",
                          QFileInfo(file_name_).fileName().toLocal8Bit().constData(),
                          static_cast<unsigned long long>(dropped_));
            lost_notes = TakeGapLinesLocked(heading);
        }
        CloseLogFile();
    }
    // The worker has stopped: no cycle hands the notes over any more. The rows lost at the end are
    // told on standard error as well, since the firmware log may be on the same full disk.
    for (const std::string& note : notes) {
        log_warning(CtlrLog, "%s", note.c_str());
    }
    for (const std::string& note : lost_notes) {
        log_warning(CtlrLog, "%s", note.c_str());
        std::fprintf(stderr, "QuarnSim: %s\n", note.c_str());
    }
    std::fflush(stderr);
    // The run is over (the worker has stopped): the box holds nothing up.
    if (!failure.isEmpty()) {
        host_message_box(failure, QString::fromLatin1(kHostCaption), MessageIcon::Warning);
    }
}

bool EmulationLogging::SetLoggingEnabled(bool on) {
    bool failed = false;
    QString failure;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!on) {
            logging_ = false;
        } else if (file_ != nullptr) {
            logging_ = true;
        } else {
            failed = true;
            failure = open_failure_;
        }
    }
    if (failed) {
        // The open that failed names the file and why; without one, no log file was ever chosen.
        const QString why = failure.isEmpty() ? QStringLiteral("No log file is open.") : failure;
        Debug_Print(QStringLiteral("EmulationLogging::SetLoggingEnabled - logging stays off: ") + why);
        host_message_box(LoadResourceString(kStringEnableFailed) + QStringLiteral("\n\n") + why,
                         QString::fromLatin1(kHostCaption), MessageIcon::Warning);
    }
    return !failed;
}

bool EmulationLogging::IsLoggingEnabled() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return logging_;
}

void EmulationLogging::SetIoLoggingEnabled(bool on) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    io_logging_ = on;
}

bool EmulationLogging::IsIoLoggingEnabled() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return io_logging_;
}

QString EmulationLogging::GetLogFilePath() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return file_object_ ? file_name_ : QString();
}

QString EmulationLogging::GetOpenFailure() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return open_failure_;
}

QString EmulationLogging::GetLogFileName() {
    return QFileInfo(GetLogFilePath()).fileName();
}

int EmulationLogging::GetTickCount() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return tick_count_;
}

size_t EmulationLogging::GetRowCount() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return written_held_ + rows_.size();
}

size_t EmulationLogging::GetHeldBytes() {
    std::lock_guard<std::recursive_mutex> writer(writer_lock_);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return (rows_.capacity() + spare_.capacity() + tick_rows_.capacity()) * sizeof(tag_LogData) +
           text_.capacity();
}
