// The project file in the running emulator on the example junction: a backdrop loaded with
// "Change Bitmap", heads copied onto it, turned and dragged, I/O pictures copied and moved with
// the mouse, saved with "Save Project" and read at the next start, which then shows the same
// picture; damaged files that change nothing; a file that cannot be written; "Scale Map".
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>
#include <functional>

#include "ConPrim/PhDrv/phase_driver.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "host/archive.h"
#include "host/firmware_execution.h"
#include "host/project_file.h"
#include "panel_test_support.h"
#include "panels/io_dialog.h"
#include "panels/io_list.h"
#include "panels/stream_window.h"
#include "panels/timeline.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "support/hostile_files.h"
#include "support/qt/qt_test_env.h"
#include "support/small_disks.h"

namespace {

using paneltest::placed_heads;
using qttest::wait_for;

constexpr int kBackdropWidth = 300;
constexpr int kBackdropHeight = 200;

// A 24-bit bitmap file with a colour ramp, so that where and how large it is painted shows.
QByteArray ramp_bitmap(int width, int height) {
    const int row = (3 * width + 3) / 4 * 4;
    ArchiveWriter out;
    out.U16('B' | 'M' << 8);
    out.U32(static_cast<uint32_t>(54 + row * height));
    out.U32(0);
    out.U32(54);
    out.U32(40);
    out.U32(static_cast<uint32_t>(width));
    out.U32(static_cast<uint32_t>(height));
    out.U16(1);
    out.U16(24);
    for (int i = 0; i < 6; ++i) {
        out.U32(0);
    }
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> line(static_cast<size_t>(row), 0);
        for (int x = 0; x < width; ++x) {
            line[3 * x] = static_cast<uint8_t>(x * 255 / width);       // blue across
            line[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);  // green up
            line[3 * x + 2] = 90;
        }
        out.Bytes(line.data(), line.size());
    }
    return QByteArray(reinterpret_cast<const char*>(out.bytes().data()),
                      static_cast<qsizetype>(out.bytes().size()));
}

// A one-bit bitmap file of the size, all pixels 0 (its file holds the whole pixel block).
QByteArray one_bit_bitmap(int width, int height) {
    const uint32_t row = (static_cast<uint32_t>(width) + 31) / 32 * 4;
    const uint32_t offset = 14 + 40 + 8;
    ArchiveWriter out;
    out.U16('B' | 'M' << 8);
    out.U32(offset + row * static_cast<uint32_t>(height));
    out.U32(0);
    out.U32(offset);
    for (uint32_t v : {40u, static_cast<uint32_t>(width), static_cast<uint32_t>(height)}) {
        out.U32(v);
    }
    out.U16(1);
    out.U16(1);
    for (int i = 0; i < 6; ++i) {
        out.U32(0);
    }
    out.U32(0x00000000u);
    out.U32(0x00ffffffu);
    QByteArray bytes(reinterpret_cast<const char*>(out.bytes().data()),
                     static_cast<qsizetype>(out.bytes().size()));
    bytes.append(QByteArray(static_cast<qsizetype>(row) * height, '\0'));
    return bytes;
}

CTrafficHead* framed_head(const CStreamWindow* window, int slot) {
    for (int i = 0; i < window->head_count(); ++i) {
        if (window->head(i)->IsFramed() && window->head(i)->picture()->GetPhaseSlot(1) == slot) {
            return window->head(i);
        }
    }
    return nullptr;
}

class ProjectFile : public ::testing::Test {
  protected:
    void SetUp() override {
        isolate_dcom(true);
        ui_services_install(&recorder_);
        ASSERT_TRUE(paneltest::place_junction());
    }
    void TearDown() override { ui_services_install(nullptr); }

