#include "host/emulation_logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/host_messages.h"
#include "host/quarnsim_doc.h"
#include "platform/debug_trace.h"
#include "platform/settings.h"
#include "platform/string_table.h"

namespace {

constexpr int kStringFtToMax = 172;
constexpr int kStringOpenFailed = 173;
constexpr int kStringEnableFailed = 61464;
constexpr int kStreams = 8;
constexpr int kPhases = 32;
constexpr int kStages = 32;
constexpr int kLines = 248;
constexpr int kOtuBits = 32;

// The mode mnemonics shared with the monitor window, four characters each.
const char* const kModeMnemonics[18] = {"0   ", "FT  ", "VA  ", "CLF ", "MAN ", "HC  ",
                                        "UTC ", "PT  ", "SUP ", "FVP ", "STP ", "11  ",
                                        "EV  ", "PRI ", "PVA ", "15  ", "MOVA", "LRT "};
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

// The eight characters '0'/'1' of each byte value, bit 0 first, in memory order.
struct BitChars {
    char chars[256][8];
    constexpr BitChars() : chars() {
        for (int value = 0; value < 256; ++value) {
            for (int bit = 0; bit < 8; ++bit) {
                chars[value][bit] = (value >> bit) & 1 ? '1' : '0';
            }
        }
    }
};
constexpr BitChars kBitChars;
static_assert(kStages % 8 == 0 && kLines % 8 == 0 && kOtuBits % 8 == 0, "rows hold whole bytes of bits");

// One character per bit: bit i of the bytes, i = 0 .. count - 1 (count a multiple of 8), eight at
// a time, as a row is captured after every cycle.
void fill_bits(char* out, const uint8_t* bytes, int count) {
    for (int i = 0; i < count / 8; ++i) {
        std::memcpy(out + i * 8, kBitChars.chars[bytes[i]], 8);
    }
}

// Appends ",c" for each character: the row grows once, as rows are formatted by the thousand while
// the writer holds the log's lock.
void append_chars(QByteArray* row, const char* chars, int count) {
    if (count <= 0) {
        return;
    }
    const qsizetype at = row->size();
    row->resize(at + 2 * static_cast<qsizetype>(count));
    char* out = row->data() + at;
    for (int i = 0; i < count; ++i) {
        *out++ = ',';
        *out++ = chars[i];
    }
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
      now_(now ? std::move(now) : LocalNow(local_now)) {}

EmulationLogging::~EmulationLogging() {
    FlushLogToFile();
}

void EmulationLogging::ReadCounts(const EmulationLogInputs& in) {
    numgrp_ = std::clamp(in.numgrp, 0, kStreams);
    numfaz_ = std::clamp(in.numfaz, 0, kPhases);
    numstg_ = std::clamp(in.numstg, 0, kStages);
}

void EmulationLogging::Initialise(const QString& configuration_file_name) {
    bool opened = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        Debug_Print(QStringLiteral("EmulationLogging::Initialise"));
        rows_.clear();
        write_index_ = -1;
        io_logging_ = true;
        logging_ = true;
        EmulationLogInputs in;
        reader_(&in);
        ReadCounts(in);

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
        host_message_box(LoadResourceString(kStringOpenFailed), QString::fromLatin1(kHostCaption),
                         MessageIcon::Warning);
    }
}

bool EmulationLogging::SetLogFile(const QString& path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CloseLogFile();
    file_object_ = true;
    file_name_ = path;
    return OpenLogFile();
}

bool EmulationLogging::OpenLogFile() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Debug_Printf("EmulationLogging::OpenLogFile - %s", file_name_.toLocal8Bit().constData());
    if (!file_object_ || file_ != nullptr) {
        return false;
    }
    // The header goes in before any batch of rows can reach the new file.
    std::lock_guard<std::recursive_mutex> file_guard(file_lock_);
    file_ = std::fopen(QFile::encodeName(file_name_).constData(), "w");
    if (file_ == nullptr) {
        file_object_ = false;
        logging_ = false;
        return false;
    }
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
    QByteArray line;
    append_title(&line, "Date");
    append_title(&line, "Time");
    append_title(&line, "Tick");
    for (int s = 0; s < numgrp_; ++s) {
        append_title(&line, "Mode Stream " + QByteArray::number(s));
    }
    for (int p = 0; p < kPhases; ++p) {
        for (int a = 0; a < 3; ++a) {
            append_title(&line,
                         "Aspect " + QByteArray::number(a) + " of Phase " + phase_letters(p) + " State");
        }
    }
    for (int p = 0; p < numfaz_; ++p) {
        append_title(&line, "Phase " + phase_letters(p) + " Demand");
    }
    for (int p = 0; p < numfaz_; ++p) {
        append_title(&line, "Phase " + phase_letters(p) + " State");
    }
    for (int s = 0; s < numstg_; ++s) {
        append_title(&line, "Stage " + QByteArray::number(s) + " State");
    }
    for (int l = 0; l < kLines; ++l) {
        append_title(&line, "I/O " + GetInputName(l).toLatin1() + " [" + QByteArray::number(l) + "] State");
    }
    const char* const groups[4] = {"Serial I/O Control ", "Serial I/O Reply ", "Integral I/O Control ",
                                   "Integral I/O Reply "};
    for (const char* group : groups) {
        for (int i = 0; i < kOtuBits; ++i) {
            append_title(&line, group + QByteArray::number(i) + " State");
        }
    }
    WriteLine(line);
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
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), file_);
    std::fputc('\n', file_);
    return std::ferror(file_) == 0;
}

