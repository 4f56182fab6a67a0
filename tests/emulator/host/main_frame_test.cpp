#include "app/main_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "app/tool_pictures.h"
#include "placeholder_panel.h"
#include "platform/panel_table.h"
#include "platform/settings.h"
#include "platform/ui_services.h"
#include "support/qt/message_recorder.h"
#include "support/waits.h"

namespace {

using Recorder = qttest::MessageRecorder;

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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame, testwait::kEventCeilingMs));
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

// Without a saved placement a frame opens at 1024x720 within the screen, and the frame of a
// further emulation one cascade step below and right of those still open; a place is free again
// once its frame is gone.
TEST(MainFrame, FirstStartsOpenAtTheDefaultSizeAndCascade) {
    // A runtime folder of the test's own, so emulations of other test processes take no place.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray saved_runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    Profile_WriteString(QStringLiteral("Window Placement"), QStringLiteral("Position"), QString());
    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    auto open_frame = [] {
        auto frame = std::make_unique<CMainFrame>();
        EXPECT_TRUE(frame->OnCreate());
        frame->ShowAsPlaced();
        return frame;
    };
    auto first = open_frame();
    auto second = open_frame();
    auto third = open_frame();
    const int step = CMainFrame::kCascadeStep;
    const struct {
        const CMainFrame* frame;
        int place;
    } cases[] = {{first.get(), 0}, {second.get(), 1}, {third.get(), 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        const QRect r = c.frame->geometry();
        EXPECT_EQ(c.frame->frameGeometry().topLeft() - desk.topLeft(), QPoint(step, step) * c.place);
        EXPECT_EQ(r.width(), std::min(1024, desk.width() - step * c.place));
        EXPECT_EQ(r.height(), std::min(720, desk.height() - step * c.place));
    }
    second.reset();
    auto again = open_frame();
    EXPECT_EQ(again->frameGeometry().topLeft() - desk.topLeft(), QPoint(step, step)) << "the freed place";
    if (saved_runtime.isEmpty()) {
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        qputenv("XDG_RUNTIME_DIR", saved_runtime);
    }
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

// Every menu of the menu bar, and every command and submenu in each of them, is reached from the
// keyboard by a letter of its own: no entry lacks one and no two entries of one menu share it.
TEST(MainFrame, EveryMenuEntryHasAMnemonicOfItsOwnInItsMenu) {
    CMainFrame frame;
    ASSERT_TRUE(frame.OnCreate());
    std::function<void(const QString&, const QList<QAction*>&)> check = [&](const QString& where,
                                                                            const QList<QAction*>& entries) {
        std::map<QKeySequence, QString> taken;
        for (const QAction* entry : entries) {
            if (entry->isSeparator()) {
                continue;
            }
            const QKeySequence key = QKeySequence::mnemonic(entry->text());
            EXPECT_FALSE(key.isEmpty())
                << where.toStdString() << ": \"" << entry->text().toStdString() << "\" has no mnemonic";
            if (!key.isEmpty()) {
                const auto [place, fresh] = taken.emplace(key, entry->text());
                EXPECT_TRUE(fresh) << where.toStdString() << ": \"" << entry->text().toStdString()
                                   << "\" and \"" << place->second.toStdString() << "\" share "
                                   << key.toString().toStdString();
            }
            if (entry->menu() != nullptr) {
                check(where + QStringLiteral(" > ") + QString(entry->text()).remove(QLatin1Char('&')),
                      entry->menu()->actions());
            }
        }
    };
    const QList<QAction*> menus = frame.menuBar()->actions();
    ASSERT_EQ(menus.size(), 5);
    check(QStringLiteral("the menu bar"), menus);
}

// The help command, F1 in the main window and F1 in a panel each open the help page the program
// carries, with its text.
TEST(MainFrame, HelpOpensThePageFromTheCommandAndFromF1) {
    struct Case {
        const char* how;
        std::function<void(CMainFrame&, QWidget&)> ask;
    };
    const Case cases[] = {
        {"Help Topics", [](CMainFrame& frame, QWidget&) { frame.action(57667)->trigger(); }},
        {"F1 in the main window", [](CMainFrame& frame, QWidget&) { QTest::keyClick(&frame, Qt::Key_F1); }},
        {"F1 in a panel", [](CMainFrame&, QWidget& panel) { QTest::keyClick(&panel, Qt::Key_F1); }},
    };
    for (const Case& c : cases) {
        CMainFrame frame;
        ASSERT_TRUE(frame.OnCreate());
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame, testwait::kEventCeilingMs));
        auto* child = new QWidget(&frame);
        CPlaceholderPanel panel(child, 142, QStringLiteral("win_Manual"), QStringLiteral("Manual Panel"));
        panel.Toggle();
        c.ask(frame, panel);
        const auto* browser = frame.findChild<QTextBrowser*>(QStringLiteral("HelpBrowser"));
        ASSERT_NE(browser, nullptr) << c.how;
        EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("The main window"))) << c.how;
        EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Execution speed tool bar"))) << c.how;
    }
}

