// Emulations linked through their shared data buffers on this computer: emulation A is the
// QuarnSim program started as another process (its own working folder and home), emulation B runs
// in this test process, so the test drives B's links dialog and reads B's firmware and texts. The
// outside program is emuctl, another process. Each test case runs in its own process with its own
// DDS domain on the loopback interface, and its emulations carry the process id in their names.
// Every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "ConApp/Monitor/iocard.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "emulation_log_record.h"
#include "host/firmware_execution.h"
#include "host/quarnsim_io_data.h"
#include "panels/emulation_links_dialog.h"
#include "platform/ui_services.h"
#include "quarnsim_process.h"
#include "support/config_files.h"
#include "support/qt/message_recorder.h"
#include "support/qt/qt_test_env.h"
#include "support/waits.h"

namespace {

using namespace std::chrono_literals;

// The example junction with port 0 for inputs and port 1 for outputs; line 8 (the first output)
// is held on by the configuration, every other output is off.
bool write_junction(const QString& base, const QString& prefix) {
    QByteArray names = "Port : ";
    for (int i = 0; i < 8; ++i) {
        names += "\"" + (prefix + "In" + QString::number(i)).toLatin1() + "\",";
    }
    for (int i = 0; i < 8; ++i) {
        names += "\"" + (prefix + "Out" + QString::number(i)).toLatin1() + "\",";
    }
    return fwtest::place_junction_variant(
        {.extra = "NUMPRT 2\nOPPRT u32:0x2\n372@1 0x01",  // 372: HSFI1, lines forced active
         .names = (names + "\n").toStdString(),
         .base = base.toStdString()});
}

using Recorder = qttest::MessageRecorder;

// Counts the firmware cycles it runs.
class CountingEngine : public FirmwareExecution {
  public:
    std::atomic<int> cycles{0};

  protected:
    void CallFirmware(uint8_t start) override {
        FirmwareExecution::CallFirmware(start);
        ++cycles;
    }
};

class LinkedEmulations : public ::testing::Test {
  protected:
    void SetUp() override {
        domain_ = isolate_dcom(false);
        ui_services_install(&recorder_);
        id_ = QString::number(getpid());
        ASSERT_NE(probe_.CoInit(), 0);
        computer_ = dvdcom::ComputerName();
    }
    void TearDown() override {
        stop_a();
        probe_.CoUninit();
        ui_services_install(nullptr);
    }

    // Starts emulation A (configuration base name `name`) as the QuarnSim program.
    void start_a(const QString& name) {
        const QString folder = qttest::test_home() + "/a";
        ASSERT_TRUE(QDir().mkpath(folder));
        if (!QFile::exists(folder + "/" + name + ".3SM")) {
            ASSERT_TRUE(write_junction(folder + "/" + name, "A"));
        }
        a_ = start_quarnsim_in(folder, {folder + "/" + name});
        ASSERT_TRUE(a_->waitForStarted(testwait::kEventCeilingMs));
    }
    void stop_a() {
        if (a_ != nullptr) {
            a_->kill();
            a_->waitForFinished(testwait::kEventCeilingMs);
            a_.reset();
        }
    }
    // Starts emulation B in this process.
    void start_b(const QString& name, std::unique_ptr<FirmwareExecution> engine = nullptr) {
        ASSERT_TRUE(write_junction(name, "B"));
        b_ = std::make_unique<CQuarnSimApp>();
        ASSERT_TRUE(b_->InitInstance({name}, std::move(engine)));
    }
    // Starts emulation B with an engine that counts its cycles, and has the outside program take
    // over its pacing.
    void start_paced_b(const QString& name, CountingEngine** counter) {
        auto counting = std::make_unique<CountingEngine>();
        *counter = counting.get();
        ASSERT_NO_FATAL_FAILURE(start_b(name, std::move(counting)));
        ASSERT_TRUE(offered(name));
        ASSERT_TRUE(emuctl({"mode", name, "1"}));
        ASSERT_TRUE(qttest::wait_for([&] {
            const FirmwareExecution::tag_StatusText t = engine().GetStatusText();
            return t.execution_control == QStringLiteral("External") &&
                   t.execution_speed == QStringLiteral("Synchronized");
        }));
    }
    void end_b() {
        if (b_ != nullptr) {
            b_->ExitInstance();
            b_.reset();
        }
    }

