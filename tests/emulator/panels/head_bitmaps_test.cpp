// The head bitmaps on the running example junction (traffic heads A and B, pedestrian head C):
// a fresh settings file gets the bitmap folder, the numbered file names and the head-type keys
// of the types in use; bitmaps from the folder the user chose replace the built-in pictures;
// a missing or bad file leaves the built-in picture with a trace line; 255 means no picture.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include "ConPrim/PhDrv/phase_driver.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "host/archive.h"
#include "host/firmware_execution.h"
#include "panel_test_support.h"
#include "panels/head_bitmaps.h"
#include "panels/stream_window.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "support/qt/qt_test_env.h"

namespace {

using qttest::wait_for;
constexpr int kCell = head_bitmaps::kCell;

// Builds a 16 by 16 picture of one colour as the bytes of an uncompressed 24-bit BMP file, field
// by field. One colour throughout means the format's bottom-up row order cannot affect a test.
QByteArray solid_bitmap(const QColor& colour) {
    ArchiveWriter out;
    // Shift binds tighter than or, so this is 0x42 | 0x4D00 = 0x4D42, which is "BM" when stored
    // low byte first.
    out.U16('B' | 'M' << 8);
    // The headers take 14 + 40 = 54 bytes and a row 16 * 3 = 48, already a multiple of four, so no
    // row padding is needed and the size is 822.
    out.U32(54 + 48 * 16);
    out.U32(0);
    out.U32(54);
    for (uint32_t v : {40u, 16u, 16u}) {
        out.U32(v);
    }
    out.U16(1);
    out.U16(24);
    // These 24 zero bytes complete the 40-byte info header after its 12 + 4 bytes above; the first
    // of them marks the pixels as uncompressed.
    for (int i = 0; i < 6; ++i) {
        out.U32(0);
    }
    for (int i = 0; i < 16 * 16; ++i) {
        const uint8_t bgr[] = {static_cast<uint8_t>(colour.blue()), static_cast<uint8_t>(colour.green()),
                               static_cast<uint8_t>(colour.red())};
        out.Bytes(bgr, 3);
    }
    // This constructor copies the bytes, so the result outlives the writer.
    return QByteArray(reinterpret_cast<const char*>(out.bytes().data()),
                      static_cast<qsizetype>(out.bytes().size()));
}

// The application is built with the fixture but started only by start(), so a test can prepare the
// settings file and the bitmap folder first.
class HeadBitmaps : public ::testing::Test {
  protected:
    void SetUp() override {
        isolate_dcom(true);
        ui_services_install(&recorder_);
        ASSERT_TRUE(paneltest::place_junction());
        ini_ = QDir(app_data_folder())
                   .filePath(QStringLiteral("Dorvan plc/Quarn Emulator/") + executable_stem() +
                             QStringLiteral(".ini"));
        QDir().mkpath(QFileInfo(ini_).absolutePath());
    }
    // The recorder is uninstalled last, so it is still in place while the frame closes and the
    // application exits.
    void TearDown() override {
        app_.frame()->close();
        app_.ExitInstance();
        ui_services_install(nullptr);
    }
    void start() {
        // Written before InitInstance so that trace lines about bitmaps loaded during the start
        // are there for the tests to find.
        Profile_WriteInt(QStringLiteral("General"), QStringLiteral("Debug"), 1);  // the trace on
        ASSERT_TRUE(app_.InitInstance({QStringLiteral("J1")}));
        view_ = app_.view();
    }
    // Looks a head up by the slot of its first phase (0 for A, 1 for B, 2 for C), not by its index
    // in the window, and gives null if none matches.
    CTrafficHead* head(int slot) const {
        const CStreamWindow* window = view_->stream_window(0);
        for (int i = 0; i < window->head_count(); ++i) {
            if (window->head(i)->picture()->GetPhaseSlot(1) == slot) {
                return window->head(i);
            }
        }
        return nullptr;
    }
    // Samples the centre of one lamp cell in the drawn head. Cells are stacked downwards, so
    // position 2 is read at two and a half cells from the top. The slot must belong to an existing
    // head.
    QColor cell(int slot, int position) const {
        const QImage grabbed = head(slot)->picture()->grab().toImage();
        return grabbed.pixelColor(kCell / 2, kCell * position + kCell / 2);
    }
    // The lamps set by hand in a paused emulation, shown after two refreshes.
    void show_lamps(uint32_t red, uint32_t amber, uint32_t green) {
        // Each mask has one bit per phase slot: red 0x6 lights slots 1 and 2 (B and C), green 0x1
        // lights slot 0 (A). The lamp supply must be on before the pause, as the test waits for it
        // here.
        ASSERT_TRUE(wait_for([&] { return view_->GetLampSupplyState(); }));
        view_->engine().UserSpeedCommand(FirmwareExecution::kPause);
        QTest::qWait(400);
        {
            // Both records get the same masks under one hold of the lock, so the firmware data is
            // never seen with only one of them changed.
            const FirmwareDataLock lock(&view_->engine());
            phdrv_record_a = {red, amber, green};
            phdrv_record_b = phdrv_record_a;
        }
        // Counted from after the records are written, so a start of 10 waits for 13 and an earlier
        // refresh cannot satisfy the wait.
        const int start = view_->refresh_count();
        ASSERT_TRUE(wait_for([&] { return view_->refresh_count() >= start + 3; }));
    }
    // The fallback text tells an absent key from one with an empty value, which lets the tests
    // assert absence too.
    QString ini(const QString& section, const QString& key) const {
        return Ini_GetString(ini_, section, key, QStringLiteral("(missing)"));
    }

