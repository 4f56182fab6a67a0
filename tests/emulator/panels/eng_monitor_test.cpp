// The ENG monitor on the example junction running in the emulator: the rows of the ini file
// (written there on first use), the symbol sets, the typed ENG codes and their message, the words
// shown live as the firmware changes them, and rows that name words outside the controller's data.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "host/host_globals.h"
#include "host/quarnsim_io_data.h"
#include "panel_test_support.h"
#include "panels/eng_monitor.h"
#include "platform/folders.h"
#include "support/qt/qt_test_env.h"

namespace {

using qttest::wait_for;

constexpr int kPushButtonC = 2;
constexpr int kRowLatchedPhaseDemands = 7;
constexpr int kRowPhasesAtRightOfWay = 13;
constexpr int kRowConditioningTimers = 20;

const QString kBlanks(CPhaseMonitor::kTrailingBlanks, QLatin1Char(' '));

QString ini_path() {
    return QDir(app_data_folder())
        .filePath(QStringLiteral("Dorvan plc/Quarn Emulator/") + executable_stem() + QStringLiteral(".ini"));
}

class RunningEngMonitor : public paneltest::RunningExample {
  protected:
    void Start() {
        ASSERT_NO_FATAL_FAILURE(RunningExample::Start());
        monitor_ = view_->eng_monitor();
        ASSERT_NE(monitor_, nullptr);
    }
    // Runs the emulation ten times faster.
    bool engine_faster() {
        return view_->engine().UserSpeedCommand(FirmwareExecution::kFaster) &&
               view_->engine().UserSpeedCommand(FirmwareExecution::kFaster);
    }
    QComboBox* combo(int slot) const {
        return monitor_->findChild<QComboBox*>(QStringLiteral("c%1").arg(CPhaseMonitor::kComboIds[slot]));
    }
    template <typename T>
    T* control(int id) const {
        return monitor_->findChild<T*>(QStringLiteral("c%1").arg(id));
    }
    // Waits until the output of the slot shows the text (with its trailing blanks).
    bool wait_for_output(int slot, const QString& text) {
        return wait_for([&] { return monitor_->output_text(slot) == text + kBlanks; });
    }

