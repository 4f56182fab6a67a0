// The I/O line model on a loaded configuration: allocation from the I/O map and the names, input
// and output lines, the demand and extension masks, the exchange with io_port_image, driven and
// forced inputs, assessor partner lines and the name lists of the shared data buffer.
#include "host/quarnsim_io_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConApp/Monitor/iocard.h"
#include "fake_dcom.h"
#include "host/firmware_execution.h"
#include "host/quarnsim_doc.h"
#include "support/config_files.h"
#include "support/qt/qt_test_env.h"

namespace {

// Ports 0 and 1 inputs, port 2 outputs. Phase 0 is demanded by lines 0 and 2, phase 1 extended
// by line 9; assessor items 10 and 11 are partners. Item 3 is spare.
// The example's own demand and extension inputs give way to this junction's.
bool place_junction() {
    QByteArray names = "Port : ";
    for (int i = 0; i < 24; ++i) {
        names += i == 3 ? QByteArray("\"\",") : "\"L" + QByteArray::number(i) + "\",";
    }
    return fwtest::place_junction_variant(
        {.drop = {"VRDINP", "ELOINP"},
         .extra = "NUMPRT 3\nOPPRT u32:0x4\nVRDINP u16:0x5 u16:645\nELOINP@16 u16:0x2 u16:646\n"
                  "712@25 1\nCNOASS 1\nAssessor_Inputs_Map 10 11",
         .names = (names + "\n").toStdString()});
}

class IoModelEngine : public FirmwareExecution {
  public:
    explicit IoModelEngine(FakeDcom* dcom)
        : FirmwareExecution(
              nullptr, std::make_unique<EmulationLinksService>(std::unique_ptr<dvdcom::EmulateDcom>(dcom))) {}

  protected:
    void CallFirmware(uint8_t) override {}
    bool StartWorker() override { return true; }
};

class IoModel : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(place_junction());
        ASSERT_TRUE(config_load("J1.3SM"));
        doc_ = std::make_unique<CQuarnSimDoc>(QStringLiteral("J1"));
        dcom_ = new FakeDcom;
        engine_ = std::make_unique<IoModelEngine>(dcom_);
        io_ = std::make_unique<CQuarnSimIOData>(engine_.get(), doc_.get());
        engine_->SetCycleObserver(CyclePlace::kIoCounters, io_.get());
        engine_->Startup(QStringLiteral("J1"), {}, {});
        io_->BuildLines();
        std::memset(io_port_image, 0, sizeof io_port_image);
    }
    void refresh() {
        const FirmwareDataLock lock(engine_.get());
        io_->RefreshFromFirmware();
    }
    bool image_bit(int line) const { return (io_port_image[line / 8] >> (line % 8) & 1) != 0; }

    std::unique_ptr<CQuarnSimDoc> doc_;
    FakeDcom* dcom_ = nullptr;
    std::unique_ptr<IoModelEngine> engine_;
    std::unique_ptr<CQuarnSimIOData> io_;
};

TEST_F(IoModel, LinesAfterTheFirstRefresh) {
    refresh();
    struct Case {
        int line_or_port, bit;
        int allocated, input, demand, extension;
    };
    const Case cases[] = {
        {0, -1, 1, 1, 0x1, 0}, {0, 2, 1, 1, 0x1, 0}, {3, -1, 0, 1, 0, 0},  {1, 1, 1, 1, 0, 0x2},
        {16, -1, 1, 0, 0, 0},  {30, -1, 0, 1, 0, 0}, {2, 6, 1, 0, 0, 0},   {248, -1, 0, 0, 0, 0},
        {31, 0, 0, 0, 0, 0},   {0, 8, 0, 0, 0, 0},   {-1, -1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line_or_port << "," << c.bit);
        EXPECT_EQ(io_->IsLineAllocated(c.line_or_port, c.bit), c.allocated);
        EXPECT_EQ(io_->IsInputLine(c.line_or_port, c.bit), c.input);
        EXPECT_EQ(io_->GetLineDemandPhases(c.line_or_port, c.bit), c.demand);
        EXPECT_EQ(io_->GetLineExtensionPhases(c.line_or_port, c.bit), c.extension);
    }
    EXPECT_EQ(io_line_index(2, 6), 22);
    EXPECT_EQ(io_line_index(247, -1), 247);
    EXPECT_EQ(io_line_index(30, 8), -1);
    EXPECT_EQ(io_->assessor_flag(), 1);
    EXPECT_EQ(io_->port_type_17(), 0);
}