    // Starts the program with a main window large enough for the backdrop and the placed pictures
    // (without a saved placement it fits only its tool bars and stream windows).
    void start(CQuarnSimApp& app) {
        ASSERT_TRUE(app.InitInstance({QStringLiteral("J1")}));
        app.frame()->resize(1024, 720);
        ASSERT_TRUE(wait_for([&] { return app.view()->refresh_count() >= 2; }));
    }
    // Starts the program while a message about a file waits in the event loop (a start that waited
    // on the file would never end), then waits for the message.
    void start_with_a_message(CQuarnSimApp& app) {
        ASSERT_NO_FATAL_FAILURE(start(app));
        ASSERT_TRUE(wait_for([&] { return !recorder_.messages.empty(); }));
    }
    // Stops the emulation and sets the lamp outputs, so that two runs show the same aspects.
    void freeze(CQuarnSimApp& app) {
        CQuarnSimView* view = app.view();
        ASSERT_TRUE(wait_for([&] { return view->GetLampSupplyState(); })) << "the lamps never came on";
        view->engine().UserSpeedCommand(FirmwareExecution::kPause);
        QTest::qWait(400);  // a tick under way ends
        {
            const FirmwareDataLock lock(&view->engine());
            phdrv_record_a = {0x6, 0x0, 0x1};  // A green, B and C red
            phdrv_record_b = phdrv_record_a;
        }
        const int start = view->refresh_count();
        ASSERT_TRUE(wait_for([&] { return view->refresh_count() >= start + 3; }));
    }
    QStringList messages() const {
        QStringList texts;
        for (const auto& m : recorder_.messages) {
            texts << m.text;
        }
        return texts;
    }

    paneltest::Recorder recorder_;
};

