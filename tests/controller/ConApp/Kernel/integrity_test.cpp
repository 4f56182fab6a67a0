#include "ConApp/Kernel/integrity.h"

#include <algorithm>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "support/config_files.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

constexpr uint8_t abc[] = {'a', 'b', 'c'};

// Pseudo-random bytes, the same for a seed every run.
std::vector<uint8_t> pseudo_random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& d : bytes) {
        seed = seed * 1103515245u + 12345u;
        d = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// A UPDL download of one record, as the handset's timing change makes it.
void timing_download(uint16_t item, uint16_t offset, uint8_t value) {
    uint8_t message[32] = {};
    message[0] = 10;  // type, reserved, one 7-byte record
    message[2] = UDI_LOAD;
    message[5] = static_cast<uint8_t>(item);
    message[6] = static_cast<uint8_t>(item >> 8);
    message[7] = static_cast<uint8_t>(offset);
    message[9] = 1;
    message[11] = value;
    updl_msg_checksum(message, 1);
    udi_request r;
    udi_request_init(&r);
    r.access = ACCESS_TIMING;
    r.interlock = INTERLOCK_HANDSET;
    updl_process_request(&r, message);
    ASSERT_EQ(message[2], UDI_OK);
}

class IntegrityTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        ASSERT_TRUE(config_load(example_config_path().c_str()));
        start_like_host();
    }
};

}  // namespace

TEST(Fletcher, KnownValues) {
    EXPECT_EQ(fletcher_checksum(abc, 3, 0, FLETCHER_RUNNING), 0x024A0126u);
    EXPECT_EQ(fletcher_checksum(abc, 3, 0, FLETCHER_FINAL), 0x024AFC8Fu);
    // Fed in pieces, then finished with an empty call.
    const uint32_t running = fletcher_checksum(abc + 1, 2, fletcher_checksum(abc, 1, 0, 1), 1);
    EXPECT_EQ(fletcher_checksum(nullptr, 0, running, FLETCHER_FINAL), 0x024AFC8Fu);
    EXPECT_EQ(fletcher_checksum(nullptr, 0, 0, FLETCHER_FINAL), 0u);
    // A B of 0xFFFF after folding gives a final high half of 0.
    EXPECT_EQ(fletcher_checksum(nullptr, 0, 0xFFFF0001u, FLETCHER_FINAL) >> 16, 0u);
}

// The sums taken a chunk of words at a time are the sums taken byte by byte, for every length around
// the block edges, from running states with large halves, over bytes of 0xFF (the largest sums).
TEST(Fletcher, SameAsByteByByteForEveryLengthAndState) {
    const auto byte_by_byte = [](const uint8_t* data, uint32_t length, uint32_t state) {
        uint32_t a = state & 0xFFFF;
        uint32_t b = state >> 16;
        for (uint32_t i = 0; i < length; ++i) {
            a += data[i];
            b += a;
            if ((i + 1) % 1024 == 0 || i + 1 == length) {  // folded after each block of 1024
                a = (a & 0xFFFF) + (a >> 16);
                b = (b & 0xFFFF) + (b >> 16);
            }
        }
        a = (a & 0xFFFF) + (a >> 16);
        b = (b & 0xFFFF) + (b >> 16);
        return (b << 16) | a;
    };
    std::vector<uint8_t> data = pseudo_random_bytes(2100, 12345);
    std::vector<uint8_t> full(2100, 0xFF);
    for (std::vector<uint8_t>* bytes : {&data, &full}) {
        for (uint32_t state : {0u, 0x024A0126u, 0xFFFFFFFFu, 0xFFFE0001u}) {
            for (uint32_t length = 0; length <= 2100;
                 length += (length < 20 || length % 1024 > 1010) ? 1 : 13) {
                EXPECT_EQ(fletcher_checksum(bytes->data(), length, state, FLETCHER_RUNNING),
                          byte_by_byte(bytes->data(), length, state))
                    << "length " << length << " state " << state;
            }
        }
    }
}

