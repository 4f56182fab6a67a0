// One bad request frame on the link between the processors costs the primary one 200 ms period
// and no more, whatever the kind of fault and whenever it comes: the primary holds the streams for
// that period, the next request is taken, and no Reserve State follows. Shown on the example
// junction through both processors and the real link, for each kind of bad frame in turn, with
// the lamps checked in lamp time.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/efc_layout.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConPrim/Data/prim_link.h"
#include "support/example_traffic.h"
#include "support/lost_requests.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

// A bad frame every 13th request: the error count of one missed request (10) is back at 0 after
// ten requests, so each bad frame meets a supervision that has forgotten the one before. 13 has no
// common factor with the 256 values of the request's period count nor with the traffic pattern's
// 400 calls: over 400 bad frames, one comes in each call of the pattern, so on every part of its
// signal cycles (B green with A demanded among them), and at least one in each value of the count
// (so with each content of the request's count byte and of the other bytes that move with the
// time).
constexpr int CALLS_APART = 13;
constexpr int BAD_FRAMES = 400;
constexpr int REQUEST_FRAME = A2P_SIZE + EFC_FRAME_EXTRA;
constexpr int A = 0;
constexpr int B = 1;

struct FaultKind {
    const char* name;
    FrameFault fault;
    int (*at)(int i);  // the fault's parameter for the i-th bad frame
};

void PrintTo(const FaultKind& kind, std::ostream* out) {
    *out << kind.name;
}

// Every byte of the payload in turn (89 and 234 have no common factor).
int payload_byte(int i) {
    return (i * 89) % A2P_SIZE;
}
// The start byte, the type, the reserved bytes and the sub-address.
int header_byte(int i) {
    static constexpr int bytes[] = {0, 3, 4, 5, 6};
    return bytes[i % 5];
}
// Lengths a little and a lot too long or too short, one too big for the receiver, one too short to
// be a record.
int length_change(int i) {
    static constexpr int changes[] = {1, -1, 2, -3, 6, -9, 100, -100, 256, -A2P_SIZE - 4, -A2P_SIZE, 5};
    return changes[i % 12];
}
// The first 1 to 242 bytes of the frame (97 and 242 have no common factor).
int cut_at(int i) {
    return 1 + (i * 97) % (REQUEST_FRAME - 1);
}
// 0 to 233 payload bytes.
int short_length(int i) {
    return A2P_SIZE - 1 - (i * 53) % A2P_SIZE;
}
int no_parameter(int) {
    return 0;
}

const FaultKind KINDS[] = {
    {"payload_byte_flipped", FrameFault::payload_flipped, payload_byte},
    {"header_byte_flipped", FrameFault::header_flipped, header_byte},
    {"wrong_length", FrameFault::wrong_length, length_change},
    {"dropped", FrameFault::dropped, no_parameter},
    {"cut_short", FrameFault::cut, cut_at},
    {"short_request", FrameFault::short_request, short_length},
};

class BadRequestFrameTest : public ScenarioTest, public ::testing::WithParamInterface<FaultKind> {};

// Each bad frame: exactly one call in which the primary holds every stream (its period without a
// request), none in which it controls one, and the requests after it taken (the supervision's
// error count back at 0 before the next bad frame). Over the run: one "missed" and one "resume"
// line per bad frame, no count refused, no Reserve State, no reboot, no shutdown, and the traffic
// rules held in lamp time.
TEST_P(BadRequestFrameTest, CostsOnePeriodOnly) {
    const FaultKind& kind = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    const size_t log_from = read_log().size();
    LostRequests link;
    long call = 0;
    std::vector<std::string> costs;  // the bad frames that cost other than one held period
    int in_b_green_a_demanded = 0;
    for (int i = 0; i < BAD_FRAMES; ++i) {
        if (steady_green(last(), B) && (last().latched_demands & (1u << A)) != 0) {
            ++in_b_green_a_demanded;
        }
        const int at = kind.at(i);
        link.spoil_next(kind.fault, at);
        int held_calls = 0;
        int controlled_calls = 0;
        for (int c = 0; c < CALLS_APART; ++c) {
            drive_example_traffic(call++);
            step();
            held_calls += p2a_block[P2A_PRIM_HELD] != 0 ? 1 : 0;
            controlled_calls += p2a_block[P2A_PRIM_CONTROLLED] != 0 ? 1 : 0;
        }
        const bool confirming = (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_CONFIRMING) != 0;
        if (held_calls != 1 || controlled_calls != 0 || confirming) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "bad frame %d (at %d, call %d): held in %d calls, controlled in %d, %s", i, at,
                          last().call, held_calls, controlled_calls,
                          confirming ? "requests still missed" : "requests taken");
            costs.emplace_back(text);
        }
    }
    EXPECT_EQ(link.lost(), BAD_FRAMES);
    EXPECT_GT(in_b_green_a_demanded, 0);
    EXPECT_EQ(joined(costs), "");

    const std::vector<std::string> log = read_log();
    int missed = 0;
    int resumed = 0;
    std::string unexpected;  // lines that a bad frame costing one period never gives
    for (size_t i = log_from; i < log.size(); ++i) {
        const std::string& line = log[i];
        missed += line.find("App messages missed!") != std::string::npos ? 1 : 0;
        if (line.find("App messages resume (error count reached 10)") != std::string::npos) {
            ++resumed;
        }
        for (const char* text :
             {"App messages resume (error count reached 2", "bad; expecting", "App stopped",
              "Primary taking control", "Reserve State active", "reboot requested"}) {
            if (line.find(text) != std::string::npos) {
                unexpected += line + "\n";
            }
        }
    }
    EXPECT_EQ(missed, BAD_FRAMES);
    EXPECT_EQ(resumed, BAD_FRAMES);
    EXPECT_EQ(unexpected, "");
    EXPECT_EQ(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(EachKind, BadRequestFrameTest, ::testing::ValuesIn(KINDS),
                         [](const ::testing::TestParamInfo<FaultKind>& info) { return info.param.name; });

}  // namespace