TEST_F(ProjectFile, SavedArrangementReopensAsTheSamePicture) {
    ASSERT_TRUE(
        qttest::write_file(QStringLiteral("backdrop.bmp"), ramp_bitmap(kBackdropWidth, kBackdropHeight)));
    project_file::StreamSection heads_saved;
    std::vector<project_file::IoPicture> pictures_saved;
    QImage before;
    {
        CQuarnSimApp app;
        ASSERT_NO_FATAL_FAILURE(start(app));
        CQuarnSimView* view = app.view();
        CMainFrame* frame = app.frame();
        CStreamWindow* window = view->stream_window(0);

        // The backdrop at its own size from the top-left; loading it hides the stream windows,
        // and the menu shows stream 0 again.
        recorder_.file_answers = {QStringLiteral("backdrop.bmp")};
        frame->action(32821)->trigger();
        ASSERT_TRUE(view->backdrop_present());
        EXPECT_EQ(view->backdrop_rect(), QRect(0, 0, kBackdropWidth, kBackdropHeight));
        EXPECT_FALSE(window->isVisible());
        frame->action(32853)->trigger();
        EXPECT_TRUE(window->isVisible());

        // Heads A and C copied, C turned upside down, A dragged by its caption.
        framed_head(window, 0)->Copy();
        framed_head(window, 2)->Copy();
        std::vector<CTrafficHead*> placed = placed_heads(window);
        ASSERT_EQ(placed.size(), 2u);
        placed[1]->OnHeadCommand(CTrafficHead::kCmdOrient180);
        QTest::mousePress(placed[0], Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(placed[0], QPoint(150, 40));
        QTest::mouseRelease(placed[0], Qt::LeftButton, {}, QPoint(150, 40));
        EXPECT_EQ(placed[0]->geometry().topLeft(), QPoint(140, 235));

        // Two I/O pictures copied from the list; the second moved with the mouse, the first a button.
        CIOList* list = view->io_list();
        ASSERT_GE(list->input_list()->topLevelItemCount(), 3);
        list->input_list()->topLevelItem(0)->setSelected(true);
        list->input_list()->topLevelItem(2)->setSelected(true);
        list->OnCopy();
        std::vector<CIODialog*> pictures = list->pictures();
        ASSERT_EQ(pictures.size(), 2u);
        pictures[0]->OnMenuCommand(CIODialog::kCmdButton);
        pictures[1]->OnMenuCommand(CIODialog::kCmdMove);
        QTest::mouseMove(view, QPoint(230, 120));
        EXPECT_EQ(pictures[1]->pos(), QPoint(230, 120)) << "the picture follows the mouse";
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(250, 150));
        EXPECT_EQ(pictures[1]->pos(), QPoint(250, 150));
        QTest::mouseDClick(view, Qt::RightButton, {}, QPoint(250, 150));
        EXPECT_FALSE(pictures[1]->moving());
        EXPECT_EQ(CIODialog::move_mode_picture(), nullptr);
        QTest::mouseMove(view, QPoint(20, 20));
        EXPECT_EQ(pictures[1]->pos(), QPoint(250, 150)) << "move mode ended";

        view->OnToggleAdditionalInfo();  // off, and saved so
        ASSERT_NO_FATAL_FAILURE(freeze(app));
        before = view->grab().toImage();
        window->Serialize(heads_saved, true);
        list->Serialize(pictures_saved, true);

        frame->action(32822)->trigger();
        EXPECT_TRUE(QFile::exists(QStringLiteral("J1.3PJ")));
        EXPECT_EQ(QDir().entryList({QStringLiteral("J1.3PJ*")}, QDir::Files), QStringList{"J1.3PJ"})
            << "no temporary file left";
        EXPECT_TRUE(frame->close());
        app.ExitInstance();
    }
    {
        CQuarnSimApp app;
        ASSERT_NO_FATAL_FAILURE(start(app));
        CQuarnSimView* view = app.view();
        EXPECT_EQ(messages(), QStringList());
        EXPECT_TRUE(view->backdrop_present());
        EXPECT_EQ(view->backdrop_rect(), QRect(0, 0, kBackdropWidth, kBackdropHeight));
        EXPECT_FALSE(view->additional_info());
        project_file::StreamSection heads;
        view->stream_window(0)->Serialize(heads, true);
        EXPECT_EQ(heads, heads_saved);
        ASSERT_EQ(heads.heads.size(), 2u);
        EXPECT_EQ(heads.heads[1].orientation, 180);
        std::vector<project_file::IoPicture> pictures;
        view->io_list()->Serialize(pictures, true);
        EXPECT_EQ(pictures, pictures_saved);
        EXPECT_EQ(pictures[1].left, 250);
        EXPECT_EQ(pictures[0].loop, 0);

        ASSERT_NO_FATAL_FAILURE(freeze(app));
        const QImage after = view->grab().toImage();
        QDir().mkpath(QStringLiteral(QUARN_TEST_OUTPUT));
        before.save(QStringLiteral(QUARN_TEST_OUTPUT "/project_saved.png"));
        after.save(QStringLiteral(QUARN_TEST_OUTPUT "/project_reopened.png"));
        const QRect common =
            QRect(QPoint(0, 0), before.size()).intersected(QRect(QPoint(0, 0), after.size()));
        ASSERT_GE(common.width(), kBackdropWidth + 60);
        ASSERT_GE(common.height(), 260);
        EXPECT_EQ(before.copy(common), after.copy(common)) << "the same picture";
        // The backdrop is there: a pixel of the ramp where nothing covers it.
        EXPECT_EQ(after.pixelColor(kBackdropWidth - 5, kBackdropHeight - 5).red(), 90);
        // Placed head A at (140, 235) shows its green lamp lit at the bottom of its picture.
        const QPoint green = QPoint(140, 235) + QPoint(3 + 8, 30 + 2 * 16 + 8);
        EXPECT_EQ(after.pixelColor(green), QColor(0, 210, 60));
        EXPECT_TRUE(app.frame()->close());
        app.ExitInstance();
    }
}

