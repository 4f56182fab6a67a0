// The emulator's start and its display refresh: the time from the start of the program to its
// first shown window, then, with every panel and stream window open and the emulation running at
// normal speed, the GUI thread's processor time per 200 ms refresh (the refresh itself and all
// the painting and events it causes), and the cost of one refresh call alone.
// display_bench BASE [SECONDS]; prints "name value unit" lines. Runs on the offscreen platform
// in a home and DDS domain of its own.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "panels/panel_base.h"
#include "panels/stream_window.h"

namespace {

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Seconds since this process was started (its start time in /proc against the boot clock).
double seconds_since_process_start() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) {
            start_ticks = std::stoull(field);
        }
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double boot_seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    return boot_seconds - static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs the event loop for a while, as the program's own loop runs it.
void wait_events(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: display_bench BASE [SECONDS]\n");
        return 2;
    }
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    char home[] = "/tmp/display_bench.XXXXXX";
    if (mkdtemp(home) == nullptr || chdir(home) != 0) {
        return 1;
    }
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (std::string(home) + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("DVEMULATEDCOM_DOMAIN", std::to_string(1 + getpid() % 230).c_str(), 1);
    unsetenv("CYCLONEDDS_URI");

    QApplication application(argc, argv);
    CQuarnSimApp app;
    if (!app.InitInstance({QString::fromLocal8Bit(argv[1])})) {
        std::fprintf(stderr, "display_bench: %s did not start\n", argv[1]);
        return 1;
    }
    QWidget* frame = app.frame();
    while (frame->windowHandle() == nullptr || !frame->windowHandle()->isExposed()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf("start_to_first_window %.0f ms\n", seconds_since_process_start() * 1000.0);

    CQuarnSimView* view = app.view();
    wait_events(1000);  // the first refresh starts the worker
    int panels = 0;
    for (int p = 0; p < CQuarnSimView::kPanelCount; ++p) {
        CPanelBase* panel = view->panel(static_cast<CQuarnSimView::Panel>(p));
        if (panel != nullptr) {
            panel->show();
            ++panels;
        }
    }
    for (int i = 0; i < CQuarnSimView::kStreamWindows; ++i) {
        QWidget* window = view->stream_window(i);
        if (window != nullptr && !window->isVisible()) {
            view->ToggleStreamWindow(i);
        }
    }
    wait_events(1000);

    const int refreshes_before = view->refresh_count();
    const double cpu_before = thread_cpu_ms();
    wait_events(seconds * 1000);
    const double cpu = thread_cpu_ms() - cpu_before;
    const int refreshes = view->refresh_count() - refreshes_before;
    std::printf("panels_open %d\n", panels);
    std::printf("refreshes %d\n", refreshes);
    std::printf("gui_thread_per_refresh %.3f ms\n", refreshes > 0 ? cpu / refreshes : -1.0);

    // One refresh call alone, made back to back.
    std::vector<double> calls;
    for (int i = 0; i < 50; ++i) {
        const double t0 = thread_cpu_ms();
        view->DoProcessing();
        calls.push_back(thread_cpu_ms() - t0);
        QApplication::processEvents();
    }
    std::sort(calls.begin(), calls.end());
    std::printf("refresh_call_median %.3f ms\n", calls[calls.size() / 2]);
    std::printf("refresh_call_max %.3f ms\n", calls.back());

    app.ExitInstance();
    QDir(QString::fromLocal8Bit(home)).removeRecursively();
    return 0;
}
