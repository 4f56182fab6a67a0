/*
 * Runs the emulated firmware in step with real time: a worker thread repeats a tick every 200 ms,
 * and a tick makes zero or more firmware calls. The GUI side loads a configuration, makes the
 * first calls itself and then starts the worker; afterwards the two sides meet in member flags,
 * rates, input tables and status texts guarded by one recursive lock. Commands just store a
 * request, which the next tick carries out. Within a tick the inputs are serviced before the
 * cycles run, and observers and outputs follow them. The loop around the tick works out each sleep
 * from an anchor, a millisecond count paired with a wall-clock second.
 */
#include "host/firmware_execution.h"

#include <QFile>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConPrim/System/diag_port.h"
#include "ConPrim/System/prim_executive.h"
#include "host/host_messages.h"
#include "platform/debug_trace.h"
#include "platform/folders.h"
#include "platform/string_table.h"

namespace {

// Numbers of entries in the string table. They are positive, which leaves the negative numbers
// free for SpeedText to carry a plain rate.
constexpr int kTextUnknown = 149;
constexpr int kTextNone = 150;
constexpr int kTextUser = 151;
constexpr int kTextPaused = 152;
constexpr int kTextExternal = 153;
constexpr int kTextSynchronized = 154;
constexpr int kTextActive = 155;
constexpr int kTextFailed = 156;
constexpr int kTextNormal = 32801;

// A rate is the number of firmware cycles run in one 200 ms tick: 5 cycles make 1 s of controller
// time, and 60 make 12 s, sixty times real speed.
constexpr uint8_t kRateNormal = 1;
constexpr uint8_t kRate1s = 5;
constexpr uint8_t kRateFast = 10;
constexpr uint8_t kRateFastest = 60;

}  // namespace

FirmwareDataLock::FirmwareDataLock(FirmwareExecution* engine) : engine_(engine) {
    if (engine_ != nullptr) {
        engine_->Lock();
    }
}

// When the wait runs out, engine_ keeps its null default, so owns() is false and the destructor
// does not release a lock that was never taken.
FirmwareDataLock::FirmwareDataLock(FirmwareExecution* engine, TryTag) {
    if (engine != nullptr && engine->TryLock()) {
        engine_ = engine;
    }
}

FirmwareDataLock::~FirmwareDataLock() {
    if (engine_ != nullptr) {
        engine_->Unlock();
    }
}

FirmwareExecution::FirmwareExecution(std::unique_ptr<ExecutionClock> clock,
                                     std::unique_ptr<EmulationLinksService> links)
    : clock_(std::move(clock)), links_(std::move(links)) {
    Debug_Print(QStringLiteral("FirmwareExecution::FirmwareExecution - Constructor"));
    if (clock_ == nullptr) {
        clock_ = std::make_unique<SystemExecutionClock>();
    }
    if (links_ == nullptr) {
        links_ = std::make_unique<EmulationLinksService>();
    }
    ShowAllTexts(kTextUnknown);
    computer_name_ = computer_name();
}

// A worker that still runs must be joined here, because destroying a joinable std::thread ends the
// program. RequestShutdown has released the lock again before the join; the worker needs it for
// its last tick.
FirmwareExecution::~FirmwareExecution() {
    Debug_Print(QStringLiteral("FirmwareExecution::~FirmwareExecution - Destructor"));
    if (worker_.joinable()) {
        RequestShutdown();
        worker_.join();
    }
}

// The lock is recursive, so a method that holds it may call another that takes it again. The depth
// is changed only while the lock is held and therefore needs no atomic type.
void FirmwareExecution::Lock() {
    lock_.lock();
    lock_owner_.store(std::this_thread::get_id());
    ++lock_depth_;
}

// The owner is cleared at the outermost release and before the mutex is let go. Cleared
// afterwards, it could wipe the id of a thread that had just taken the lock.
void FirmwareExecution::Unlock() {
    if (--lock_depth_ == 0) {
        lock_owner_.store(std::thread::id());
    }
    lock_.unlock();
}

bool FirmwareExecution::TryLock() {
    if (!lock_.try_lock_for(std::chrono::milliseconds(kTryLockMs))) {
        return false;
    }
    lock_owner_.store(std::this_thread::get_id());
    ++lock_depth_;
    return true;
}

