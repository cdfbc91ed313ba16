// The Statistics window's own thread at the conversation limit: a flood of new conversations has
// filled the table (1,000,000 rows and the row of other conversations), the window is shown
// (offscreen unless a platform is given) and updated as its timer does it. Prints the processor
// time the window's thread spends per update (`window_ms`: chart, totals, the request, the swap
// of the prepared rows and the repaint; `request_ms` of it before the rows are prepared), and the
// wall time the rows take to be prepared on the statistics' thread meanwhile (`prepare_ms`).
//   build/bench/stats-window-bench [--conversations N] [--limit L] [--runs R]
#include <time.h>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/stats/TrafficStats.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/statistics/StatisticsWindow.h"
#include "gui/statistics/StatsTables.h"
#include "tests/gui/mainwindow/TForm1TestAccess.h"

using namespace quillon;

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The window's thread's own processor time: other programs' builds on a busy machine only
// stretch the wall clock.
double ThreadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <typename F>
double Milliseconds(F&& step) {
    const double start = ThreadMs();
    step();
    return ThreadMs() - start;
}

struct Update {
    double WindowMs = 0;   // on the window's thread
    double RequestMs = 0;  // of which the chart, the totals and the request
    double PrepareMs = 0;  // from the request to the swap
};

// One update as the window's timer runs it: the events it handles meanwhile are its thread's
// work (the pickup timer, the swap, the repaint); the waits between them are not.
Update TimedUpdate(StatisticsWindow& window) {
    Update update;
    QElapsedTimer wall;
    wall.start();
    update.RequestMs = Milliseconds([&] { window.UpdateStatistics(); });
    update.WindowMs += update.RequestMs;
    // Looked at as often as the window's pickup timer looks.
    while (window.ConversationsPending()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        update.WindowMs += Milliseconds([] { QCoreApplication::processEvents(); });
    }
    update.PrepareMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    // The repaint the swap asked for.
    update.WindowMs += Milliseconds([] { QCoreApplication::processEvents(); });
    return update;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t conversations = 1'100'000;
    std::size_t limit = DefaultTableLimit;
    int runs = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--conversations") == 0 && i + 1 < argc) {
            conversations = static_cast<std::uint32_t>(std::atol(argv[++i]));
        } else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) {
            limit = static_cast<std::size_t>(std::atol(argv[++i]));
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: stats-window-bench [--conversations N] [--limit L] [--runs R]\n");
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetMessageBoxHandler([](const MessageRequest& request) {
        std::fprintf(stderr, "message: %s\n", request.Text.toLocal8Bit().constData());
        return MessageAnswer::Ok;
    });
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();

    TrafficStats& stats = *TForm1TestAccess::Of(form).Session.Statistics();
    stats.SetConversationLimit(limit);
    stats.Begin(TrafficStats::Pace::Live, false);
    for (std::uint32_t i = 0; i < conversations; ++i) {
        IpHeader header;
        header.Protocol = (i % 2) == 0 ? ProtocolTcp : ProtocolUdp;
        header.Source = {198, 18, static_cast<std::uint8_t>(i >> 16),
                         static_cast<std::uint8_t>(i >> 8)};
        header.Destination = {198, 19, static_cast<std::uint8_t>(i >> 24),
                              static_cast<std::uint8_t>(i)};
        header.Length = 60 + (i % 1400);
        stats.Record(header, {static_cast<std::uint16_t>(1024 + i % 50000), 80},
                     1'700'000'000'000'000 + i);
        if ((i + 1) % (TrafficStats::QueueSlots / 2) == 0)
            stats.Drain();
    }
    stats.Flush();
    stats.Drain();
    for (int second = 0; second < StatisticsWindow::LiveSeconds; ++second)
        stats.SampleSecond();

    StatisticsWindow* window = StatisticsWindow::ShowFor(form);
    // Stopped by hand: this bench drives every update itself.
    window->UpdateTimer->stop();
    window->UpdateTimer->setInterval(1'000'000'000);  // showing it again must not start it
    TimedUpdate(*window);                             // the first fill of the view

    const struct {
        const char* Name;
        bool Split;
    } views[] = {{"split", true}, {"merged", false}};
    for (const auto& view : views) {
        window->SplitPorts->blockSignals(true);
        window->SplitPorts->setChecked(view.Split);
        window->SplitPorts->blockSignals(false);
        TimedUpdate(*window);
        std::vector<double> windowMs;
        std::vector<double> requestMs;
        std::vector<double> prepareMs;
        for (int run = 0; run < runs; ++run) {
            const Update update = TimedUpdate(*window);
            windowMs.push_back(update.WindowMs);
            requestMs.push_back(update.RequestMs);
            prepareMs.push_back(update.PrepareMs);
        }
        std::printf(
            "view=%s rows=%d window_ms=%.2f window_ms_max=%.2f request_ms=%.2f prepare_ms=%.1f\n",
            view.Name, window->Conversations->rowCount(), Median(windowMs),
            *std::max_element(windowMs.begin(), windowMs.end()), Median(requestMs),
            Median(prepareMs));
    }
    stats.End();
    return 0;
}
