// The firmware log viewer on its own: lines through the bridge, parsing, the level and module
// filters, the module combo box and the scrolling.
#include "panels/log_viewer.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConApp/Kernel/host_hooks.h"
#include "support/waits.h"

namespace {

class LogViewer : public ::testing::Test {
  protected:
    void SetUp() override {
        viewer_ = std::make_unique<CLogViewerDialog>(nullptr);
        log_viewer_attach(viewer_.get());
        viewer_->set_visible_flag(true);
        viewer_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer_.get(), testwait::kEventCeilingMs));
    }
    void TearDown() override {
        log_viewer_attach(nullptr);
        viewer_.reset();
        host_hooks_reset();
    }

    // A firmware log line through the bridge, delivered by the event loop.
    void post(const char* line) {
        host_hooks.post_log_line(line);
        QCoreApplication::processEvents();
    }
    static std::string line(const char* module, char level, const char* text) {
        return std::string("Tue Dec 15 06:37:15 2026 [") + module + "] " + level + " " + text + "\n";
    }
    void post(const char* module, char level, const char* text) { post(line(module, level, text).c_str()); }

    QTableWidget* list() const { return viewer_->findChild<QTableWidget*>(QStringLiteral("c4248")); }
    QComboBox* combo() const { return viewer_->findChild<QComboBox*>(QStringLiteral("c4249")); }
    QCheckBox* box(int id) const { return viewer_->findChild<QCheckBox*>(QStringLiteral("c%1").arg(id)); }
    // The message column of every row shown.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (int r = 0; r < list()->rowCount(); ++r) {
            out.push_back(list()->item(r, 4)->text().toStdString());
        }
        return out;
    }
    QStringList combo_texts() const {
        QStringList out;
        for (int i = 0; i < combo()->count(); ++i) {
            out << combo()->itemText(i);
        }
        return out;
    }

    std::unique_ptr<CLogViewerDialog> viewer_;
};

TEST_F(LogViewer, StartsWithErrorsAndNoticesShown) {
    EXPECT_TRUE(box(4250)->isChecked());
    EXPECT_FALSE(box(4251)->isChecked());
    EXPECT_TRUE(box(4252)->isChecked());
    EXPECT_FALSE(box(4253)->isChecked());
    EXPECT_EQ(box(4250)->text(), QStringLiteral("Errors"));
    EXPECT_EQ(box(4253)->text(), QStringLiteral("Information"));
    post("CtlrIO", 'E', "an error");
    post("CtlrIO", 'W', "a warning");
    post("CtlrIO", 'N', "a notice");
    post("CtlrIO", 'I', "an information");
    EXPECT_EQ(shown(), (std::vector<std::string>{"an error", "a notice"}));
    EXPECT_EQ(viewer_->entries().size(), 4u) << "hidden entries are kept";
    QStringList headers;
    for (int c = 0; c < list()->columnCount(); ++c) {
        headers << list()->horizontalHeaderItem(c)->text();
    }
    EXPECT_EQ(headers, (QStringList{QString(), "Timestamp", "Module", "Level", "Message"}));
}