// Works without taking the lock: a thread's id is stored by that thread alone, so another thread's
// change cannot turn the answer into a false yes.
bool FirmwareExecution::IsLockedByCurrentThread() const {
    return lock_owner_.load() == std::this_thread::get_id();
}

namespace {

// The loader's first error line while a configuration loads (its text, as in QUARNSIM.LOG), taken
// from the lines the firmware hands to the log viewer, which still get them.
void (*load_forward_line)(const char*) = nullptr;
std::string load_first_error;

// Keeps the text of the first line whose level letter is E and passes every line on. For "10:00
// [cfg] E Bad item\n", close points at "] ", close[2] is the E, and the text from close + 4
// without its line end is "Bad item". The tests run left to right, so a line that ends right after
// "] " is not read past its terminator.
void capture_load_line(const char* line) {
    // "stamp [category] L text"
    const char* close = std::strstr(line, "] ");
    if (load_first_error.empty() && close != nullptr && close[2] == 'E' && close[3] == ' ') {
        load_first_error = close + 4;
        while (!load_first_error.empty() &&
               (load_first_error.back() == '\n' || load_first_error.back() == '\r')) {
            load_first_error.pop_back();
        }
    }
    if (load_forward_line != nullptr) {
        load_forward_line(line);
    }
}

}  // namespace

// The log hook is exchanged for the length of the load and put back before the lock is released,
// so later lines go straight to the viewer again. The message box comes after the guarded block: a
// modal box shown under the lock would hold up the worker.
bool FirmwareExecution::LoadConfiguration(const QString& base_path) {
    const QString path = base_path + QStringLiteral(".3SM");
    bool loaded = false;
    {
        FirmwareDataLock guard(this);
        // Without this, an error kept from an earlier load would block the capture and appear in
        // this load's message.
        load_first_error.clear();
        load_forward_line = host_hooks.post_log_line;
        host_hooks.post_log_line = capture_load_line;
        loaded = config_load(QFile::encodeName(path).constData());
        host_hooks.post_log_line = load_forward_line;
        load_forward_line = nullptr;
    }
    if (!loaded) {
        QString text = QStringLiteral("Configuration Load Failure.\nFailed to load file: '") + path +
                       QStringLiteral("'\nCheck System Log for details.");
        if (!load_first_error.empty()) {
            text += QStringLiteral("\n\n") + QString::fromLocal8Bit(load_first_error.c_str());
        }
        // A file that could not be opened: why (no such file, no permission).
        const QString unread = host_take_read_failure();
        if (!unread.isEmpty()) {
            text += QStringLiteral("\n") + unread;
        }
        host_message_box(text, QStringLiteral("Fatal error, closing..."), MessageIcon::None);
    }
    return loaded;
}

// Runs on the caller's thread with the lock held throughout. The clock is set before the start
// call, and ten ordinary calls follow, which is 2 s of controller time without any pacing.
void FirmwareExecution::InitialExecutionandTimeSetup() {
    FirmwareDataLock guard(this);
    WriteTOD();
    PrepareStart(false);
    CallFirmware(1);
    // The start call has just been made, so a restart still pending would only repeat it.
    restart_requested_ = 0;
    for (int i = 0; i < kInitialCycles; ++i) {
        CallFirmware(0);
    }
    Debug_Printf("FirmwareExecution::InitialExecutionandTimeSetup - SafetyValve %d", kInitialCycles);
}

// Converts C calendar fields to the record's ranges. Days count from Saturday as 0, so Sunday
// (tm_wday 0) gives 1 and Saturday (6) gives 0. Months become 1 to 12, and the year keeps two
// digits: 1999 gives 99 and 2024 gives 24.
void FirmwareExecution::BuildTimeRecord(const std::tm& local, uint8_t out[TIME_RECORD_SIZE]) {
    const int year = 1900 + local.tm_year;
    out[0] = static_cast<uint8_t>((local.tm_wday + 1) % 7);
    out[1] = static_cast<uint8_t>(local.tm_hour);
    out[2] = static_cast<uint8_t>(local.tm_min);
    out[3] = static_cast<uint8_t>(local.tm_sec);
    out[4] = static_cast<uint8_t>(local.tm_mday);
    out[5] = static_cast<uint8_t>(local.tm_mon + 1);
    out[6] = static_cast<uint8_t>(year >= 2000 ? year - 2000 : year - 1900);
}

