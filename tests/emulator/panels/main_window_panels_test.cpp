// What a user meets when the emulator starts again on the example junction: the panels open at
// the last exit come back above the main window, and their tool-bar buttons show them as open,
// so a press does what the button shows; the Additional Info button shows the state the project
// file gave; Save Project says where it saved.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTextDocument>
#include <QToolBar>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "panel_test_support.h"
#include "panels/panel_base.h"
#include "panels/stream_window.h"
#include "panels/timeline.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "support/qt/qt_test_env.h"

namespace {

using qttest::wait_for;

// The display tool bar's buttons of the panels the cases open.
struct PanelButton {
    CQuarnSimView::Panel panel;
    int bar_id;
};
const PanelButton kPanelButtons[] = {
    {CQuarnSimView::kHandset, 32773},
    {CQuarnSimView::kEngMonitor, 32784},
    {CQuarnSimView::kStopWatch, 32780},
    {CQuarnSimView::kIntegralOtu, 32783},
};
constexpr int kAdditionalInfoBar = 32867;
constexpr int kAdditionalInfoMenu = 32866;
constexpr int kSaveProject = 32822;

// For every panel shown, whether the main window was on the screen when it came up.
class ShowRecorder : public QObject {
  public:
    explicit ShowRecorder(const CQuarnSimApp* app) : app_(app) {}
    std::map<const QObject*, bool> frame_visible_at_show;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<CPanelBase*>(watched) != nullptr) {
            frame_visible_at_show[watched] = app_->frame() != nullptr && app_->frame()->isVisible();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    const CQuarnSimApp* app_;
};

class MainWindowPanels : public paneltest::RunningExample {
  protected:
    // Ends the emulator as the user does (placements and project saved) and starts it again.
    void Restart() {
        app_->frame()->close();
        app_->ExitInstance();
        app_.reset();
        view_ = nullptr;
        Start();
    }
    void Press(int bar_id) {
        QToolBar* bar = app_->frame()->findChild<QToolBar*>(QStringLiteral("c128"));
        if (bar_id == kAdditionalInfoBar) {
            bar = app_->frame()->findChild<QToolBar*>(QStringLiteral("c174"));
        }
        QWidget* button = bar->widgetForAction(app_->frame()->action(bar_id));
        ASSERT_NE(button, nullptr) << bar_id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool Pressed(int id) const { return app_->frame()->action(id)->isChecked(); }
};

// The I/O list, the timeline and the ENG monitor, made as small as a user can drag them, keep
// their content whole: every control lies inside the window, and the timeline's chart holds the
// row of every phase. Their least size is what their content needs (the ENG monitor's grows with
// its outputs).
TEST_F(MainWindowPanels, TheIoListTimelineAndEngMonitorKeepTheirContentWhenMadeSmall) {
    Start();
    for (const CQuarnSimView::Panel which :
         {CQuarnSimView::kIoList, CQuarnSimView::kTimeline, CQuarnSimView::kEngMonitor}) {
        CPanelBase* panel = view_->panel(which);
        SCOPED_TRACE(panel->windowTitle().toStdString());
        panel->show();
        panel->resize(40, 40);
        ASSERT_TRUE(wait_for([&] { return panel->isVisible() && view_->refresh_count() >= 4; }));
        EXPECT_GT(panel->width(), 40);
        EXPECT_GT(panel->height(), 40);
        int controls = 0;
        for (QWidget* child : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->isWindow() || child->isHidden()) {
                continue;
            }
            ++controls;
            EXPECT_TRUE(panel->rect().contains(child->geometry()))
                << child->objectName().toStdString() << " " << child->metaObject()->className() << " at "
                << child->geometry().x() << "," << child->geometry().y() << " " << child->width() << "x"
                << child->height() << " in " << panel->width() << "x" << panel->height();
        }
        EXPECT_GT(controls, 0);
        if (which == CQuarnSimView::kTimeline) {
            const auto* chart = panel->findChild<CEmulationTimeLine*>();
            ASSERT_NE(chart, nullptr);
            const int traces = static_cast<int>(chart->trace_names().size());
            ASSERT_GT(traces, 0);
            EXPECT_TRUE(chart->rect().contains(chart->TraceRect(traces - 1))) << "the last phase's row";
        }
    }
}

TEST_F(MainWindowPanels, PanelsOpenAtExitComeBackAboveTheMainWindowAndTheirButtonsShowThem) {
    Start();
    for (const PanelButton& b : kPanelButtons) {
        EXPECT_FALSE(Pressed(b.bar_id)) << b.bar_id;
        Press(b.bar_id);
        EXPECT_TRUE(view_->panel(b.panel)->isVisible()) << b.bar_id;
        EXPECT_TRUE(Pressed(b.bar_id)) << "pressed while open: " << b.bar_id;
    }

    // The next start: the same panels come up, each after the main window is on the screen (so
    // above it, and the window manager stacks it over its main window).
    app_->frame()->close();
    app_->ExitInstance();
    app_.reset();
    app_ = std::make_unique<CQuarnSimApp>();
    ShowRecorder recorder(app_.get());
    qApp->installEventFilter(&recorder);
    ASSERT_TRUE(app_->InitInstance({QStringLiteral("J1")}));
    qApp->removeEventFilter(&recorder);
    view_ = app_->view();
    ASSERT_TRUE(wait_for([this] { return view_->refresh_count() >= 2; }));
    for (const PanelButton& b : kPanelButtons) {
        SCOPED_TRACE(b.bar_id);
        CPanelBase* panel = view_->panel(b.panel);
        EXPECT_TRUE(panel->isVisible());
        ASSERT_EQ(recorder.frame_visible_at_show.count(panel), 1u) << "shown once";
        EXPECT_TRUE(recorder.frame_visible_at_show[panel]) << "shown only once the main window was";
        EXPECT_TRUE(Pressed(b.bar_id)) << "the button shows the panel open";
    }
    for (int p = 0; p < CQuarnSimView::kPanelCount; ++p) {
        const CPanelBase* panel = view_->panel(static_cast<CQuarnSimView::Panel>(p));
        EXPECT_EQ(panel->isVisible(), recorder.frame_visible_at_show.count(panel) == 1) << p;
    }

    // A press hides the open panel and releases its button; the next shows it again.
    const PanelButton& eng = kPanelButtons[1];
    Press(eng.bar_id);
    EXPECT_FALSE(view_->panel(eng.panel)->isVisible());
    EXPECT_FALSE(Pressed(eng.bar_id));
    Press(eng.bar_id);
    EXPECT_TRUE(view_->panel(eng.panel)->isVisible());
    EXPECT_TRUE(Pressed(eng.bar_id));
    // Closed with its own close box, a panel's button is released too.
    view_->panel(eng.panel)->close();
    EXPECT_FALSE(Pressed(eng.bar_id));
    Press(eng.bar_id);
    EXPECT_TRUE(view_->panel(eng.panel)->isVisible()) << "the first press after closing shows it";
}

TEST_F(MainWindowPanels, AdditionalInfoShowsTheStateTheProjectGaveAndSaveProjectSaysWhere) {
    Start();
    ASSERT_TRUE(view_->additional_info());
    EXPECT_TRUE(Pressed(kAdditionalInfoBar));
    Press(kAdditionalInfoBar);
    ASSERT_FALSE(view_->additional_info());
    EXPECT_FALSE(Pressed(kAdditionalInfoBar));
    app_->frame()->action(kSaveProject)->trigger();
    const QString path = QFileInfo(view_->ProjectFilePath()).absoluteFilePath();
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(app_->frame()->statusBar()->currentMessage(), QStringLiteral("Project saved to ") + path);

    Restart();
    EXPECT_FALSE(view_->additional_info()) << "the project saved it off";
    EXPECT_FALSE(Pressed(kAdditionalInfoBar));
    EXPECT_FALSE(Pressed(kAdditionalInfoMenu));
    // The button's first press does what it shows: it turns the information on.
    Press(kAdditionalInfoBar);
    EXPECT_TRUE(view_->additional_info());
    EXPECT_TRUE(Pressed(kAdditionalInfoBar));
}

// Save Project by the mouse: the menu closes over the tool bar, and the pointer goes on over its
// buttons, each of which has a status tip. The confirmation stays readable for a few seconds
// whatever the pointer passes over; after that the status tips show again.
TEST_F(MainWindowPanels, TheSaveConfirmationStaysWhileThePointerPassesOverTheToolBar) {
    Start();
    CMainFrame* frame = app_->frame();
    QAction* save = frame->action(kSaveProject);
    QMenu* file = nullptr;
    for (QObject* o : save->associatedObjects()) {
        file = file != nullptr ? file : qobject_cast<QMenu*>(o);
    }
    ASSERT_NE(file, nullptr);
    QMenuBar* bar = frame->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file->menuAction()).center());
    ASSERT_TRUE(wait_for([file] { return file->isVisible(); }, 10000));
    QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(save).center());
    const QString saved =
        QStringLiteral("Project saved to ") + QFileInfo(view_->ProjectFilePath()).absoluteFilePath();
    ASSERT_TRUE(wait_for([&] { return frame->statusBar()->currentMessage() == saved; }, 10000))
        << frame->statusBar()->currentMessage().toStdString();

    // The pointer enters and leaves buttons of two tool bars, as a mouse going back to the view does.
    std::vector<QWidget*> buttons;
    for (const auto& [bar_name, id] :
         {std::pair{"c128", 32773}, std::pair{"c128", 32781}, std::pair{"c250", 32835}}) {
        auto* tool_bar = frame->findChild<QToolBar*>(QString::fromLatin1(bar_name));
        ASSERT_NE(tool_bar, nullptr);
        QWidget* button = tool_bar->widgetForAction(frame->action(id));
        ASSERT_NE(button, nullptr);
        ASSERT_FALSE(button->statusTip().isEmpty()) << id;
        buttons.push_back(button);
    }
    const auto pass_over = [](QWidget* button) {
        const QPointF at(button->rect().center());
        QEnterEvent enter(at, button->mapTo(button->window(), at), button->mapToGlobal(at));
        QApplication::sendEvent(button, &enter);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
    };
    for (QWidget* button : buttons) {
        pass_over(button);
        EXPECT_EQ(frame->statusBar()->currentMessage(), saved) << button->statusTip().toStdString();
    }
    // Held: the pointer resting on a button does not replace it either.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), buttons[0]->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(buttons[0], &enter);
    EXPECT_EQ(frame->statusBar()->currentMessage(), saved);

    // Once the confirmation was readable for its time, the buttons' status tips show again.
    ASSERT_TRUE(wait_for(
        [&] {
            QApplication::sendEvent(buttons[1], &enter);
            return frame->statusBar()->currentMessage() == buttons[1]->statusTip();
        },
        CMainFrame::kConfirmationMs + 10000));
}