// Each damaged file gives the message and changes nothing: no backdrop, no placed heads, no
// pictures, the additional information as before. The file is never overwritten: it is kept
// beside under a name no earlier copy has (J1.3PJ.damaged, then J1.3PJ.damaged.2, ...), named in
// the message, with a line in the trace, every earlier copy stays as it was, and closing the
// emulator writes a fresh J1.3PJ.
// The timeline window sized by the user comes back at that size when the project is opened
// again, not at the height its traces need (its size when it was never placed).
TEST_F(ProjectFile, TheTimelineWindowComesBackAtTheSizeTheUserGaveIt) {
    const QSize sized(700, 300);
    QSize fitted;
    {
        CQuarnSimApp app;
        ASSERT_NO_FATAL_FAILURE(start(app));
        CTimeline* timeline = app.view()->timeline();
        timeline->Toggle();
        ASSERT_TRUE(wait_for([&] { return timeline->isVisible(); }));
        fitted = timeline->size();
        ASSERT_NE(fitted.height(), sized.height());
        timeline->resize(sized);
        ASSERT_TRUE(wait_for([&] { return timeline->size() == sized; }));
        app.frame()->action(32822)->trigger();
        EXPECT_TRUE(app.frame()->close());
        app.ExitInstance();
    }
    {
        CQuarnSimApp app;
        ASSERT_NO_FATAL_FAILURE(start(app));
        CTimeline* timeline = app.view()->timeline();
        EXPECT_EQ(messages(), QStringList());
        ASSERT_TRUE(wait_for([&] { return timeline->isVisible(); }));
        EXPECT_EQ(timeline->size(), sized)
            << "fitted to its traces it is " << fitted.width() << "x" << fitted.height();
        EXPECT_GE(timeline->height(), timeline->minimumHeight());
        EXPECT_TRUE(app.frame()->close());
        app.ExitInstance();
    }
}

TEST_F(ProjectFile, DamagedFilesAreReportedKeptAsideAndChangeNothing) {
    QByteArray good = qttest::read_file(QStringLiteral(QUARN_HOST_FIXTURES "/project_small.3PJ"));
    ASSERT_FALSE(good.isEmpty());
    QByteArray bad_slot = good;
    bad_slot[94 + 8] = 40;
    QByteArray bad_version = good;
    bad_version[1] = 1;  // version 259
    QByteArray bad_orientation = good;
    bad_orientation[118 + 8] = 45;  // the second head
    const std::vector<std::pair<const char*, QByteArray>> files = {
        {"truncated after the heads", good.left(150)},
        {"phase slot 40", bad_slot},
        {"not a project file", QByteArray("PNG and other things")},
        {"empty", QByteArray()},
        {"unknown version", bad_version},
        {"orientation of 45 degrees", bad_orientation},
        {"cut inside the backdrop bitmap", good.left(40)},
    };
    profile_set_application_name(executable_stem());  // the trace on, as the program reads it
    ASSERT_TRUE(Profile_WriteInt(QStringLiteral("General"), QStringLiteral("Debug"), 1));
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("J1.3PJ"));
    std::vector<std::pair<QString, QByteArray>> copies;  // every copy kept so far, with its bytes
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const QString kept = path + QStringLiteral(".damaged") +
                             (copies.empty() ? QString() : QStringLiteral(".%1").arg(copies.size() + 1));
        copies.emplace_back(kept, bytes);
        recorder_.messages.clear();
        ASSERT_TRUE(qttest::write_file(QStringLiteral("J1.3PJ"), bytes));
        CQuarnSimApp app;
        ASSERT_NO_FATAL_FAILURE(start(app));
        CQuarnSimView* view = app.view();
        ASSERT_EQ(recorder_.messages.size(), 1u);
        const QString& text = recorder_.messages[0].text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("Error loading previous settings for configuration J1.\n\n"
                                                   "Continuing without previous settings.\n\nThe file ") +
                                    path + QStringLiteral(" could not be read (")))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("); it is kept as ") + kept + QStringLiteral(".")))
            << text.toStdString();
        EXPECT_EQ(recorder_.messages[0].icon, MessageIcon::Warning);
        EXPECT_TRUE(recorder_.messages[0].gui_thread);
        EXPECT_FALSE(recorder_.messages[0].under_lock);
        EXPECT_FALSE(view->backdrop_present());
        EXPECT_TRUE(placed_heads(view->stream_window(0)).empty());
        EXPECT_TRUE(view->io_list()->pictures().empty());
        EXPECT_TRUE(view->additional_info());
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(qttest::read_file(kept), bytes);
        EXPECT_TRUE(paneltest::trace_text().contains(
            QStringLiteral("CQuarnSimView::LoadProjectFile - The file ") + path));
        // The end of the run ("Exit") saves a fresh project beside the damaged one.
        EXPECT_TRUE(app.frame()->close());
        app.ExitInstance();
        EXPECT_EQ(qttest::read_file(kept), bytes);
        const QByteArray fresh = qttest::read_file(path);
        project_file::ProjectData data;
        std::string error;
        EXPECT_TRUE(project_file::Read(reinterpret_cast<const uint8_t*>(fresh.constData()),
                                       static_cast<size_t>(fresh.size()), project_file::kAllWindows, &data,
                                       &error))
            << error;
        EXPECT_EQ(recorder_.messages.size(), 1u);
        for (const auto& [copy, held] : copies) {
            EXPECT_EQ(qttest::read_file(copy), held) << copy.toStdString();
        }
    }
    // The hand-written file itself loads: its two heads, one picture and its flag.
    recorder_.messages.clear();
    ASSERT_TRUE(qttest::write_file(QStringLiteral("J1.3PJ"), good));
    CQuarnSimApp app;
    ASSERT_NO_FATAL_FAILURE(start(app));
    EXPECT_EQ(messages(), QStringList());
    EXPECT_EQ(app.view()->backdrop_rect(), QRect(10, 20, 400, 300));
    const std::vector<CTrafficHead*> placed = placed_heads(app.view()->stream_window(0));
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0]->geometry().topLeft(), QPoint(150, 250));
    EXPECT_EQ(placed[1]->picture()->GetOrientation(), 90);
    ASSERT_EQ(app.view()->io_list()->pictures().size(), 1u);
    EXPECT_FALSE(app.view()->io_list()->pictures()[0]->loop());
    EXPECT_FALSE(app.view()->additional_info());
    app.view()->engine().StopWorker();
    app.ExitInstance();
}

