// emuctl: drives running emulations from outside through their shared data buffers. It lists
// the emulations of a computer, drives their named input lines, reads their lines, sets their
// pacing mode and grants them firmware cycles, waiting until each grant has been run.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DvEmulateDcom.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// main prints the usage text when a command ends with this code; inside a script the same command
// only answers "failed 2".
constexpr int kExitUsage = 2;
constexpr long kMaxRepeat = 10000000;

const char* const kUsage =
    "usage: emuctl [--domain N] [--server NAME] [--timeout MS] COMMAND [ARGS]\n"
    "  list                      configurations running on the server\n"
    "  names CONFIG              its input and output line names, by line\n"
    "  read CONFIG [LINE...]     line states (names or numbers 0-247; default: every named output)\n"
    "  drive CONFIG NAME=V...    drive inputs: V is 0 or 1, or - to release the line; a released\n"
    "                            line reads the emulation's own value again (the user's in its\n"
    "                            I/O panel, or a link's; 0 by default)\n"
    "  release CONFIG            release every driven input\n"
    "  mode CONFIG 0|1           0 hands pacing back to the user, 1 takes it over\n"
    "  grant CONFIG N [REPEAT]   grant N cycles (REPEAT times), waiting until each has run\n"
    "  status CONFIG             pacing mode and cycle counts\n"
    "  script                    read commands from standard input, one per line; there a name\n"
    "                            with blanks is written in double quotes and \\xNN is that byte,\n"
    "                            as names are printed: drive CONFIG \"Phase A detector\"=1\n";

// What the commands share. The time-out bounds each wait on its own, so a command made of several
// waits can take longer than it in all.
struct Context {
    dvdcom::DvEmulateDcom dcom;
    std::string server;
    std::chrono::milliseconds timeout{3000};
};

// Accepts the text only when the whole of it is a decimal number from low to high: for "12x"
// strtol stops at the x, so *end is not the terminator and the text is refused. value is
// overwritten even when the range check fails, so it counts only after true.
bool parse_long(const std::string& text, long low, long high, long& value) {
    if (text.empty() || text.size() > 12)
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && value >= low && value <= high;
}