void EmulationLogging::CaptureTick() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ++tick_count_;
    if (!logging_) {
        return;
    }
    EmulationLogInputs in;
    reader_(&in);
    ReadCounts(in);

    // Built in place: the rows' storage keeps its capacity, so a capture allocates nothing once
    // the log has seen its longest run between two writes.
    tag_LogData& row = rows_.emplace_back(last_);
    row.tick = tick_count_;
    for (int s = 0; s < kStreams; ++s) {
        row.mode[s] = in.stream_mode[s];
        row.ft_to_max[s] = (in.ftcm_streams >> s) & 1;
    }
    for (int p = 0; p < kPhases; ++p) {
        const uint32_t bit = 1u << p;
        for (int a = 0; a < 3; ++a) {
            row.aspects[p * 3 + a] = in.lamp_output[p][a] != 0 ? '1' : '0';
        }
        row.demand[p] = (in.max_green_running & bit) ? 'M' : (in.demands & bit) ? 'D' : 'N';
        const int32_t previous = last_.state[p];
        if (in.phases_at_row & bit) {
            row.state[p] = 'A';
        } else if (in.terminating_extended & bit) {
            row.state[p] = 'E';
        } else if (in.terminating_other & bit) {
            row.state[p] = 'G';
        } else {
            row.state[p] = previous == 'E' || previous == 'G' ? previous : 'x';
        }
    }
    const uint8_t stages[4] = {
        static_cast<uint8_t>(in.stages_at_row), static_cast<uint8_t>(in.stages_at_row >> 8),
        static_cast<uint8_t>(in.stages_at_row >> 16), static_cast<uint8_t>(in.stages_at_row >> 24)};
    fill_bits(row.stage, stages, kStages);
    if (io_logging_) {
        fill_bits(row.io, in.io, kLines);
        fill_bits(row.serial_control, in.serial_control, kOtuBits);
        fill_bits(row.serial_reply, in.serial_reply, kOtuBits);
        fill_bits(row.integral_control, in.integral_control, kOtuBits);
        fill_bits(row.integral_reply, in.integral_reply, kOtuBits);
    }
    row.written = 0;
    last_ = row;
}

