// fwrun --selftest, the headless runner as the engineer's terminal on the primary's diagnostic
// port: the real program on the shipped example junctions, both processors started in the
// controller self-test, with keys given on its standard input. Its standard output is the port's
// output as the primary wrote it; its exit code is 0, or 1 when the self-test ended the controller
// with a soft error.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

#include "example_names.h"
#include "fwrun_process.h"
#include "support/qt/qt_test_env.h"

namespace {

constexpr char kTitle[] = "Controller SelfTest\n\r===================\n\r";
constexpr char kPauseQuestion[] = "Q: Pause Display\n\rAfter 4 Lines? [YN]";

// The answer to the pause question decides what follows it: N goes on without pauses; Y explains
// the pause and pauses after every fourth line until a key typed after the pause began.
TEST(FwrunSelfTest, TheTitleComesFirstAndTheAnswerToThePauseQuestionDecidesWhatFollows) {
    struct Case {
        const char* name;
        QByteArray input;
        const char* follows;  // right after the question
        bool whole;           // and nothing after it: the display waits for a key
    };
    const Case cases[] = {
        {"N: no pause", "N\n", "N\n\rPRI:58213 ISS 7\n\rSEC CPU......Active\n\r", false},
        {"Y: the explanation, and the display waits for a key after its fourth line", "Y\n",
         "Y\n\rThe Display Will   \n\rPause After Every  \n\rFourth Line. Press \n\rAny Key To Continue\n\r",
         true},
        // The empty line's Return reaches the port with the answer, before the pause begins: only a
        // key typed after the pause began continues it.
        {"Y and an empty line typed with it: the Return typed ahead does not continue the pause", "Y\n\n",
         "Y\n\rThe Display Will   \n\rPause After Every  \n\rFourth Line. Press \n\rAny Key To Continue\n\r",
         true},
    };
    const std::string start = std::string(kTitle) + kPauseQuestion;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FwrunResult run = run_fwrun(selftest_on("example", 300), FwrunStart().keys(c.input));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        ASSERT_EQ(run.out.substr(0, start.size()), start) << run.out;
        const std::string rest = run.out.substr(start.size());
        if (c.whole) {
            EXPECT_EQ(rest, c.follows);
        } else {
            EXPECT_EQ(rest.substr(0, std::string(c.follows).size()), c.follows) << rest;
        }
        EXPECT_EQ(run.err, "fwrun: 311 cycles run\n") << "standard output is the port's alone";
    }
}

// A key typed once the display has paused continues it: the five line feeds clear the screen and
// the lines go on. The input is a pipe written as the engineer would, the Return only after the
// pause shows; the run is long enough to wait for it and is ended once the lines went on.
TEST(FwrunSelfTest, AKeyTypedAfterThePauseBeganContinuesIt) {
    const QString folder = qttest::test_home() + QStringLiteral("/live");
    QDir().mkpath(folder);
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(FWRUN_PATH), selftest_on("example", 100000000));
    ASSERT_TRUE(process.waitForStarted(testwait::kEventCeilingMs));
    process.write("Y\n");
    std::string out;
    const auto read_until = [&](const std::string& text) {
        while (out.find(text) == std::string::npos && process.state() == QProcess::Running) {
            if (!process.waitForReadyRead(testwait::kEventCeilingMs)) {
                break;
            }
            out += process.readAllStandardOutput().toStdString();
        }
        return out.find(text) != std::string::npos;
    };
    const bool paused = read_until("Any Key To Continue\n\r");
    if (paused) {
        process.write("\n");
    }
    const bool went_on = paused && read_until("PRI:58213 ISS 7\n\r");
    process.kill();
    process.waitForFinished(testwait::kEventCeilingMs);
    ASSERT_TRUE(paused) << out;
    ASSERT_TRUE(went_on) << out;
    EXPECT_NE(out.find("Any Key To Continue\n\r\n\n\n\n\nPRI:58213 ISS 7\n\r"), std::string::npos) << out;
}