    bool offered(const QString& configuration) {
        return qttest::wait_for([&] {
            std::string text;
            probe_.GetConfigurationList(computer_, text);
            return QString::fromStdString(text).split(',').contains(configuration);
        });
    }

    FirmwareExecution& engine() { return b_->view()->engine(); }
    CEmulationLinks* dialog() {
        return static_cast<CEmulationLinks*>(b_->view()->panel(CQuarnSimView::kEmulationLinks));
    }
    // Picks the source and the input in the dialog and clicks Add.
    void add_link(const QString& configuration, const QString& output, const QString& input) {
        CEmulationLinks* d = dialog();
        d->server_box()->setText(QString::fromStdString(computer_));
        d->OnServerChanged();
        const int c = d->configuration_box()->findText(configuration);
        ASSERT_GE(c, 0) << configuration.toStdString();
        d->configuration_box()->setCurrentIndex(c);
        d->OnConfigurationChanged();
        const int o = d->output_box()->findText(output);
        ASSERT_GE(o, 0) << output.toStdString();
        d->output_box()->setCurrentIndex(o);
        const int i = d->input_box()->findText(input);
        ASSERT_GE(i, 0) << input.toStdString();
        d->input_box()->setCurrentIndex(i);
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("c1284")), Qt::LeftButton);
    }
    // Selects the list row of that input and clicks Remove.
    void remove_link(const QString& input) {
        QTreeWidget* list = dialog()->link_list();
        const QList<QTreeWidgetItem*> rows = list->findItems(input, Qt::MatchExactly, 0);
        ASSERT_EQ(rows.size(), 1);
        list->setCurrentItem(rows[0]);
        QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("c1285")), Qt::LeftButton);
    }

    // Starts A and B, both offered, and waits until A's output line 8 is on (its firmware drives
    // the outputs).
    void start_both(const QString& a) {
        start_a(a);
        ASSERT_TRUE(offered(a));
        start_b("B" + id_);
        ASSERT_TRUE(offered("B" + id_));
        ASSERT_TRUE(qttest::wait_for([&] {
            uint8_t value = 0;
            return probe_.JoinEmulatorDataBuffer(computer_, a.toStdString()) != 0 &&
                   probe_.GetOutputStates(computer_, a.toStdString(), &value, 8, 1) != 0 && value == 1;
        }));
    }
    // How B's firmware log names the link from A's AOut0 to B's BIn2.
    QByteArray link_name(const QString& a) const {
        return "input BIn2 follows output AOut0 of emulation " + a.toLatin1() + " on " +
               QByteArray::fromStdString(computer_);
    }

    int link_state(int index) {
        FirmwareExecution::tag_EmulationLinks link;
        return engine().GetLink(index, &link) ? link.state : -1;
    }
    bool line(int l) {
        const FirmwareDataLock lock(&engine());
        const bool on = (io_port_image[l / 8] >> (l % 8) & 1) != 0;
        return on;
    }
    QString links_text() { return engine().GetStatusText().emulation_links; }

    // Runs emuctl to its end; true when it ended with 0. Each of emuctl's waits (finding the
    // emulation, joining it, a grant's run) may take its whole --timeout on a loaded machine, so
    // the tool itself is given several of them before it is stopped, and a stopped tool says so.
    bool emuctl(const QStringList& args) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("CYCLONEDDS_URI"));
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(EMUCTL_PATH), QStringList{"--domain", QString::number(domain_), "--server",
                                                            QString::fromStdString(computer_), "--timeout",
                                                            QString::number(testwait::kEventCeilingMs)} +
                                                    args);
        if (!tool.waitForFinished(4 * testwait::kEventCeilingMs)) {
            tool.kill();
            tool.waitForFinished(5000);
            ADD_FAILURE() << args.join(' ').toStdString() << ": did not end, stopped; it said "
                          << tool.readAllStandardError().toStdString();
            return false;
        }
        EXPECT_EQ(tool.exitCode(), 0)
            << args.join(' ').toStdString() << ": " << tool.readAllStandardError().toStdString();
        return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    int domain_ = 0;
    QString id_;
    std::string computer_;
    Recorder recorder_;
    dvdcom::DvEmulateDcom probe_;
    std::unique_ptr<QProcess> a_;
    std::unique_ptr<CQuarnSimApp> b_;
};

