// The engine's link service over a fake shared-buffer library: the priority on one input line
// between the user's forced value, a linked output and the outside program's value; the link
// table's joins, removals and disconnections; external pacing and the buffer's set-up.
#include "host/emulation_links_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../dcom/held_slots.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Monitor/iocard.h"
#include "dcom_isolation.h"
#include "fake_dcom.h"
#include "host/firmware_execution.h"
#include "platform/ui_services.h"
#include "support/qt/message_recorder.h"

namespace {

constexpr int kLine = 10;  // port 1, bit 2
const std::string kServer = "pc2";
const std::string kSource = "A";

// The engine with the firmware's cycles counted instead of run, no worker thread and the fake
// library.
class LinkEngine : public FirmwareExecution {
  public:
    // The service made here owns the fake. A test may keep its raw pointer to change the fake or
    // read its calls, but only while the engine lives.
    explicit LinkEngine(FakeDcom* dcom) : FirmwareExecution(nullptr, make_service(dcom)) {}
    // Takes a finished service, which lets a test run the engine over the real library.
    explicit LinkEngine(std::unique_ptr<EmulationLinksService> service)
        : FirmwareExecution(nullptr, std::move(service)) {}
    // Raised once for each firmware call, so the difference over a tick is the number of cycles
    // that tick ran.
    int cycles = 0;

  protected:
    void CallFirmware(uint8_t) override { ++cycles; }
    bool StartWorker() override { return true; }

