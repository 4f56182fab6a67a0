// The emulation log (".3LG"): a comma-separated text file with one title line and one row per
// firmware cycle. The worker captures a row after every cycle (under the firmware-data lock); the
// GUI thread formats and writes the pending rows at the end of each display refresh, so the disk
// never slows the firmware down.
//
// A captured row keeps the firmware values as words and bytes (96 bytes); their characters are
// made only when the row is formatted. At tens of thousands of cycles a second, a row of
// characters per cycle was the largest part of the worker's memory traffic.
//
// The worker captures the rows of one tick into a store of its own, without the log's lock, and
// hands them over in one piece when the tick ends (PublishCycles): per cycle, the lock's atomic
// operations waited for the row's stores to reach the large pending store, and the rows of a
// tick stay in a store the cache keeps. Rows are captured by one thread at a time.
//
// Every other operation holds the log's own lock. Lock order: the firmware-data lock, then the log's
// lock, then the file's lock; the GUI thread takes the log's lock only after releasing the
// firmware-data lock. A writing pass (one at a time) takes the writer's lock before the log's.
//
// A disk that fills: a write that fails is cut back to the end of the last whole line, and its
// rows and the later ones are held and tried again at every writing pass, so the log goes on by
// itself once there is room. While the writes fail the rows held are bounded: the oldest are
// dropped and counted, and when the writes succeed again the firmware log gets the count and a
// line for each gap the file has, by its first and last tick (a few gaps by name, the rest
// counted). A run that ends while the writes still fail says how many rows were lost and from
// which ticks, in the firmware log and on standard error. The failure is told once a spell, in a
// message posted to the GUI thread: nothing waits for it.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/cycle_observer.h"
#include "host/firmware_adapter.h"

class EmulationLogging : public CycleObserver {
  public:
    // One captured row. Bit p of a phase word is phase p, bit s of a stream byte stream s, bit i
    // of a byte group bit i mod 8 of byte i / 8.
#pragma pack(push, 1)
    struct tag_LogData {
        int32_t tick;
        uint8_t mode[8];          // stream_mode of streams 0-7
        uint8_t ft_to_max;        // the streams running fixed time to maximum (ENG 239)
        uint32_t aspects[3];      // the red, amber and green lamp words
        uint32_t max_green;       // phases whose maximum-green timer runs: demand 'M'
        uint32_t demand;          // ENG 100: demand 'D' (when not 'M')
        uint32_t state_at_row;    // state 'A'
        uint32_t state_extended;  // state 'E' (when not 'A')
        uint32_t state_gapped;    // state 'G' (when not 'A' or 'E'); a phase in none is 'x'
        uint32_t stage;           // stages at right of way
        uint8_t io[31];           // io_port_image
        uint8_t serial_control[4];
        uint8_t serial_reply[4];
        uint8_t integral_control[4];
        uint8_t integral_reply[4];
    };
#pragma pack(pop)

    // What every row of one writing shares: its date and time, and the FT-to-max text.
    struct RowText {
        char date[32];
        char time[32];
        std::string ft_to_max;
    };

    // Reads the firmware values of one row; the local time at which rows are formatted.
    using InputReader = std::function<void(EmulationLogInputs*)>;
    using LocalNow = std::function<std::tm()>;

    explicit EmulationLogging(InputReader reader = nullptr, LocalNow now = nullptr);
    ~EmulationLogging() override;
    EmulationLogging(const EmulationLogging&) = delete;
    EmulationLogging& operator=(const EmulationLogging&) = delete;

    // The names of the 248 I/O items that the title line shows (a copy, so the worker never reads
    // the document); an item without one reads "Spare". Set on the GUI thread before the run.
    void SetInputNames(std::vector<QString> names);
    // The worker's first tick: both flags on, the file DataPath + "LOG/" + name + ".3LG".
    void Initialise(const QString& configuration_file_name);
    // Closes the current file and opens (truncates) path with a new title line.
    bool SetLogFile(const QString& path);
    // The "Change Log File" command: opens (truncates) path with a new title line and makes it
    // the log, with logging on; the rows not yet written go there. A path that cannot be created
    // changes nothing: the old file stays open and logging stays as it was (GetOpenFailure says
    // why). The same file as the open one is truncated as well.
    bool ChangeLogFile(const QString& path);
    // The "Restart" command: the open file truncated with a new title line. A failure, or no open
    // file, is reported with the file that could not be opened and why; logging is then off.
    bool RestartLogFile();
    bool OpenLogFile();
    void CloseLogFile();
    void WriteHeader();
    bool WriteLine(const QByteArray& text);

    // One cycle's row, handed over at once.
    void CaptureTick();
    // One cycle's row into the tick's own store (the worker, under the firmware-data lock); the
    // row reaches the pending rows with PublishCycles, or earlier when the store is full.
    void CaptureCycle();
    // Hands the rows captured since the last call over to the pending rows, in their order.
    void PublishCycles();
    // The worker's calls: the start initialises the log, each cycle is captured and the tick's
    // rows are published after its last cycle.
    void Started(const QString& configuration_name) override;
    void AfterCycle() override;
    void AfterCycles() override;
    void WritePendingRows();
    // Once the captures have ended: writes every row captured, then closes the file. Rows that
    // cannot be written then are lost, and the firmware log and standard error say how many and
    // from which ticks.
    void FlushLogToFile();

    bool SetLoggingEnabled(bool on);
    bool IsLoggingEnabled();
    void SetIoLoggingEnabled(bool on);
    bool IsIoLoggingEnabled();

    QString GetLogFilePath();
    QString GetLogFileName();
    // Which file the last open could not create and why, as the messages show it.
    QString GetOpenFailure();
    static QString GetLogFileExtension() {
        return QStringLiteral(".3LG");
    }

