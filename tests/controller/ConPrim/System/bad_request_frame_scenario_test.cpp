// One bad request frame on the link between the processors costs the primary one 200 ms period
// and no more, whatever the kind of fault and whenever it comes: the primary holds the streams for
// that period, the next request is taken (and its reply reaches the application), and no Reserve
// State follows. Two bad frames in a row do start the Reserve State. Shown on the example junction
// through both processors and the real link, for each kind of bad frame in turn, with the lamps
// checked in lamp time.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/efc_layout.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_supervision.h"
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
// Where the three empty records begin in the payload: every place they fit in turn (89 and 208
// have no common factor).
int heads_at(int i) {
    return (i * 89) % (A2P_SIZE - FRAME_FAULT_HEADS_SIZE + 1);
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
    // Whole records of the right sum inside a bad frame, which stay in the receive ring behind
    // the one taken of them, and a good frame whose rest comes in front of the next: the receive
    // takes the newest whole record, the request that came last.
    {"empty_records_in_payload_sum_wrong", FrameFault::heads_bad_sum, heads_at},
    {"empty_records_in_payload_cut", FrameFault::heads_cut, heads_at},
    {"split_rest_before_next", FrameFault::split, cut_at},
};

class BadRequestFrameTest : public ScenarioTest, public ::testing::WithParamInterface<FaultKind> {};

