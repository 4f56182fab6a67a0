/*
 * Keeps one trace state for the whole process behind a mutex and turns each text into a stamped
 * line for the end of the file and, when switched on, for a console. Debug_Initialise sets the
 * path, level and console flag; Debug_Printf formats its text and hands it to Debug_Print, which
 * drops it at level 0. Lines whose file cannot be opened collect in the shared state until a later
 * print can open it. The mutex is not recursive, so code holding it must not call another function
 * that takes it.
 */
#include "platform/debug_trace.h"

#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/folders.h"
#include "platform/settings.h"

namespace {

struct TraceState {
    std::mutex lock;
    QString path;
    int level = 0;
    int console = 0;
    std::string delayed;
    std::function<void(const QString&)> console_sink;
};

TraceState& trace() {
    // Built on first use, so a trace call made while other static objects are being constructed
    // still finds it ready.
    static TraceState state;
    return state;
}

// The run-time library's 24-character calendar text of the local time, without its newline.
std::string calendar_text() {
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char text[64];
    // The day field carries its own leading space and padding, so day 5 and day 15 take the same
    // width and the text keeps its length.
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[t.tm_wday % 7],
                  months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 1900 + t.tm_year);
    return text;
}

// Runs with the trace lock held by Debug_Print, so a sink must not call the Debug_ functions that
// take the lock. Only a console value of exactly 1 turns the copy on.
void send_to_console(TraceState& state, const std::string& line) {
    if (state.console != 1) {
        return;
    }
    const QString text = QString::fromLocal8Bit(line.c_str());
    if (state.console_sink) {
        state.console_sink(text);
    } else {
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace

void Debug_Initialise(const QString& file_name, int level) {
    TraceState& state = trace();
    const QString name = file_name.isEmpty() ? QString::fromLatin1(kDebugDefaultFileName) : file_name;
    const QString path = QDir(documents_folder()).filePath(name);
    const int console = static_cast<int>(Registry_ReadDword(
        RegistryRoot::CurrentUser, QString::fromLatin1(kDebugKey), QStringLiteral("Console"), 0, false));
    std::lock_guard<std::mutex> guard(state.lock);
    state.path = path;
    state.level = level;
    state.console = console;
}

void Debug_Print(const QString& text) {
    TraceState& state = trace();
    QString path;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.level == 0) {
            return;
        }
        path = state.path;
    }
    char ids[32];
    std::snprintf(ids, sizeof ids, "%08X | %08X", static_cast<unsigned>(getpid()),
                  static_cast<unsigned>(gettid()));
    const std::string line = calendar_text() + " | " + ids + " | " + text.toLocal8Bit().toStdString() + "\n";

    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "a");
    // Held until the file is closed, so that lines from two threads do not mix and the held-back
    // text is written out once.
    std::lock_guard<std::mutex> guard(state.lock);
    if (file == nullptr) {
        state.delayed += line;
        send_to_console(state, line);
        return;
    }
    if (!state.delayed.empty()) {
        std::fputs("**Delayed Output\r\n", file);
        std::fputs(state.delayed.c_str(), file);
        std::fputs("**EODO\r\n", file);
        state.delayed.clear();
    }
    std::fputs(line.c_str(), file);
    std::fclose(file);
    send_to_console(state, line);
}

void Debug_Printf(const char* format, ...) {
    if (Debug_Level() == 0) {
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 bytes is cut off; a formatting error still yields a line, with empty text.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) {
        text[0] = '\0';
    }
    Debug_Print(QString::fromLocal8Bit(text));
}

void Debug_Terminate() {
    TraceState& state = trace();
    std::lock_guard<std::mutex> guard(state.lock);
    // An empty path also counts as never started in Debug_Enable, so enabling after this starts
    // again under the default name. Held-back lines stay in the state.
    state.path.clear();
    state.level = 0;
}

void Debug_Enable(int level) {
    bool never_started = false;
    {
        TraceState& state = trace();
        std::lock_guard<std::mutex> guard(state.lock);
        never_started = state.path.isEmpty();
        if (!never_started || level == 0) {
            state.level = level;
        }
    }
    // Outside the block above because Debug_Initialise and Debug_Print take the same lock.
    if (never_started && level != 0) {
        Debug_Initialise(QString(), level);
        Debug_Print(QStringLiteral("!!!!!Debug_Enable was called before calling Debug_Initialise."));
    }
}

QString Debug_FilePath() {
    TraceState& state = trace();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.path;
}

int Debug_Level() {
    TraceState& state = trace();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.level;
}

void Debug_SetConsoleSink(std::function<void(const QString& line)> sink) {
    TraceState& state = trace();
    std::lock_guard<std::mutex> guard(state.lock);
    state.console_sink = std::move(sink);
}
