// The configuration writer fills in the safety-data checksum that a description leaves out with
// the one the primary calculates, and keeps one the description gives; a junction written without
// stating it starts healthy through both processors.
#include <fstream>
#include <sstream>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "safety_checksum.h"
#include "support/examples.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

std::string example_text(const std::string& name) {
    std::ifstream in(std::string(MX620_EXAMPLE_SOURCES) + "/" + name + ".txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example's description without its safety_data_checksum record, and the value it stated.
cfgwriter::description without_checksum(const std::string& name, uint32_t* stated) {
    cfgwriter::description d;
    std::string error;
    EXPECT_TRUE(cfgwriter::parse(example_text(name), &d, &error)) << error;
    *stated = 0;
    for (auto r = d.records.begin(); r != d.records.end(); ++r) {
        if (r->item == cfgwriter::SAFETY_DATA_CHECKSUM_ITEM && r->data.size() == 4) {
            *stated =
                r->data[0] | r->data[1] << 8 | r->data[2] << 16 | static_cast<uint32_t>(r->data[3]) << 24;
            d.records.erase(r);
            break;
        }
    }
    return d;
}

uint32_t written_checksum(const cfgwriter::description& d) {
    for (const cfgwriter::record& r : d.records) {
        if (r.item == cfgwriter::SAFETY_DATA_CHECKSUM_ITEM && r.data.size() == 4) {
            return r.data[0] | r.data[1] << 8 | r.data[2] << 16 | static_cast<uint32_t>(r.data[3]) << 24;
        }
    }
    return 0;
}

class CfgwriteSafetyChecksumTest : public ScenarioTest {};

// Every example states the checksum that its primary accepts; left out, the writer finds the same.
class CfgwriteExampleChecksumTest : public CfgwriteSafetyChecksumTest,
                                    public ::testing::WithParamInterface<const char*> {};

TEST_P(CfgwriteExampleChecksumTest, LeftOutTheWriterCalculatesWhatTheExampleStates) {
    const std::string name = GetParam();
    uint32_t stated = 0;
    cfgwriter::description d = without_checksum(name, &stated);
    ASSERT_NE(stated, 0u) << name << " states its checksum";
    std::string error;
    ASSERT_TRUE(cfgwriter::fill_safety_checksum(&d, name + "-scratch.3SM", &error)) << error;
    EXPECT_EQ(written_checksum(d), stated);
}

INSTANTIATE_TEST_SUITE_P(Examples, CfgwriteExampleChecksumTest, every_example(), example_case_name);

TEST_F(CfgwriteSafetyChecksumTest, AStatedChecksumIsKeptAsItIs) {
    uint32_t stated = 0;
    cfgwriter::description d = without_checksum("crossroads", &stated);
    d.records.push_back({cfgwriter::SAFETY_DATA_CHECKSUM_ITEM, 0, {0x78, 0x56, 0x34, 0x12}});
    const size_t records = d.records.size();
    std::string error;
    ASSERT_TRUE(cfgwriter::fill_safety_checksum(&d, "scratch.3SM", &error)) << error;
    EXPECT_EQ(d.records.size(), records);
    EXPECT_EQ(written_checksum(d), 0x12345678u);
}

TEST_F(CfgwriteSafetyChecksumTest, AConfigurationTheLoaderRefusesIsReported) {
    uint32_t stated = 0;
    cfgwriter::description d = without_checksum("crossroads", &stated);
    d.records.push_back({1, 0, {'9', '9', '9', '9', '9', 11}});  // another firmware's identity
    std::string error;
    EXPECT_FALSE(cfgwriter::fill_safety_checksum(&d, "scratch.3SM", &error));
    EXPECT_NE(error.find("give safety_data_checksum"), std::string::npos) << error;
    EXPECT_EQ(written_checksum(d), 0u);
}

// The four-phase crossroads written without stating its checksum: the primary's start-up check
// passes and the junction runs (stated wrong, it would start in failure with FLF 11).
TEST_F(CfgwriteSafetyChecksumTest, AJunctionWrittenWithoutItStartsHealthy) {
    uint32_t stated = 0;
    cfgwriter::description d = without_checksum("crossroads", &stated);
    std::string error;
    ASSERT_TRUE(cfgwriter::fill_safety_checksum(&d, "crossroads.3SM", &error)) << error;
    ASSERT_TRUE(cfgwriter::write_file("crossroads.3SM", cfgwriter::file_bytes(d), &error)) << error;
    ASSERT_TRUE(config_load("crossroads.3SM"));
    start();
    ASSERT_TRUE(step_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x03) == 0x03; }, 300))
        << "both streams start up";
    step(100);
    EXPECT_EQ(count_log_lines_containing("Safety Data Checksum is"), 0);
    EXPECT_EQ(p2a_block[P2A_CHECKSUM_FAULTS], 0);
    EXPECT_EQ(prim_failure_accumulator, 0);
    EXPECT_EQ(safety_data_checksum_calc(), safety_data_checksum);
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