// Bytes fed in pieces of any lengths give the checksum of the bytes fed at once: the background
// pass sums short items from a buffer and long ones where they lie.
TEST(Fletcher, PiecesOfAnyLengthsGiveTheWholeChecksum) {
    std::vector<uint8_t> data = pseudo_random_bytes(6000, 4242);
    for (const uint32_t piece : {1u, 7u, 16u, 100u, 255u, 256u, 1000u, 1024u, 1025u, 3000u}) {
        for (const int mode : {FLETCHER_RUNNING, FLETCHER_FINAL}) {
            uint32_t state = 0x00010002u;
            uint32_t at = 0;
            // Pieces of the given length and of lengths around it, by turns.
            for (uint32_t turn = 0; at < data.size(); ++turn) {
                const uint32_t n =
                    std::min<uint32_t>(piece + turn % 3, static_cast<uint32_t>(data.size()) - at);
                state = fletcher_checksum(data.data() + at, n, state, FLETCHER_RUNNING);
                at += n;
            }
            EXPECT_EQ(fletcher_checksum(nullptr, 0, state, mode),
                      fletcher_checksum(data.data(), static_cast<uint32_t>(data.size()), 0x00010002u, mode))
                << "pieces of " << piece;
        }
    }
}

// Both vector forms of the block sums add what byte by byte adds, for every block length (the
// form the processor does not use is still compiled and checked here where it can run).
TEST(Fletcher, VectorFormsAddTheByteSumsOfEveryBlockLength) {
    std::vector<uint8_t> data = pseudo_random_bytes(1024, 777);
    std::vector<uint8_t> full(1024, 0xFF);
    using form = uint32_t (*)(const uint8_t*, uint32_t, uint32_t&, uint32_t&);
    std::vector<form> forms = {fletcher_detail::vector_sums_16};
#if FLETCHER_WIDE_SUMS
    if (fletcher_detail::wide_sums) {
        forms.push_back(fletcher_detail::vector_sums_32);
    }
#endif
    for (const form sums : forms) {
        for (const std::vector<uint8_t>* bytes : {&data, &full}) {
            for (const uint32_t start : {0u, 0xFFFFu, 0x1234u}) {
                for (uint32_t length = 0; length <= 1024; ++length) {
                    uint32_t a = start;
                    uint32_t b = start ^ 0xFFFF;
                    const uint32_t taken = sums(bytes->data(), length, a, b);
                    ASSERT_LE(taken, length);
                    ASSERT_GT(taken + 16, length);
                    uint32_t a_bytes = start;
                    uint32_t b_bytes = start ^ 0xFFFF;
                    for (uint32_t i = 0; i < taken; ++i) {
                        a_bytes += (*bytes)[i];
                        b_bytes += a_bytes;
                    }
                    EXPECT_EQ(a, a_bytes) << "length " << length;
                    EXPECT_EQ(b, b_bytes) << "length " << length;
                }
            }
        }
    }
}

TEST(Helpers, DivRoundAndByteSums) {
    struct row {
        int32_t a, b, q;
    };
    for (const row& r :
         {row{7, 2, 4}, row{-7, 2, -4}, row{7, -2, -4}, row{-7, -2, 4}, row{5, 3, 2}, row{4, 3, 1}}) {
        EXPECT_EQ(div_round(r.a, r.b), r.q) << r.a << "/" << r.b;
    }
    const uint8_t bytes[] = {0xFF, 0x01, 0xFF, 0x02};
    EXPECT_EQ(sum16_bytes(bytes, 4), 0x1FEu + 3u);
}

TEST(Identity, FirmwareReports73184Issue11Draft0) {
    char id[6] = {};
    uint8_t issue = 0;
    uint8_t draft = 9;
    EXPECT_EQ(firmware_identity_ops.get_identity(id), 0);
    EXPECT_EQ(firmware_identity_ops.get_issue(&issue), 0);
    EXPECT_EQ(firmware_identity_ops.get_draft(&draft), 0);
    EXPECT_STREQ(id, "73184");
    EXPECT_EQ(issue, 11);
    EXPECT_EQ(draft, 0);
}

