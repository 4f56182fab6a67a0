// The emulation log (".3LG"): a comma-separated text file with one title line and one row per
// firmware cycle. The worker captures a row after every cycle (under the firmware-data lock); the
// GUI thread formats and writes the pending rows at the end of each display refresh, so the disk
// never slows the firmware down.
//
// Every operation holds the log's own lock. Lock order: the firmware-data lock first, then this
// one; the GUI thread takes this one only after releasing the firmware-data lock.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/firmware_adapter.h"

class EmulationLogging {
  public:
#pragma pack(push, 1)
    struct tag_LogData {
        int32_t tick;
        uint8_t mode[8];
        uint8_t ft_to_max[8];
        char aspects[96];
        char demand[32];
        int32_t state[32];
        char stage[32];
        char io[248];
        char serial_control[32];
        char serial_reply[32];
        char integral_control[32];
        char integral_reply[32];
        uint8_t written;
    };
#pragma pack(pop)

    // Reads the firmware values of one row; the local time at which rows are formatted.
    using InputReader = std::function<void(EmulationLogInputs*)>;
    using LocalNow = std::function<std::tm()>;

    explicit EmulationLogging(InputReader reader = nullptr, LocalNow now = nullptr);
    ~EmulationLogging();
    EmulationLogging(const EmulationLogging&) = delete;
    EmulationLogging& operator=(const EmulationLogging&) = delete;

    // The worker's first tick: both flags on, the file DataPath + "LOG/" + name + ".3LG".
    void Initialise(const QString& configuration_file_name);
    // Closes the current file and opens (truncates) path with a new title line.
    bool SetLogFile(const QString& path);
    bool OpenLogFile();
    void CloseLogFile();
    void WriteHeader();
    bool WriteLine(const QByteArray& text);

    void CaptureTick();
    void WritePendingRows();
    void FlushLogToFile();

    bool SetLoggingEnabled(bool on);
    bool IsLoggingEnabled();
    void SetIoLoggingEnabled(bool on);
    bool IsIoLoggingEnabled();

    QString GetLogFilePath();
    QString GetLogFileName();
    static QString GetLogFileExtension() {
        return QStringLiteral(".3LG");
    }

    int GetTickCount();
    size_t GetRowCount();

  private:
    // What the format of a row depends on besides the row, as captured with it.
    struct RowShape {
        bool logging = false;
        bool io_logging = false;
        int numgrp = 0;
        int numfaz = 0;
        int numstg = 0;
    };
    QByteArray FormatRow(const tag_LogData& row, const RowShape& shape);
    void CheckAndClearLogData();
    void ReadCounts(const EmulationLogInputs& in);

    std::recursive_mutex lock_;
    // Guards the file alone (taken after lock_, never before it): the GUI thread writes a batch of
    // rows holding only this one, so the worker's capture never waits for the file.
    std::recursive_mutex file_lock_;
    QString file_name_;
    bool io_logging_ = false;
    bool logging_ = false;
    bool file_object_ = false;
    std::FILE* file_ = nullptr;
    int write_index_ = -1;
    int tick_count_ = 0;
    bool clear_next_ = false;
    std::vector<tag_LogData> rows_;  // captured rows, the written ones first
    tag_LogData last_ = {};          // the last capture: phase states and the I/O parts carry over
    int numgrp_ = 0;
    int numfaz_ = 0;
    int numstg_ = 0;

    InputReader reader_;
    LocalNow now_;
};

static_assert(sizeof(EmulationLogging::tag_LogData) == 685, "a log row record is 685 bytes");
