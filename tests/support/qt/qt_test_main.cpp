// main() of the emulator's Qt test programs: a private home, the offscreen platform, a
// QApplication, then the tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <filesystem>
#include <string>

#include "support/qt/qt_test_env.h"

namespace {
// Filled once by main() before the tests run; until then test_home() returns an empty string.
QString home_folder;
}

namespace qttest {

QString test_home() {
    return home_folder;
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // The open stands first in the condition, so nothing is written to a file that did not open; a
    // short write also gives false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
    // The condition is tested before the first wait, so one that already holds returns at once.
    // The ceiling rounds up to whole 50 ms waits: 120 gives three waits and a last test after
    // about 150 ms.
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (condition()) {
            return true;
        }
        QTest::qWait(50);
    }
    return condition();
}

}  // namespace qttest

int main(int argc, char** argv) {
    // mkdtemp() replaces the X characters in place, so the lines below read the real folder name
    // from this same string.
    std::string pattern = (std::filesystem::temp_directory_path() / "quarntest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return 2;
    }
    home_folder = QString::fromLocal8Bit(pattern.c_str());
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
    // Offscreen unless a test process asks for a real display server (the X server screenshot).
    const char* platform = getenv("QUARN_TEST_PLATFORM");
    setenv("QT_QPA_PLATFORM", platform != nullptr && platform[0] != '\0' ? platform : "offscreen", 1);
    unsetenv("APPLICATION_LANGID");
    if (chdir(pattern.c_str()) != 0) {
        return 2;
    }

    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // A failed run leaves its folder in place. The error_code overload does not throw on a failed
    // removal, so the result stands.
    if (result == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
    }
    return result;
}