    // Declared before the application so that it is destroyed after it.
    paneltest::Recorder recorder_;
    CQuarnSimApp app_;
    CQuarnSimView* view_ = nullptr;
    QString ini_;
};

TEST_F(HeadBitmaps, AFreshSettingsFileDocumentsItselfAndTheBuiltInPicturesAreUsed) {
    ASSERT_NO_FATAL_FAILURE(start());
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/Bitmaps/");
    EXPECT_EQ(ini(QStringLiteral("Bitmaps"), QStringLiteral("Location")), folder);
    // The last two rows check absence: numbering stops at 12, and the junction has no right-arrow
    // head.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } keys[] = {
        {"Bitmaps", "0", "switched_signs_backdrop.bmp"},
        {"Bitmaps", "1", "unused.bmp"},
        {"Bitmaps", "2", "active_red_lamp.bmp"},
        {"Bitmaps", "12", "failed_wait.bmp"},
        {"RAG Bitmaps", "0_Active", "2"},
        {"RAG Bitmaps", "1_InActive", "5"},
        {"RAG Bitmaps", "2_Failed", "6"},
        {"PED Bitmaps", "1_Active", "9"},
        {"PED Bitmaps", "2_Failed", "12"},
        {"Bitmaps", "13", "(missing)"},
        {"RightArrow Bitmaps", "2_Active", "(missing)"},
    };
    for (const auto& k : keys) {
        EXPECT_EQ(ini(QString::fromLatin1(k.section), QString::fromLatin1(k.key)),
                  QString::fromLatin1(k.value))
            << k.section << "/" << k.key;
    }
    // Number 4 is the active green lamp, the same picture whose built-in version is checked on A
    // below.
    EXPECT_TRUE(paneltest::trace_text().contains(QStringLiteral("CQuarnSimView::LoadBitmapSet - bitmap 4 (") +
                                                 folder +
                                                 QStringLiteral("active_green_lamp.bmp) not loaded")));
    ASSERT_NO_FATAL_FAILURE(show_lamps(0x6, 0x0, 0x1));
    EXPECT_EQ(cell(0, 2), QColor(0, 210, 60)) << "the built-in green lamp";
}

TEST_F(HeadBitmaps, BitmapsComeFromTheChosenFolderWithTheBuiltInPictureForABadFile) {
    const QString folder = qttest::test_home() + QStringLiteral("/my bitmaps/");
    ASSERT_TRUE(qttest::write_file(folder + QStringLiteral("green.bmp"), solid_bitmap(QColor(255, 0, 255))));
    // Number 2 keeps its default file name, so this text file is what the loader finds for the
    // active red lamp.
    ASSERT_TRUE(qttest::write_file(folder + QStringLiteral("active_red_lamp.bmp"),
                                   QByteArray("this is a text file, not a bitmap")));
    ASSERT_TRUE(
        qttest::write_file(folder + QStringLiteral("active_redman.bmp"), solid_bitmap(QColor(0, 0, 255))));
    // The folder as "Change Bitmap Path" writes it, a numbered file name, and no picture for the
    // traffic heads' dark amber.
    recorder_.file_answers = {folder + QStringLiteral("green.bmp")};
    {
        // A separate run picks the folder through the menu and exits before the file is edited, so
        // app_ starts later with the finished settings.
        CQuarnSimApp chooser;
        ASSERT_TRUE(chooser.InitInstance({QStringLiteral("J1")}));
        chooser.frame()->action(32825)->trigger();
        chooser.frame()->close();
        chooser.ExitInstance();
    }
    // The recorded answer is a file, green.bmp, yet the stored location is its folder with the
    // trailing slash.
    ASSERT_EQ(ini(QStringLiteral("Bitmaps"), QStringLiteral("Location")), folder);
    ASSERT_TRUE(
        Ini_WriteString(ini_, QStringLiteral("Bitmaps"), QStringLiteral("4"), QStringLiteral("green.bmp")));
    // Replaces the default number 5 for the dark state of position 1, the amber.
    ASSERT_TRUE(Ini_WriteString(ini_, QStringLiteral("RAG Bitmaps"), QStringLiteral("1_InActive"),
                                QStringLiteral("255")));

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(show_lamps(0x6, 0x0, 0x1));  // A green, B red, C red man
    EXPECT_EQ(cell(0, 2), QColor(255, 0, 255)) << "A's green from the folder";
    EXPECT_EQ(cell(1, 0), QColor(230, 0, 0)) << "B's red: the file is bad, the built-in lamp shows";
    EXPECT_EQ(cell(2, 0), QColor(0, 0, 255)) << "C's red man from the folder";
    // Only a difference from the built-in dark lamp is required, so the check does not depend on
    // the background colour.
    EXPECT_NE(cell(0, 1), head_bitmaps::bitmap(head_bitmaps::kInactiveLamp)->pixelColor(kCell / 2, kCell / 2))
        << "255: no picture for A's dark amber";
    // The 255 in the settings file comes back from the lookup as -1.
    EXPECT_EQ(head_bitmaps::head_bitmap_number(0, 1, 1), -1);
    EXPECT_TRUE(
        paneltest::trace_text().contains(QStringLiteral("bitmap 2 (") + folder +
                                         QStringLiteral("active_red_lamp.bmp) not loaded: not a bitmap "
                                                        "file (no \"BM\"); the built-in picture is used.")))
        << paneltest::trace_text().toStdString();
}

}  // namespace