TEST(MainFrame, AboutClosesWithItsOkButton) {
    CMainFrame frame;
    ASSERT_TRUE(frame.OnCreate());
    bool closed_by_ok = false;
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        auto* ok = about->findChild<QPushButton*>(QStringLiteral("c1"));
        if (ok != nullptr) {
            QTest::mouseClick(ok, Qt::LeftButton);
        }
        closed_by_ok = !about->isVisible();
        if (about->isVisible()) {
            about->reject();  // no OK, or it did not close the box: end the test's wait
        }
    });
    frame.action(57664)->trigger();  // returns once the box has closed
    EXPECT_TRUE(closed_by_ok);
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
        qsizetype messages;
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

TEST(MainFrame, TheToolBarsShowPicturesAndEveryCommandFitsAt1024PixelsWide) {
    CMainFrame frame;
    ASSERT_TRUE(frame.OnCreate());
    frame.resize(1024, 720);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame, testwait::kEventCeilingMs));
    QTest::qWait(50);
    std::set<qint64> pictures;
    int commands = 0;
    for (const char* name : {"c128", "c174", "c250"}) {
        SCOPED_TRACE(name);
        auto* bar = frame.findChild<QToolBar*>(QString::fromLatin1(name));
        ASSERT_NE(bar, nullptr);
        for (QAction* a : bar->actions()) {
            if (a->isSeparator()) {
                continue;
            }
            ++commands;
            SCOPED_TRACE(a->objectName().toStdString());
            ASSERT_FALSE(a->icon().isNull());
            const QImage picture = a->icon().pixmap(bar->iconSize()).toImage();
            pictures.insert(qHashBits(picture.constBits(), static_cast<size_t>(picture.sizeInBytes())));
            // The button shows within the bar, not behind its overflow.
            QWidget* button = bar->widgetForAction(a);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isVisible());
            EXPECT_TRUE(bar->rect().contains(button->geometry())) << button->geometry().x();
            EXPECT_LE(button->mapTo(&frame, QPoint(button->width(), 0)).x(), 1024);
        }
    }
    // The display bar: a button for each panel the panel list gives one, and the handset script,
    // scale map and tidy commands; the streams bar: one for each stream window and the additional
    // information switch; the speed bar: its six speeds.
    const auto panel_buttons = std::count_if(std::begin(panel_table::kRows), std::end(panel_table::kRows),
                                             [](const panel_table::Row& row) { return row.bar_id != 0; });
    EXPECT_EQ(commands, (panel_buttons + 3) + (CQuarnSimView::kStreamWindows + 1) + 6);
    // Every command has a picture of its own.
    EXPECT_EQ(pictures.size(), static_cast<size_t>(commands));
    EXPECT_TRUE(tool_picture(12345, QSize(16, 16)).isNull());
    ASSERT_TRUE(frame.grab().save(QStringLiteral("tool_bars.png")));
}