// A project path that is a FIFO, a device or a folder is not read, not moved aside and not
// replaced: the start goes on at once, a message says why, the emulation runs, and the save at the
// end says that it is left as it is.
TEST_F(ProjectFile, AProjectThatIsNotARegularFileIsLeftAsItIsAndNeverReplaced) {
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("J1.3PJ"));
    for (const hostile::Case& c : hostile::cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(hostile::place(c.kind, path));
        const QFileInfo before(path);
        recorder_.messages.clear();
        CQuarnSimApp app;
        ASSERT_NO_FATAL_FAILURE(start_with_a_message(app));
        EXPECT_EQ(messages(),
                  QStringList{QStringLiteral("Error loading previous settings for configuration "
                                             "J1.\n\nContinuing without previous settings.\n\nThe "
                                             "file ") +
                              path + QStringLiteral(" could not be read (") + hostile::reason(c.kind) +
                              QStringLiteral("); it is left as it is and this emulation saves no "
                                             "project.")});
        EXPECT_TRUE(wait_for([&] { return app.view()->engine().IsWorkerRunning(); }));
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".damaged")));
        recorder_.messages.clear();
        EXPECT_TRUE(app.frame()->close());
        app.ExitInstance();
        EXPECT_EQ(messages(),
                  QStringList{QStringLiteral("Error saving settings for configuration J1.\n\nThe file ") +
                              path + QStringLiteral(" could not be written: ") + hostile::reason(c.kind) +
                              QStringLiteral(". The file there is left as it was.")});
        const QFileInfo after(path);
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_FALSE(after.isFile() && !after.isSymLink()) << "replaced by a regular file";
    }
}