TEST_F(LinkedEmulations, AnInputFollowsTheLinkedOutputIsLostWhenItsSourceEndsAndJoinsAgain) {
    const QString a = "A" + id_;
    ASSERT_NO_FATAL_FAILURE(start_both(a));
    add_link(a, "AOut0", "BIn2");
    ASSERT_EQ(dialog()->link_list()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog()->link_list()->topLevelItem(0)->text(2), a);
    // The tick that first reads the source's output also copies it: in the tick whose links text
    // says "Active" the line is on.
    bool on_when_joined = false;
    ASSERT_TRUE(qttest::wait_for([&] {
        const FirmwareDataLock lock(&engine());
        const bool joined =
            link_state(0) == tag_EmulationLinks::kConnected && links_text() == QStringLiteral("Active");
        on_when_joined = line(2);
        return joined;
    }));
    EXPECT_TRUE(on_when_joined);
    EXPECT_EQ(engine().IsInputDriven(2), 1);
    EXPECT_EQ(links_text(), QStringLiteral("Active"));
    EXPECT_FALSE(line(3));

    stop_a();
    ASSERT_TRUE(qttest::wait_for([&] { return link_state(0) == tag_EmulationLinks::kLost; }));
    EXPECT_FALSE(line(2));
    EXPECT_TRUE(qttest::wait_for([&] { return links_text() == QStringLiteral("Failed"); }));

    start_a(a);
    ASSERT_TRUE(qttest::wait_for([&] { return link_state(0) == tag_EmulationLinks::kConnected && line(2); }));
    EXPECT_TRUE(qttest::wait_for([&] { return links_text() == QStringLiteral("Active"); }));

    // B's firmware log has one line when the link was lost and one when it was back, each naming
    // the link: the input, and the output and emulation it follows.
    const QByteArray link = link_name(a);
    const auto log = [] { return qttest::read_file(QStringLiteral("QUARNSIM.LOG")); };
    EXPECT_TRUE(qttest::wait_for([&] { return log().contains("Emulation link back: " + link); }));
    QTest::qWait(1200);  // a line written twice would reach the file within a second too
    EXPECT_EQ(log().count("Emulation link lost: " + link), 1) << log().toStdString();
    EXPECT_EQ(log().count("Emulation link back: " + link), 1) << log().toStdString();
    EXPECT_EQ(log().count("Emulation link "), 2) << log().toStdString();
    EXPECT_FALSE(log().contains("\n\n")) << "one line end per line: " << log().toStdString();
    end_b();
}