TEST_F(IoModel, UserStatesGoToTheImageAndOutputsComeBackAsBitWeights) {
    refresh();
    io_->SetLineState(3, -1, 1);  // spare: not allocated
    EXPECT_EQ(io_->GetLineState(3, -1), 0);
    io_->ClearLineChanged(1, -1, 0);
    io_->ToggleLine(1, -1);
    EXPECT_EQ(io_->GetLineState(1, -1), 1);
    EXPECT_TRUE(io_->IsLineChanged(1, -1, 0));
    io_port_image[2] = 0x20;  // line 21, an output
    refresh();
    EXPECT_TRUE(image_bit(1));
    EXPECT_FALSE(image_bit(3)) << "the refresh never writes an unallocated line";
    EXPECT_EQ(io_->GetLineState(21, -1), 32);
    io_->ToggleLine(1, -1);
    refresh();
    EXPECT_FALSE(image_bit(1));
}

// A viewer's summary says a line may have changed until the viewer takes it, and again after any
// line is marked changed: a state, an allocation or a driven flag; a set that changes nothing
// leaves it clear, and each viewer has its own.
TEST_F(IoModel, AViewersSummaryFollowsEveryChange) {
    refresh();
    EXPECT_TRUE(io_->TakeAnyLineChanged(0)) << "the first look";
    EXPECT_FALSE(io_->TakeAnyLineChanged(0));
    refresh();
    EXPECT_FALSE(io_->TakeAnyLineChanged(0)) << "a refresh that changes nothing";
    io_->SetLineState(1, -1, io_->GetLineState(1, -1));
    EXPECT_FALSE(io_->TakeAnyLineChanged(0)) << "the same state again";
    EXPECT_TRUE(io_->TakeAnyLineChanged(5)) << "another viewer's first look";
    const std::vector<std::function<void()>> changes = {
        [this] { io_->ToggleLine(1, -1); },
        [this] {
            io_port_image[2] ^= 0x20;  // line 21, an output
            refresh();
        },
        [this] { io_->SetLineDriven(0, -1, 1); },
        [this] { io_->SetLineAllocated(1, -1, 0); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        changes[i]();
        EXPECT_TRUE(io_->TakeAnyLineChanged(0)) << i;
        EXPECT_FALSE(io_->TakeAnyLineChanged(0)) << i;
        EXPECT_TRUE(io_->TakeAnyLineChanged(5)) << i;
    }
    EXPECT_FALSE(io_->TakeAnyLineChanged(31)) << "no viewer bit";
}

TEST_F(IoModel, ADrivenInputShowsTheOutsideValueUntilTheUserForcesIt) {
    refresh();
    dcom_->owns_inputs = true;
    dcom_->inputs[5] = 1;
    engine_->Tick();
    refresh();
    EXPECT_EQ(io_->IsLineDriven(5, -1), 1);
    EXPECT_EQ(io_->GetLineState(5, -1), 32) << "the outside value, as read from the image";

    io_->SetLineState(5, -1, 0);
    io_->SetLineForced(5, -1, 1);
    EXPECT_EQ(engine_->IsInputDriven(5), 1);
    engine_->Tick();
    EXPECT_TRUE(image_bit(5)) << "the engine leaves a forced line alone";
    refresh();
    EXPECT_FALSE(image_bit(5)) << "the user's state wins at the refresh";
    EXPECT_EQ(engine_->GetStatusText().external_inputs, QStringLiteral("Failed"));

    io_->SetLineForced(5, -1, 0);
    engine_->Tick();
    refresh();
    EXPECT_TRUE(image_bit(5));

    io_->SetAllForced(1);
    EXPECT_EQ(io_->IsOverrideAll(), 1);
    EXPECT_EQ(engine_->GetAllInputOverridesValue(), 1);
    EXPECT_EQ(io_->GetLineForced(5, -1), 1);
    EXPECT_EQ(io_->GetLineForced(6, -1), 0) << "only driven lines take the forced value";
    io_->SetLineState(5, -1, 0);
    refresh();
    EXPECT_FALSE(image_bit(5));

    dcom_->inputs[5] = dvdcom::kNotDriven;
    io_->SetAllForced(0);
    engine_->Tick();
    io_->SetLineForced(5, -1, 1);
    refresh();
    EXPECT_EQ(io_->IsLineDriven(5, -1), 0);
    EXPECT_EQ(io_->GetLineForced(5, -1), 0) << "an input no longer driven loses its forced value";
}

// A line the outside program releases reads the emulation's own value for it again: the state the
// user gave it (0 when none), however long the outside value drove it and showed in the model. The
// engine puts it into the image in the tick that takes the release, before a display refresh.
TEST_F(IoModel, AReleasedInputTakesTheUsersStateAgain) {
    struct Case {
        const char* name;
        int line;
        int users;            // the state the user gives the line before it is driven (-1: none)
        uint8_t outside;      // the value it is driven to
        int users_meanwhile;  // the state the user gives it while driven (-1: none)
        bool after;           // the line after the release
    };
    const Case cases[] = {
        {"never set by the user", 5, -1, 1, -1, false},
        {"set on by the user", 6, 1, 0, -1, true},
        {"set off by the user", 7, 0, 1, -1, false},
        {"set on while driven", 8, -1, 0, 1, true},
    };
    refresh();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.users >= 0) {
            io_->SetLineState(c.line, -1, c.users);
        }
        refresh();
        dcom_->owns_inputs = true;
        dcom_->inputs[c.line] = c.outside;
        for (int tick = 0; tick < 3; ++tick) {
            engine_->Tick();
            refresh();
            ASSERT_EQ(image_bit(c.line), c.outside == 1);
        }
        EXPECT_EQ(io_->IsLineDriven(c.line, -1), 1);
        EXPECT_EQ(io_->GetLineState(c.line, -1) != 0, c.outside == 1) << "the model shows the outside value";
        if (c.users_meanwhile >= 0) {
            io_->SetLineState(c.line, -1, c.users_meanwhile);
            refresh();
            ASSERT_EQ(image_bit(c.line), c.outside == 1) << "the outside value still drives the line";
        }

        dcom_->inputs[c.line] = dvdcom::kNotDriven;
        engine_->Tick();
        EXPECT_EQ(engine_->IsInputDriven(c.line), 0);
        EXPECT_EQ(image_bit(c.line), c.after) << "in the tick of the release";
        for (int tick = 0; tick < 3; ++tick) {
            refresh();
            engine_->Tick();
            EXPECT_EQ(image_bit(c.line), c.after);
        }
        EXPECT_EQ(io_->IsLineDriven(c.line, -1), 0);
        EXPECT_EQ(io_->GetLineState(c.line, -1), c.after ? 1 : 0) << "the model shows the user's state";
    }
}