// Example: with the tick count at 5000 and the wall clock at 10250 ms, 250 ms of the second have
// passed, so the anchor is second 11 at tick count 5750.
void FirmwareExecution::WriteTOD() {
    // The anchor is the millisecond count at which the next wall-clock second begins, worked out
    // from the wall clock's milliseconds now: the start does not wait for that second. The
    // firmware's clock is set to the next second, which the initial calls run just before.
    const int64_t tick_now = clock_->TickMs();
    const int64_t wall_ms = clock_->NowWallMs();
    // The second remainder keeps the value in 0 to 999 for times before the epoch too: -250 ms
    // gives 750, where a plain % would give -250.
    const int64_t ms_into_second = ((wall_ms % 1000) + 1000) % 1000;
    const int64_t time = (wall_ms - ms_into_second) / 1000 + 1;
    const int64_t tick = tick_now + (1000 - ms_into_second);
    std::tm local{};
    clock_->LocalTime(time, &local);
    anchor_time_.store(time);
    anchor_tick_.store(tick);

    uint8_t record[TIME_RECORD_SIZE];
    BuildTimeRecord(local, record);
    firmware_clock_set_from_pc(record);
    Debug_Printf("FirmwareExecution::WriteTOD - Initial Tick Count %lld", static_cast<long long>(tick));
}

// Everything the worker reads is set under the lock before its thread exists. The thread is also
// started under the lock, so its first tick waits until this block is left.
void FirmwareExecution::Startup(const QString& configuration_name, std::vector<QString> input_names,
                                std::vector<QString> output_names) {
    {
        FirmwareDataLock guard(this);
        input_names_ = std::move(input_names);
        output_names_ = std::move(output_names);
        shutdown_requested_ = 0;
        restart_requested_ = 0;
        shutdown_done_ = 0;
        // A start request together with started_ at 0 makes the next tick set up the shared
        // buffers, on the worker's thread rather than here.
        startup_requested_ = 1;
        started_ = 0;
        configuration_name_ = configuration_name;
        links_->SetIdentity(computer_name_, configuration_name_);
        Debug_Printf("FirmwareExecution::Startup: Configuration %s.",
                     configuration_name.toLocal8Bit().constData());
        ApplySpeedCommand(kNormal);
        ShowText(&texts_.external_inputs, &shown_.external_inputs, kTextNone);
        ShowText(&texts_.emulation_links, &shown_.emulation_links, kTextNone);
        ShowText(&texts_.execution_speed, &shown_.execution_speed, kTextNormal);
        ShowText(&texts_.execution_control, &shown_.execution_control, kTextUser);
        if (!worker_started_) {
            worker_started_ = StartWorker();
            Debug_Print(worker_started_
                            ? QStringLiteral("FirmwareExecution::Startup: Worker thread started.")
                            : QStringLiteral("FirmwareExecution::Startup: Unable to start worker thread."));
        } else {
            Debug_Print(QStringLiteral("FirmwareExecution::Startup: Worker thread already started?"));
        }
    }
    Debug_Print(QStringLiteral("FirmwareExecution::Startup: Completed."));
}

void FirmwareExecution::RequestShutdown() {
    Debug_Print(QStringLiteral("FirmwareExecution::RequestShutdown"));
    FirmwareDataLock guard(this);
    shutdown_requested_ = 1;
}

// Without a started worker no tick could ever set shutdown_done_, so that case counts as complete
// and StopWorker does not wait for ever.
bool FirmwareExecution::IsShutdownComplete() {
    FirmwareDataLock guard(this);
    return shutdown_done_ != 0 || !worker_started_;
}

void FirmwareExecution::JoinWorker() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

// Each look takes and releases the lock, which lets the worker in between two looks. A caller that
// already held the lock would keep the worker out of its last tick, and the loop would not end.
void FirmwareExecution::StopWorker() {
    RequestShutdown();
    while (!IsShutdownComplete()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
    }
    JoinWorker();
}