// Emulation A stopped (SIGSTOP, as a debugger or the shell's job control stops it) and continued,
// three times: each stop is a lost link and each return a link back within 5 s, with one line each
// in B's firmware log, B's input reading 0 while A is stopped and A's output again once it is back.
// The 10 s and 30 s stops outlast what the DDS library took for a participant's end by default, after
// which A's samples reached B again only tens of seconds later. A is continued once its stop has
// lasted its length and B has taken the link for lost (a 2 s stop is as long as B's wait for a sign
// of life, so B may see it lost only just after it).
TEST_F(LinkedEmulations, ALinkIsBackWithinSecondsAfterItsSourceReturnsFromALongStop) {
    using Clock = std::chrono::steady_clock;
    const QString a = "A" + id_;
    ASSERT_NO_FATAL_FAILURE(start_both(a));
    add_link(a, "AOut0", "BIn2");
    ASSERT_TRUE(qttest::wait_for([&] { return link_state(0) == tag_EmulationLinks::kConnected && line(2); }));

    const QByteArray link = link_name(a);
    const auto log = [] { return qttest::read_file(QStringLiteral("QUARNSIM.LOG")); };
    const auto ms = [](Clock::duration d) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    const pid_t pid = static_cast<pid_t>(a_->processId());
    int rounds = 0;
    for (const int stop_s : {2, 10, 30}) {
        SCOPED_TRACE("a stop of " + std::to_string(stop_s) + " s");
        ++rounds;
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        const Clock::time_point stopped = Clock::now();
        ASSERT_TRUE(qttest::wait_for([&] { return link_state(0) == tag_EmulationLinks::kLost; }));
        const long lost_ms = ms(Clock::now() - stopped);
        EXPECT_FALSE(line(2));
        EXPECT_TRUE(qttest::wait_for([&] { return log().count("Emulation link lost: " + link) == rounds; }));
        const long logged_ms = ms(Clock::now() - stopped);
        EXPECT_TRUE(qttest::wait_for([&] { return links_text() == QStringLiteral("Failed"); }));
        const long left_ms = stop_s * 1000L - ms(Clock::now() - stopped);
        if (left_ms > 0) {
            QTest::qWait(static_cast<int>(left_ms));  // the stop's length
        }
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        const Clock::time_point continued = Clock::now();
        ASSERT_TRUE(
            qttest::wait_for([&] { return link_state(0) == tag_EmulationLinks::kConnected && line(2); }));
        const long back_ms = ms(Clock::now() - continued);
        EXPECT_LE(back_ms, 5000) << "the link came back " << back_ms << " ms after A went on";
        std::printf(
            "stop %d s: lost %ld ms after the stop (logged after %ld ms), back %ld ms after the return\n",
            stop_s, lost_ms, logged_ms, back_ms);
        EXPECT_TRUE(qttest::wait_for([&] { return links_text() == QStringLiteral("Active"); }));
        EXPECT_TRUE(qttest::wait_for([&] { return log().count("Emulation link back: " + link) == rounds; }));
        EXPECT_EQ(log().count("Emulation link lost: " + link), rounds) << log().toStdString();
    }
    QTest::qWait(1200);  // a line written twice would reach the file within a second too
    EXPECT_EQ(log().count("Emulation link lost: " + link), rounds) << log().toStdString();
    EXPECT_EQ(log().count("Emulation link back: " + link), rounds) << log().toStdString();
    EXPECT_EQ(log().count("Emulation link "), 2 * rounds) << log().toStdString();
    EXPECT_TRUE(line(2));
    end_b();
}

TEST_F(LinkedEmulations, SelfLinksAndTwoLinksToOneSourceStayJoinedWhenOneIsRemoved) {
    const QString a = "A" + id_;
    const QString b = "B" + id_;
    start_a(a);
    ASSERT_TRUE(offered(a));
    start_b(b);
    ASSERT_TRUE(offered(b));

    add_link(a, "AOut0", "BIn2");
    add_link(a, "AOut0", "BIn4");
    add_link(b, "BOut0", "BIn5");  // B's own output
    add_link(b, "BOut0", "BIn6");
    ASSERT_EQ(dialog()->link_list()->topLevelItemCount(), 4);
    EXPECT_EQ(dialog()->link_list()->topLevelItem(0)->text(0), QStringLiteral("BIn6")) << "newest first";
    ASSERT_TRUE(qttest::wait_for([&] { return line(2) && line(4) && line(5) && line(6); }));

    remove_link(QStringLiteral("BIn2"));
    remove_link(QStringLiteral("BIn5"));
    ASSERT_TRUE(
        qttest::wait_for([&] { return engine().IsInputDriven(2) == 0 && engine().IsInputDriven(5) == 0; }));
    EXPECT_EQ(dialog()->link_list()->topLevelItemCount(), 2);
    // The remaining links still read their sources, tick after tick: five ticks at normal speed
    // would drop a line that a removal took with it.
    QTest::qWait(1000);
    EXPECT_TRUE(line(4));
    EXPECT_TRUE(line(6));
    EXPECT_EQ(engine().IsInputDriven(4), 1);
    EXPECT_EQ(engine().IsInputDriven(6), 1);
    EXPECT_EQ(links_text(), QStringLiteral("Active"));

    remove_link(QStringLiteral("BIn6"));  // the last link to B itself
    QTest::qWait(600);  // three ticks: a removal that ended the other links would show in the first
    EXPECT_EQ(links_text(), QStringLiteral("Active"));
    EXPECT_TRUE(line(4));
    end_b();
}