// The debug trace is turned on from the profile file as Qt writes its "General" group.
TEST_F(MainWindowPanels, TheTraceIsTurnedOnByDebugInTheProfilesGeneralGroup) {
    const struct {
        const char* profile;
        bool traced;
    } cases[] = {{"[%General]\nDebug=1\n", true}, {"[General]\nDebug=1\n", false}};
    const QString trace = QDir(documents_folder()).filePath(QStringLiteral("Emulator.dbg"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        QFile::remove(trace);
        const QString file = QSettings(QStringLiteral("Dorvan plc"), executable_stem()).fileName();
        QDir().mkpath(QFileInfo(file).absolutePath());
        ASSERT_TRUE(qttest::write_file(file, c.profile));
        Start();
        EXPECT_EQ(
            paneltest::trace_text().contains(QStringLiteral("CQuarnSimView::DoProcessing - First Time.")),
            c.traced);
        app_->frame()->close();
        app_->ExitInstance();
        app_.reset();
    }
}

}  // namespace

namespace {

// What of a control's text does not fit it, or empty when all of it does: a label's text against
// its contents width, a button's natural width (text, indicator, margins) against its width, a
// group box's title against the width the box gives it.
QString clipped_text(const QWidget* w) {
    const QFontMetrics fm(w->font());
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty() || label->wordWrap() || Qt::mightBeRichText(label->text())) {
            return {};
        }
        int widest = 0;
        for (QString line : label->text().split(QLatin1Char('\n'))) {
            // Blanks after the text show nothing.
            while (line.endsWith(QLatin1Char(' '))) {
                line.chop(1);
            }
            widest = std::max(widest, fm.horizontalAdvance(line));
        }
        return widest > label->contentsRect().width() ? label->text() : QString();
    }
    if (const auto* button = qobject_cast<const QPushButton*>(w)) {
        // A push button's natural width has a minimum of its own: the text and its frame count.
        const int frame = 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        return fm.horizontalAdvance(button->text()) + frame > button->width() ? button->text() : QString();
    }
    if (qobject_cast<const QRadioButton*>(w) != nullptr || qobject_cast<const QCheckBox*>(w) != nullptr) {
        // The indicator, the gap beside it and the text.
        const auto* button = static_cast<const QAbstractButton*>(w);
        const bool radio = qobject_cast<const QRadioButton*>(w) != nullptr;
        const QStyle* style = button->style();
        const int indicator =
            style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth,
                               nullptr, button) +
            style->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing,
                               nullptr, button);
        return indicator + fm.horizontalAdvance(button->text()) > button->width() ? button->text()
                                                                                  : QString();
    }
    if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.lineWidth = 1;
        const QRect title =
            box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        const bool fits = fm.horizontalAdvance(box->title()) <= title.width() && title.right() < box->width();
        return fits ? QString() : box->title();
    }
    return {};
}