TEST_F(IntegrityTest, HealthyJunctionRunsWithoutWatchdogOrChecksumFault) {
    run_calls(200);
    EXPECT_EQ(count_log_lines_containing("Watchdog"), 0);
    EXPECT_EQ(count_log_lines_containing("routine count error"), 0);
    EXPECT_EQ(count_log_lines_containing("Checksum = "), 0);
    // Only the restart asked for at start-up is logged, not every pass.
    EXPECT_EQ(count_log_lines_containing("Config checksum calculations restarted"), 1);
    EXPECT_EQ(LMPOVER, 0);
}

TEST_F(IntegrityTest, HandsetTimingWriteUpdatesTheTimingChecksumWithoutFault) {
    const uint32_t before = SAY_checksum;
    timing_download(260, 1, 25);  // MAXTME of phase B
    timing_checksum_update_request();
    run_calls(100);
    EXPECT_EQ(MAXTME[1], 25);
    EXPECT_NE(SAY_checksum, before);
    EXPECT_EQ(count_log_lines_containing("Request to update timing checksum received from handset (id 0x01)"),
              1);
    EXPECT_EQ(count_log_lines_containing("Timing Config Checksum updated"), 1);
    EXPECT_EQ(count_log_lines_containing("Checksum = "), 0);
    EXPECT_EQ(timing_update_flags, 0);
    EXPECT_EQ(LMPOVER, 0);
}

TEST_F(IntegrityTest, PokedTimingVariableGivesTheTimingChecksumFailureOnce) {
    MAXTME[1] = static_cast<uint8_t>(MAXTME[1] + 1);
    run_calls(150);
    EXPECT_EQ(count_log_lines_containing("E(CtlrIntegrity): Timing Config Checksum = "), 1);
    EXPECT_EQ(count_log_lines_containing(
                  "E(CtlrIntegrity): Timing checksum failure logged; requesting shutdown..."),
              1);
    EXPECT_EQ(count_log_lines_containing("Junction Config Checksum"), 0);
    EXPECT_EQ(timing_fault_found, 1);
    EXPECT_EQ(LMPOVER, 1);
}

TEST_F(IntegrityTest, PokedJunctionVariableGivesTheJunctionChecksumFailure) {
    FAZTYP[0] = 7;
    run_calls(150);
    EXPECT_EQ(count_log_lines_containing("E(CtlrIntegrity): Junction Config Checksum = "), 1);
    EXPECT_EQ(count_log_lines_containing("Junction checksum failure logged; requesting shutdown..."), 1);
}

TEST_F(IntegrityTest, WrongRoutineCountIsLoggedAndShutDownOnce) {
    WD200C = 31;
    watchdog_counts_check();
    WD200C = 30;
    watchdog_counts_check();
    EXPECT_EQ(count_log_lines_containing("200ms routine count error: WD200C = 31 COR200 = 32"), 1);
    EXPECT_EQ(count_log_lines_containing("Watchdog error: 200ms routine count"), 1);
    EXPECT_EQ(count_log_lines_containing("Watchdog fault logged (08); requesting shutdown..."), 1);
    EXPECT_EQ(watchdog_faults_found, WATCHDOG_200MS_COUNT);
    EXPECT_EQ(WD200C, 0);
}

TEST_F(IntegrityTest, ImageOfSixBytesIsTooSmallEvenWithItsChecksum) {
    uint8_t image[8 + 6] = {6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0};
    uint32_t checksum = 0;
    EXPECT_EQ(config_image_verify(image, &checksum), 1);
    EXPECT_EQ(count_log_lines_containing("E(CtlrIntegrity): Config size too small"), 1);
    EXPECT_EQ(header_u32_get(image + 4), checksum);
}