TEST_F(IoModel, AssessorPartnerFollowsItsFirstLine) {
    refresh();
    io_->SetLineState(10, -1, 1);
    refresh();
    EXPECT_EQ(io_->GetLineState(11, -1), 1);
    EXPECT_TRUE(image_bit(10));
    EXPECT_TRUE(image_bit(11)) << "switched on at the same refresh";
    io_->SetLineState(10, -1, 0);
    io_->SetLineState(11, -1, 1);
    refresh();
    EXPECT_EQ(io_->GetLineState(11, -1), 1) << "the first refresh after going inactive clears only line 10";
    refresh();
    EXPECT_EQ(io_->GetLineState(11, -1), 0);
    EXPECT_FALSE(image_bit(11));
}

// Each refresh takes the allocation from the I/O map as it is then: the first item of the
// configured ports on a line decides, and a spare first item leaves the line unallocated.
TEST_F(IoModel, AllocationFollowsTheMapAtEveryRefresh) {
    struct Write {
        int item, line;
    };
    struct Case {
        std::vector<Write> writes;
        std::vector<int> allocated, unallocated;
    };
    const Case cases[] = {
        {{}, {2, 4, 5, 20}, {3, 30}},
        {{{3, 5}}, {2, 4}, {3, 5}},          // spare item 3 comes before item 5 on line 5
        {{{4, 3}}, {2, 5}, {3, 4}},          // named item 4 comes after spare item 3 on line 3
        {{{2, 3}}, {3, 4, 5}, {2}},          // named item 2 comes before spare item 3
        {{{20, 200}, {30, 20}}, {2}, {20}},  // item 30 lies beyond the three configured ports
        {{{5, 250}}, {4, 6}, {5}},           // a map entry past the last line
    };
    const std::vector<uint8_t> loaded(std::begin(IOA_IOMAP), std::end(IOA_IOMAP));
    for (const Case& c : cases) {
        std::copy(loaded.begin(), loaded.end(), std::begin(IOA_IOMAP));
        for (const Write& w : c.writes) {
            IOA_IOMAP[w.item] = static_cast<uint8_t>(w.line);
        }
        refresh();
        IoLineFlags allocated;
        io_allocated_lines(doc_.get(), &allocated);
        for (int line : c.allocated) {
            EXPECT_EQ(io_->IsLineAllocated(line, -1), 1) << "line " << line;
            EXPECT_TRUE(allocated[line]) << "line " << line;
        }
        for (int line : c.unallocated) {
            EXPECT_EQ(io_->IsLineAllocated(line, -1), 0) << "line " << line;
            EXPECT_FALSE(allocated[line]) << "line " << line;
        }
    }
    std::copy(loaded.begin(), loaded.end(), std::begin(IOA_IOMAP));
}