    CPhaseMonitor* monitor_ = nullptr;
};

TEST_F(RunningEngMonitor, AFreshIniFileGainsTheRowsAndAfterClosingTheSymbolSets) {
    ASSERT_NO_FATAL_FAILURE(Start());
    {
        QSettings ini(ini_path(), QSettings::IniFormat);
        EXPECT_EQ(ini.value(QStringLiteral("PS Monitor Data/Number")).toString(), QStringLiteral("66"));
        EXPECT_EQ(ini.value(QStringLiteral("PS Monitor Output Data/Number")).toString(), QStringLiteral("5"));
        for (int i = 0; i < CPhaseMonitor::kBuiltinRows; ++i) {
            EXPECT_EQ(ini.value(QStringLiteral("PS Monitor Data/%1").arg(i)).toString(),
                      QString::fromUtf8(CPhaseMonitor::kBuiltinRowTexts[i]))
                << i;
        }
        EXPECT_FALSE(ini.contains(QStringLiteral("PS Monitor Output Data/1")));
    }
    ASSERT_EQ(combo(3)->count(), 66);
    EXPECT_EQ(combo(0)->itemText(0), QStringLiteral("No Selection"));
    EXPECT_EQ(combo(1)->itemText(7), QStringLiteral("Eng 27 0 Latched Phase Demands"));
    EXPECT_EQ(combo(2)->itemText(55), QStringLiteral("Eng 48 0 UTC Stage Force Bits"));
    // "No Selection": no symbol set, no width.
    EXPECT_EQ(monitor_->slot(0).symbol_set, -1);
    EXPECT_EQ(monitor_->slot(0).text_width, 0);
    EXPECT_EQ(monitor_->output_text(0), QStringLiteral("No Selection") + kBlanks);

    monitor_->Toggle();
    combo(0)->setCurrentIndex(kRowPhasesAtRightOfWay);
    ASSERT_TRUE(wait_for_output(0, QStringLiteral("A--"))) << monitor_->output_text(0).toStdString();
    monitor_->close();
    EXPECT_FALSE(monitor_->isVisible());
    QSettings ini(ini_path(), QSettings::IniFormat);
    for (int set = 1; set <= CPhaseMonitor::kSymbolSets; ++set) {
        EXPECT_EQ(ini.value(QStringLiteral("PS Monitor Output Data/%1").arg(set)).toString(),
                  QString::fromUtf8(CPhaseMonitor::kDefaultSymbolSets[set - 1]));
    }
}

// The rows of ENG 20 read "Hold in progress"; an ini file that an earlier version gave them
// misspelt ("progess") is mended, and a row the user wrote keeps its text.
TEST_F(RunningEngMonitor, TheHoldRowsReadHoldInProgressAndMisspeltOnesAreMended) {
    {
        QSettings ini(ini_path(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("PS Monitor Data/1"),
                     QStringLiteral("Eng 20 0 Hold in progess Streams 0-3     ,20,0,32,5"));
        ini.setValue(QStringLiteral("PS Monitor Data/2"),
                     QStringLiteral("Eng 20 4 Hold in progess Streams 4-7     ,20,4,32,5"));
        ini.setValue(QStringLiteral("PS Monitor Data/3"),
                     QStringLiteral("Eng 21 0 My own progess row,21,0,32,5"));
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(combo(0)->itemText(1), QStringLiteral("Eng 20 0 Hold in progress Streams 0-3"));
    EXPECT_EQ(combo(0)->itemText(2), QStringLiteral("Eng 20 4 Hold in progress Streams 4-7"));
    EXPECT_EQ(combo(0)->itemText(3), QStringLiteral("Eng 21 0 My own progess row"));
    QSettings ini(ini_path(), QSettings::IniFormat);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(ini.value(QStringLiteral("PS Monitor Data/%1").arg(i)).toString(),
                  QString::fromUtf8(CPhaseMonitor::kBuiltinRowTexts[i]))
            << i;
    }
    EXPECT_EQ(ini.value(QStringLiteral("PS Monitor Data/3")).toString(),
              QStringLiteral("Eng 21 0 My own progess row,21,0,32,5"));
}

TEST_F(RunningEngMonitor, ChosenRowsFollowTheFirmwareLive) {
    ASSERT_NO_FATAL_FAILURE(Start());
    monitor_->Toggle();
    EXPECT_EQ(monitor_->phase_count(), 3);
    EXPECT_EQ(monitor_->stage_count(), 3);
    combo(0)->setCurrentIndex(kRowLatchedPhaseDemands);
    combo(1)->setCurrentIndex(kRowPhasesAtRightOfWay);
    combo(2)->setCurrentIndex(kRowConditioningTimers);
    EXPECT_EQ(monitor_->slot(0).count, 3);
    EXPECT_EQ(monitor_->slot(0).symbol_set, 1);
    ASSERT_TRUE(wait_for_output(1, QStringLiteral("A--"))) << monitor_->output_text(1).toStdString();
    ASSERT_TRUE(wait_for_output(0, QStringLiteral("---"))) << monitor_->output_text(0).toStdString();
    // Set 3 on a 32-bit word: four groups of eight, blanks between.
    const QString dots(8, QChar(0x00B7));
    EXPECT_EQ(monitor_->output_text(2),
              QStringList({dots, dots, dots, dots}).join(QLatin1Char(' ')) + kBlanks);

    // The push button latches phase C's demand; the stream serves it and C takes right of way.
    view_->io_data()->SetLineState(kPushButtonC, -1, 1);
    EXPECT_TRUE(wait_for_output(0, QStringLiteral("--C"))) << monitor_->output_text(0).toStdString();
    view_->io_data()->SetLineState(kPushButtonC, -1, 0);
    ASSERT_TRUE(engine_faster());
    EXPECT_TRUE(wait_for_output(1, QStringLiteral("--C"))) << monitor_->output_text(1).toStdString();
    EXPECT_TRUE(wait_for_output(0, QStringLiteral("---"))) << monitor_->output_text(0).toStdString();
    ASSERT_TRUE(monitor_->grab().save(qttest::test_home() + QStringLiteral("/eng_monitor.png")));
}

TEST_F(RunningEngMonitor, TypedEngCodesShowTheirWordAtTheChosenWidth) {
    ASSERT_NO_FATAL_FAILURE(Start());
    monitor_->Toggle();
    auto* edit = control<QLineEdit>(1002);
    auto* eight = control<QRadioButton>(1345);
    auto* sixteen = control<QRadioButton>(1349);
    ASSERT_TRUE(edit != nullptr && eight != nullptr && sixteen != nullptr);
    QTest::keyClicks(edit, QStringLiteral("33 4"));
    // Stage 0 (phase A) at right of way, 8 bits of set 4.
    EXPECT_EQ(monitor_->slot(4).state, 4);
    EXPECT_EQ(monitor_->slot(4).symbol_set, 4);
    EXPECT_TRUE(eight->isChecked());
    EXPECT_TRUE(wait_for_output(4, QStringLiteral("*-------"))) << monitor_->output_text(4).toStdString();
    QTest::mouseClick(sixteen, Qt::LeftButton);
    EXPECT_EQ(monitor_->slot(4).count, 16);
    EXPECT_TRUE(wait_for_output(4, QStringLiteral("*------- -------- ")))
        << monitor_->output_text(4).toStdString();

    // A command outside 0-340 leaves the slot invalid and the width unticked.
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("341 0"));
    EXPECT_EQ(monitor_->slot(4).state, -1);
    EXPECT_FALSE(eight->isChecked() || sixteen->isChecked());
    EXPECT_TRUE(wait_for_output(4, QStringLiteral("No Selection")));

    // "ENG" in the text, a leading blank or two blanks give the message.
    auto* second = control<QLineEdit>(1003);
    const QString message = QStringLiteral(
        "The command has been entered incorrectly. \nThe cause could be extra spaces or that ENG has been "
        "entered. "
        "\nRe-enter using format e.g. 33 4");
    for (const QString& typed :
         {QStringLiteral("ENG 33"), QStringLiteral(" 33 4"), QStringLiteral("33  4")}) {
        SCOPED_TRACE(typed.toStdString());
        recorder_.messages.clear();
        second->setText(typed);  // pasted: one change of the text
        ASSERT_EQ(recorder_.messages.size(), 1u);
        EXPECT_EQ(recorder_.messages[0].text, message);
        EXPECT_TRUE(recorder_.messages[0].gui_thread);
        EXPECT_FALSE(recorder_.messages[0].under_lock);
        EXPECT_EQ(monitor_->slot(5).symbol_set, -1);
    }
}

TEST_F(RunningEngMonitor, RowsNamingWordsOutsideTheControllersDataShowNoSelection) {
    // A hand-written ini file (no quotes, as another editor writes it), and profile selections.
    ASSERT_TRUE(qttest::write_file(ini_path(),
                                   "[PS Monitor Data]\n"
                                   "Number=70\n"
                                   "1=Beyond the table,400,0,8,1\n"
                                   "2=Beyond the word,27,5000,8,1\n"
                                   "3=Three numbers,27,0,8\n"
                                   "4=No such set,27,0,8,9\n"
                                   "5=Few labels,33,0,8,6\n"
                                   "6=Too wide,33,0,40,1\n"
                                   "7=Phases at ROW,33,0,-1,1\n"
                                   "[PS Monitor Output Data]\n"
                                   "Number=6\n"
                                   "6=0,_,P,Q\n"));
    {
        QSettings profile(QStringLiteral("Dorvan plc"), executable_stem());
        profile.setValue(QStringLiteral("PS Monitor Combos/Combo1"), 7);
        profile.setValue(QStringLiteral("PS Monitor Combos/Combo4"), 5);
        profile.sync();
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    // The selections come back from the profile.
    EXPECT_EQ(combo(0)->currentIndex(), 7);
    EXPECT_EQ(combo(3)->currentIndex(), 5);
    ASSERT_EQ(combo(0)->count(), 70);
    EXPECT_EQ(combo(0)->itemText(1), QStringLiteral("Beyond the table"));
    // Rows beyond the built-in ones that are missing are listed without a label.
    EXPECT_EQ(combo(0)->itemText(69), QString());
    ASSERT_TRUE(wait_for_output(0, QStringLiteral("A--"))) << monitor_->output_text(0).toStdString();
    // A label set with fewer labels than bits shows as many bits as it has labels.
    EXPECT_TRUE(wait_for_output(3, QStringLiteral("P_"))) << monitor_->output_text(3).toStdString();

    struct Case {
        int row;
        const char* shown;
    };
    const Case cases[] = {{1, "No Selection"}, {2, "No Selection"}, {3, "No Selection"},
                          {4, "No Selection"}, {6, "No Selection"}, {69, "No Selection"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        combo(1)->setCurrentIndex(c.row);
        view_->DoProcessing();
        EXPECT_EQ(monitor_->output_text(1), QString::fromLatin1(c.shown) + kBlanks);
    }
    // The selections are saved with the placement.
    combo(2)->setCurrentIndex(3);
    monitor_->SavePlacement();
    QSettings profile(QStringLiteral("Dorvan plc"), executable_stem());
    EXPECT_EQ(profile.value(QStringLiteral("PS Monitor Combos/Combo3")).toInt(), 3);
    EXPECT_EQ(profile.value(QStringLiteral("PS Monitor Combos/Combo1")).toInt(), 7);
}

}  // namespace
