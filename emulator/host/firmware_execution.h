// The execution engine: owns the firmware-data lock, loads the configuration, sets the firmware
// clock from the PC clock, and runs the worker thread that calls the firmware once per 200 ms of
// controller time, paced against the PC's millisecond count.
//
// Lock rules: every firmware variable is read and written only under the firmware-data lock, taken
// only through the scoped guard FirmwareDataLock. The worker holds it for a whole tick (all cycles
// of the tick) and never while sleeping. The GUI thread tries for it for the display refresh
// (giving up after 99 ms) and waits for it in commands. Component locks (emulation log, timeline)
// are taken inside it or after releasing it, never the other way round. No message box is shown
// while it is held.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/cycle_observer.h"
#include "host/emulation_links_service.h"
#include "host/execution_clock.h"
#include "host/firmware_adapter.h"

class FirmwareExecution {
  public:
    enum SpeedCommand { kStep200ms = 0, kStep1s = 1, kNormal = 2, kFaster = 3, kSlower = 4, kPause = 5 };
    static constexpr int kTryLockMs = 99;
    static constexpr int kInitialCycles = 10;
    static constexpr int kTickMs = 200;
    // The most cycles an outside program may grant for one tick (one minute of controller time).
    static constexpr int kMaxGrantedCycles = 300;
    // The longest wait for a grant while an outside program paces the emulation.
    static constexpr int kExternalWaitMs = 100;

    struct tag_StatusText {
        QString external_inputs;
        QString emulation_links;
        QString execution_speed;
        QString execution_control;
    };

    using tag_EmulationLinks = ::tag_EmulationLinks;

    // Null arguments give the system clock and the link service on the shared-buffer library.
    // The engine keeps the objects.
    explicit FirmwareExecution(std::unique_ptr<ExecutionClock> clock = nullptr,
                               std::unique_ptr<EmulationLinksService> links = nullptr);
    virtual ~FirmwareExecution();
    FirmwareExecution(const FirmwareExecution&) = delete;
    FirmwareExecution& operator=(const FirmwareExecution&) = delete;

    bool IsLockedByCurrentThread() const;

    // Loads base_path + ".3SM"; on failure shows the fatal message (GUI thread, lock released).
    bool LoadConfiguration(const QString& base_path);
    void InitialExecutionandTimeSetup();
    void WriteTOD();
    // On the GUI thread: the name lists are the names of the 248 input lines and of the 248 output
    // lines (empty for a line of the other kind) that this emulation's shared data buffer
    // publishes; the engine keeps its copy for the worker's deferred start-up.
    void Startup(const QString& configuration_name, std::vector<QString> input_names,
                 std::vector<QString> output_names);
    void RequestShutdown();
    bool IsShutdownComplete();
    // Waits for the worker thread to end (after IsShutdownComplete).
    void JoinWorker();
    // Requests the shutdown, waits (polling every 200 ms) until the worker's last tick has released
    // the shared buffers, and joins the worker. Not under the lock.
    void StopWorker();
    bool IsWorkerRunning() const { return worker_.joinable(); }
    // Processor time the worker thread has used so far; false when there is no worker.
    bool WorkerCpuTime(std::chrono::nanoseconds* used);
    // Asks the worker to restart both processors at its next cycle, normally: the controller
    // self-test mode is left.
    void RequestRestart();
    // The same restart into the controller self-test: the worker sets the primary's mode word
    // before the start call, and the diagnostic port starts empty.
    void RequestRestartInSelfTest();
    // The firmware stopped fatally: no further cycle runs. Safe from any thread, also under the lock.
    void FatalStop() { fatal_stopped_ = true; }
    bool IsFatalStopped() const { return fatal_stopped_; }

    bool SetUserExecutionParameters(uint8_t mode, uint8_t rate);
    void GetUserExecutionParameters(uint8_t* mode, uint8_t* rate);
    bool ApplySpeedCommand(int command);
    bool UserSpeedCommand(int command);
    bool IsExternalSpeedControl();
    tag_StatusText GetStatusText();

    uint8_t IsInputDriven(int line);
    // The emulation's own value of every line (0 or 1; another value for a line that is no
    // input): the state the user gives it in the I/O model, handed over at every display refresh
    // (0 for every line until then). A line that the outside program releases, or a link stops
    // driving, takes its own value again in the same tick, before any cycle runs on it.
    void SetOwnInputStates(const uint8_t own[IO_LINE_COUNT]);
    void SetInputOverride(int line, uint8_t value);
    void SetAllInputOverrides(uint8_t value);
    uint8_t GetAllInputOverridesValue();