TEST_F(LinkedEmulations, TheOutsideProgramDrivesAnInputAndGrantsExactCycleCounts) {
    const QString b = "B" + id_;
    CountingEngine* counter = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_paced_b(b, &counter));
    EXPECT_TRUE(engine().IsExternalSpeedControl());
    EXPECT_FALSE(engine().UserSpeedCommand(FirmwareExecution::kFaster));
    QTest::qWait(300);
    const int before = counter->cycles.load();
    // An unpaced worker runs a cycle every 200 ms: 300 ms without one shows it waits for a grant.
    QTest::qWait(300);
    EXPECT_EQ(counter->cycles.load(), before) << "no cycle without a grant";

    int expected = before;
    for (int n : {1, 60, 7, 150}) {
        ASSERT_TRUE(emuctl({"grant", b, QString::number(n)}));
        expected += n;
        EXPECT_EQ(counter->cycles.load(), expected) << "grant of " << n;
    }
    EXPECT_TRUE(emuctl({"grant", b, "1", "20"}));
    expected += 20;
    EXPECT_EQ(counter->cycles.load(), expected);

    ASSERT_TRUE(emuctl({"drive", b, "BIn5=1"}));
    ASSERT_TRUE(qttest::wait_for([&] { return line(5) && engine().IsInputDriven(5) == 1; }));
    EXPECT_EQ(engine().GetStatusText().external_inputs, QStringLiteral("Active"));
    CQuarnSimIOData* io = b_->view()->io_data();
    ASSERT_TRUE(
        qttest::wait_for([&] { return io->IsLineDriven(5, -1) == 1 && io->GetLineState(5, -1) != 0; }));
    io->SetLineForced(5, -1, 1);  // the user overrides the driven input
    ASSERT_TRUE(qttest::wait_for(
        [&] { return engine().GetStatusText().external_inputs == QStringLiteral("Failed"); }));

    ASSERT_TRUE(emuctl({"mode", b, "0"}));
    ASSERT_TRUE(qttest::wait_for([&] {
        const FirmwareExecution::tag_StatusText t = engine().GetStatusText();
        return t.execution_control == QStringLiteral("User") && t.execution_speed == QStringLiteral("Normal");
    }));
    EXPECT_FALSE(engine().IsExternalSpeedControl());
    // It runs on by itself, and no faster than normal speed's five cycles a second (a busy machine
    // may make it slower, never faster).
    const int at_user = counter->cycles.load();
    const auto user_since = std::chrono::steady_clock::now();
    EXPECT_TRUE(qttest::wait_for([&] { return counter->cycles.load() - at_user >= 3; }));
    QTest::qWait(1200);
    const int ran = counter->cycles.load() - at_user;
    const auto tenths =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - user_since)
            .count() /
        100;
    EXPECT_GE(ran, 3) << "about five cycles a second at normal speed";
    EXPECT_LE(ran, 4 + static_cast<int>(tenths) / 2) << "in " << tenths << " tenths of a second";
    end_b();
    EXPECT_TRUE(recorder_.texts.empty());
}