  private:
    // Static, because it runs while the base class is being constructed, before this object's own
    // members exist.
    static std::unique_ptr<EmulationLinksService> make_service(FakeDcom* dcom) {
        return std::make_unique<EmulationLinksService>(std::unique_ptr<dvdcom::EmulateDcom>(dcom));
    }
};

tag_EmulationLinks link_to(const std::string& server, const std::string& configuration, const char* output,
                           const char* input, int line) {
    tag_EmulationLinks link;
    link.server = QString::fromStdString(server);
    link.configuration = QString::fromStdString(configuration);
    link.output_name = QString::fromLatin1(output);
    link.input_name = QString::fromLatin1(input);
    link.port = static_cast<uint8_t>(line / 8);
    link.bit = static_cast<uint8_t>(line % 8);
    return link;
}

bool image_bit(int line) {
    return (io_port_image[line / 8] >> (line % 8) & 1) != 0;
}

void image_put(int line, bool on) {
    const uint8_t mask = static_cast<uint8_t>(1u << (line % 8));
    io_port_image[line / 8] =
        static_cast<uint8_t>(on ? io_port_image[line / 8] | mask : io_port_image[line / 8] & ~mask);
}

// One mix of sources for kLine. The fields from linked to image_before set the scene, and those
// from image_after on are what the second tick must give: the line's bit, its driven flag and the
// two status texts.
struct PriorityCase {
    const char* name;
    bool linked;
    uint8_t source_value;
    bool source_answers;
    bool source_gone;  // the source ends after the first tick
    uint8_t outside;   // the outside program's value (0xFF: not driven)
    bool forced;
    bool image_before;
    bool image_after;
    uint8_t driven;
    const char* external_text;
    const char* links_text;
};

void PrintTo(const PriorityCase& c, std::ostream* out) {
    *out << c.name;
}

class LinePriority : public ::testing::TestWithParam<PriorityCase> {};

// Runs two ticks. The first completes the start-up and joins the link while the source is running;
// the conditions of the case are set only then, and the second tick has to settle them.
TEST_P(LinePriority, Table) {
    const PriorityCase& c = GetParam();
    auto* dcom = new FakeDcom;
    FakeDcom::Source& source = dcom->sources[{kServer, kSource}];
    source.outputs["O5"] = 5;
    LinkEngine engine(dcom);
    engine.Startup(QStringLiteral("B"), {}, {});
    // Added after Startup but before the first tick, so that this tick can join it.
    if (c.linked) {
        engine.AddLink(link_to(kServer, kSource, "O5", "In 10", kLine));
    }
    engine.Tick();  // the deferred start-up and the join

    source.lines[5] = c.source_value;
    source.answers = c.source_answers;
    // Stopped only after the join, so the case is a link that is lost and not one that never
    // connected.
    source.running = !c.source_gone;
    dcom->owns_inputs = true;
    dcom->inputs[kLine] = c.outside;
    engine.SetInputOverride(kLine, c.forced ? 1 : 0);
    // Set after the first tick, so nothing that tick did to the image can influence the result.
    image_put(kLine, c.image_before);
    engine.Tick();

    EXPECT_EQ(image_bit(kLine), c.image_after);
    EXPECT_EQ(engine.IsInputDriven(kLine), c.driven);
    const FirmwareExecution::tag_StatusText texts = engine.GetStatusText();
    EXPECT_EQ(texts.external_inputs, QString::fromLatin1(c.external_text));
    EXPECT_EQ(texts.emulation_links, QString::fromLatin1(c.links_text));
    // A value applied to the wrong port or bit would show up here as a second driven line.
    for (int line = 0; line < IO_LINE_COUNT; ++line) {
        if (line != kLine) {
            ASSERT_EQ(engine.IsInputDriven(line), 0) << "line " << line;
        }
    }
}

constexpr uint8_t kNone = dvdcom::kNotDriven;

// A few rows traced: with the link at 1 and the outside value at 0 the bit goes from 1 to 0, so
// outside wins, and both texts say Active. A forced line at 1 keeps its 1 against a link at 0, yet
// still counts as driven. An unanswered read leaves the bit at 1, while a lost source clears it to
// 0 even when forced; both read Failed. An outside 7 is neither 0 nor 1 and counts as not driven.
INSTANTIATE_TEST_SUITE_P(
    Lines, LinePriority,
    ::testing::Values(PriorityCase{"NothingDrivesTheLine", false, 0, true, false, kNone, false, true, true, 0,
                                   "None", "None"},
                      PriorityCase{"LinkedOutputSetsTheLine", true, 1, true, false, kNone, false, false, true,
                                   1, "None", "Active"},
                      PriorityCase{"LinkedOutputClearsTheLine", true, 0, true, false, kNone, false, true,
                                   false, 1, "None", "Active"},
                      PriorityCase{"ForcedLineKeepsItsValueAgainstALink", true, 0, true, false, kNone, true,
                                   true, true, 1, "None", "Active"},
                      PriorityCase{"OutsideValueWinsOverALink", true, 1, true, false, 0, false, true, false,
                                   1, "Active", "Active"},
                      PriorityCase{"OutsideValueAloneSetsTheLine", false, 0, true, false, 1, false, false,
                                   true, 1, "Active", "None"},
                      PriorityCase{"OutsideValueOnAForcedLineIsAConflict", false, 0, true, false, 1, true,
                                   false, false, 1, "Failed", "None"},
                      PriorityCase{"OutsideValueOtherThan0Or1LeavesTheLineAlone", false, 0, true, false, 7,
                                   false, true, true, 0, "None", "None"},
                      PriorityCase{"UnansweredLinkReadFails", true, 0, false, false, kNone, false, true, true,
                                   1, "None", "Failed"},
                      PriorityCase{"LostLinkClearsEvenAForcedLine", true, 1, true, true, kNone, true, true,
                                   false, 1, "None", "Failed"},
                      PriorityCase{"OutsideValueAfterALostLink", true, 1, true, true, 1, false, false, true,
                                   1, "Active", "Failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Tests the link service without an engine: the tests add and remove links and run the service's
// two steps themselves.
class LinkTable : public ::testing::Test {
  protected:
    void SetUp() override {
        dcom_ = new FakeDcom;
        for (const char* configuration : {"A", "B", "C"}) {
            dcom_->sources[{kServer, configuration}].outputs["O5"] = 5;
        }
        // The source is written pc1 and the identity below PC1, so recognising this emulation as
        // itself must not depend on case.
        dcom_->sources[{"pc1", "B"}].outputs["O7"] = 7;  // this emulation itself
        // The service owns the fake from here on; dcom_ only watches it and is valid as long as
        // service_ is.
        service_ = std::make_unique<EmulationLinksService>(std::unique_ptr<dvdcom::EmulateDcom>(dcom_));
        service_->SetIdentity(QStringLiteral("PC1"), QStringLiteral("B"));
    }

    int disconnects(const std::string& server, const std::string& configuration) const {
        return static_cast<int>(std::count(dcom_->calls.begin(), dcom_->calls.end(),
                                           "Disconnect " + server + "/" + configuration));
    }
    // One tick of the service: first the joins and removals, then the reading of the joined
    // outputs, so a link added just before can be Active in the same tick. The arrays are new at
    // each call, so no line is forced and no driven flag carries over.
    LinkStatus service_tick() {
        service_->ServiceLinks();
        uint8_t overrides[IO_LINE_COUNT] = {};
        uint8_t driven[IO_LINE_COUNT] = {};
        LinkStatus external = LinkStatus::None;
        LinkStatus links = LinkStatus::None;
        service_->ServiceInputs(overrides, driven, &external, &links);
        return links;
    }
    // Gives -1 when the table has no link at that index.
    int32_t state(int index) const {
        tag_EmulationLinks link;
        return service_->GetLink(index, &link) ? link.state : -1;
    }

    FakeDcom* dcom_ = nullptr;
    std::unique_ptr<EmulationLinksService> service_;
};

TEST_F(LinkTable, NewLinksJoinAndTakeTheirOffset) {
    service_->AddLink(link_to(kServer, "A", "O5", "In 1", 1));
    EXPECT_TRUE(service_->links_changed());
    service_->ServiceLinks();
    tag_EmulationLinks link;
    ASSERT_TRUE(service_->GetLink(0, &link));
    EXPECT_EQ(link.state, tag_EmulationLinks::kConnected);
    EXPECT_EQ(link.output_offset, 5);
    // The flag falls once every link is joined; a failed join, as in the next test, keeps it up.
    EXPECT_FALSE(service_->links_changed());
    EXPECT_FALSE(service_->GetLink(1, &link));
}

TEST_F(LinkTable, AFailedJoinIsRetriedAtEveryTick) {
    dcom_->sources[{kServer, "A"}].running = false;
    service_->AddLink(link_to(kServer, "A", "O5", "In 1", 1));
    service_tick();
    service_tick();
    // Two ticks, two attempts: the service neither waits between tries nor gives up after the
    // first.
    EXPECT_EQ(std::count(dcom_->calls.begin(), dcom_->calls.end(), "Join " + kServer + "/A"), 2);
    EXPECT_EQ(state(0), tag_EmulationLinks::kNew);
    EXPECT_TRUE(service_->links_changed());
    dcom_->sources[{kServer, "A"}].running = true;
    service_tick();
    EXPECT_EQ(state(0), tag_EmulationLinks::kConnected);
    EXPECT_FALSE(service_->links_changed());
}

TEST_F(LinkTable, RemovingOneOfTwoLinksToTheSameSourceKeepsItJoined) {
    service_->AddLink(link_to(kServer, "A", "O5", "In 1", 1));
    service_->AddLink(link_to(kServer, "A", "O5", "In 2", 2));
    service_tick();
    // The output name and the line differ from those of the stored link and it is still found: the
    // server, the configuration and the input name decide.
    service_->RemoveLink(link_to(kServer, "A", "", "In 1", 0));
    service_tick();
    EXPECT_EQ(service_->LinkCount(), 1);
    EXPECT_EQ(disconnects(kServer, "A"), 0);
    // The second link still reads from this source, so the join must outlive the first link.
    EXPECT_EQ(dcom_->joins.count({kServer, "A"}), 1u);
    service_->RemoveLink(link_to(kServer, "A", "", "In 2", 0));
    service_tick();
    EXPECT_EQ(service_->LinkCount(), 0);
    // With the last link to the source gone it is released, and only once.
    EXPECT_EQ(disconnects(kServer, "A"), 1);
}

TEST_F(LinkTable, ALinkOfThisEmulationToItselfIsNeverDisconnected) {
    service_->AddLink(link_to("pc1", "B", "O7", "In 1", 1));
    // The link is read like any other; being this emulation's own buffer matters only when it is
    // time to disconnect.
    EXPECT_EQ(service_tick(), LinkStatus::Active);
    dcom_->sources[{"pc1", "B"}].running = false;
    EXPECT_EQ(service_tick(), LinkStatus::Failed);
    EXPECT_EQ(state(0), tag_EmulationLinks::kLost);
    service_->RemoveLink(link_to("pc1", "B", "", "In 1", 0));
    service_tick();
    EXPECT_EQ(service_->LinkCount(), 0);
    // Neither the loss nor the removal may disconnect, as that would cut the emulation off from
    // its own buffer.
    EXPECT_EQ(disconnects("pc1", "B"), 0);
}

// The firmware log's lines about the links, in order, without their time stamps.
std::vector<std::string> link_log_lines() {
    // Lines still held by the logger must reach the file before it is read.
    log_flush();
    std::vector<std::string> lines;
    std::ifstream file(FIRMWARE_LOG_FILE);
    for (std::string line; std::getline(file, line);) {
        const size_t at = line.find("Emulation link ");
        if (at != std::string::npos) {
            // Keeps the text from the marker on, which drops the time stamp before it and makes
            // the lines comparable.
            lines.push_back(line.substr(at));
        }
    }
    return lines;
}

// Every link to a source that has gone is lost, and joined again when it returns; the firmware log
// has one line for each link when it is lost and one when it is back, however many ticks it
// stays lost (the joins are tried at every one), and none for a new link joined the first time.
TEST_F(LinkTable, AGoneSourceLosesEveryLinkToItAndIsJoinedAgainWhenItReturns) {
    service_->AddLink(link_to(kServer, "A", "O5", "In 1", 1));
    // A link to another source stands between the two to A, so the test shows that losing A passes
    // over it and still reaches the link behind it.
    service_->AddLink(link_to(kServer, "C", "O5", "In 2", 2));
    service_->AddLink(link_to(kServer, "A", "O5", "In 3", 3));
    service_tick();
    EXPECT_EQ(link_log_lines(), std::vector<std::string>());
    dcom_->sources[{kServer, "A"}].running = false;
    EXPECT_EQ(service_tick(), LinkStatus::Failed);
    EXPECT_EQ(state(0), tag_EmulationLinks::kLost);
    EXPECT_EQ(state(1), tag_EmulationLinks::kConnected);
    EXPECT_EQ(state(2), tag_EmulationLinks::kLost);
    // At least one, not exactly one: the count may grow while the joins are tried again.
    EXPECT_GE(disconnects(kServer, "A"), 1);
    EXPECT_TRUE(service_->links_changed());
    // Fifty ticks in the lost state; the log compared at the end must still hold a single lost
    // line for each link.
    for (int tick = 0; tick < 50; ++tick) {
        ASSERT_EQ(service_tick(), LinkStatus::Failed);
    }
    dcom_->sources[{kServer, "A"}].running = true;
    // The join and the first good read happen in the same tick, so the status is Active without a
    // delay.
    EXPECT_EQ(service_tick(), LinkStatus::Active);
    EXPECT_EQ(state(0), tag_EmulationLinks::kConnected);
    EXPECT_EQ(state(2), tag_EmulationLinks::kConnected);
    for (int tick = 0; tick < 5; ++tick) {
        ASSERT_EQ(service_tick(), LinkStatus::Active);
    }
    // Lost in table order, as the tick reads the links; back from the last link to the first, as
    // the joins are made.
    EXPECT_EQ(link_log_lines(),
              (std::vector<std::string>{
                  "Emulation link lost: input In 1 follows output O5 of emulation A on pc2",
                  "Emulation link lost: input In 3 follows output O5 of emulation A on pc2",
                  "Emulation link back: input In 3 follows output O5 of emulation A on pc2",
                  "Emulation link back: input In 1 follows output O5 of emulation A on pc2"}));
}

TEST_F(LinkTable, RemoveMarksTheFirstMatchingLinkOnlyAndServersCompareWithoutCase) {
    // Two identical links, so that only their place in the table tells which one was marked.
    service_->AddLink(link_to(kServer, "A", "O5", "In 1", 1));
    service_->AddLink(link_to(kServer, "A", "O5", "In 1", 1));
    service_->RemoveLink(link_to("PC2", "A", "", "In 1", 0));
    // No tick is run in this test: RemoveLink only marks the link, and it stays in the table where
    // its state can be read.
    EXPECT_EQ(state(0), tag_EmulationLinks::kRemove);
    EXPECT_EQ(state(1), tag_EmulationLinks::kNew);
    // The first link is already marked and is passed over, so the same request now reaches the
    // second.
    service_->RemoveLink(link_to(kServer, "A", "", "In 1", 0));
    EXPECT_EQ(state(1), tag_EmulationLinks::kRemove);
}

TEST_F(LinkTable, ALinkWithAPortOutOfRangeWritesNoLine) {
    tag_EmulationLinks link = link_to(kServer, "A", "O5", "In 1", 1);
    link.port = 31;
    service_->AddLink(link);
    service_->ServiceLinks();
    uint8_t overrides[IO_LINE_COUNT] = {};
    uint8_t driven[IO_LINE_COUNT] = {};
    LinkStatus external = LinkStatus::None;
    LinkStatus links = LinkStatus::None;
    service_->ServiceInputs(overrides, driven, &external, &links);
    // The whole array is checked, so a write to some other line would be noticed too.
    EXPECT_TRUE(std::all_of(std::begin(driven), std::end(driven), [](uint8_t d) { return d == 0; }));
}

TEST(ExternalPacing, AGrantRunsItsCyclesAndModeZeroGivesPacingBack) {
    auto* dcom = new FakeDcom;
    LinkEngine engine(dcom);
    engine.Startup(QStringLiteral("B"), {}, {});
    engine.Tick();
    // The first tick has already run a cycle, so the count starts afresh here.
    engine.cycles = 0;

    dcom->pacing_mode = 1;
    // A grant of 7 is used up in one tick: seven cycles instead of the usual one.
    dcom->pacing_count = 7;
    engine.Tick();
    EXPECT_EQ(engine.cycles, 7);
    EXPECT_EQ(engine.GetStatusText().execution_control, QStringLiteral("External"));
    EXPECT_EQ(engine.GetStatusText().execution_speed, QStringLiteral("Synchronized"));
    EXPECT_TRUE(engine.IsExternalSpeedControl());
    EXPECT_FALSE(engine.UserSpeedCommand(FirmwareExecution::kFaster)) << "the user's speed is locked";
    // The change to external pacing is passed on once, when the mode changes.
    EXPECT_EQ(std::count(dcom->calls.begin(), dcom->calls.end(), "SetExecutionParameters 1"), 1);

    // The mode is still external, so a tick with nothing granted must not fall back to a cycle of
    // its own.
    dcom->pacing_count = 0;
    engine.Tick();
    EXPECT_EQ(engine.cycles, 7) << "no grant, no cycle";

    dcom->pacing_mode = 0;
    engine.Tick();
    // The 7 granted cycles plus one from this tick.
    EXPECT_EQ(engine.cycles, 8) << "normal pacing again: one cycle a tick";
    EXPECT_EQ(engine.GetStatusText().execution_control, QStringLiteral("User"));
    EXPECT_EQ(engine.GetStatusText().execution_speed, QStringLiteral("Normal"));
    EXPECT_FALSE(engine.IsExternalSpeedControl());
}

using Recorder = qttest::MessageRecorder;

// What the library answers to its start and to the set-up of the buffer, and which message the
// user must see for it.
struct SetupCase {
    const char* name;
    int co_init;
    int setup;
    int message;  // string number, 0 for none
};

void PrintTo(const SetupCase& c, std::ostream* out) {
    *out << c.name;
}

// Runs start-up and shutdown once for each pair of answers; the emulation must carry on in all of
// them.
class BufferSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(BufferSetup, Table) {
    const SetupCase& c = GetParam();
    Recorder recorder;
    ui_services_install(&recorder);
    auto* dcom = new FakeDcom;
    // Both answers are set before the engine exists, as start-up work is put off to the first
    // tick, which will ask for them.
    dcom->co_init_result = c.co_init;
    dcom->setup_result = c.setup;
    {
        // The engine owns the fake, so its calls have to be checked inside this block.
        LinkEngine engine(dcom);
        engine.Startup(QStringLiteral("B"), {}, {});
        engine.Tick();
        EXPECT_EQ(engine.cycles, 1) << "the emulation runs on";
        const bool set_up =
            std::count(dcom->calls.begin(), dcom->calls.end(), std::string("SetupOwnedDataBuffer B")) == 1;
        // The buffer is asked for only after the library has started; with a start result of 0 the
        // call must not be made at all.
        EXPECT_EQ(set_up, c.co_init != 0);
        ASSERT_EQ(recorder.texts.size(), c.message != 0 ? 1u : 0u);
        if (c.message != 0) {
            // Message 148 is the fatal text for a library that did not start; the other case is
            // the plain error for a buffer that was refused.
            EXPECT_TRUE(recorder.texts[0].startsWith(c.message == 148
                                                         ? QStringLiteral("FatalError:")
                                                         : QStringLiteral("Error:\nFailed to create")));
        }
        engine.RequestShutdown();
        // The shutdown request is carried out by the next tick, not by the request itself.
        engine.Tick();
        const std::vector<std::string> tail(dcom->calls.end() - 4, dcom->calls.end());
        // The release order is the same in every case, also when start-up failed: the own buffer,
        // the browsed connection, the server, and the library last.
        EXPECT_EQ(tail, (std::vector<std::string>{"ShutdownOwnedDataBuffer", "Disconnect /", "UnlinkServer ",
                                                  "CoUninit"}));
    }
    // The recorder is a local variable, so it must be taken out of use before the function
    // returns.
    ui_services_install(nullptr);
}

// The shared-buffer library itself cannot start, its domain's participant slots all taken: the
// box gives the reason and what to do after its own text, and the emulation runs on.
TEST(BufferSetupWithTheLibrary, TheBoxSaysWhyTheLibraryCouldNotStartAndWhatToDo) {
    const int domain = isolate_dcom(true);
    Recorder recorder;
    ui_services_install(&recorder);
    {
        // Declared before the engine, so the slots stay taken until after the engine has been
        // destroyed.
        HeldSlots held(domain);
        // One slot left free would be enough for the library to start, and the test would then
        // check nothing.
        ASSERT_TRUE(held.all_held());
        // A service made without a fake works on the real library, which here meets the taken
        // slots.
        LinkEngine engine(std::make_unique<EmulationLinksService>());
        engine.Startup(QStringLiteral("B"), {}, {});
        engine.Tick();
        EXPECT_EQ(engine.cycles, 1) << "the emulation runs on";
        ASSERT_EQ(recorder.texts.size(), 1u);
        const QString text = recorder.texts[0];
        EXPECT_TRUE(
            text.startsWith(QStringLiteral("FatalError:\n\nFailed to create/initialise DCOM Server\n\nAll "
                                           "120 participant slots of DDS domain %1")
                                .arg(domain)))
            << text.toStdString();
        // Besides the reason, the text must name the variable with which the user can choose
        // another domain.
        EXPECT_TRUE(text.contains(QStringLiteral("set DVEMULATEDCOM_DOMAIN"))) << text.toStdString();
        // Shutting down must also work when the library never started.
        engine.RequestShutdown();
        engine.Tick();
    }
    ui_services_install(nullptr);
}

// The rows follow start-up as far as it gets: all succeeds and no box appears; the library starts
// but refuses the buffer; the library does not start, so its set-up answer plays no part.
INSTANTIATE_TEST_SUITE_P(Startup, BufferSetup,
                         ::testing::Values(SetupCase{"BufferSetUp", 1, 1, 0},
                                           SetupCase{"BufferRefused", 1, 0, 61463},
                                           SetupCase{"LibraryNotReady", 0, 0, 148}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
