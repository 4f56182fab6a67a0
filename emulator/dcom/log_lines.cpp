/*
 * Log lines from Cyclone DDS and from this library meet in one process-wide route, which drops
 * frequent repeats and gives the rest to a sink or standard error. The DDS callback trims its line
 * first, then it and library_line both end in pass_line. There one mutex covers the limiter's
 * table, the sink and the call to it, whichever thread logs.
 */
#include "log_lines.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <utility>

#include "DvEmulateDcom.h"
#include "dds/ddsrt/log.h"

namespace dvdcom {
namespace {

bool is_word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Lives for the whole process (never destroyed: the library's threads may log until the end).
struct LogRoute {
    std::mutex mutex;
    std::function<void(const std::string&)> sink;
    RepeatLimiter limiter;
};

LogRoute& route() {
    static LogRoute* const instance = new LogRoute;
    return *instance;
}

// Hands the line to the sink, or to standard error without one; a line that repeats passes at
// most once a minute, unless it always passes.
void pass_line(std::string& line, bool always) {
    LogRoute& r = route();
    // The sink runs with this mutex held, so it must not call library_line or SetLogSink itself:
    // the mutex is not recursive.
    std::lock_guard lock(r.mutex);
    // A fatal line skips the limiter altogether, so it neither reads nor changes the table.
    if (!always && !r.limiter.admit(line, RepeatLimiter::Clock::now()))
        return;
    if (r.sink) {
        r.sink(line);
    } else {
        std::fprintf(stderr, "DvEmulateDcom: DDS: %s\n", line.c_str());
    }
}

void on_dds_line(void*, const dds_log_data_t* data) {
    if (data == nullptr || data->message == nullptr)
        return;
    std::string line(data->message, data->size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty())
        return;
    pass_line(line, (data->priority & DDS_LC_FATAL) != 0);
}

}  // namespace

std::string RepeatLimiter::kind_of(const std::string& line) {
    std::string kind;
    kind.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        if (!is_word_char(line[i])) {
            kind += line[i++];
            continue;
        }
        const std::size_t start = i;
        bool digit = false;
        while (i < line.size() && is_word_char(line[i])) {
            digit = digit || (line[i] >= '0' && line[i] <= '9');
            ++i;
        }
        // "port 7410 in 0x1f" becomes "port # in #", and a name such as "eth0" becomes "#" as
        // well.
        if (digit) {
            kind += '#';
        } else {
            kind.append(line, start, i - start);
        }
    }
    return kind;
}

bool RepeatLimiter::admit(std::string& line, Clock::time_point now) {
    const std::string key = kind_of(line);
    Kind* kind = nullptr;
    Kind* room = nullptr;  // a free entry, else the one seen longest ago
    for (Kind& k : kinds_) {
        if (!k.key.empty() && k.key == key) {
            kind = &k;
            break;
        }
        // An empty key marks a free entry, and the first one found is kept.
        if (room == nullptr || (!room->key.empty() && (k.key.empty() || k.seen < room->seen)))
            room = &k;
    }
    if (kind == nullptr) {
        *room = Kind{key, now, now, 0};
        return true;
    }
    kind->seen = now;
    // passed stays put while lines are held, so a steady repeat still gets through. Passed at 0 s
    // and repeated every half second, 119 lines are held and the one at 60 s passes with that
    // count.
    if (now - kind->passed < kInterval) {
        ++kind->held;
        return false;
    }
    if (kind->held > 0) {
        line += " (" + std::to_string(kind->held) + " more like it held back in the last minute)";
    }
    kind->passed = now;
    kind->held = 0;
    return true;
}

void route_dds_log() {
    static const bool installed = [] {
        dds_set_log_sink(on_dds_line, nullptr);
        return true;
    }();
    (void)installed;
}

void library_line(std::string line) {
    pass_line(line, false);
}

void SetLogSink(std::function<void(const std::string& line)> sink) {
    LogRoute& r = route();
    {
        // The sink is in place before the DDS callback is installed, so a first call here loses no
        // line to standard error in between.
        std::lock_guard lock(r.mutex);
        r.sink = std::move(sink);
    }
    route_dds_log();
}

}  // namespace dvdcom