// A line the outside program releases reads the emulation's own value for it again: the state
// the user gave it in the I/O panel, the output of the emulation it is linked to, or 0. Paced from
// outside, the drive and the release are each taken in by a tick of their own before emuctl
// returns, and that tick puts the line's own value back: the lines are read as soon as emuctl
// returns, before any display refresh, and the cycles granted after it run on that value.
TEST_F(LinkedEmulations, AReleasedInputReadsTheEmulationsOwnValueAgain) {
    const QString a = "A" + id_;
    const QString b = "B" + id_;
    start_a(a);
    ASSERT_TRUE(offered(a));
    CountingEngine* counter = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_paced_b(b, &counter));
    add_link(a, "AOut0", "BIn2");  // A holds its line 8 on
    CQuarnSimIOData* io = b_->view()->io_data();
    io->SetLineState(5, -1, 1);  // the user switches BIn5 on in the I/O panel
    struct Case {
        int line;
        const char* drive;
        bool driven;  // the line while driven
        bool own;     // the line once released
    };
    const Case cases[] = {
        {2, "BIn2", false, true},  // linked: the outside value wins over the link, then the link
        {5, "BIn5", false, true},  // the user's state
        {6, "BIn6", true, false},  // nothing but the outside program: 0
    };
    ASSERT_TRUE(qttest::wait_for([&] { return line(2) && line(5) && !line(6); }));
    QStringList drive = {"drive", b};
    QStringList release = {"drive", b};
    for (const Case& c : cases) {
        drive << QString::fromLatin1(c.drive) + (c.driven ? "=1" : "=0");
        release << QString::fromLatin1(c.drive) + "=-";
    }
    // Each step: emuctl's command, then the lines at once, and after a grant and display refreshes
    // the lines and what the I/O model shows of them.
    const auto step = [&](const QStringList& command, bool Case::*expected, const char* what) {
        ASSERT_TRUE(emuctl(command));
        for (const Case& c : cases) {
            EXPECT_EQ(line(c.line), c.*expected) << c.drive << what << ", at once";
        }
        ASSERT_TRUE(emuctl({"grant", b, "5"}));
        QTest::qWait(600);  // three display refreshes
        for (const Case& c : cases) {
            EXPECT_EQ(line(c.line), c.*expected) << c.drive << what << ", after the grant";
            EXPECT_EQ(io->GetLineState(c.line, -1) != 0, c.*expected) << c.drive << what << ", shown";
        }
    };
    step(drive, &Case::driven, " driven");
    step(release, &Case::own, " released");
    EXPECT_EQ(engine().IsInputDriven(2), 1) << "the link drives it still";
    EXPECT_EQ(engine().IsInputDriven(5), 0);
    EXPECT_EQ(engine().IsInputDriven(6), 0);
    end_b();
}

// Paced from outside and granted nothing, the worker sleeps until a grant comes: over a second it
// uses next to no processor time, and a grant still runs at once.
TEST_F(LinkedEmulations, APacedEmulationGrantedNothingUsesNoProcessorTime) {
    const QString b = "B" + id_;
    CountingEngine* counter = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_paced_b(b, &counter));
    QTest::qWait(300);
    std::chrono::nanoseconds before{};
    std::chrono::nanoseconds after{};
    ASSERT_TRUE(engine().WorkerCpuTime(&before));
    const int cycles = counter->cycles.load();
    QTest::qWait(1000);
    ASSERT_TRUE(engine().WorkerCpuTime(&after));
    EXPECT_EQ(counter->cycles.load(), cycles);
    EXPECT_LT(after - before, 50ms) << "the worker used " << (after - before).count() / 1000 << " us";
    ASSERT_TRUE(emuctl({"grant", b, "5"}));
    EXPECT_EQ(counter->cycles.load(), cycles + 5);
    end_b();
}