// The request is carried out by the first cycle of a later tick, so while paused it stays pending
// until a cycle runs. Of two requests made before that cycle, the later one decides the mode.
void FirmwareExecution::RequestRestart() {
    Debug_Print(QStringLiteral("FirmwareExecution::RequestRestart"));
    FirmwareDataLock guard(this);
    restart_requested_ = 1;
    restart_in_selftest_ = false;
}

void FirmwareExecution::RequestRestartInSelfTest() {
    Debug_Print(QStringLiteral("FirmwareExecution::RequestRestartInSelfTest"));
    FirmwareDataLock guard(this);
    restart_requested_ = 1;
    restart_in_selftest_ = true;
}

void FirmwareExecution::PrepareStart(bool in_selftest) {
    prim_selftest_select(in_selftest);
    diag_port_reset();
}

// The pair steers the tick. The rate is the cycle count, and a mode other than 0 makes it count
// for one tick, after which the rate drops to 0. Mode 0 with rate 0 marks pacing by an outside
// program, so a pause has to use mode 1. Values are stored unchecked, and the result is false in
// every case.
bool FirmwareExecution::SetUserExecutionParameters(uint8_t mode, uint8_t rate) {
    Debug_Printf("FirmwareExecution::SetUserExecutionParameters - Mode %d, Rate %d", mode, rate);
    FirmwareDataLock guard(this);
    user_mode_ = mode;
    user_rate_ = rate;
    return false;
}

void FirmwareExecution::GetUserExecutionParameters(uint8_t* mode, uint8_t* rate) {
    FirmwareDataLock guard(this);
    *mode = user_mode_;
    *rate = user_rate_;
}

// Steps use mode 1 so that they run once and then pause. Faster climbs 1, 5, 10, 60 and stays at
// 60; Slower comes down the same way and stays at 1. Both set mode 0, so the new rate goes on from
// tick to tick. An unknown command changes nothing and returns false.
bool FirmwareExecution::ApplySpeedCommand(int command) {
    FirmwareDataLock guard(this);
    switch (command) {
        case kStep200ms:
            SetUserExecutionParameters(1, kRateNormal);
            return true;
        case kStep1s:
            SetUserExecutionParameters(1, kRate1s);
            return true;
        case kNormal:
            SetUserExecutionParameters(0, kRateNormal);
            return true;
        case kFaster: {
            const uint8_t rate = user_rate_ == kRateNormal ? kRate1s
                                 : user_rate_ == kRate1s   ? kRateFast
                                                           : kRateFastest;
            SetUserExecutionParameters(0, rate);
            return true;
        }
        case kSlower: {
            const uint8_t rate = user_rate_ == kRateFast      ? kRate1s
                                 : user_rate_ == kRateFastest ? kRateFast
                                                              : kRateNormal;
            SetUserExecutionParameters(0, rate);
            return true;
        }
        case kPause:
            SetUserExecutionParameters(1, 0);
            return true;
        default:
            return false;
    }
}

// Test and change happen under one hold of the lock, so the worker cannot hand the speed to an
// outside program between them. The worker itself calls ApplySpeedCommand directly, since it must
// be able to leave external control.
bool FirmwareExecution::UserSpeedCommand(int command) {
    FirmwareDataLock guard(this);
    if (IsExternalSpeedControl()) {
        return false;
    }
    return ApplySpeedCommand(command);
}

bool FirmwareExecution::IsExternalSpeedControl() {
    FirmwareDataLock guard(this);
    return user_mode_ == 0 && user_rate_ == 0;
}

FirmwareExecution::tag_StatusText FirmwareExecution::GetStatusText() {
    FirmwareDataLock guard(this);
    return texts_;
}

uint8_t FirmwareExecution::IsInputDriven(int line) {
    if (line < 0 || line >= IO_LINE_COUNT) {
        return 0;
    }
    FirmwareDataLock guard(this);
    return driven_[line];
}

void FirmwareExecution::SetOwnInputStates(const uint8_t own[IO_LINE_COUNT]) {
    FirmwareDataLock guard(this);
    std::memcpy(own_inputs_, own, sizeof own_inputs_);
}