// The width a window manager's title bar needs for a panel's title: the text in a bold face of the
// panel's font, and room for the window's icon and its buttons.
int title_bar_width(const QWidget* panel) {
    QFont bold = panel->font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(panel->windowTitle()) + CPanelBase::kTitleBarExtra;
}

TEST_F(MainWindowPanels, EveryPanelsTitleAndControlTextsFit) {
    // Some panels come back from placements saved narrower than their texts need.
    for (const char* key : {"win_IOList", "win_PhaseMonitor", "win_OTU", "win_StopWatch"}) {
        Profile_WriteString(QStringLiteral("Child Window Placement"), QString::fromLatin1(key),
                            QStringLiteral("100,100,200,500,1"));
    }
    Start();
    for (int p = 0; p < CQuarnSimView::kPanelCount; ++p) {
        CPanelBase* panel = view_->panel(static_cast<CQuarnSimView::Panel>(p));
        SCOPED_TRACE(panel->windowTitle().toStdString());
        if (!panel->isVisible()) {
            panel->Toggle();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, testwait::kEventCeilingMs));
        QCoreApplication::processEvents();
        EXPECT_GE(panel->width(), title_bar_width(panel)) << "the title is not cut short";
        // The panel as the user sees it, for a look at the texts.
        QDir().mkpath(QStringLiteral(QUARN_TEST_OUTPUT "/panels"));
        EXPECT_TRUE(
            panel->grab().save(QStringLiteral(QUARN_TEST_OUTPUT "/panels/%1.png").arg(panel->objectName())));
        for (const QWidget* w : panel->findChildren<QWidget*>()) {
            if (w->isVisibleTo(panel) && w->window() == panel) {
                EXPECT_EQ(clipped_text(w).toStdString(), "")
                    << panel->objectName().toStdString() << ": " << w->metaObject()->className() << " "
                    << w->objectName().toStdString();
            }
        }
    }
}

}  // namespace
