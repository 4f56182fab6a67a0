// The lines of the DDS library itself, on their way to the log sink (SetLogSink): a line that
// repeats, such as the refused handshake that a program of another identity on the domain causes
// twice a second, passes at most once a minute.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace dvdcom {

class RepeatLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::minutes(1);
    // The kinds of line remembered at once (the one seen longest ago makes room for a new one).
    static constexpr std::size_t kKinds = 32;

    // Whether the line passes now; when it does and lines of its kind were held back since the
    // last one passed, line gets their count appended.
    bool admit(std::string& line, Clock::time_point now);

    // The kind of a line: its words, with every word that holds a digit (numbers, time stamps,
    // keys, handles) in one form.
    static std::string kind_of(const std::string& line);

  private:
    struct Kind {
        std::string key;
        Clock::time_point passed{};
        Clock::time_point seen{};
        std::uint64_t held = 0;
    };
    std::array<Kind, kKinds> kinds_{};
};

// A line of this library's own (a sample from a peer that was dropped, ...) on the way the DDS
// library's lines go, through the same limiter.
void library_line(std::string line);

// Sends Cyclone DDS's own lines through the limiter to the sink (installed once, at the first
// domain the process makes).
void route_dds_log();

}  // namespace dvdcom