    // The link table (under the lock): a new link is joined by the next tick; RemoveLink marks the
    // first link of the same server, configuration and input name for removal.
    void AddLink(const tag_EmulationLinks& link);
    void RemoveLink(const tag_EmulationLinks& link);
    bool GetLink(int index, tag_EmulationLinks* link);
    void ServiceLinks();

    // Puts an observer of the cycles at its place (null empties the place), under the lock: the
    // worker calls the observers in the order of their places.
    void SetCycleObserver(CyclePlace place, CycleObserver* observer);

    // The worker's body; ends after the shutdown tick.
    void Run();
    // One tick under the lock; true once shut down.
    bool Tick();

    int64_t GetAnchorTick() const { return anchor_tick_.load(); }
    int64_t GetAnchorTime() const { return anchor_time_.load(); }
    const QString& GetComputerName() const { return computer_name_; }

    // The 7-byte time record of a local calendar time.
    static void BuildTimeRecord(const std::tm& local, uint8_t out[TIME_RECORD_SIZE]);

  protected:
    // One call of the firmware's 200 ms entry.
    virtual void CallFirmware(uint8_t start);
    // Starts the worker thread running Run; false when it cannot be started.
    virtual bool StartWorker();

  private:
    // The lock itself, taken and released only by FirmwareDataLock.
    friend class FirmwareDataLock;
    void Lock();
    void Unlock();
    bool TryLock();

    void RunCycle(uint8_t start);
    // Before a start of both processors (the lock held): the mode of the start (self-test or
    // normal) chosen, and the diagnostic port emptied as at power-up.
    void PrepareStart(bool in_selftest);
    // Each line driven in the tick before (was_driven) and not in this one takes its own value.
    void RestoreReleasedInputs(const uint8_t was_driven[IO_LINE_COUNT]);
    // Writes the firmware log's buffered lines to its file (under the lock).
    void FlushFirmwareLog();
    // The number of the string a status text shows; a negative number -n stands for n itself.
    static int SpeedText(uint8_t rate);
    static int LinkStatusText(LinkStatus status);
    // Sets the text to that of the number; the string is loaded only when the text showed
    // another, so a tick that changes nothing builds no text.
    static void ShowText(QString* text, int* shown, int number);
    void ShowAllTexts(int number);

    std::atomic<int64_t> anchor_tick_{0};
    std::atomic<int64_t> anchor_time_{0};
    std::recursive_timed_mutex lock_;
    std::atomic<std::thread::id> lock_owner_{};
    int lock_depth_ = 0;

    uint8_t user_mode_ = 0;
    uint8_t user_rate_ = 0;
    tag_StatusText texts_;
    // The number each of texts_ shows (INT_MIN: none yet).
    struct {
        int external_inputs = INT_MIN;
        int emulation_links = INT_MIN;
        int execution_speed = INT_MIN;
        int execution_control = INT_MIN;
    } shown_;
    uint8_t shutdown_requested_ = 1;
    uint8_t restart_requested_ = 0;
    // The restart asked for is into the self-test (read with restart_requested_).
    bool restart_in_selftest_ = false;
    std::atomic<bool> fatal_stopped_{false};
    uint8_t shutdown_done_ = 0;
    uint8_t startup_requested_ = 0;
    uint8_t started_ = 1;
    uint8_t driven_[IO_LINE_COUNT] = {};
    uint8_t own_inputs_[IO_LINE_COUNT] = {};
    uint8_t override_[IO_LINE_COUNT] = {};
    uint8_t override_fill_ = 0;
    QString configuration_name_;
    std::vector<QString> input_names_;
    std::vector<QString> output_names_;
    QString computer_name_;
    std::thread worker_;
    bool worker_started_ = false;

    CycleObservers observers_;
    std::unique_ptr<ExecutionClock> clock_;
    std::unique_ptr<EmulationLinksService> links_;
};

// Holds the firmware-data lock for a scope. The blocking form waits for it; the trying form
// (kTry) gives up after FirmwareExecution::kTryLockMs, and owns() says whether it got it. Every
// guard names the engine it locks; without one (null) it holds nothing, and owns() is false.
class FirmwareDataLock {
  public:
    enum TryTag { kTry };

    explicit FirmwareDataLock(FirmwareExecution* engine);
    FirmwareDataLock(FirmwareExecution* engine, TryTag);
    ~FirmwareDataLock();
    FirmwareDataLock(const FirmwareDataLock&) = delete;
    FirmwareDataLock& operator=(const FirmwareDataLock&) = delete;

    bool owns() const { return engine_ != nullptr; }

  private:
    // The engine whose lock is held; null when none is.
    FirmwareExecution* engine_ = nullptr;
};