QByteArray EmulationLogging::FormatRow(const tag_LogData& row, const RowShape& shape) {
    if (!shape.logging) {
        return QByteArray();
    }
    const std::tm t = now_();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d-%s-%02d,%02d:%02d:%02d", t.tm_mday,
                  kMonths[(t.tm_mon % 12 + 12) % 12], (t.tm_year % 100 + 100) % 100, t.tm_hour, t.tm_min,
                  t.tm_sec);
    QByteArray out;
    out.reserve(1024);
    out += stamp;
    out += ',';
    out += QByteArray::number(row.tick);
    for (int s = 0; s < shape.numgrp; ++s) {
        const int mode = row.mode[s];
        out += ',' + QByteArray::number(mode) + " - " + (mode < 18 ? kModeMnemonics[mode] : kUnknownMnemonic);
        if (mode == 2 && row.ft_to_max[s] != 0) {
            out += "(" + LoadResourceString(kStringFtToMax).toLatin1() + ")";
        }
    }
    append_chars(&out, row.aspects, 96);
    append_chars(&out, row.demand, shape.numfaz);
    for (int p = 0; p < shape.numfaz; ++p) {
        out += ',';
        out += static_cast<char>(row.state[p]);
    }
    append_chars(&out, row.stage, shape.numstg);
    if (shape.io_logging) {
        append_chars(&out, row.io, kLines);
        append_chars(&out, row.serial_control, kOtuBits);
        append_chars(&out, row.serial_reply, kOtuBits);
        append_chars(&out, row.integral_control, kOtuBits);
        append_chars(&out, row.integral_reply, kOtuBits);
    }
    return out;
}

void EmulationLogging::WritePendingRows() {
    std::vector<tag_LogData> batch;
    RowShape shape;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (clear_next_) {
            CheckAndClearLogData();
            clear_next_ = false;
            return;
        }
        // A row whose write fails is dropped (marked written) so that the pass always ends after
        // the last captured row. The rows are copied in one piece, so the worker waits as little
        // as possible for its next capture.
        if (!rows_.empty() && rows_.back().written == 0 &&
            static_cast<size_t>(write_index_ + 1) < rows_.size()) {
            const auto first = rows_.begin() + (write_index_ + 1);
            batch.assign(first, rows_.end());
            for (auto row = first; row != rows_.end(); ++row) {
                row->written = 1;
            }
            write_index_ = static_cast<int>(rows_.size()) - 1;
        }
        shape = {logging_, io_logging_, numgrp_, numfaz_, numstg_};
        clear_next_ = true;
    }
    // The rows are formatted from copies without the lock and written in one piece under the
    // file's own lock: the worker's capture of the next rows never waits while thousands of rows
    // are formatted or written, nor meets the writer once per row.
    QByteArray text;
    text.reserve(static_cast<qsizetype>(batch.size()) * 1024);
    int lines = 0;
    for (const tag_LogData& row : batch) {
        const QByteArray line = FormatRow(row, shape);
        if (!line.isEmpty()) {
            text += line;
            text += '\n';
            ++lines;
        }
    }
    std::lock_guard<std::recursive_mutex> file_guard(file_lock_);
    bool written = true;
    if (lines > 0) {
        written = file_ != nullptr &&
                  std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), file_) ==
                      static_cast<size_t>(text.size()) &&
                  std::ferror(file_) == 0;
    }
    if (!written) {
        for (int i = 0; i < lines; ++i) {
            Debug_Print(QStringLiteral("EmulationLogging::WritePendingRows - row not written"));
        }
    }
    if (file_ != nullptr) {
        std::fflush(file_);
    }
}

void EmulationLogging::CheckAndClearLogData() {
    Debug_Print(QStringLiteral("EmulationLogging::CheckAndClearLogData"));
    const auto unwritten =
        std::find_if(rows_.begin(), rows_.end(), [](const tag_LogData& row) { return row.written == 0; });
    rows_.erase(rows_.begin(), unwritten);
    write_index_ = -1;
}

void EmulationLogging::FlushLogToFile() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Debug_Print(QStringLiteral("EmulationLogging::FlushLogToFile"));
    while (!rows_.empty() && rows_.back().written == 0) {
        WritePendingRows();
    }
    CloseLogFile();
}

bool EmulationLogging::SetLoggingEnabled(bool on) {
    bool failed = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!on) {
            logging_ = false;
        } else if (file_ != nullptr) {
            logging_ = true;
        } else {
            failed = true;
        }
    }
    if (failed) {
        host_message_box(LoadResourceString(kStringEnableFailed), QString::fromLatin1(kHostCaption),
                         MessageIcon::Warning);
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

QString EmulationLogging::GetLogFileName() {
    return QFileInfo(GetLogFilePath()).fileName();
}

int EmulationLogging::GetTickCount() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return tick_count_;
}

size_t EmulationLogging::GetRowCount() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return rows_.size();
}