TEST_F(LogViewer, LinesAreParsedIntoWords) {
    struct Case {
        const char* line;
        const char* timestamp;
        const char* module;
        const char* level;
        const char* message;
        int image;
    };
    const Case cases[] = {
        {"Tue Dec 15 06:37:15 2026 [CtlrHandset] N some text\n", "Tue Dec 15 06:37:15 2026", "[CtlrHandset]",
         "N", "some text", 2},
        {"Tue Dec  5 06:37:15 2026 [CtlrIO] E two  blanks   here\n", "Tue Dec 5 06:37:15 2026", "[CtlrIO]",
         "E", "two blanks here", 0},
        {"Tue Dec 15 06:37:15 2026 [CtlrIO] W\n", "Tue Dec 15 06:37:15 2026", "[CtlrIO]", "W", "", 1},
        {"Tue Dec 15 06:37:15 2026 [CtlrIO] I info\n", "Tue Dec 15 06:37:15 2026", "[CtlrIO]", "I", "info",
         3},
        {"Tue Dec 15 06:37:15 2026 [CtlrIO] X odd level\n", "Tue Dec 15 06:37:15 2026", "[CtlrIO]", "X",
         "odd level", 3},
        {"too few words\n", "", "", "", "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CLogFilterData filter;
        const CLogData entry(QString::fromLatin1(c.line), &filter);
        EXPECT_EQ(entry.GetTimestamp(), QString::fromLatin1(c.timestamp));
        EXPECT_EQ(entry.GetModuleName(filter), QString::fromLatin1(c.module));
        EXPECT_EQ(entry.GetLevel(), QString::fromLatin1(c.level));
        EXPECT_EQ(entry.GetMessage(), QString::fromLatin1(c.message));
        EXPECT_EQ(entry.GetImageIndex(), c.image);
    }
}

TEST_F(LogViewer, ShownRowsCarryTheirColumnsAndBadLinesNeverShow) {
    post("Tue Dec  5 06:37:15 2026 [CtlrIO] E two  blanks   here\n");
    post("Tue Dec 15 06:37:15 2026 [CtlrIO] N\n");
    post("garbage\n");
    ASSERT_EQ(list()->rowCount(), 2);
    EXPECT_EQ(list()->item(0, 1)->text(), QStringLiteral("Tue Dec 5 06:37:15 2026"));
    EXPECT_EQ(list()->item(0, 2)->text(), QStringLiteral("[CtlrIO]"));
    EXPECT_EQ(list()->item(0, 3)->text(), QStringLiteral("E"));
    EXPECT_EQ(list()->item(0, 4)->text(), QStringLiteral("two blanks here"));
    EXPECT_EQ(list()->item(1, 4)->text(), QString()) << "an empty message";
    EXPECT_EQ(viewer_->entries().size(), 3u);
    for (int bit : {CLogFilterData::kWarnings, CLogFilterData::kInformation}) {
        viewer_->ToggleLevel(bit);
    }
    EXPECT_EQ(list()->rowCount(), 2) << "a line that does not parse passes no filter";
}

TEST_F(LogViewer, ModuleComboAppearsWithTheSecondModule) {
    post("CtlrIO", 'E', "one");
    post("CtlrIO", 'N', "two");
    EXPECT_EQ(combo_texts(), QStringList{"[CtlrIO]"});
    EXPECT_FALSE(combo()->isEnabled());
    post("CtlrHandset", 'E', "three");
    EXPECT_EQ(combo_texts(), (QStringList{"(All)", "[CtlrIO]", "[CtlrHandset]"}));
    EXPECT_TRUE(combo()->isEnabled());
    EXPECT_EQ(combo()->currentIndex(), 0);

    // Choosing a module shows its rows only; "(All)" shows every module again.
    combo()->setCurrentIndex(2);
    EXPECT_EQ(shown(), std::vector<std::string>{"three"});
    post("CtlrIO", 'E', "four");
    post("CtlrHandset", 'E', "five");
    EXPECT_EQ(shown(), (std::vector<std::string>{"three", "five"}));
    post("CtlrLog", 'E', "six");
    EXPECT_EQ(combo()->currentIndex(), 2) << "the chosen row stays chosen when the list grows";
    EXPECT_EQ(combo()->currentText(), QStringLiteral("[CtlrHandset]"));
    combo()->setCurrentIndex(0);
    EXPECT_EQ(shown(), (std::vector<std::string>{"one", "two", "three", "four", "five", "six"}));
}

TEST_F(LogViewer, ModuleWordsDifferingInCaseShareOneIndex) {
    post("CtlrIO", 'E', "one");
    post("CTLRio", 'E', "two");
    EXPECT_EQ(combo_texts(), QStringList{"[CtlrIO]"});
    ASSERT_EQ(list()->rowCount(), 2);
    EXPECT_EQ(list()->item(1, 2)->text(), QStringLiteral("[CtlrIO]")) << "the form met first";
    EXPECT_EQ(viewer_->entries()[1]->GetModuleIndex(), 0);
}

TEST_F(LogViewer, UntickingErrorsHidesThemAndTickingBringsThemBackInOrder) {
    post("CtlrIO", 'E', "e1");
    post("CtlrIO", 'N', "n1");
    post("CtlrIO", 'E', "e2");
    post("CtlrIO", 'N', "n2");
    QTest::mouseClick(box(4250), Qt::LeftButton);
    EXPECT_FALSE(box(4250)->isChecked());
    EXPECT_EQ(shown(), (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(viewer_->filter().GetLevelMask(), CLogFilterData::kNotices);
    QTest::mouseClick(box(4250), Qt::LeftButton);
    EXPECT_EQ(shown(), (std::vector<std::string>{"e1", "n1", "e2", "n2"}));
    QTest::mouseClick(box(4253), Qt::LeftButton);
    post("CtlrIO", 'I', "i1");
    EXPECT_EQ(shown().back(), "i1");
}

TEST_F(LogViewer, ASelectedRowFreezesTheScrolling) {
    for (int i = 0; i < 60; ++i) {
        post("CtlrIO", 'E', ("line " + std::to_string(i)).c_str());
    }
    const auto last_row_visible = [this] {
        const QRect r = list()->visualItemRect(list()->item(list()->rowCount() - 1, 1));
        return list()->viewport()->rect().intersects(r);
    };
    EXPECT_TRUE(last_row_visible()) << "new rows scroll into view";
    viewer_->ToggleLevel(CLogFilterData::kNotices);
    EXPECT_TRUE(last_row_visible()) << "a refill scrolls to the last row too";
    list()->scrollToTop();
    list()->selectRow(0);
    for (int i = 60; i < 70; ++i) {
        post("CtlrIO", 'E', ("line " + std::to_string(i)).c_str());
    }
    EXPECT_EQ(list()->rowCount(), 70);
    EXPECT_EQ(list()->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(last_row_visible());
}

TEST_F(LogViewer, EnterDoesNothing) {
    QTest::keyClick(viewer_.get(), Qt::Key_Return);
    QTest::keyClick(list(), Qt::Key_Enter);
    EXPECT_TRUE(viewer_->isVisible());
}

// Counts the queued calls the viewer receives.
class QueuedCallCounter : public QObject {
  public:
    int calls = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) {
            ++calls;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Lines that keep coming from another thread (the worker) while the GUI thread runs its event loop
// are all shown, in order, the last one too, with far fewer deliveries than lines.
TEST_F(LogViewer, LinesFromTheWorkerAreShownInOrderInBatches) {
    QueuedCallCounter counter;
    viewer_->installEventFilter(&counter);
    constexpr int kLines = 120;
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i) {
            host_hooks.post_log_line(line("CtlrIO", 'E', std::to_string(i).c_str()).c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The GUI thread runs its event loop (woken by what is posted to it) until every line is shown.
    QEventLoop loop;
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (viewer_->entries().size() >= static_cast<size_t>(kLines)) {
            loop.quit();
        }
    });
    done.start(5);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.join();
    std::vector<std::string> expected;
    for (int i = 0; i < kLines; ++i) {
        expected.push_back(std::to_string(i));
    }
    EXPECT_EQ(shown(), expected);
    EXPECT_LE(counter.calls, kLines / 10) << "the GUI thread is woken for every few lines";
    viewer_->removeEventFilter(&counter);
}

// A line's words are the ones a split at white space ("\\s+") finds, for every character of the
// basic plane between, before and after words, alone and in runs.
TEST(LogLineWords, AreTheWordsOfASplitAtWhiteSpace) {
    const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;  // half of a pair is no character
        }
        const QString one(QChar(static_cast<char16_t>(c)));
        for (const QString& line :
             {one + QStringLiteral("ab") + one + QStringLiteral("c") + one + one + QStringLiteral("d"),
              QStringLiteral("x") + one, one}) {
            ASSERT_EQ(log_line_words(line), line.split(blanks, Qt::SkipEmptyParts))
                << "character " << static_cast<unsigned>(c);
        }
    }
    EXPECT_EQ(log_line_words(QStringLiteral(" Tue  Dec\t15 06:37:15 2026 [CtlrIO] E text\n")),
              (QStringList{"Tue", "Dec", "15", "06:37:15", "2026", "[CtlrIO]", "E", "text"}));
    EXPECT_TRUE(log_line_words(QString()).isEmpty());
}

// Where the display refresh delivers the lines, a line from another thread waits for it and wakes
// the viewer's thread for nothing: the event loop alone shows none of them, the refresh shows them
// all in order; a line posted on the viewer's own thread still comes with the next pass of the loop.
TEST_F(LogViewer, WhereTheRefreshDeliversTheWorkersLinesWaitForIt) {
    log_viewer_attach(viewer_.get(), true);
    QueuedCallCounter counter;
    viewer_->installEventFilter(&counter);
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            host_hooks.post_log_line(line("CtlrIO", 'E', std::to_string(i).c_str()).c_str());
        }
    });
    worker.join();
    QTest::qWait(50);  // posted events would be delivered by the first turn of the event loop
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(counter.calls, 0);
    log_viewer_deliver_pending();
    EXPECT_EQ(shown(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    log_viewer_deliver_pending();
    EXPECT_EQ(shown().size(), 5u) << "a refresh with nothing new shows nothing again";
    post("CtlrIO", 'E', "own");
    EXPECT_EQ(shown().back(), "own");
    viewer_->removeEventFilter(&counter);
}

// A batch of lines sizes the columns to everything shown, the widest line of the batch too, and
// scrolls to its last line.
TEST_F(LogViewer, ABatchOfLinesSizesTheColumnsToAllItsLines) {
    for (int i = 0; i < 40; ++i) {
        post("CtlrIO", 'E', "a short one");
    }
    const int short_width = list()->columnWidth(4);
    // Posted on the viewer's own thread, the lines come as one batch with the next pass of the loop.
    const std::string lines[] = {line("CtlrIO", 'E', "first"),
                                 line("AVeryMuchLongerModuleName", 'N', std::string(80, 'w').c_str()),
                                 line("CtlrIO", 'E', "last")};
    for (const std::string& text : lines) {
        host_hooks.post_log_line(text.c_str());
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(list()->rowCount(), 43);
    EXPECT_EQ(shown().back(), "last");
    EXPECT_GT(list()->columnWidth(4), short_width);
    std::map<int, int> widths;
    for (int c = 1; c <= 4; ++c) {
        widths[c] = list()->columnWidth(c);
        list()->resizeColumnToContents(c);
        EXPECT_EQ(list()->columnWidth(c), widths[c]) << "column " << c;
    }
    EXPECT_EQ(list()->verticalScrollBar()->value(), list()->verticalScrollBar()->maximum());
    EXPECT_GT(list()->verticalScrollBar()->maximum(), 0);
}

// The widths a full sizing to contents gives: a plain table beside the list, holding copies of its
// rows, headers and settings, sized column by column.
// Shown, the copy also has the list's column widths and scroll position, since a table measures
// the rows around those it shows once it has more than its resize precision.
std::vector<int> full_resize_widths(QTableWidget* list, bool shown = false) {
    QTableWidget copy(list->rowCount(), list->columnCount(), list->parentWidget());
    copy.setGeometry(list->geometry());
    copy.setIconSize(list->iconSize());
    copy.setShowGrid(list->showGrid());
    copy.setWordWrap(list->wordWrap());
    copy.verticalHeader()->hide();
    copy.verticalHeader()->setDefaultSectionSize(list->verticalHeader()->defaultSectionSize());
    for (int c = 0; c < list->columnCount(); ++c) {
        copy.setHorizontalHeaderItem(c, list->horizontalHeaderItem(c)->clone());
        for (int r = 0; r < list->rowCount(); ++r) {
            copy.setItem(r, c, list->item(r, c)->clone());
        }
    }
    if (shown) {
        for (int c = 0; c < list->columnCount(); ++c) {
            copy.setColumnWidth(c, list->columnWidth(c));
        }
        copy.setHorizontalScrollBarPolicy(list->horizontalScrollBarPolicy());
        copy.setVerticalScrollBarPolicy(list->verticalScrollBarPolicy());
        copy.show();
        QCoreApplication::processEvents();
        copy.verticalScrollBar()->setValue(list->verticalScrollBar()->value());
        QCoreApplication::processEvents();
        EXPECT_EQ(copy.verticalScrollBar()->value(), list->verticalScrollBar()->value());
        EXPECT_EQ(copy.viewport()->size(), list->viewport()->size());
    }
    std::vector<int> widths;
    for (int c = 1; c < list->columnCount(); ++c) {
        copy.resizeColumnToContents(c);
        widths.push_back(copy.columnWidth(c));
    }
    return widths;
}

std::vector<int> column_widths(QTableWidget* list) {
    std::vector<int> widths;
    for (int c = 1; c < list->columnCount(); ++c) {
        widths.push_back(list->columnWidth(c));
    }
    return widths;
}

// Batch after batch, the columns grow with the widest new row and shrink when the rows that made
// them wide leave the list through the filters; they always equal a full sizing to contents.
TEST_F(LogViewer, ColumnWidthsAlwaysEqualAFullSizingToContents) {
    const auto batch = [this](std::initializer_list<std::string> lines) {
        QStringList texts;
        for (const std::string& text : lines) {
            texts << QString::fromStdString(text);
        }
        viewer_->OnLogEntries(texts);
        QCoreApplication::processEvents();
    };
    std::vector<int> before = column_widths(list());
    const auto step = [this, &before](const char* what, bool grows) {
        const std::vector<int> now = column_widths(list());
        EXPECT_EQ(now, full_resize_widths(list())) << what;
        if (grows) {
            EXPECT_NE(now, before) << what << ": the widths were to change";
        }
        before = now;
    };
    batch({line("CtlrIO", 'E', "one"), line("CtlrIO", 'N', "two")});
    step("the first batch", true);
    batch({line("CtlrIO", 'E', "three")});
    step("a batch of a short line", false);
    batch({line("AVeryMuchLongerModuleName", 'W', std::string(90, 'w').c_str()),
           line("CtlrIO", 'E', std::string(60, 'm').c_str())});
    step("a wide message shown", true);
    viewer_->ToggleLevel(CLogFilterData::kWarnings);
    step("the wide warning shown", true);
    batch({line("CtlrIO", 'W', "a warning"), line("Mod", 'E', std::string(150, 'w').c_str())});
    step("a wider message", true);
    viewer_->ToggleLevel(CLogFilterData::kErrors);
    step("the errors filtered out", true);
    combo()->setCurrentIndex(combo()->findText(QStringLiteral("[AVeryMuchLongerModuleName]")));
    step("one module shown, its rows as wide as before", false);
    combo()->setCurrentIndex(0);
    viewer_->ToggleLevel(CLogFilterData::kErrors);
    step("every module, errors again", true);
    for (int bit : {CLogFilterData::kErrors, CLogFilterData::kNotices, CLogFilterData::kWarnings}) {
        viewer_->ToggleLevel(bit);
    }
    ASSERT_EQ(list()->rowCount(), 0);
    step("the list cleared by the filters", true);
    batch({line("CtlrIO", 'I', "information")});
    step("a batch of a line not shown", false);
    viewer_->ToggleLevel(CLogFilterData::kInformation);
    step("the information shown", true);
    viewer_->ToggleLevel(CLogFilterData::kErrors);
    step("the errors back", true);
}

// Past the table's resize precision, the columns are as wide as the rows a full sizing measures:
// those shown and the ones around them, or the first ones while the viewer is hidden.
TEST_F(LogViewer, PastTheResizePrecisionTheWidthsAreThoseOfAFullSizing) {
    const int precision = list()->horizontalHeader()->resizeContentsPrecision();
    ASSERT_GT(precision, 0);
    // Which rows are measured depends on the rows the view shows: scroll bars that come and go as
    // the columns are sized would make the list and its copy show different rows.
    list()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QStringList lines;
    for (int i = 0; i < precision + 100; ++i) {
        const bool wide = i == 5 || i == precision + 50;
        lines << QString::fromStdString(line(i == 7 ? "AVeryMuchLongerModuleName" : "CtlrIO", 'E',
                                             wide ? std::string(40 + i % 7 * 10, 'w').c_str() : "short"));
    }
    viewer_->OnLogEntries(lines);
    QCoreApplication::processEvents();
    const auto check = [this](const char* what, bool shown) {
        // The list's own sizing, in the state the copy has.
        for (int c = 1; c < list()->columnCount(); ++c) {
            list()->resizeColumnToContents(c);
        }
        EXPECT_EQ(column_widths(list()), full_resize_widths(list(), shown)) << what;
        return list()->columnWidth(4);
    };
    const int newest = check("following the newest line", true);
    list()->scrollToTop();
    QCoreApplication::processEvents();
    EXPECT_GT(check("scrolled to the top", true), newest)
        << "the widest message is among the first rows only";
    viewer_->hide();
    check("hidden", false);
}

// A batch with new modules lists them after the ones listed, in the order they came.
TEST_F(LogViewer, NewModulesOfABatchAreListedInTheirOrder) {
    viewer_->OnLogEntries({QString::fromStdString(line("CtlrIO", 'E', "one"))});
    EXPECT_EQ(combo_texts(), QStringList{"[CtlrIO]"});
    viewer_->OnLogEntries({QString::fromStdString(line("CtlrIO", 'E', "two")),
                           QString::fromStdString(line("CtlrB", 'E', "three")),
                           QString::fromStdString(line("CtlrA", 'E', "four"))});
    EXPECT_EQ(combo_texts(), (QStringList{"(All)", "[CtlrIO]", "[CtlrB]", "[CtlrA]"}));
    combo()->setCurrentIndex(2);
    viewer_->OnLogEntries({QString::fromStdString(line("ctlrb", 'E', "five")),
                           QString::fromStdString(line("CtlrZ", 'E', "six")),
                           QString::fromStdString(line("CtlrY", 'E', "seven"))});
    EXPECT_EQ(combo_texts(), (QStringList{"(All)", "[CtlrIO]", "[CtlrB]", "[CtlrA]", "[CtlrZ]", "[CtlrY]"}));
    EXPECT_EQ(combo()->currentIndex(), 2) << "the chosen module stays chosen";
    EXPECT_EQ(shown(), (std::vector<std::string>{"three", "five"}));
    combo()->setCurrentIndex(5);
    EXPECT_EQ(shown(), std::vector<std::string>{"seven"});
}

TEST_F(LogViewer, WithoutAViewerLinesAreDropped) {
    log_viewer_attach(nullptr);
    post("CtlrIO", 'E', "dropped");
    log_viewer_attach(viewer_.get());
    post("CtlrIO", 'E', "kept");
    EXPECT_EQ(shown(), std::vector<std::string>{"kept"});
    EXPECT_EQ(viewer_->entries().size(), 1u);
}

}  // namespace

namespace {

// The viewer keeps the newest 100,000 lines, shown or not; the oldest go with their rows, so a
// viewer that runs for days stays the same size.
TEST_F(LogViewer, KeepsTheNewestHundredThousandLines) {
    constexpr int kBatches = 11;
    constexpr int kBatch = 10000;
    // Every 1000th line is an error (shown); the rest are information (hidden).
    for (int b = 0; b < kBatches; ++b) {
        QStringList lines;
        for (int i = 0; i < kBatch; ++i) {
            const int n = b * kBatch + i;
            lines << QString::fromStdString(
                line("CtlrIO", n % 1000 == 0 ? 'E' : 'I', std::to_string(n).c_str()));
        }
        viewer_->OnLogEntries(lines);
    }
    ASSERT_EQ(viewer_->entries().size(), CLogViewerDialog::kMaxEntries);
    EXPECT_EQ(viewer_->entries().front()->GetMessage(), QStringLiteral("10000"));
    EXPECT_EQ(viewer_->entries().back()->GetMessage(), QStringLiteral("109999"));
    // The errors of lines 10000-109000 are left, in order.
    const std::vector<std::string> rows = shown();
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front(), "10000");
    EXPECT_EQ(rows.back(), "109000");
    // A single line past the limit drops the oldest; one that is shown takes its row with it.
    post("CtlrIO", 'I', "110000");
    EXPECT_EQ(viewer_->entries().front()->GetMessage(), QStringLiteral("10001"));
    EXPECT_EQ(shown().size(), 99u);
    EXPECT_EQ(shown().front(), "11000");
}

// While the viewer's thread is held up (here: no refresh comes) the worker goes on logging: the
// lines waiting for the viewer stay within its bound and a quarter more, however many come, and
// the next refresh hands over the newest lines it keeps, in order, which it shows as a viewer that
// had taken every line would.
TEST_F(LogViewer, LinesWaitingWhileTheViewerIsHeldUpStayWithinItsBound) {
    log_viewer_attach(viewer_.get(), true);
    constexpr int kTotal = 250000;
    constexpr qsizetype kBound = CLogViewerDialog::kMaxEntries + CLogViewerDialog::kMaxEntries / 4;
    qsizetype most = 0;
    std::thread worker([&] {
        for (int i = 0; i < kTotal; ++i) {
            host_hooks.post_log_line(
                line("CtlrIO", i % 1000 == 0 ? 'E' : 'I', std::to_string(i).c_str()).c_str());
            if (i % 512 == 0) {
                most = std::max(most, log_bridge_queued());
            }
        }
        most = std::max(most, log_bridge_queued());
    });
    worker.join();
    EXPECT_GT(most, static_cast<qsizetype>(CLogViewerDialog::kMaxEntries));
    EXPECT_LE(most, kBound);
    log_viewer_deliver_pending();
    EXPECT_EQ(log_bridge_queued(), 0);
    ASSERT_EQ(viewer_->entries().size(), CLogViewerDialog::kMaxEntries);
    EXPECT_EQ(viewer_->entries().front()->GetMessage(), QStringLiteral("150000"));
    EXPECT_EQ(viewer_->entries().back()->GetMessage(), QStringLiteral("249999"));
    const std::vector<std::string> rows = shown();
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front(), "150000");
    EXPECT_EQ(rows.back(), "249000");
}