// Each bad frame: exactly one call in which the primary holds every stream (its period without a
// request), none in which it controls one, the requests after it taken (the supervision's error
// count back at 0 before the next bad frame) and answered (the application takes the primary's
// reply in every call in which the streams are not held). Over the run: one "missed" and one
// "resume" line per bad frame, no count refused, no reply refused, no Reserve State, no reboot,
// no shutdown, and the traffic rules held in lamp time.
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
        int unanswered_calls = 0;  // streams not held, and no reply taken
        for (int c = 0; c < CALLS_APART; ++c) {
            drive_example_traffic(call++);
            const int replies_before = link.replies();
            step();
            const bool held = p2a_block[P2A_PRIM_HELD] != 0;
            held_calls += held ? 1 : 0;
            controlled_calls += p2a_block[P2A_PRIM_CONTROLLED] != 0 ? 1 : 0;
            unanswered_calls += !held && link.replies() == replies_before ? 1 : 0;
        }
        const bool confirming = (p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_CONFIRMING) != 0;
        if (held_calls != 1 || controlled_calls != 0 || unanswered_calls != 0 || confirming) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "bad frame %d (at %d, call %d): held in %d calls, controlled in %d, unanswered "
                          "in %d, %s",
                          i, at, last().call, held_calls, controlled_calls, unanswered_calls,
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
        for (const char* text : {"App messages resume (error count reached 2", "bad; expecting",
                                 "App stopped", "Primary taking control", "Reserve State active",
                                 "reboot requested", "expected message", "bytes from primary"}) {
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

// Two bad frames in a row, each of a kind above.
struct BadPair {
    const char* name;
    FrameFault first;
    int first_at;
    FrameFault second;
    int second_at;
};

void PrintTo(const BadPair& pair, std::ostream* out) {
    *out << pair.name;
}

const BadPair PAIRS[] = {
    {"dropped_twice", FrameFault::dropped, 0, FrameFault::dropped, 0},
    {"empty_records_sum_wrong_twice", FrameFault::heads_bad_sum, 0, FrameFault::heads_bad_sum, 120},
    {"empty_records_cut_twice", FrameFault::heads_cut, 40, FrameFault::heads_cut, 200},
    {"flipped_then_split", FrameFault::payload_flipped, 17, FrameFault::split, 120},
    {"split_then_empty_records_sum_wrong", FrameFault::split, 120, FrameFault::heads_bad_sum, 30},
    {"split_then_dropped", FrameFault::split, 60, FrameFault::dropped, 0},
};

class TwoBadRequestFramesTest : public ScenarioTest, public ::testing::WithParamInterface<BadPair> {};

// The index of the first line from `from` on that holds text, or -1.
int line_with(const std::vector<std::string>& log, size_t from, const char* text) {
    for (size_t i = from; i < log.size(); ++i) {
        if (log[i].find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Two periods in a row without a request: the first holds every stream ("App messages missed!"),
// the second, the next period, takes control ("App stopped!" with the error count of two missed
// requests, and "App stopped unexpectedly"), and the Reserve State follows once the stream stands
// in a stage; the traffic rules hold in lamp time throughout.
TEST_P(TwoBadRequestFramesTest, StartTheReserveState) {
    const BadPair& pair = GetParam();
    ASSERT_NO_FATAL_FAILURE(load_and_start());
    LostRequests link;
    long call = 0;
    const auto traffic_call = [&] {
        drive_example_traffic(call++);
        step();
    };
    for (int c = 0; c < 2 * CALLS_APART; ++c) {
        traffic_call();
    }
    ASSERT_EQ(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0);
    const size_t log_from = read_log().size();

    link.spoil_next(pair.first, pair.first_at);
    traffic_call();
    EXPECT_EQ(p2a_block[P2A_PRIM_HELD], 0x01) << "the first period without a request holds the stream";
    EXPECT_EQ(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0);
    link.spoil_next(pair.second, pair.second_at);
    traffic_call();
    EXPECT_EQ(link.lost(), 2);
    EXPECT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0) << "the second takes control";
    EXPECT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_UNEXPECTED, 0);
    EXPECT_EQ(p2a_block[P2A_PRIM_CONTROLLED], 0x01);
    EXPECT_EQ(p2a_block[P2A_PRIM_HELD], 0x00);
    EXPECT_TRUE(step_until([] { return reserve_state_active(); }, 300)) << "no Reserve State";
    for (int c = 0; c < 2 * CALLS_APART; ++c) {
        traffic_call();
    }

    const std::vector<std::string> log = read_log();
    const int missed = line_with(log, log_from, "App messages missed!");
    const int held = line_with(log, log_from, "Hold:01h Ctrl:00h Streams (msg missed)");
    const int stopped = line_with(log, log_from, "App stopped! (error count reached 20)");
    const int unexpected = line_with(log, log_from, "App stopped unexpectedly; Primary taking control");
    const int taken = line_with(log, log_from, "Hold:00h Ctrl:01h Streams (taken control)");
    const int active = line_with(log, log_from, "Reserve State active");
    ASSERT_GE(missed, 0);
    EXPECT_EQ(line_with(log, static_cast<size_t>(missed) + 1, "App messages missed!"), -1) << "missed once";
    EXPECT_GT(held, missed);
    EXPECT_GT(stopped, held);
    EXPECT_GT(unexpected, stopped);
    EXPECT_GT(taken, held);
    EXPECT_GT(active, unexpected);
    // The two lines name consecutive periods.
    unsigned long missed_tick = 0;
    unsigned long stopped_tick = 0;
    if (missed >= 0 && stopped >= 0) {
        const size_t m = log[static_cast<size_t>(missed)].find("Tick ");
        const size_t s = log[static_cast<size_t>(stopped)].find("Tick ");
        ASSERT_NE(m, std::string::npos);
        ASSERT_NE(s, std::string::npos);
        ASSERT_EQ(std::sscanf(log[static_cast<size_t>(missed)].c_str() + m, "Tick %lu", &missed_tick), 1);
        ASSERT_EQ(std::sscanf(log[static_cast<size_t>(stopped)].c_str() + s, "Tick %lu", &stopped_tick), 1);
        EXPECT_EQ(stopped_tick, missed_tick + 1);
    }
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(EachPair, TwoBadRequestFramesTest, ::testing::ValuesIn(PAIRS),
                         [](const ::testing::TestParamInfo<BadPair>& info) { return info.param.name; });

}  // namespace