// Paced from outside, the firmware's lines of a grant reach QUARNSIM.LOG within a second of it,
// also while the emulation then waits for its next grant: after a restart the 20th cycle logs
// the end of the start-up, and a grant of those 20 cycles ends with that line.
TEST_F(LinkedEmulations, APacedEmulationsLastLinesReachTheFirmwareLogWhileItWaits) {
    const QString b = "B" + id_;
    CountingEngine* counter = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_paced_b(b, &counter));
    ASSERT_TRUE(emuctl({"grant", b, "100"}));  // the start-up has ended
    const auto startups = [] {
        return static_cast<int>(qttest::read_file(QStringLiteral("QUARNSIM.LOG"))
                                    .count("I(CtlrModuleAct): Controller software start-up complete"));
    };
    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE(restart);
        engine().RequestRestart();
        ASSERT_TRUE(emuctl({"grant", b, "20"}));
        const auto granted = std::chrono::steady_clock::now();
        EXPECT_TRUE(qttest::wait_for([&] { return startups() == 1 + restart; }, 1000))
            << startups() << " start-ups";
        EXPECT_LT(std::chrono::steady_clock::now() - granted, 1s);
    }
    end_b();
    EXPECT_TRUE(recorder_.texts.empty());
}

TEST_F(LinkedEmulations, ASecondEmulationOfTheSameConfigurationRunsOnWithoutABuffer) {
    const QString name = "S" + id_;
    start_a(name);
    ASSERT_TRUE(offered(name));
    auto counting = std::make_unique<CountingEngine>();
    CountingEngine* counter = counting.get();
    start_b(name, std::move(counting));
    ASSERT_TRUE(qttest::wait_for([&] { return !recorder_.texts.empty(); }));
    ASSERT_EQ(recorder_.texts.size(), 1u);
    EXPECT_TRUE(recorder_.texts[0].startsWith(
        QStringLiteral("Error:\nFailed to create/initialise interface buffer.\n\nThis may be caused by")));
    const int before = counter->cycles.load();
    EXPECT_TRUE(qttest::wait_for([&] { return counter->cycles.load() - before >= 3; }))
        << "the emulation runs on";
    // The buffer of that name is still A's: its line 8 is on, B's own lines are not published.
    ASSERT_NE(probe_.JoinEmulatorDataBuffer(computer_, name.toStdString()), 0);
    std::string text;
    EXPECT_EQ(probe_.GetConfigurationList(computer_, text), 1);
    end_b();
}

// "Override External Inputs" (ticked while it holds) makes the user's state of every input that
// the outside program drives win over the outside value: the user switches one off and the
// outside program's change of another is not taken. Chosen again, the outside values drive the
// inputs once more.
TEST_F(LinkedEmulations, OverrideExternalInputsGivesTheDrivenInputsTheUsersState) {
    const QString b = "B" + id_;
    start_b(b);
    ASSERT_TRUE(offered(b));
    ASSERT_TRUE(emuctl({"drive", b, "BIn5=1", "BIn6=1"}));
    CQuarnSimIOData* io = b_->view()->io_data();
    ASSERT_TRUE(qttest::wait_for([&] { return line(5) && line(6) && io->IsLineDriven(6, -1) == 1; }));

    QAction* command = b_->frame()->action(32852);
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->isEnabled());
    EXPECT_FALSE(command->isChecked());
    command->trigger();
    EXPECT_TRUE(command->isChecked());
    EXPECT_EQ(io->IsOverrideAll(), 1);
    EXPECT_EQ(io->GetLineForced(5, -1), 1);
    io->SetLineState(5, -1, 0);
    ASSERT_TRUE(emuctl({"drive", b, "BIn6=0"}));
    ASSERT_TRUE(qttest::wait_for([&] { return !line(5); }));
    EXPECT_TRUE(qttest::wait_for(
        [&] { return engine().GetStatusText().external_inputs == QStringLiteral("Failed"); }));
    QTest::qWait(600);
    EXPECT_FALSE(line(5));  // the outside values no longer reach the lines
    EXPECT_TRUE(line(6));

    command->trigger();
    EXPECT_FALSE(command->isChecked());
    EXPECT_TRUE(qttest::wait_for([&] { return line(5) && !line(6); }));
    EXPECT_TRUE(qttest::wait_for(
        [&] { return engine().GetStatusText().external_inputs == QStringLiteral("Active"); }));
    end_b();
    EXPECT_TRUE(recorder_.texts.empty());
}