TEST(MainFrame, TheLockKeyPanesShowTheLocksThatAreOn) {
    CMainFrame frame;
    ASSERT_TRUE(frame.OnCreate());
    const auto pane = [&](int id) {
        return frame.statusBar()->findChild<QLabel*>(QStringLiteral("c%1").arg(id));
    };
    ASSERT_TRUE(pane(59137) && pane(59138) && pane(59139));
    EXPECT_EQ(pane(59137)->text(), QStringLiteral("CAP"));
    EXPECT_FALSE(pane(59137)->isEnabled());
    frame.SetLockKeyStates(true, false, true);
    EXPECT_TRUE(pane(59137)->isEnabled());
    EXPECT_FALSE(pane(59138)->isEnabled());
    EXPECT_TRUE(pane(59139)->isEnabled());
    // Scroll lock follows its key.
    frame.SetLockKeyStates(false, false, false);
    frame.show();
    QTest::keyClick(&frame, Qt::Key_ScrollLock);
    EXPECT_TRUE(pane(59139)->isEnabled());
    QTest::keyClick(&frame, Qt::Key_ScrollLock);
    EXPECT_FALSE(pane(59139)->isEnabled());
}

TEST(Panels, PanelsShownForTheFirstTimeTakePlacesOfTheirOwnInTheView) {
    QWidget view;
    view.setGeometry(100, 100, 1000, 640);
    auto* stream = new QWidget(&view);  // a stream window at the view's top-left corner
    stream->setGeometry(0, 0, 180, 300);
    view.show();
    std::vector<std::unique_ptr<CPlaceholderPanel>> panels;
    for (int i = 0; i < 5; ++i) {
        panels.push_back(std::make_unique<CPlaceholderPanel>(&view, 300 + i, QStringLiteral("win_T%1").arg(i),
                                                             QStringLiteral("T%1").arg(i)));
        panels.back()->resize(260, 180);
        panels.back()->Toggle();
    }
    const QRect stream_rect(view.mapToGlobal(QPoint(0, 0)), stream->size());
    const QRect area(view.mapToGlobal(QPoint(0, 0)), view.size());
    for (size_t i = 0; i < panels.size(); ++i) {
        SCOPED_TRACE(i);
        const QRect r = panels[i]->geometry();
        EXPECT_FALSE(r.intersects(stream_rect));
        for (size_t j = 0; j < i; ++j) {
            EXPECT_FALSE(r.intersects(panels[j]->geometry())) << j;
        }
        // The first ones fit in the view's empty area.
        if (i < 3) {
            EXPECT_TRUE(area.contains(r));
        }
    }
    // Hidden and shown again, a panel stays where it was (its place is the user's to change).
    const QPoint before = panels[0]->pos();
    panels[0]->Toggle();
    panels[0]->Toggle();
    EXPECT_EQ(panels[0]->pos(), before);
    // A panel of a panel is put beside its parent, on the desktop.
    CPlaceholderPanel further(panels[0].get(), 500, QStringLiteral("win_F"), QStringLiteral("F"));
    further.resize(120, 60);
    further.Toggle();
    EXPECT_FALSE(further.geometry().intersects(panels[0]->frameGeometry()));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(further.geometry()));
    // A panel with a saved placement takes it, not a first place.
    Profile_WriteString(QStringLiteral("Child Window Placement"), QStringLiteral("win_S"),
                        QStringLiteral("150,160,350,300,1"));
    CPlaceholderPanel saved(&view, 400, QStringLiteral("win_S"), QStringLiteral("S"));
    saved.RestorePlacement(QString());
    EXPECT_EQ(saved.geometry().topLeft(), QPoint(150, 160));
}

}  // namespace