void FirmwareExecution::SetInputOverride(int line, uint8_t value) {
    if (line < 0 || line >= IO_LINE_COUNT) {
        return;
    }
    FirmwareDataLock guard(this);
    override_[line] = value;
}

// The fill value is remembered apart from the table. A later SetInputOverride changes a single
// line but not this value, so GetAllInputOverridesValue reports the last fill and not the present
// state of the lines.
void FirmwareExecution::SetAllInputOverrides(uint8_t value) {
    FirmwareDataLock guard(this);
    std::memset(override_, value, sizeof override_);
    override_fill_ = value;
}

uint8_t FirmwareExecution::GetAllInputOverridesValue() {
    FirmwareDataLock guard(this);
    return override_fill_;
}

void FirmwareExecution::AddLink(const tag_EmulationLinks& link) {
    FirmwareDataLock guard(this);
    links_->AddLink(link);
}

void FirmwareExecution::RemoveLink(const tag_EmulationLinks& link) {
    FirmwareDataLock guard(this);
    links_->RemoveLink(link);
}

bool FirmwareExecution::GetLink(int index, tag_EmulationLinks* link) {
    FirmwareDataLock guard(this);
    return links_->GetLink(index, link);
}

void FirmwareExecution::SetCycleObserver(CyclePlace place, CycleObserver* observer) {
    FirmwareDataLock guard(this);
    observers_.Set(place, observer);
}

void FirmwareExecution::ServiceLinks() {
    FirmwareDataLock guard(this);
    links_->ServiceLinks();
}

// Rate 5 gives -5, which ShowText turns into the text "5"; paused and normal speed have strings of
// their own.
int FirmwareExecution::SpeedText(uint8_t rate) {
    if (rate == 0) {
        return kTextPaused;
    }
    if (rate == kRateNormal) {
        return kTextNormal;
    }
    return -static_cast<int>(rate);
}

int FirmwareExecution::LinkStatusText(LinkStatus status) {
    switch (status) {
        case LinkStatus::Active:
            return kTextActive;
        case LinkStatus::Failed:
            return kTextFailed;
        case LinkStatus::None:
            break;
    }
    return kTextNone;
}

// The number last shown starts at INT_MIN, which no caller passes, so the first call for each text
// builds it.
void FirmwareExecution::ShowText(QString* text, int* shown, int number) {
    if (*shown != number) {
        *text = number >= 0 ? LoadResourceString(number) : QString::number(-number);
        *shown = number;
    }
}

void FirmwareExecution::ShowAllTexts(int number) {
    ShowText(&texts_.external_inputs, &shown_.external_inputs, number);
    ShowText(&texts_.emulation_links, &shown_.emulation_links, number);
    ShowText(&texts_.execution_speed, &shown_.execution_speed, number);
    ShowText(&texts_.execution_control, &shown_.execution_control, number);
}

void FirmwareExecution::CallFirmware(uint8_t start) {
    firmware_run_200ms(start);
}