// Polls until the condition holds or the time-out passes.
template <typename Condition>
bool wait_for(std::chrono::milliseconds timeout, Condition&& condition) {
    // The steady clock keeps the deadline in place when the computer's time of day is changed
    // during the wait.
    const auto end = Clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds returns without
    // sleeping, and it is tested at least once before any time-out is reported.
    while (!condition()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The length of the well-formed UTF-8 sequence at text[i] that is not a control character (C1
// controls are written in two bytes), or 0.
std::size_t printable_sequence(const std::string& text, std::size_t i) {
    // char may be signed, in which case a byte such as 0xC3 would compare as negative in the range
    // tests below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead >= 0x20 && lead < 0x7F)
        return 1;
    std::size_t length = 0;
    std::uint32_t code = 0;
    // 0x80 to 0xBF are continuation bytes and 0xC0 and 0xC1 could only begin over-long forms, so
    // none of them may lead a sequence.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: for C3 A9 the lead gives 3, and 3 << 6 | 0x29 is
        // 0xE9.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by length: the smallest code that needs that many bytes. It refuses over-long forms,
    // such as E0 80 AF, which decodes to 0x2F although three bytes start at 0x800.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // 0xD800 to 0xDFFF are the UTF-16 surrogates, which are no characters in UTF-8.
    const bool valid = code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    // The conditional covers the whole condition before it: C2 85 is well formed but decodes to
    // the C1 control 0x85, so it gives 0 and is escaped.
    return valid && (code < 0x80 || code > 0x9F) ? length : 0;
}

// A text from an emulation as it is printed: control characters (which a terminal would take as
// commands), bytes that are no UTF-8, the backslash and the double quote are written as \xNN, so
// whatever a peer puts in a name shows as text, and a printed name reads back whole in a script
// line (script_words).
std::string printable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // The backslash and the double quote are printable, but are sent down the escape path
        // because script_words gives both a meaning; a quote comes out as \x22.
        const std::size_t length = text[i] == '\\' || text[i] == '"' ? 0 : printable_sequence(text, i);
        if (length == 0) {
            // Room for the backslash, the x, two digits and the terminator.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[i]));
            out += escape;
            // Only one byte is passed over, so the bytes after a bad lead are judged afresh: the
            // byte E9 followed by the letter a prints as \xE9a.
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// Waits until the emulation runs and has published its state.
bool find_emulation(Context& c, const std::string& configuration) {
    dvdcom::PacingStatus status;
    // Reading the pacing status serves as the test of presence; the values read are dropped, and
    // commands that need them read them again. The message for a failure is printed here, so
    // callers just return their exit code.
    if (wait_for(c.timeout, [&] { return c.dcom.GetPacingStatus(c.server, configuration, status) != 0; })) {
        return true;
    }
    std::fprintf(stderr, "emuctl: no emulation '%s' on '%s'\n", configuration.c_str(), c.server.c_str());
    return false;
}

// The line a name or number stands for: an input name, an output name or 0-247.
int line_of(Context& c, const std::string& configuration, const std::string& name, int kind) {
    int line = c.dcom.GetIoLineOffset(c.server, configuration, kind, name);
    if (line >= 0)
        return line;
    long number = 0;
    return parse_long(name, 0, dvdcom::kLineCount - 1, number) ? static_cast<int>(number) : -1;
}

int cmd_list(Context& c) {
    // Discovery of the emulations takes a moment, longer on a loaded computer or where security
    // handshakes come first. The list is taken once it has settled: at least 1.5 s (or the timeout)
    // for several emulations to show, then as soon as a list that is not empty has stayed the same
    // for half a second. An empty list is awaited up to the timeout.
    const auto start = Clock::now();
    // A time-out under 1.5 s makes both limits equal, so the loop then ends at the time-out
    // whatever the list holds.
    const auto least = start + std::min(c.timeout, std::chrono::milliseconds(1500));
    const auto most = start + c.timeout;
    const auto steady = std::chrono::milliseconds(500);
    std::string text;
    std::string previous;
    // The first answer is the baseline: emulations already in it count as unchanged since start,
    // not since the first poll.
    int count = c.dcom.GetConfigurationList(c.server, previous);
    auto changed = start;
    for (;;) {
        const auto now = Clock::now();
        // With the default 3 s, a list last changed at 1.2 s is taken at about 1.7 s, one
        // unchanged since the start at about 1.5 s, and an empty one at 3 s.
        if (now >= most || (now >= least && count > 0 && now - changed >= steady))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        count = c.dcom.GetConfigurationList(c.server, text);
        // previous follows each change, so when the loop ends it holds the same answer that count
        // belongs to.
        if (text != previous) {
            previous = text;
            changed = Clock::now();
        }
    }
    if (count > 0) {
        for (const std::string& name : dvdcom::SplitNameList(previous))
            std::printf("%s\n", printable(name).c_str());
    } else {
        // Programs of another user, identity or domain are not seen at all: say where this one
        // looked, so that an empty list is not taken for an answer from those.
        std::fprintf(stderr, "emuctl: no emulation of this user and identity is on '%s' in %s\n",
                     printable(c.server).c_str(), dvdcom::JoinedDomain().c_str());
    }
    // An empty list is an answer and not a failure, so a script line "list" still gets "ok".
    return kExitOk;
}

int cmd_names(Context& c, const std::string& configuration) {
    if (!find_emulation(c, configuration))
        return kExitFailed;
    std::string inputs;
    std::string outputs;
    c.dcom.GetInputNames(c.server, configuration, inputs);
    c.dcom.GetOutputNames(c.server, configuration, outputs);
    const std::vector<std::string> in = dvdcom::SplitNameList(inputs);
    const std::vector<std::string> out = dvdcom::SplitNameList(outputs);
    // The position in either list is the line number, so both are walked with one index; "-" holds
    // the place of a line without a name.
    for (std::size_t line = 0; line < in.size() && line < out.size(); ++line) {
        if (in[line] != "-")
            std::printf("%zu in %s\n", line, printable(in[line]).c_str());
        if (out[line] != "-")
            std::printf("%zu out %s\n", line, printable(out[line]).c_str());
    }
    return kExitOk;
}

// lines is a copy because the default, every named output, is built in it. The states of all lines
// are fetched in one call before any name is looked up, so the values printed come from the same
// reading.
int cmd_read(Context& c, const std::string& configuration, std::vector<std::string> lines) {
    if (!find_emulation(c, configuration))
        return kExitFailed;
    if (!wait_for(c.timeout, [&] { return c.dcom.JoinEmulatorDataBuffer(c.server, configuration) != 0; })) {
        return kExitFailed;
    }
    std::uint8_t states[dvdcom::kLineCount] = {};
    if (c.dcom.GetOutputStates(c.server, configuration, states, 0, dvdcom::kLineCount) == 0)
        return kExitFailed;
    if (lines.empty()) {
        std::string outputs;
        c.dcom.GetOutputNames(c.server, configuration, outputs);
        for (const std::string& name : dvdcom::SplitNameList(outputs)) {
            if (name != "-")
                lines.push_back(name);
        }
        if (lines.empty()) {
            std::fprintf(stderr,
                         "emuctl: '%s' names no output line; give the lines to read by number (0-247) "
                         "or by name\n",
                         printable(configuration).c_str());
            c.dcom.DisconnectEmulatorDataBuffer(c.server, configuration);
            return kExitFailed;
        }
    }
    int result = kExitOk;
    for (const std::string& name : lines) {
        // An output name wins over an input name that is spelt the same. A line number is already
        // settled by this first call, since line_of falls back to numbers for either kind.
        int line = line_of(c, configuration, name, dvdcom::kOutputLine);
        if (line < 0)
            line = line_of(c, configuration, name, dvdcom::kInputLine);
        if (line < 0) {
            std::fprintf(stderr, "emuctl: no line '%s'\n", printable(name).c_str());
            // An unknown line fails the command as a whole, but the remaining lines are still
            // printed.
            result = kExitFailed;
            continue;
        }
        std::printf("%s=%d\n", printable(name).c_str(), states[line]);
    }
    c.dcom.DisconnectEmulatorDataBuffer(c.server, configuration);
    return result;
}

// Sends the drive values and waits until the emulation reports them taken in.
int send_inputs(Context& c, const std::string& configuration, const std::uint8_t* values, int offset,
                int count) {
    if (c.dcom.SetInputStates(c.server, configuration, values, offset, count) == 0)
        return kExitFailed;
    std::uint8_t echo[dvdcom::kLineCount];
    // A successful send is not yet the end: the driven states are read back until they equal what
    // was sent, so the next command of a script finds the inputs already in place.
    const bool taken = wait_for(c.timeout, [&] {
        return c.dcom.GetDrivenInputStates(c.server, configuration, echo, offset, count) != 0 &&
               std::equal(values, values + count, echo);
    });
    if (!taken)
        std::fprintf(stderr, "emuctl: '%s' did not take the inputs in\n", configuration.c_str());
    return taken ? kExitOk : kExitFailed;
}

int cmd_drive(Context& c, const std::string& configuration, const std::vector<std::string>& settings) {
    if (!find_emulation(c, configuration))
        return kExitFailed;
    std::uint8_t values[dvdcom::kLineCount];
    // The whole table is sent back below, so it starts from what is driven now; lines that no
    // setting names keep their drive value.
    if (c.dcom.GetDrivenInputStates(c.server, configuration, values, 0, dvdcom::kLineCount) == 0) {
        return kExitFailed;
    }
    for (const std::string& setting : settings) {
        // The last equals sign parts name and value, so a name may hold one itself: "A=B=1" sets
        // the line "A=B" to 1. Without any, the whole setting becomes the name and the empty value
        // is refused below.
        const std::size_t equals = setting.rfind('=');
        const std::string name = setting.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : setting.substr(equals + 1);
        const int line = line_of(c, configuration, name, dvdcom::kInputLine);
        if (line < 0 || (value != "0" && value != "1" && value != "-")) {
            std::fprintf(stderr, "emuctl: bad input setting '%s'\n", printable(setting).c_str());
            // Nothing has been sent at this point, so one bad setting leaves all inputs as they
            // were, including those of the good settings before it.
            return kExitUsage;
        }
        // When two settings name the same line, the later one replaces the earlier.
        values[line] = value == "-" ? dvdcom::kNotDriven : static_cast<std::uint8_t>(value[0] - '0');
    }
    return send_inputs(c, configuration, values, 0, dvdcom::kLineCount);
}

int cmd_release(Context& c, const std::string& configuration) {
    if (!find_emulation(c, configuration))
        return kExitFailed;
    std::uint8_t values[dvdcom::kLineCount];
    // Releasing is a drive with kNotDriven on every line, which also covers lines that were not
    // driven before.
    std::fill(values, values + dvdcom::kLineCount, dvdcom::kNotDriven);
    return send_inputs(c, configuration, values, 0, dvdcom::kLineCount);
}

int cmd_mode(Context& c, const std::string& configuration, const std::string& text) {
    long mode = 0;
    // Checked before the emulation is looked for, so a wrong argument is reported at once and not
    // after a time-out.
    if (!parse_long(text, 0, 1, mode))
        return kExitUsage;
    if (!find_emulation(c, configuration))
        return kExitFailed;
    // The last argument is the number of cycles to grant; 0 changes the mode alone.
    if (c.dcom.SetExecutionParameters(c.server, configuration, static_cast<int>(mode), 0) == 0)
        return kExitFailed;
    dvdcom::PacingStatus status;
    const bool taken = wait_for(c.timeout, [&] {
        return c.dcom.GetPacingStatus(c.server, configuration, status) != 0 && status.mode == mode;
    });
    // Prints the mode last read, so after a time-out it shows what the emulation reported and not
    // what was asked for.
    std::printf("mode=%d\n", status.mode);
    return taken ? kExitOk : kExitFailed;
}

int cmd_grant(Context& c, const std::string& configuration, const std::string& cycles_text,
              const std::string& repeat_text) {
    long cycles = 0;
    long repeat = 1;
    if (!parse_long(cycles_text, 1, 1000000, cycles))
        return kExitUsage;
    // An empty text means that no repeat was given and leaves the count at 1.
    if (!repeat_text.empty() && !parse_long(repeat_text, 1, kMaxRepeat, repeat))
        return kExitUsage;
    if (!find_emulation(c, configuration))
        return kExitFailed;
    dvdcom::PacingStatus status;
    if (c.dcom.GetPacingStatus(c.server, configuration, status) == 0)
        return kExitFailed;
    // A grant is done when the emulation has run its cycles: it reports them accounted for, it ran
    // at least as many more as were granted since the start, and none were cancelled meanwhile
    // (cancelled cycles are accounted for without being run).
    const std::uint64_t run_before = status.run_total;
    // Accounted less run is what has been cancelled so far. With 500 accounted and 480 run it is
    // 20, and any other difference after a grant means cycles were cancelled meanwhile. It is kept
    // apart because status is overwritten after each grant.
    const std::uint64_t cancelled_before = status.accounted_total - status.run_total;
    const auto start = Clock::now();
    for (long i = 0; i < repeat; ++i) {
        // Each grant also sets mode 1, so pacing is taken over without a "mode" command
        // beforehand.
        if (c.dcom.SetExecutionParameters(c.server, configuration, 1, static_cast<int>(cycles)) == 0) {
            std::fprintf(stderr, "emuctl: grant of '%s' not sent\n", configuration.c_str());
            return kExitFailed;
        }
        dvdcom::GrantTicket ticket;
        // The ticket identifies the grant just sent, so it must be fetched before the next one
        // goes out.
        c.dcom.GetLastGrant(c.server, configuration, ticket);
        // The time-out applies to each grant and not to the series. The status is read only after
        // the wait has succeeded, so the checks below see the totals with this grant in them.
        if (c.dcom.WaitForGrantRun(c.server, configuration, ticket, static_cast<int>(c.timeout.count())) ==
                0 ||
            c.dcom.GetPacingStatus(c.server, configuration, status) == 0) {
            std::fprintf(stderr, "emuctl: grant %llu of '%s' not run in time\n",
                         static_cast<unsigned long long>(ticket.seq), configuration.c_str());
            return kExitFailed;
        }
        // The total asked for since the start, not this grant alone: with 100 cycles, the third
        // pass (i = 2) needs 300 run beyond run_before. The factors are widened first because
        // 1000000 cycles by 10000000 repeats does not fit in 32 bits.
        const std::uint64_t granted = static_cast<std::uint64_t>(cycles) * static_cast<std::uint64_t>(i + 1);
        // The totals are unsigned, so accounted below run is tested first; the subtraction would
        // otherwise wrap to a huge number.
        const bool cancelled = status.accounted_total < status.run_total ||
                               status.accounted_total - status.run_total != cancelled_before;
        // run_total is compared with run_before for the same reason: a total that fell below its
        // starting value would wrap and pass as plenty of cycles run.
        if (cancelled || status.run_total < run_before || status.run_total - run_before < granted) {
            std::fprintf(stderr, "emuctl: grant %llu of '%s' was not run (%s)\n",
                         static_cast<unsigned long long>(ticket.seq), configuration.c_str(),
                         cancelled ? "cancelled" : "not taken in");
            return kExitFailed;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The totals are the emulation's own and include cycles from before this command; only the
    // rate is worked out from this command's cycles and time.
    std::printf("granted=%llu run=%llu seq=%llu seconds=%.3f cycles_per_second=%.0f\n",
                static_cast<unsigned long long>(status.granted_total),
                static_cast<unsigned long long>(status.run_total),
                static_cast<unsigned long long>(status.granted_seq), seconds,
                seconds > 0 ? static_cast<double>(cycles * repeat) / seconds : 0.0);
    return kExitOk;
}

int cmd_status(Context& c, const std::string& configuration) {
    if (!find_emulation(c, configuration))
        return kExitFailed;
    dvdcom::PacingStatus status;
    c.dcom.GetPacingStatus(c.server, configuration, status);
    std::printf("mode=%d granted_seq=%llu granted=%llu accounted=%llu run=%llu\n", status.mode,
                static_cast<unsigned long long>(status.granted_seq),
                static_cast<unsigned long long>(status.granted_total),
                static_cast<unsigned long long>(status.accounted_total),
                static_cast<unsigned long long>(status.run_total));
    return kExitOk;
}

// Declared ahead because run_command and run_script call each other. The nesting ends at one
// level, since run_script refuses the command "script".
int run_script(Context& c);

int run_command(Context& c, const std::vector<std::string>& args) {
    if (args.empty())
        return kExitUsage;
    const std::string& command = args[0];
    const std::string configuration = args.size() > 1 ? args[1] : "";
    // The smaller of 2 and the word count keeps the start within args when a command such as
    // "list" stands alone.
    const std::vector<std::string> rest(args.begin() + std::min<std::size_t>(2, args.size()), args.end());
    if (command == "list" && args.size() == 1)
        return cmd_list(c);
    if (command == "script" && args.size() == 1)
        return run_script(c);
    // "list" and "script" are matched above because they name no configuration; each command below
    // needs one.
    if (configuration.empty())
        return kExitUsage;
    if (command == "names" && rest.empty())
        return cmd_names(c, configuration);
    if (command == "read")
        return cmd_read(c, configuration, rest);
    if (command == "drive" && !rest.empty())
        return cmd_drive(c, configuration, rest);
    if (command == "release" && rest.empty())
        return cmd_release(c, configuration);
    if (command == "mode" && rest.size() == 1)
        return cmd_mode(c, configuration, rest[0]);
    if (command == "grant" && (rest.size() == 1 || rest.size() == 2)) {
        return cmd_grant(c, configuration, rest[0], rest.size() == 2 ? rest[1] : "");
    }
    if (command == "status" && rest.empty())
        return cmd_status(c, configuration);
    // Reached by an unknown command and also by a known one with the wrong number of arguments, as
    // each test above checks both.
    return kExitUsage;
}

// Takes either case, although printable writes capitals; -1 marks any other character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The words of a script line, as names are printed (printable): words are parted by blanks, a part
// of a word in double quotes keeps its blanks ("Phase A detector"=1), and \xNN stands for that
// byte, in quotes or not. False, with the reason, for an unclosed quote or another backslash.
bool script_words(const std::string& line, std::vector<std::string>& words, std::string& error) {
    words.clear();
    std::string word;
    // Tells an empty word from no word: a pair of quotes with nothing between them gives an empty
    // word, while a run of blanks gives none.
    bool in_word = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        // A quote only switches the state and is not copied, so quoted and plain parts join into
        // one word: "Phase A"=1 becomes Phase A=1.
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\') {
            // The length is tested before the digits are read, and the second digit is read only
            // when the first was good, so a backslash near the end of the line does not reach past
            // it.
            const int high = i + 3 < line.size() && line[i + 1] == 'x' ? hex_digit(line[i + 2]) : -1;
            const int low = high >= 0 ? hex_digit(line[i + 3]) : -1;
            if (low < 0) {
                error = "a backslash stands only before xNN (a byte in hexadecimal)";
                return false;
            }
            // \x22 gives 2 * 16 + 2 = 34, a double quote that goes into the word as text and opens
            // or closes nothing.
            word += static_cast<char>(high * 16 + low);
            // Together with the loop's own step this passes the four characters of the escape.
            i += 3;
        } else {
            word += c;
        }
    }
    if (quoted) {
        error = "a double quote is not closed";
        return false;
    }
    // The last word usually has no blank after it to push it.
    if (in_word)
        words.push_back(word);
    return true;
}

// Commands from standard input, one per line; each answers with a line "ok" or "failed N".
int run_script(Context& c) {
    std::string line;
    int result = kExitOk;
    while (std::getline(std::cin, line)) {
        // Blank lines and comments get no answer line, so a program that matches answers to its
        // input must count only the commands.
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::vector<std::string> args;
        std::string error;
        const bool parsed = script_words(line, args, error);
        if (!parsed)
            std::fprintf(stderr, "emuctl: %s: %s\n", error.c_str(), printable(line).c_str());
        // A nested "script" would read from the same standard input as this loop, so it is
        // refused. A line that could not be parsed is not run, but it is answered like any other
        // bad command.
        const int status = !parsed || args.empty() || args[0] == "script" ? kExitUsage : run_command(c, args);
        if (status == kExitOk) {
            std::printf("ok\n");
        } else {
            std::printf("failed %d\n", status);
            // One failed line makes the whole script return kExitFailed, whatever its own code
            // was, while the lines after it still run.
            result = kExitFailed;
        }
        // Output to a pipe is usually held in a buffer; without the flush, a program that waits
        // for each answer before sending its next command would wait for ever.
        std::fflush(stdout);
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    dvdcom::DcomOptions options;
    std::vector<std::string> args;
    long timeout_ms = 3000;
    std::string server;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long value = 0;
        // An option whose value is missing or out of range matches none of these branches and
        // falls through to the "--" test, which prints the usage. Options may stand anywhere, even
        // after the command, since all other words are gathered in args.
        if (arg == "--domain" && i + 1 < argc && parse_long(argv[i + 1], 0, 230, value)) {
            options.domain_id = static_cast<int>(value);
            ++i;
        } else if (arg == "--server" && i + 1 < argc) {
            server = argv[++i];
        } else if (arg == "--timeout" && i + 1 < argc && parse_long(argv[i + 1], 1, 600000, value)) {
            timeout_ms = value;
            ++i;
        } else if (arg.rfind("--", 0) == 0) {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        } else {
            args.push_back(arg);
        }
    }
    // The options are applied before the Context, and with it its DvEmulateDcom, is made, and so
    // before CoInit starts it.
    dvdcom::ConfigureDcom(options);
    Context context;
    context.server = server.empty() ? dvdcom::ComputerName() : server;
    context.timeout = std::chrono::milliseconds(timeout_ms);
    if (context.dcom.CoInit() == 0) {
        const dvdcom::InitFailure failure = context.dcom.InitFailureReason();
        std::fprintf(stderr, "emuctl: the shared-buffer library could not start\n");
        if (!failure.reason.empty())
            std::fprintf(stderr, "emuctl: %s\nemuctl: %s\n", failure.reason.c_str(), failure.remedy.c_str());
        return kExitFailed;
    }
    const int result = run_command(context, args);
    if (result == kExitUsage)
        std::fputs(kUsage, stderr);
    std::fflush(stdout);
    // Reached only after CoInit has succeeded, and for every result of the command, since
    // run_command returns its failures as codes.
    context.dcom.CoUninit();
    return result;
}