// The level boxes and the module chosen are remembered in the profile for the next run; the module
// is chosen again once it has written a line and a second module is listed.
TEST_F(LogViewer, TheFilterIsRememberedForTheNextRun) {
    post("CtlrIO", 'E', "io one");
    post("CtlrLRT", 'E', "lrt one");
    QTest::mouseClick(box(4251), Qt::LeftButton);  // warnings on
    QTest::mouseClick(box(4250), Qt::LeftButton);  // errors off
    QTest::mouseClick(box(4250), Qt::LeftButton);  // errors on again
    QTest::mouseClick(box(4252), Qt::LeftButton);  // notices off
    combo()->setCurrentIndex(combo()->findText(QStringLiteral("[CtlrLRT]")));
    EXPECT_EQ(shown(), std::vector<std::string>{"lrt one"});

    // The next run.
    log_viewer_attach(nullptr);
    viewer_ = std::make_unique<CLogViewerDialog>(nullptr);
    log_viewer_attach(viewer_.get());
    EXPECT_TRUE(box(4250)->isChecked());
    EXPECT_TRUE(box(4251)->isChecked());
    EXPECT_FALSE(box(4252)->isChecked());
    EXPECT_FALSE(box(4253)->isChecked());
    EXPECT_EQ(viewer_->filter().GetLevelMask(), CLogFilterData::kErrors | CLogFilterData::kWarnings);
    post("CtlrIO", 'W', "io two");
    EXPECT_EQ(shown(), std::vector<std::string>{"io two"});  // one module: all of it
    post("CtlrLRT", 'E', "lrt two");
    post("CtlrLRT", 'N', "lrt notice");
    EXPECT_EQ(combo()->currentText(), QStringLiteral("[CtlrLRT]"));
    EXPECT_EQ(shown(), std::vector<std::string>{"lrt two"});

    // Choosing "(All)" is remembered as well.
    combo()->setCurrentIndex(0);
    log_viewer_attach(nullptr);
    viewer_ = std::make_unique<CLogViewerDialog>(nullptr);
    log_viewer_attach(viewer_.get());
    post("CtlrIO", 'W', "io three");
    post("CtlrLRT", 'E', "lrt three");
    EXPECT_EQ(combo()->currentIndex(), 0);
    EXPECT_EQ(shown(), (std::vector<std::string>{"io three", "lrt three"}));
}

}  // namespace
