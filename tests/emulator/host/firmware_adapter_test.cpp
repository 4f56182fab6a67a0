// The host's window on the firmware: identity, configuration items of a loaded configuration, the
// values of an emulation log row and the document's search of the I/O map.
#include "host/firmware_adapter.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstring>
#include <string>
#include <vector>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Monitor/iocard.h"
#include "cfgwriter.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "host/quarnsim_doc.h"
#include "support/config_files.h"
#include "support/qt/qt_test_env.h"

namespace {

// The example junction with two I/O ports and a few items moved: item 0 on line 3, item 1 on line
// 0, item 2 on line 7, item 3 on line 9, item 4 always active and item 16 (past the two ports) on
// line 20. Every other item stays on its own line.
std::string write_mapped_junction() {
    std::string text = qttest::read_file(QStringLiteral(QUARN_EXAMPLE_DESCRIPTION)).toStdString();
    EXPECT_FALSE(text.empty());
    text += "\nNUMPRT 2\nIOA_IOMAP 3 0 7 9 254\nIOA_IOMAP@16 20\n";
    cfgwriter::description d;
    std::string error;
    EXPECT_TRUE(cfgwriter::parse(text, &d, &error)) << error;
    return fwtest::write_config("J1.3SM", cfgwriter::file_bytes(d));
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
    g_configuration_name = QStringLiteral("J1");
    CQuarnSimDoc doc;
    std::vector<int> items;
    EXPECT_FALSE(doc.FindIoNameIndexForLine(3, &items));  // no engine, no firmware data
    FirmwareExecution engine;
    g_firmware_execution = &engine;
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
        EXPECT_EQ(doc.FindIoNameIndexForLine(c.line, &items), !c.items.empty()) << "line " << c.line;
        EXPECT_EQ(items, c.items) << "line " << c.line;
        EXPECT_FALSE(engine.IsLockedByCurrentThread());
    }
    g_firmware_execution = nullptr;
}

}  // namespace