// The thread may begin Run before this function returns. A failure to create it comes as
// std::system_error and is turned into false, so Startup can log it and carry on.
bool FirmwareExecution::StartWorker() {
    try {
        worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    // Named, so that tools listing the program's threads can tell the worker.
    pthread_setname_np(worker_.native_handle(), "QuarnSimWorker");
    return true;
}

// Reads the worker's own CPU clock, so time it spends asleep or waiting for the lock is not
// counted. On false, *used is left as it was.
bool FirmwareExecution::WorkerCpuTime(std::chrono::nanoseconds* used) {
    if (!worker_.joinable()) {
        return false;
    }
    clockid_t clock = 0;
    timespec t{};
    if (pthread_getcpuclockid(worker_.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0) {
        return false;
    }
    *used = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    return true;
}

// The start mode and the port are prepared before the call that restarts the firmware. The
// self-test wish is then dropped, so it serves one start.
void FirmwareExecution::RunCycle(uint8_t start) {
    if (start != 0) {
        PrepareStart(restart_in_selftest_);
        restart_in_selftest_ = false;
    }
    CallFirmware(start);
    observers_.AfterCycle();
}

// The lock is held from start to end, so the GUI sees the state before or after a whole tick,
// never between two of its cycles. Start-up, shutdown and normal work are tested in turn: if both
// requests are pending, the buffers are set up and released in the same tick and no cycle runs.
bool FirmwareExecution::Tick() {
    FirmwareDataLock guard(this);
    bool result = false;
    if (startup_requested_ != 0 && started_ == 0) {
        Debug_Print(QStringLiteral("FirmwareExecution::Tick - Startup"));
        observers_.Started(configuration_name_);
        links_->SetupSharedBuffers(input_names_, output_names_);
        started_ = 1;
    }
    if (shutdown_requested_ != 0 && shutdown_done_ == 0) {
        Debug_Print(QStringLiteral("FirmwareExecution::Tick - Shutdown"));
        ShowAllTexts(kTextUnknown);
        links_->ReleaseSharedBuffers();
        result = true;
        // Set after the buffers are released, and seen by IsShutdownComplete only once this tick
        // has given up the lock. Complete therefore means that the buffers are gone.
        shutdown_done_ = 1;
    }
    if (started_ != 0 && shutdown_requested_ == 0) {
        int count = 0;
        const bool external = links_->GetExternalPacing(&count);
        if (external) {
            // Bounds the time the lock is held for one tick: a grant of 1000 runs 300 cycles, and
            // a negative one runs none.
            count = std::clamp(count, 0, kMaxGrantedCycles);
            ShowText(&texts_.execution_control, &shown_.execution_control, kTextExternal);
            ShowText(&texts_.execution_speed, &shown_.execution_speed, kTextSynchronized);
        } else {
            // Mode 0 and rate 0 are left over from an earlier external tick. Now that no outside
            // program paces, they would mean zero cycles for ever, so normal speed is taken up.
            if (IsExternalSpeedControl()) {
                ApplySpeedCommand(kNormal);
            }
            count = user_rate_;
            ShowText(&texts_.execution_control, &shown_.execution_control, kTextUser);
            ShowText(&texts_.execution_speed, &shown_.execution_speed, SpeedText(user_rate_));
        }

        ServiceLinks();
        // The marks of the last tick are saved and cleared before the inputs are serviced, which
        // marks the driven lines afresh. A line marked before and not now has been released.
        uint8_t was_driven[IO_LINE_COUNT];
        std::memcpy(was_driven, driven_, sizeof driven_);
        std::memset(driven_, 0, sizeof driven_);
        LinkStatus external_inputs = LinkStatus::None;
        LinkStatus links = LinkStatus::None;
        links_->ServiceInputs(override_, driven_, &external_inputs, &links);
        RestoreReleasedInputs(was_driven);
        ShowText(&texts_.external_inputs, &shown_.external_inputs, LinkStatusText(external_inputs));
        ShowText(&texts_.emulation_links, &shown_.emulation_links, LinkStatusText(links));

        // A restart is passed to the first cycle alone and then cleared; with a count of 0 it
        // stays pending. The fatal flag is looked at before each cycle, so a stop raised inside
        // one ends the rest of the batch, while later ticks still service links and a shutdown.
        for (int i = 0; i < count && !fatal_stopped_; ++i) {
            RunCycle(restart_requested_);
            restart_requested_ = 0;
        }
        observers_.AfterCycles();
        links_->PublishOutputs();

        // Ends a step: with mode 1 and rate 5, five cycles have run, and rate 0 now pauses the
        // emulation until the next command.
        if (user_mode_ != 0) {
            user_rate_ = 0;
            ShowText(&texts_.execution_speed, &shown_.execution_speed, kTextPaused);
        }
        // Reported after the outputs are published, so they are in place when the outside program
        // hears of the tick. The 0/0 pair then makes Run wait for grants and UserSpeedCommand
        // refuse the user; it also replaces a step or pause set before.
        if (external) {
            links_->ReportExternalTick();
            user_mode_ = 0;
            user_rate_ = 0;
        }
    }
    // Lines written while no cycle ran (paused, or paced and granted nothing) reach the file within
    // a second as well.
    log_flush_due();
    return result;
}

void FirmwareExecution::RestoreReleasedInputs(const uint8_t was_driven[IO_LINE_COUNT]) {
    uint8_t* image = firmware_io_port_image();
    for (int line = 0; line < IO_LINE_COUNT; ++line) {
        if (was_driven[line] == 0 || driven_[line] != 0 || own_inputs_[line] > 1) {
            continue;
        }
        const uint8_t mask = static_cast<uint8_t>(1u << (line % 8));
        image[line / 8] =
            static_cast<uint8_t>(own_inputs_[line] != 0 ? image[line / 8] | mask : image[line / 8] & ~mask);
    }
}

void FirmwareExecution::FlushFirmwareLog() {
    FirmwareDataLock guard(this);
    log_flush();
}

// n counts the ticks since the anchor, and tick n is due at anchor + 200 * n ms. Measuring from
// the anchor rather than from the previous tick keeps small sleep errors from adding up.
void FirmwareExecution::Run() {
    Debug_Print(QStringLiteral("Run - Started"));
    int64_t n = 0;
    int64_t pending_tick = anchor_tick_.load();
    int64_t pending_time = anchor_time_.load();
    int64_t d0 = 0;
    for (;;) {
        // At the start this stores the anchor again unchanged. After an externally paced tick it
        // moves the anchor to the start of that tick, so a return to own pacing does not try to
        // make up the time spent under outside control.
        if (n == 0) {
            anchor_tick_.store(pending_tick);
            anchor_time_.store(pending_time);
        }
        // Both clocks are read before the tick, so waiting for the lock and running the cycles
        // count as part of its time.
        const int64_t t0 = clock_->TickMs();
        const int64_t now = clock_->NowSeconds();
        ++n;
        if (Tick()) {
            Debug_Print(QStringLiteral("FirmwareExecution::Run - Thread Stopped"));
            return;
        }
        const int64_t e = clock_->TickMs();
        const int64_t execution = e - t0;
        if (IsExternalSpeedControl()) {
            Debug_Print(QStringLiteral("FirmwareExecution::Run -  External Speed Control"));
            // The next grant wakes the worker; granted nothing, it sleeps (and looks at a
            // shutdown or restart request at least every kExternalWaitMs). While it waits no
            // firmware call writes the firmware log's buffered lines: an emulation that waits
            // has no busy stretch to save writes in, so they go to the file now.
            if (!links_->WaitForExternalPacing(kExternalWaitMs)) {
                FlushFirmwareLog();
                clock_->SleepMs(0);
            }
            pending_tick = t0;
            pending_time = now;
            n = 0;
            continue;
        }
        // Once a minute, in the first tick whose wall-clock seconds read 0, the anchor is put back
        // in step with the wall clock.
        const int64_t d = now - anchor_time_.load();
        std::tm local{};
        clock_->LocalTime(now, &local);
        // Several ticks fall in the same second, and d != d0 lets the first of them alone move the
        // anchor. With d = 60 and t0 = 65950 the anchor becomes 5950. anchor_time_ and n stay as
        // they are, so the correction shows up as shorter or longer waits in the ticks that
        // follow.
        if (d != d0 && local.tm_sec == 0) {
            d0 = d;
            anchor_tick_.store(t0 - 1000 * d);
        }
        const long long actual = static_cast<long long>(e - anchor_tick_.load());
        Debug_Printf(
            "FirmwareExecution::Run -  Ticks [%lld], Emulated Duration %lld, Firmware Execution Time = %lld",
            static_cast<long long>(n), static_cast<long long>(kTickMs * n),
            static_cast<long long>(execution));
        // The time left until the next tick is due. With the anchor at 1000, n = 3 and the tick
        // ended at 1630, the wait is 600 + 200 - 630 = 170 ms, which leads to 1800.
        const int64_t wait = kTickMs * n + kTickMs - (e - anchor_tick_.load());
        // A late worker does not sleep, and since n goes on counting, the following ticks run back
        // to back until the schedule is met again.
        const int64_t free = wait < 0 ? 0 : wait;
        Debug_Printf(
            "FirmwareExecution::Run -  Actual Duration %lld, Calculated Wait Time = %lld, Free Time %lld",
            actual, static_cast<long long>(wait), static_cast<long long>(free));
        clock_->SleepMs(free);
        pending_tick = t0;
        pending_time = now;
    }
}