// The traffic rules of the scenario harness, checked over an emulation log of the example.
class ExampleLogRules : public fwtest::ScenarioTest {
  public:
    void TestBody() override {}
    std::vector<std::string> violations(const std::vector<EmulationLogRow>& rows) {
        load_example();
        ticks_.clear();
        for (const EmulationLogRow& row : rows) {
            ticks_.push_back(scenario_tick_of(row));
        }
        return traffic_violations();
    }
    int served(int phase) const { return greens_started(phase); }
};

// QuarnSim on the example as the build writes it, paced and driven from outside by emuctl: its
// emulation log has one row per granted cycle whose mode, demand, state and stage columns follow
// the junction, and the traffic rules over the log find every phase served and no illegal
// sequence.
TEST_F(LinkedEmulations, APacedRunOfTheExampleLogsALegalServiceOfEveryPhase) {
    const QString name = "X" + id_;
    const QString folder = qttest::test_home() + "/a";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString base = QStringLiteral(MX620_EXAMPLE_BASE);
    ASSERT_TRUE(QFile::copy(base + ".3SM", folder + "/" + name + ".3SM"));
    ASSERT_TRUE(QFile::copy(base + ".3IN", folder + "/" + name + ".3IN"));
    start_a(name);
    ASSERT_TRUE(offered(name));
    ASSERT_TRUE(emuctl({"mode", name, "1"}));
    int granted = 0;
    const auto grant = [&](int cycles) {
        granted += cycles;
        return emuctl({"grant", name, QString::number(cycles)});
    };
    ASSERT_TRUE(grant(100));
    for (const char* input : {"Phase B detector", "Phase C push button", "Phase A detector"}) {
        ASSERT_TRUE(emuctl({"drive", name, QString::fromLatin1(input) + "=1"}));
        ASSERT_TRUE(grant(5));
        ASSERT_TRUE(emuctl({"drive", name, QString::fromLatin1(input) + "=0"}));
        ASSERT_TRUE(grant(250));
    }
    const QString log = folder + "/LOG/" + name + ".3LG";
    std::vector<EmulationLogRow> rows;
    ASSERT_TRUE(qttest::wait_for([&] {
        rows = read_emulation_log(log, 1, 3, 3);
        return static_cast<int>(rows.size()) >= granted;
    })) << rows.size()
        << " rows for " << granted << " granted cycles";
    QTest::qWait(600);  // a row more than granted would come with the last grant's rows
    rows = read_emulation_log(log, 1, 3, 3);
    stop_a();

    std::string demands;
    for (size_t i = 0; i < rows.size(); ++i) {
        const EmulationLogRow& row = rows[i];
        ASSERT_EQ(row.tick, static_cast<int>(i) + 1);
        for (int p = 0; p < 3; ++p) {
            // Once the stream runs vehicle actuated, stage s of the example runs phase s alone.
            if (row.modes[0] == QByteArray("2 - VA  ")) {
                EXPECT_EQ(row.stages[p] == '1', row.states[p] == 'A') << "row " << i;
            }
            if (row.states[p] == 'A') {
                EXPECT_EQ(row.aspects[3 * p + 2], '1')
                    << "row " << i << ": a phase at right of way shows green";
            }
        }
        demands += row.demands;
    }
    EXPECT_EQ(rows.back().modes[0], QByteArray("2 - VA  "));
    EXPECT_NE(demands.find('D'), std::string::npos);
    ExampleLogRules rules;
    std::string found;
    for (const std::string& v : rules.violations(rows)) {
        found += v + "\n";
    }
    EXPECT_EQ(found, "");
    for (int p = 0; p < 3; ++p) {
        EXPECT_GE(rules.served(p), 1) << "phase " << p;
    }
}

}  // namespace