// Bitmap files named in the settings that are a FIFO, a device or too many pixels are refused at
// once: the start goes on, the built-in pictures are drawn, and one message names each file and
// why. A missing file is the usual case and gives no message.
TEST_F(ProjectFile, RefusedHeadBitmapsAreToldInOneMessageAndTheStartGoesOn) {
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("bm"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(hostile::make_fifo(folder + QStringLiteral("/active_red_lamp.bmp")));
    ASSERT_TRUE(
        hostile::make_link(QStringLiteral("/dev/zero"), folder + QStringLiteral("/active_amber_lamp.bmp")));
    ASSERT_TRUE(
        qttest::write_file(folder + QStringLiteral("/active_green_lamp.bmp"), one_bit_bitmap(16384, 16384)));
    {
        QSettings ini(QDir(app_data_folder())
                          .filePath(QStringLiteral("Dorvan plc/Quarn Emulator/") + executable_stem() +
                                    QStringLiteral(".ini")),
                      QSettings::IniFormat);
        ini.setValue(QStringLiteral("Bitmaps/Location"), folder + QLatin1Char('/'));
    }
    CQuarnSimApp app;
    ASSERT_NO_FATAL_FAILURE(start_with_a_message(app));
    EXPECT_EQ(
        messages(),
        QStringList{QStringLiteral("The file %1/active_red_lamp.bmp could not be read: it is a FIFO, not a "
                                   "regular file.\nThe file %1/active_amber_lamp.bmp could not be read: it "
                                   "is a character device, not a regular file.\nThe file "
                                   "%1/active_green_lamp.bmp could not be read: the bitmap has 16384 x "
                                   "16384 pixels, more than the 16777216 (4096 x 4096) a picture may "
                                   "have.\nThe built-in pictures are drawn in their place.")
                        .arg(folder)});
    EXPECT_TRUE(wait_for([&] { return app.view()->engine().IsWorkerRunning(); }));
    app.view()->engine().StopWorker();
    app.ExitInstance();
}

// "Change Bitmap" on a FIFO, a device or a bitmap of too many pixels: refused at once with the
// file and the reason; the backdrop stays as it was.
TEST_F(ProjectFile, ChangeBitmapRefusesFifosDevicesAndTooManyPixels) {
    CQuarnSimApp app;
    ASSERT_NO_FATAL_FAILURE(start(app));
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("picture.bmp"));
    std::vector<hostile::PlacedCase> cases = hostile::placed_cases(path);
    cases.push_back(
        {"16384 x 16384 pixels",
         [&path] { return hostile::place_regular(path, one_bit_bitmap(16384, 16384)); },
         QStringLiteral("the bitmap has 16384 x 16384 pixels, more than the 16777216 (4096 x 4096) a "
                        "picture may have")});
    for (const hostile::PlacedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.place());
        recorder_.messages.clear();
        recorder_.file_answers = {path};
        QElapsedTimer timer;
        timer.start();
        app.frame()->action(32821)->trigger();
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_EQ(
            messages(),
            QStringList{QStringLiteral("The bitmap file %1 could not be read: %2.").arg(path, c.reason)});
        EXPECT_FALSE(app.view()->backdrop_present());
    }
    // The largest picture taken: 4096 x 4096.
    ASSERT_TRUE(qttest::write_file(path, one_bit_bitmap(4096, 4096)));
    recorder_.messages.clear();
    recorder_.file_answers = {path};
    app.frame()->action(32821)->trigger();
    EXPECT_EQ(messages(), QStringList());
    EXPECT_TRUE(app.view()->backdrop_present());
    EXPECT_EQ(app.view()->backdrop_rect(), QRect(0, 0, 4096, 4096));
    app.view()->engine().StopWorker();
    app.ExitInstance();
}

