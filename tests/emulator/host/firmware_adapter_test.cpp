// The host's window on the firmware: identity, configuration items of a loaded configuration, the
// values of an emulation log row (read from the example run by the firmware pair) and the
// document's search of the I/O map.
#include "host/firmware_adapter.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/phase_requests.h"
#include "emulation_log_record.h"
#include "host/emulation_logging.h"
#include "host/firmware_execution.h"
#include "host/quarnsim_doc.h"
#include "support/config_files.h"
#include "support/qt/qt_test_env.h"

namespace {

// The example junction with two I/O ports and a few items moved: item 0 on line 3, item 1 on line
// 0, item 2 on line 7, item 3 on line 9, item 4 always active and item 16 (past the two ports) on
// line 20. Every other item stays on its own line.
std::string write_mapped_junction() {
    EXPECT_TRUE(
        fwtest::place_junction_variant({.extra = "NUMPRT 2\nIOA_IOMAP 3 0 7 9 254\nIOA_IOMAP@16 20"}));
    return "J1.3SM";
}

TEST(FirmwareAdapter, IdentityIsTheRunningFirmwares) {
    const FirmwareIdentityInfo info = firmware_identity_info();
    EXPECT_STREQ(info.identity, "73184");
    EXPECT_EQ(info.issue, 11);
    EXPECT_EQ(info.draft, 0);
}

TEST(FirmwareAdapter, ConfigurationItemsComeFromTheLoadedFile) {
    ASSERT_TRUE(config_load(write_mapped_junction().c_str()));
    EXPECT_EQ(config_numprt(), 2);
    struct Case {
        int item;
        int line;
    };
    const Case cases[] = {{0, 3},
                          {1, 0},
                          {2, 7},
                          {3, 9},
                          {4, IO_LINE_ALWAYS_ACTIVE},
                          {5, 5},
                          {16, 20},
                          {-1, -1},
                          {IO_LINE_COUNT, -1},
                          {100000, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(config_ioa_iomap(c.item), c.line) << "item " << c.item;
    }

    EmulationLogInputs in;
    io_port_image[1] = 0x5a;
    read_emulation_log_inputs(&in);
    EXPECT_EQ(in.numgrp, 1);
    EXPECT_EQ(in.numfaz, 3);
    EXPECT_EQ(in.numstg, 3);
    EXPECT_EQ(in.io[1], 0x5a);
}

TEST(FirmwareAdapter, DocumentFindsTheNamedItemOfALineWithinTheConfiguredPorts) {
    ASSERT_TRUE(config_load(write_mapped_junction().c_str()));
    ASSERT_TRUE(qttest::write_file(QStringLiteral("J1.3IN"), "Port : \"Det A\",\"Det B\",\"\",\"Ped 1\",\n"));
    CQuarnSimDoc doc(QStringLiteral("J1"));
    std::vector<int> items;
    EXPECT_FALSE(doc.FindIoNameIndexForLine(nullptr, 3, &items));  // no engine, no firmware data
    FirmwareExecution engine;
    struct Case {
        int line;
        std::vector<int> items;
    };
    const Case cases[] = {
        {3, {0}},
        {0, {1}},
        {9, {3}},  // before item 9, which stays on its own line
        {7, {7}},  // item 2 is spare: the search goes on to item 7
        {5, {5}},  // a name past the names file is not spare
        {IO_LINE_ALWAYS_ACTIVE, {4}},
        {2, {}},   // no item on the line
        {20, {}},  // item 16 and item 20 lie past the configured ports
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doc.FindIoNameIndexForLine(&engine, c.line, &items), !c.items.empty()) << "line " << c.line;
        EXPECT_EQ(items, c.items) << "line " << c.line;
        EXPECT_FALSE(engine.IsLockedByCurrentThread());
    }
}

constexpr int kDetectorB = 1;
constexpr int kPushButtonC = 2;

class ExampleLog : public fwtest::ScenarioTest {};

// The example run by the firmware pair, a log row captured with the log's own reader after every
// call: each row shows the lamps, mode, right of way, stages and I/O lines the firmware shows in
// that call, its demand and state columns follow the phases' demands and terminations, and the
// OTU columns read the flag record's four OTU byte groups.
TEST_F(ExampleLog, RowsShowWhatTheFirmwarePairShows) {
    load_and_start();
    ASSERT_FALSE(HasFatalFailure());
    EmulationLogging log(nullptr, pinned_local);
    log.Initialise(QStringLiteral("example"));
    const size_t first = ticks_.size();
    std::vector<bool> detector_b;
    constexpr int kCalls = 600;
    for (int call = 0; call < kCalls; ++call) {
        const bool b = call % 300 >= 20 && call % 300 < 24;
        set_input(kDetectorB, b);
        set_input(kPushButtonC, call % 300 >= 150 && call % 300 < 152);
        detector_b.push_back(b);
        if (call == kCalls - 1) {
            flag_record[FR_OTU_CONTROL_HIGH] = 0x01;      // serial control bit 0
            flag_record[FR_OTU_CONTROL_HIGH + 3] = 0x80;  // serial control bit 31
            flag_record[FR_OTU_REPLY_HIGH + 1] = 0x02;    // serial reply bit 9
            flag_record[FR_OTU_CONTROL_LOW + 2] = 0x04;   // integral control bit 18
            flag_record[FR_OTU_REPLY_LOW] = 0x80;         // integral reply bit 7
        }
        step();
        if (call == kCalls - 1) {
            // The terminations of the last call: B still extended, C gapped out.
            phase_requests_ram.revertive_extended = 0x2;
            phase_requests_ram.revertive_gapped = 0x4;
        }
        log.CaptureTick();
        if (call % 5 == 4) {
            log.WritePendingRows();
        }
    }
    log.FlushLogToFile();

    const std::vector<EmulationLogRow> rows = read_emulation_log(QStringLiteral("LOG/example.3LG"), 1, 3, 3);
    ASSERT_EQ(rows.size(), ticks_.size() - first);
    std::string demands_seen[3];
    std::string states_seen[3];
    for (size_t i = 0; i < rows.size(); ++i) {
        const EmulationLogRow& row = rows[i];
        const fwtest::ScenarioTick& fw = ticks_[first + i];
        const fwtest::ScenarioTick logged = scenario_tick_of(row);
        SCOPED_TRACE("row " + std::to_string(i));
        ASSERT_EQ(row.tick, static_cast<int>(i) + 1);
        EXPECT_EQ(fw.mode[0], 2);
        EXPECT_EQ(row.modes[0], QByteArray("2 - VA  "));
        EXPECT_EQ(logged.lamps, fw.lamps);
        EXPECT_EQ(logged.phases_at_row, fw.phases_at_row);
        for (int p = 0; p < 3; ++p) {
            // Stage s of the example runs phase s alone.
            EXPECT_EQ(row.stages[p] == '1', (fw.phases_at_row >> p & 1) != 0);
            if (demands_seen[p].find(row.demands[p]) == std::string::npos) {
                demands_seen[p] += row.demands[p];
            }
            if (states_seen[p].find(row.states[p]) == std::string::npos) {
                states_seen[p] += row.states[p];
            }
        }
        ASSERT_EQ(row.io.size(), 248u);
        EXPECT_EQ(row.io[kDetectorB] == '1', detector_b[i]);
    }
    // A's maximum green runs while B or C waits; B and C are demanded; every phase reaches right
    // of way.
    EXPECT_NE(demands_seen[0].find('M'), std::string::npos) << demands_seen[0];
    for (int p = 1; p < 3; ++p) {
        EXPECT_NE(demands_seen[p].find('D'), std::string::npos) << demands_seen[p];
    }
    for (int p = 0; p < 3; ++p) {
        EXPECT_NE(states_seen[p].find('A'), std::string::npos) << states_seen[p];
    }
    // ENG 125 and 126 give the states of terminating phases that are no longer at right of way.
    ASSERT_EQ(ticks_.back().phases_at_row & 0x6u, 0u);
    EXPECT_EQ(rows.back().states.substr(1), "EG");

    const std::string& otu = rows.back().otu;
    ASSERT_EQ(otu.size(), 128u);
    std::string expected(128, '0');
    for (int bit : {0, 31, 32 + 9, 64 + 18, 96 + 7}) {
        expected[bit] = '1';
    }
    EXPECT_EQ(otu, expected);
    EXPECT_EQ(rows[rows.size() - 2].otu, std::string(128, '0'));
}

// A touched example run for ten minutes with its special vehicles by the firmware pair, a log row
// captured after every call with the log's own writer and read back: the traffic rules over the
// log find no conflicting greens, short minimum greens or intergreens, or green to red without
// amber; every phase is served; and the log shows the special mode.
class SpecialVehicleLog : public fwtest::ScenarioTest {
  protected:
    struct Pulse {
        int line;
        int at;  // call within each two-minute cycle
    };
    void run_and_check(const char* name, const std::vector<Pulse>& pulses, std::vector<uint8_t> modes) {
        load_and_start(name);
        ASSERT_FALSE(HasFatalFailure());
        EmulationLogging log(nullptr, pinned_local);
        log.Initialise(QString::fromLatin1(name));
        constexpr int kCycle = 600;
        constexpr int kCalls = 5 * kCycle;
        for (int call = 0; call < kCalls; ++call) {
            for (const Pulse& p : pulses) {
                const int at = call % kCycle - p.at;
                set_input(p.line, at >= 0 && at < 3);
            }
            step();
            log.CaptureTick();
            if (call % 5 == 4) {
                log.WritePendingRows();
            }
        }
        log.FlushLogToFile();
        const std::vector<EmulationLogRow> rows = read_emulation_log(
            QStringLiteral("LOG/") + QString::fromLatin1(name) + QStringLiteral(".3LG"), 1, 3, 3);
        ASSERT_GE(rows.size(), static_cast<size_t>(kCalls));
        ticks_.clear();
        for (const EmulationLogRow& row : rows) {
            ticks_.push_back(scenario_tick_of(row));
            for (size_t m = 0; m < modes.size(); ++m) {
                if (ticks_.back().mode[0] == modes[m]) {
                    modes.erase(modes.begin() + static_cast<std::ptrdiff_t>(m));
                    break;
                }
            }
        }
        EXPECT_EQ(fwtest::joined(traffic_violations()), "");
        for (int phase = 0; phase < 3; ++phase) {
            EXPECT_GE(greens_started(phase), 5) << "phase " << phase;
        }
        EXPECT_TRUE(modes.empty()) << "a special mode is not in the log";
    }
};

TEST_F(SpecialVehicleLog, BusPriorityJunction) {
    // B's and A's detectors, C's push button, a bus for B and, later, an emergency vehicle for A.
    run_and_check("bus_priority", {{1, 10}, {2, 100}, {0, 200}, {3, 300}, {4, 450}}, {13, 12});
}

TEST_F(SpecialVehicleLog, LightRailJunction) {
    // B's and A's detectors, C's push button, then a tram: PREPARE, ADVANCE, at the stop line,
    // stop line cleared, CANCEL.
    run_and_check("light_rail",
                  {{1, 10}, {2, 100}, {0, 200}, {3, 300}, {4, 330}, {5, 380}, {6, 430}, {7, 460}}, {17});
}

}  // namespace