// Every shipped example runs the self-test to its second pass with no failure: the port's output
// is flushed as it comes (the last pass is there when the run ends) and the exit code is 0.
TEST(FwrunSelfTest, EveryExampleReachesItsSecondPassWithNoFailure) {
    for (const char* example : fwtest::EXAMPLE_NAMES) {
        SCOPED_TRACE(example);
        const FwrunResult run = run_fwrun(selftest_on(example, 3000), FwrunStart().keys("N\n"));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const size_t second = run.out.find("Pass 0002 Complete.\n\r");
        EXPECT_NE(second, std::string::npos) << run.out;
        EXPECT_LT(run.out.find("Pass 0001 Complete.\n\r"), second);
        EXPECT_EQ(run.out.find("Failed"), std::string::npos) << run.out;
    }
}

// The example with one lamp-switch card asked for beside its phase-driver processor, which its
// hardware does not have, written by cfgwrite as BASE.3SM.
bool write_variant_with_a_lamp_switch_card(const QString& base) {
    const QString description = base + QStringLiteral(".txt");
    if (!qttest::write_file(
            description,
            qttest::read_file(QStringLiteral(MX620_EXAMPLE_SOURCES "/example.txt")) + "\nnum_ls_cards 1\n")) {
        return false;
    }
    QProcess writer;
    writer.start(QStringLiteral(CFGWRITE_PATH), {description, base + QStringLiteral(".3SM")});
    return writer.waitForFinished(testwait::kEventCeilingMs) && writer.exitCode() == 0;
}

// A check that fails ends the run: the failure shows on the port, the passes go on, and four
// passes later the soft error ends the controller with the failure's text; the port's output up to
// the stop is all written out, and the exit code is the fatal stop's.
TEST(FwrunSelfTest, AFailedCheckEndsTheRunWithTheSoftErrorsTextAndStatus) {
    const QString base = qttest::test_home() + QStringLiteral("/variant");
    ASSERT_TRUE(write_variant_with_a_lamp_switch_card(base));
    const FwrunResult run =
        run_fwrun({QStringLiteral("--selftest"), base, QStringLiteral("3000")}, FwrunStart().keys("N\n"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "Error detected, closing...\nP/Bus Fault\n");
    const size_t failed = run.out.find("P/Bus Init...Failed\n\r");
    ASSERT_NE(failed, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("P/Bus Fault\n\r", failed), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Pass 0004 Complete.\n\r", failed), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Pass 0005"), std::string::npos) << run.out;
    const std::string end = "\n\r";
    ASSERT_GE(run.out.size(), end.size());
    EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end) << "the last line is out whole: " << run.out;
}

// Standard input is read between the cycles without holding them up: with no key ever (an input
// at its end, or left open with nothing typed) the run goes to its end, the question waits for its
// key, and standard error says the self-test waited at its first question, so that a script does
// not take the run for one that passed.
TEST(FwrunSelfTest, ARunThatNoKeyAnsweredGoesToItsEndAndSaysTheTestWaitedAtItsFirstQuestion) {
    struct Case {
        const char* name;
        FwrunStart start;
    };
    const Case cases[] = {
        {"standard input at its end", FwrunStart()},
        {"a pipe that never sends", FwrunStart().input_left_open()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FwrunResult run = run_fwrun(selftest_on("example", 3000), c.start);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, std::string(kTitle) + kPauseQuestion) << "the question waits for its key";
        EXPECT_EQ(run.err, "fwrun: 3011 cycles run\nfwrun: the self-test waited at its first question\n");
    }
}

TEST(FwrunSelfTest, BadArgumentsShowTheUsage) {
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--selftest")},
          QStringList{QStringLiteral("--selftest"), QStringLiteral("J1")},
          QStringList{QStringLiteral("--selftest"), QStringLiteral("J1"), QStringLiteral("x")},
          QStringList{QStringLiteral("--self"), QStringLiteral("J1"), QStringLiteral("10")}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const FwrunResult run = run_fwrun(arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("usage: fwrun BASE CYCLES\n       fwrun --selftest BASE CYCLES\n", 0), 0u)
            << run.err;
    }
}

}  // namespace
