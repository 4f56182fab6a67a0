// UPDL requests that must not happen, sent to the primary of the running example junction over the
// message path as UPDL packets (the real dispatcher and packet handler; nothing in this system
// sends such packets, so the test stands in for the sender): a record whose offset or length is the
// "not set" value stops the controller through the soft error, with the signals off.
#include <string>
#include <vector>

#include "ConApp/Config/item_access.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/efc_framing.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/relay_test.h"
#include "ConPrim/Sim/relay_sim.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> fatal_texts;
// The primary's outputs as the stop left them, when the host was told.
lamp_supply_outputs_T outputs_at_stop{};
uint8_t flash_bit_at_stop = 0;
uint8_t indicator_bit_at_stop = 0;

void record_fatal(const char* text, const char* caption) {
    fatal_texts.push_back(std::string(caption) + "|" + text);
    outputs_at_stop = lamp_supply_outputs;
    flash_bit_at_stop = prim_flash_phase_bit;
    indicator_bit_at_stop = prim_indicator_bit;
}

constexpr uint8_t UPDL_PACKET = 0x01;
constexpr uint16_t DBG_ITEM = 245;

// A UPDL message {length, type, reserved, records, sum} of one record.
Bytes message_of(uint8_t type, uint16_t item, uint16_t offset, uint16_t length) {
    const Bytes record = {static_cast<uint8_t>(item),   static_cast<uint8_t>(item >> 8),
                          static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                          static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    Bytes m(record.size() + 7, 0);
    const size_t n = record.size() + 3;
    m[0] = static_cast<uint8_t>(n);
    m[1] = static_cast<uint8_t>(n >> 8);
    m[2] = type;
    std::copy(record.begin(), record.end(), m.begin() + UPDL_RECORDS_OFFSET);
    updl_msg_checksum(m.data(), 1);
    return m;
}

struct soft_error_case_T {
    const char* name;
    uint16_t offset;
    uint16_t length;
};

void PrintTo(const soft_error_case_T& c, std::ostream* os) {
    *os << c.name;
}

class UpdlSoftErrorTest : public ScenarioTest, public ::testing::WithParamInterface<soft_error_case_T> {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        fatal_texts.clear();
        host_hooks.fatal_error = record_fatal;
    }
    void send_packet(const Bytes& m) {
        ASSERT_EQ(efc_send_message(UPDL_PACKET, 0, m.data(), static_cast<int>(m.size())), 1);
        efc_poll();
    }
};

TEST_P(UpdlSoftErrorTest, RequestThatMustNotHappenStopsTheController) {
    const soft_error_case_T& c = GetParam();
    load_and_start();
    ASSERT_TRUE(step_until([this] { return last().lamp_supply_on; }, 100));
    ASSERT_EQ(lamp_supply_outputs.lamps_on, 1);
    // A well-formed upload of the same item is answered and stops nothing.
    send_packet(message_of(UDI_UPLOAD, DBG_ITEM, 0, 16));
    ASSERT_TRUE(fatal_texts.empty());

    send_packet(message_of(UDI_UPLOAD, DBG_ITEM, c.offset, c.length));
    ASSERT_EQ(fatal_texts.size(), 1u);
    EXPECT_EQ(
        fatal_texts[0],
        "Error detected, closing...|A problem has been detected by the firmware:\n    ERROR BAD00704\n\n"
        "Detected by: UPDL_prim(584)\n    SOFT_ERROR_prim(UPDL_UDi_SIZE_NOT_SETUP)");
    EXPECT_EQ(prim_fatal_stop_count, 1u);
    // The stop itself put the outputs into their off state before the host was told: flashing,
    // no indicator, every relay and the lamps-on switch open, the drive outputs held off.
    EXPECT_EQ(flash_bit_at_stop, 1);
    EXPECT_EQ(indicator_bit_at_stop, 0);
    EXPECT_EQ(outputs_at_stop.lamps_on, 0);
    EXPECT_EQ(outputs_at_stop.main_relay, 0);
    EXPECT_EQ(outputs_at_stop.relay_1 | outputs_at_stop.relay_2 | outputs_at_stop.relay_3, 0);
    EXPECT_EQ(outputs_at_stop.hold, 1);
    RELAY_Sim_tick();
    EXPECT_FALSE(RELAY_Sim_lamps_powered()) << "the contacts open on the stop's outputs";
    // Should the host's stop return, the primary stays down and the lamps go dark.
    step(2);
    EXPECT_NE(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_FALSE(last().lamp_supply_on);
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Records, UpdlSoftErrorTest,
                         ::testing::Values(soft_error_case_T{"offset_not_set", 0xFFFF, 16},
                                           soft_error_case_T{"length_not_set", 0, 0xFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