    int GetTickCount();
    size_t GetRowCount();
    // The bytes the log's row stores and its text hold (between writing passes, from the thread
    // that captures).
    size_t GetHeldBytes();

    // The most rows held while the writes fail (about 3 MB); past it the oldest are dropped.
    static constexpr size_t kHeldRowsWhileFailing = size_t{1} << 15;

  private:
    // What the format of a row depends on besides the row, as captured with it.
    struct RowShape {
        bool logging = false;
        bool io_logging = false;
        int numgrp = 0;
        int numfaz = 0;
        int numstg = 0;
    };
    static void AppendRow(std::string* out, const tag_LogData& row, const RowShape& shape,
                          const RowText& text);
    // Writes the text (whole lines) to the file under the file's lock; 0, or the error number
    // when there is no file or the write fails. A failed write is cut back to the end of the last
    // whole line written.
    int WriteText(const char* text, size_t size);
    // Under file_lock_, after a failed write: its error number; the file's error state is cleared
    // and the file cut back to the end of its last whole line.
    int TakeFileError();
    // A file just opened: unbuffered (a failed write leaves nothing behind in a buffer), nothing
    // of it written yet, its failures not told.
    void StartFile(std::FILE* file);
    QByteArray HeaderText();
    // A failed write of the open file: the message that names the file and why, the first time
    // in the spell of failures, else empty.
    QString NoteWriteFailure(int error_number);
    // A writing pass; the message of a failed write, to be shown once the locks are released.
    QString WritePendingRowsLocked();
    // Under lock_, after a pass that could not write: the rows from index first of the batch and
    // the rows captured meanwhile are held, the newest within the bound.
    void HoldUnwrittenLocked(std::vector<tag_LogData>* batch, size_t first);
    // Under lock_ while the writes fail: drops the oldest held rows so that incoming more fit in
    // the bound.
    void DropOldestLocked(size_t incoming);
    // Under lock_: rows that will not reach the file, as gaps of consecutive ticks.
    void NoteGapsLocked(const tag_LogData* rows, size_t count);
    // Under lock_: the firmware log's lines about the gaps of the spell (heading first), which
    // then starts again.
    std::vector<std::string> TakeGapLinesLocked(const std::string& heading);
    void CheckAndClearLogData();
    // The message of a log file that could not be opened, with the file and why.
    void ReportOpenFailure();
    // Under lock_: the rows of the tick's store join the pending rows.
    void PublishCyclesLocked();
    // The streams, phases and stages a row shows.
    struct Counts {
        int numgrp = 0;
        int numfaz = 0;
        int numstg = 0;
    };
    static Counts ReadCounts(const EmulationLogInputs& in);

    // One writing pass at a time, taken before lock_: the batches reach the file in the order
    // they were captured.
    std::recursive_mutex writer_lock_;
    std::recursive_mutex lock_;
    // Guards the file alone (taken after lock_, never before it): the GUI thread writes a batch of
    // rows holding only this one, so the worker's capture never waits for the file.
    std::recursive_mutex file_lock_;
    QString file_name_;
    QString open_failure_;
    bool write_failure_reported_ = false;  // this spell of failed writes has been told
    int line_error_ = 0;  // a failed WriteLine (the title line), not yet told (under file_lock_)
    // Under file_lock_: where the last whole line written ends; a failed write is cut back to it.
    long written_end_ = 0;
    // Under lock_: the title line could not be written; the next pass writes it before the rows.
    bool header_pending_ = false;
    // Under lock_: a write failed and none has succeeded since; the rows dropped meanwhile; the
    // firmware log's line about the spell, written by the capturing thread (which holds the
    // firmware-data lock the firmware log needs) at its next hand-over.
    bool failing_ = false;
    uint64_t dropped_ = 0;
    // The gaps of the spell, oldest first: the first few by their ticks, the rest counted.
    struct Gap {
        int first = 0;
        int last = 0;
        uint64_t rows = 0;
    };
    static constexpr size_t kGapsNamed = 4;
    Gap gaps_[kGapsNamed];
    size_t gaps_named_ = 0;
    Gap more_gaps_;  // the gaps past the named ones: rows, and the last tick of the newest
    uint64_t more_gap_count_ = 0;
    std::vector<std::string> resume_notes_;
    // Read by the capture without the lock, written under it.
    std::atomic<bool> io_logging_{false};
    std::atomic<bool> logging_{false};
    bool file_object_ = false;
    std::FILE* file_ = nullptr;
    std::atomic<int> tick_count_{0};  // written by the capturing thread alone
    bool clear_next_ = false;
    // The rows not yet written, oldest first. A writing pass takes them all at once, in exchange
    // for spare_, the storage of the batch before: neither ever shrinks, so once the log has seen
    // its longest batch a capture allocates nothing and writes into pages already in use.
    std::vector<tag_LogData> rows_;
    std::vector<tag_LogData> spare_;
    size_t written_held_ = 0;  // rows written by the last pass, counted until the clear pass
    // The capturing thread's own: the rows of the tick so far (never more than kTickRows), the
    // last capture (phase states and the I/O parts carry over) and the counts it read.
    std::vector<tag_LogData> tick_rows_;
    tag_LogData last_ = {};
    Counts captured_;
    // The counts of the last row handed over (under lock_): the title line and the rows' format.
    Counts counts_;
    std::string text_;  // the writer's text, reused from pass to pass (under writer_lock_)

    InputReader reader_;
    LocalNow now_;
    std::vector<QString> input_names_;  // the title line's I/O item names (under lock_)
};

static_assert(sizeof(EmulationLogging::tag_LogData) == 96, "a log row record is 96 bytes");