// A file saved for a configuration with more phases: a head for a picture slot without a phase
// is made as stored, draws nothing and is written back as it was read.
TEST_F(ProjectFile, AHeadOfAPhaseThisConfigurationLacksIsKeptAsStored) {
    QByteArray bytes = qttest::read_file(QStringLiteral(QUARN_HOST_FIXTURES "/project_small.3PJ"));
    bytes[94 + 8] = 20;  // the first head's picture slot
    ASSERT_TRUE(qttest::write_file(QStringLiteral("J1.3PJ"), bytes));
    CQuarnSimApp app;
    ASSERT_NO_FATAL_FAILURE(start(app));
    EXPECT_EQ(messages(), QStringList());
    const std::vector<CTrafficHead*> placed = placed_heads(app.view()->stream_window(0));
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0]->picture()->GetPhaseSlot(1), 20);
    EXPECT_EQ(placed[0]->picture()->GetPhase(1), nullptr);
    ASSERT_TRUE(wait_for([&] { return app.view()->refresh_count() >= 4; }));  // refreshes draw it
    ASSERT_TRUE(app.view()->SaveProjectFile());
    EXPECT_EQ(qttest::read_file(QStringLiteral("J1.3PJ")), bytes);
    app.view()->engine().StopWorker();
    app.ExitInstance();
}

TEST_F(ProjectFile, AFileThatCannotBeWrittenIsReportedAndScaleMapFillsTheView) {
    CQuarnSimApp app;
    ASSERT_NO_FATAL_FAILURE(start(app));
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("J1.3PJ")));  // a folder where the file should be
    EXPECT_FALSE(app.view()->SaveProjectFile());
    EXPECT_EQ(messages(),
              QStringList{QStringLiteral("Error saving settings for configuration J1.\n\nThe file ") +
                          QDir::current().absoluteFilePath(QStringLiteral("J1.3PJ")) +
                          QStringLiteral(" could not be written: Is a directory. The file there is "
                                         "left as it was.")})
        << messages().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QFileInfo(QStringLiteral("J1.3PJ")).isDir());
    ASSERT_TRUE(QDir().rmdir(QStringLiteral("J1.3PJ")));

    // A file that is not a bitmap leaves the backdrop as it was.
    ASSERT_TRUE(qttest::write_file(QStringLiteral("notes.bmp"), QByteArray("BM but then nothing much")));
    recorder_.messages.clear();
    recorder_.file_answers = {QStringLiteral("notes.bmp")};
    app.frame()->action(32821)->trigger();
    EXPECT_EQ(messages(),
              QStringList{QStringLiteral("The bitmap file notes.bmp could not be read: bitmap pixel "
                                         "offset out of range.")});
    EXPECT_FALSE(app.view()->backdrop_present());

    app.frame()->action(32884)->trigger();
    EXPECT_EQ(app.view()->backdrop_rect(), app.view()->rect());
    app.view()->engine().StopWorker();
    app.ExitInstance();
}

// An end before the first refresh has read the project (a signal just after the start) leaves
// the project file as it was.
TEST_F(ProjectFile, AnEndBeforeTheProjectIsReadLeavesItAsItWas) {
    const QByteArray good = qttest::read_file(QStringLiteral(QUARN_HOST_FIXTURES "/project_small.3PJ"));
    ASSERT_TRUE(qttest::write_file(QStringLiteral("J1.3PJ"), good));
    CQuarnSimApp app;
    ASSERT_TRUE(app.InitInstance({QStringLiteral("J1")}));
    ASSERT_FALSE(app.view()->first_refresh_done());
    EXPECT_TRUE(app.frame()->close());
    app.ExitInstance();
    EXPECT_EQ(qttest::read_file(QStringLiteral("J1.3PJ")), good);
    EXPECT_EQ(messages(), QStringList());
}

