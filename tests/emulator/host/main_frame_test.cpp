#include "host/main_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>

#include "host/panel_base.h"
#include "host/quarnsim_app.h"
#include "platform/settings.h"
#include "platform/ui_services.h"

namespace {

class Recorder : public UiServices {
  public:
    std::vector<QString> texts;
    MessageResult MessageBox(QWidget*, const QString& text, const QString&, MessageIcon,
                             MessageButtons) override {
        texts.push_back(text);
        return MessageResult::Ok;
    }
    QString GetOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
};

QString saved_position() {
    return Profile_GetString(QStringLiteral("Window Placement"), QStringLiteral("Position"), QString());
}

TEST(MainFrame, PlacementNeedsExactlyTenNumbers) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {{"0,1,-1,-1,-1,-1,10,20,810,620", true},
                          {"0,1,-1,-1,-1,-1,10,20,810", false},
                          {"0,1,-1,-1,-1,-1,10,20,810,620,5", false},
                          {"0,1,-1,-1,-1,-1,10,20,810,x", false},
                          {"", false}};
    for (const Case& c : cases) {
        int values[10];
        EXPECT_EQ(CMainFrame::ParsePlacement(QString::fromLatin1(c.text), values), c.ok) << c.text;
    }
}

TEST(MainFrame, SavedPlacementIsRestored) {
    Profile_WriteString(QStringLiteral("Window Placement"), QStringLiteral("Position"),
                        QStringLiteral("0,1,-1,-1,-1,-1,30,40,630,480"));
    CMainFrame frame;
    ASSERT_TRUE(frame.OnCreate());
    EXPECT_EQ(frame.geometry(), QRect(30, 40, 600, 440));
}

TEST(MainFrame, NineNumbersLeaveTheDefaultPlacement) {
    Profile_WriteString(QStringLiteral("Window Placement"), QStringLiteral("Position"),
                        QStringLiteral("0,1,-1,-1,-1,-1,30,40,630"));
    CMainFrame frame;
    ASSERT_TRUE(frame.OnCreate());
    EXPECT_NE(frame.geometry().topLeft(), QPoint(30, 40));
}

TEST(MainFrame, ClosingMaximisedStoresTheMaximisedState) {
    CMainFrame frame;
    ASSERT_TRUE(frame.OnCreate());
    frame.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    frame.close();
    const QStringList values = saved_position().split(QLatin1Char(','));
    ASSERT_EQ(values.size(), 10);
    EXPECT_EQ(values[0], QStringLiteral("2"));
    EXPECT_EQ(values[1], QStringLiteral("3"));
}

TEST(MainFrame, ClosingMinimisedSavesNoPlacement) {
    CMainFrame frame;
    ASSERT_TRUE(frame.OnCreate());
    frame.show();
    frame.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(frame.isMinimized());
    frame.close();
    EXPECT_EQ(saved_position(), QString());
}

TEST(MainFrame, EveryCommandHasItsObjectName) {
    CMainFrame frame;
    ASSERT_TRUE(frame.OnCreate());
    for (int id : {32825, 32854, 32855, 32856, 32857, 32847, 32892, 32848, 32849, 32850, 32851,
                   32834, 32893, 32835, 32836, 32837, 32838, 57664, 57667, 32772, 32871}) {
        ASSERT_NE(frame.action(id), nullptr) << id;
        EXPECT_EQ(frame.action(id)->objectName(), QStringLiteral("c%1").arg(id));
    }
}

TEST(Panels, CloseHidesAndEnterAndEscapeAreSwallowed) {
    CQuarnSimApp app;  // installs the application-wide Escape filter
    CPlaceholderPanel panel(nullptr, 142, QStringLiteral("win_Manual"), QStringLiteral("Manual Panel"));
    panel.Toggle();
    ASSERT_TRUE(panel.isVisible());
    QTest::keyClick(&panel, Qt::Key_Escape);
    QTest::keyClick(&panel, Qt::Key_Return);
    EXPECT_TRUE(panel.isVisible());
    panel.close();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.is_visible_flag());
}

TEST(Panels, PlacementRoundTripAndOffDesktopRestore) {
    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    Recorder recorder;
    ui_services_install(&recorder);
    struct Case {
        const char* name;
        QString saved;
        QPoint expected_top_left;
        size_t messages;
    };
    const Case cases[] = {
        {"OnDesktop", QStringLiteral("100,120,300,260,1"), QPoint(100, 120), 0},
        {"LeftOff", QStringLiteral("-5000,120,-4800,260,1"), QPoint(desk.left() + 40, 120), 0},
        {"TopOff", QStringLiteral("100,-5000,300,-4860,1"), QPoint(100, desk.top() + 40), 0},
        {"FarRight", QStringLiteral("9000,9000,9200,9140,1"), desk.center() - QPoint(100, 70), 1},
    };
    for (const Case& c : cases) {
        recorder.texts.clear();
        Profile_WriteString(QStringLiteral("Child Window Placement"), QStringLiteral("win_IO"), c.saved);
        CPlaceholderPanel panel(nullptr, 270, QStringLiteral("win_IO"), QStringLiteral("I/O Panel"));
        panel.RestorePlacement(QStringLiteral("I/O Panel - J1"));
        EXPECT_TRUE(panel.is_visible_flag()) << c.name;
        EXPECT_EQ(panel.geometry().topLeft(), c.expected_top_left) << c.name;
        EXPECT_EQ(panel.windowTitle(), QStringLiteral("I/O Panel - J1")) << c.name;
        EXPECT_EQ(recorder.texts.size(), c.messages) << c.name;
    }

    // A placement that only says where a never-shown panel sits is not the user's: it is not taken
    // back (no message) and the panel, still never shown, saves nothing over it.
    recorder.texts.clear();
    const QString unplaced = QStringLiteral("0,0,100,30,0");
    Profile_WriteString(QStringLiteral("Child Window Placement"), QStringLiteral("win_IO"), unplaced);
    {
        QWidget view;  // a panel of the view, as the emulator creates it
        CPlaceholderPanel panel(&view, 270, QStringLiteral("win_IO"), QStringLiteral("I/O Panel"));
        ASSERT_EQ(panel.geometry(), QRect(0, 0, 100, 30));
        panel.RestorePlacement(QStringLiteral("I/O Panel - J1"));
        EXPECT_FALSE(panel.placement_known());
        EXPECT_FALSE(panel.isVisible());
        panel.SavePlacement();
    }
    EXPECT_TRUE(recorder.texts.empty());
    EXPECT_EQ(
        Profile_GetString(QStringLiteral("Child Window Placement"), QStringLiteral("win_IO"), QString()),
        unplaced);
    ui_services_install(nullptr);

    // A panel the user showed saves its placement, also once it is hidden again.
    CPlaceholderPanel panel(nullptr, 270, QStringLiteral("win_IO"), QStringLiteral("I/O Panel"));
    panel.show();
    panel.hide();
    panel.setGeometry(50, 60, 200, 100);
    panel.SavePlacement();
    EXPECT_EQ(
        Profile_GetString(QStringLiteral("Child Window Placement"), QStringLiteral("win_IO"), QString()),
        QStringLiteral("50,60,250,160,0"));
}

}  // namespace