TEST_F(IoModel, NameListsForTheSharedBuffer) {
    refresh();
    IoNamesList list;
    io_->BuildNamesList(&list);
    ASSERT_EQ(list.size(), 248u);
    EXPECT_EQ(list[0].names, QStringLiteral("L0"));
    EXPECT_EQ(list[3].names, QString()) << "a spare item gives no name";
    EXPECT_EQ(list[17].names, QStringLiteral("L17"));
    EXPECT_EQ(list[17].input, 0);
    EXPECT_EQ(list[30].names, QString());
    std::vector<QString> inputs;
    std::vector<QString> outputs;
    collect_io_names_of_kind(list, 1, &inputs);
    collect_io_names_of_kind(list, 0, &outputs);
    ASSERT_EQ(inputs.size(), 248u);
    ASSERT_EQ(outputs.size(), 248u);
    EXPECT_EQ(inputs[0], QStringLiteral("L0"));
    EXPECT_EQ(outputs[0], QString());
    EXPECT_EQ(inputs[17], QString());
    EXPECT_EQ(outputs[17], QStringLiteral("L17"));
}

// The engine publishes the name lists it was given at its start-up: the worker's deferred start-up
// uses its copy, so the document and the I/O model may be gone by then.
TEST_F(IoModel, TheEngineSharesTheNameListsGivenAtItsStartUp) {
    refresh();
    std::vector<QString> inputs;
    std::vector<QString> outputs;
    io_->NameLists(&inputs, &outputs);
    engine_->Startup(QStringLiteral("J1"), inputs, outputs);
    engine_->SetCycleObserver(CyclePlace::kIoCounters, nullptr);
    io_.reset();
    doc_.reset();
    engine_->Tick();  // the deferred start-up
    ASSERT_EQ(dcom_->input_names.size(), 248u);
    ASSERT_EQ(dcom_->output_names_given.size(), 248u);
    EXPECT_EQ(dcom_->input_names[0], "L0");
    EXPECT_EQ(dcom_->input_names[3], "") << "a spare item gives no name";
    EXPECT_EQ(dcom_->input_names[17], "") << "an output line";
    EXPECT_EQ(dcom_->output_names_given[0], "");
    EXPECT_EQ(dcom_->output_names_given[17], "L17");
}

}  // namespace