// On a full disk the save at the end of a run ("Exit") leaves the project that was there whole,
// and the message names the file and the reason; a later save with room again writes it.
TEST_F(ProjectFile, AFullDiskKeepsTheOldProjectAndSaysWhichFileAndWhy) {
    const QString disk = qttest::test_home() + QStringLiteral("/disk");
    std::string why;
    if (!smalldisk::mount_tmpfs(disk, 256, false, &why)) {
        GTEST_SKIP() << why;
    }
    {
        QSettings tool_options(QStringLiteral("Dorvan plc"), QStringLiteral("Dorvan Quarn"));
        tool_options.setValue(QStringLiteral("ToolOptions/DataPath"), disk + QStringLiteral("/"));
    }
    ASSERT_TRUE(qttest::write_file(QStringLiteral("small.bmp"), ramp_bitmap(64, 48)));
    CQuarnSimApp app;
    ASSERT_NO_FATAL_FAILURE(start(app));
    recorder_.file_answers = {QStringLiteral("small.bmp")};
    app.frame()->action(32821)->trigger();  // "Change Bitmap"
    ASSERT_TRUE(app.view()->backdrop_present());
    const QString path = disk + QStringLiteral("/J1.3PJ");
    ASSERT_EQ(app.view()->ProjectFilePath(), path);
    ASSERT_TRUE(app.view()->SaveProjectFile());
    const QByteArray saved = qttest::read_file(path);
    ASSERT_GT(saved.size(), 64 * 48 * 3);

    ASSERT_TRUE(smalldisk::fill(disk));
    app.frame()->action(32884)->trigger();  // "Scale Map": the layout changes
    recorder_.messages.clear();
    EXPECT_TRUE(app.frame()->close());
    EXPECT_EQ(messages(),
              QStringList{QStringLiteral("Error saving settings for configuration J1.\n\nThe file ") + path +
                          QStringLiteral(" could not be written: ") +
                          QString::fromLocal8Bit(std::strerror(ENOSPC)) +
                          QStringLiteral(". The file there is left as it was.")});
    EXPECT_EQ(qttest::read_file(path), saved);
    EXPECT_TRUE(QDir(disk).entryList({QStringLiteral(".J1.3PJ*")}, QDir::Files | QDir::Hidden).isEmpty())
        << "a temporary file is left";
    // Room again: the save goes through.
    ASSERT_TRUE(QFile::remove(disk + QStringLiteral("/filler")));
    EXPECT_TRUE(app.view()->SaveProjectFile());
    EXPECT_NE(qttest::read_file(path), saved);
    app.ExitInstance();
}

// The reset-list generator as the view runs it: the file dialog, the list written in the working
// folder, and one report at the end.
TEST_F(ProjectFile, ResetListGeneratorWritesResetRampAndReports) {
    CQuarnSimApp app;
    ASSERT_NO_FATAL_FAILURE(start(app));
    const QString head = QStringLiteral(
        "CQuarnSimView::CreateRampMemsetFile()\nBuilding ResetRamp.txt from RamP.h...\n\nSelect RamP.h "
        "file...\n");
    ASSERT_TRUE(qttest::write_file(QStringLiteral("RamP.h"),
                                   "char const ramp_iss[] = {\"7\"};\nextern int _GLOBAL_ counts[3];\n"));
    recorder_.file_answers = {QString(), QStringLiteral("missing.h"), QStringLiteral("RamP.h")};
    for (int i = 0; i < 3; ++i) {
        app.view()->CreateRampMemsetFile();
    }
    EXPECT_EQ(recorder_.dialog_titles.back(), QStringLiteral("Select Latest Firmware RAMP file"));
    ASSERT_EQ(recorder_.messages.size(), 3u);
    EXPECT_EQ(recorder_.messages[0].text, head + QStringLiteral("Cancelled!"));
    EXPECT_EQ(recorder_.messages[1].text,
              head + QStringLiteral("missing.h\nUnable to oppen RamP.h file\nThe file missing.h could not be "
                                    "read: No such file or directory.\n"));
    EXPECT_EQ(
        recorder_.messages[2].text,
        head + QStringLiteral("RamP.h\nOpened RamP.h\nOpened ResetRamp.txt\nFound: char const ramp_iss[] = "
                              "{\"7\"};\nchar const built_ramp_iss[] = {\"7\"};\nResetRamp.txt "
                              "constructed.\nNow quit and rebuild QUARNSIM."));
    const QString written = QString::fromLatin1(qttest::read_file(QStringLiteral("ResetRamp.txt")));
    EXPECT_TRUE(
        written.endsWith(QStringLiteral("\nchar const built_ramp_iss[] = {\"7\"};\n"
                                        "memset(&counts,0,sizeof(counts));\n")))
        << written.toStdString();
    app.view()->engine().StopWorker();
    app.ExitInstance();
}

}  // namespace
