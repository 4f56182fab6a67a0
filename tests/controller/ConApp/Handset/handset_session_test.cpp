// A recorded handset session on the example junction: the keys typed, the screen text each 200 ms
// pass sent back and the log lines the session caused (the change log, access levels, the timing
// checksum update, the rolling log), compared with the golden transcript under golden/. Set
// MX620_UPDATE_GOLDEN=1 to write the transcript the firmware produced into the golden file.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Handset/terminal.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

// One step of the session: keys typed before a pass (empty: none), then passes run.
struct SessionStep {
    const char* keys;
    int passes;
};

// Control characters as the escapes a reader expects.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += "?";
        } else {
            out += c;
        }
    }
    return out;
}

// The log lines a session's reader checks: the handset's notices and warnings and its access
// lines, the checksum supervision and the rolling log.
bool recorded(const std::string& line) {
    if (line.find("(CtlrIntegrity)") != std::string::npos || line.find("(CtlrLog)") != std::string::npos) {
        return true;
    }
    if (line.find("(CtlrHandset)") == std::string::npos) {
        return false;
    }
    return line.find("chars out") == std::string::npos && line.find("command - ") == std::string::npos &&
           line.find("RXBPRO") == std::string::npos;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class HandsetSessionTest : public ScenarioTest {};

}  // namespace

TEST_F(HandsetSessionTest, RecordedSessionMatchesItsGoldenTranscript) {
    load_and_start("example", "RATRNG 10 0");
    ASSERT_FALSE(HasFatalFailure());
    const SessionStep session[] = {
        {"", 1},
        {"WID=40\r", 1},
        // Status displays.
        {"FZH A\r", 1},
        {"FZC B\r", 1},
        {"STS 0\r", 1},
        {"MAX A\r", 1},
        // A write without access, then the access code, then the write and its checksum update.
        {"MAX A=40\r", 1},
        {"PME=123\r", 1},
        {"MAX A=40\r", 4},
        {"MAX A\r", 1},
        // "=" on the empty line recalls the command ready for a new value.
        {"=", 1},
        {"35\r", 4},
        {"EXT B=2.5\r", 4},
        {"MAX A=400\r", 1},
        // Level 3: refused before the button mimic, granted with LEV=3 inside the window.
        {"RAT A=1\r", 1},
        {"LEV=3\r", 3},
        {"RAT A=1\r", 4},
        // The rolling log: the watchdog test's fault enters the fault history and the rolling log;
        // the history display browses to it.
        {"TWD=4\r", 30},
        {"FFS 0\r", 1},
        // Line editing: "/" clears a partly typed line; a carriage return alone runs nothing.
        {"MAX B", 1},
        {"/", 1},
        {"\r", 1},
        // A wrong code ends write access.
        {"PME=7\r", 1},
        {"MAX A=33\r", 1},
    };
    const size_t first_log_line = read_log().size();
    std::string transcript =
        "# Handset session on the example junction: '>' keys typed, '<' screen text of\n"
        "# each 200 ms pass, '|' log lines the session caused.\n";
    size_t logged = first_log_line;
    for (const auto& st : session) {
        if (st.keys[0] != '\0') {
            transcript += "> " + escaped(st.keys) + "\n";
        }
        for (int k = 0; k < st.passes; ++k) {
            const std::string out = k == 0 ? type_handset(st.keys) : type_handset("");
            if (!out.empty()) {
                transcript += "< " + escaped(out) + "\n";
            }
        }
        const std::vector<std::string> log = read_log();
        for (; logged < log.size(); ++logged) {
            if (recorded(log[logged])) {
                transcript += "| " + log[logged] + "\n";
            }
        }
    }
    const std::string golden =
        std::string(MX620_TEST_SOURCES) + "/controller/ConApp/Handset/golden/handset_session.txt";
    if (std::getenv("MX620_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden, std::ios::binary) << transcript;
    }
    EXPECT_EQ(transcript, read_file(golden)) << "golden file: " << golden;
    EXPECT_EQ(MAXTME[0], 35);
    EXPECT_EQ(EXTTME[1], 19);
    EXPECT_EQ(STRTME[0], 1);
    EXPECT_FALSE(handset_write_access_held(0));
}
