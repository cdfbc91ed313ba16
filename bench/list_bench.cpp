// Packet list figures: a rebuild of a full table (655,352 packets, or --packets N under the larger
// capture limits) with the default view settings, the same with the progress bar moving, as
// "Update" runs it, the rebuild without and with the Info column (medians of three each) and the
// Info texts of one screen of 50 rows, a sort of every row by a header click, and the catch-up of
// 10,000 packets that arrived since the last one, unsorted and sorted. The window
// is shown (offscreen unless a platform is given) and the time includes the redraw that follows.
// With --display-filter, also the time from applying a view expression until the list shows the
// packets that pass it: compiling, running every stored packet through it and the rebuild.
//   build/bench/list-bench [--packets N] [--display-filter EXPRESSION]
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/datagram/IpHeader.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/TForm1.h"
#include "tests/gui/mainwindow/TForm1TestAccess.h"

namespace {

using quillon::PacketStore;

// A small UDP datagram between two test addresses; the ports vary with `n`.
std::vector<std::uint8_t> Datagram(std::uint32_t n) {
    std::vector<std::uint8_t> bytes(28, 0);
    bytes[0] = 0x45;
    bytes[3] = 28;
    bytes[9] = quillon::ProtocolUdp;
    const std::uint8_t addresses[] = {198, 18, 0, 1, 198, 18, 0, 2};
    std::copy(std::begin(addresses), std::end(addresses), bytes.begin() + 12);
    bytes[20] = static_cast<std::uint8_t>(n >> 8);
    bytes[21] = static_cast<std::uint8_t>(n);
    bytes[23] = 53;
    return bytes;
}

void Fill(PacketStore& store, std::int32_t count) {
    const quillon::Ipv4Octets host{198, 18, 0, 1};
    for (std::int32_t i = 0; i < count; ++i) {
        const auto bytes = Datagram(static_cast<std::uint32_t>(i));
        const quillon::ByteView view(bytes.data(), bytes.size());
        const quillon::IpHeader header = quillon::DecodeIpHeader(view, host);
        store.RecordMemoryPacket(view, header, quillon::DecodePorts(view, header.HeaderLength),
                                 quillon::AddressText(header.Source),
                                 quillon::AddressText(header.Destination), 45000.5);
    }
}

template <typename F>
double Milliseconds(F&& step) {
    QElapsedTimer clock;
    clock.start();
    step();
    QCoreApplication::processEvents();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::int32_t packets = PacketStore::TableSlots;
    const char* displayFilter = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--packets") == 0 && i + 1 < argc) {
            packets = static_cast<std::int32_t>(std::atol(argv[++i]));
        } else if (std::strcmp(argv[i], "--display-filter") == 0 && i + 1 < argc) {
            displayFilter = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            std::fprintf(stderr, "usage: list-bench [--packets N] [--display-filter EXPRESSION]\n");
            return 2;
        }
    }
    if (packets <= 10000) {
        std::fprintf(stderr, "list-bench: --packets must be more than 10,000\n");
        return 2;
    }
    QApplication app(argc, argv);
    quillon::SetMessageBoxHandler([](const quillon::MessageRequest& request) {
        std::fprintf(stderr, "message: %s\n", request.Text.toLocal8Bit().constData());
        return quillon::MessageAnswer::Ok;
    });
    quillon::TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    const quillon::TForm1State state = quillon::TForm1TestAccess::Of(form);
    state.CaptureMemoryMb = 64;
    if (packets > PacketStore::TableSlots) {
        // Up to N GB: room for the packets of 28 bytes and their records, with some to spare.
        quillon::CaptureLimitSettings limits;
        limits.UpToGb = true;
        limits.MemoryGb = static_cast<std::int32_t>(std::int64_t{packets} *
                                                        (28 + sizeof(quillon::TPacketRecord)) * 5 /
                                                        4 / quillon::BytesPerGb +
                                                    1);
        form.SetCaptureLimitSettings(limits);
        // Filled as fast as a file is read: the filling waits for its memory.
        state.Store.SetWaitForPreparedMemory(true);
    }

    const std::int32_t Full = packets;
    constexpr std::int32_t Batch = 10000;
    if (!form.ResetCaptureStore())
        return 1;
    Fill(state.Store, Full);
    const double rebuild = Milliseconds([&] { form.UpdatePacketList(true); });
    if (state.Store.PacketCount() != Full) {
        std::fprintf(stderr, "list-bench: the store took %d of %d packets\n",
                     state.Store.PacketCount(), Full);
        return 1;
    }
    std::printf("rebuild_packets=%d rows=%d\n", Full, form.ListedRows());
    std::printf("rebuild_ms=%.1f\n", rebuild);
    // "Update" also moves the progress bar as it walks.
    state.ShowRebuildProgress = true;
    const double withProgress = Milliseconds([&] { form.UpdatePacketList(true); });
    std::printf("rebuild_with_progress_ms=%.1f\n", withProgress);
    // The Info column is made for the rows drawn only: a rebuild with it costs the few rows on
    // screen more. Off and on alternate, so a change of the machine's load hits both alike.
    {
        QAction* infoColumn = form.findChild<QAction*>(QStringLiteral("InfoColumn1"));
        auto* list = form.findChild<QTableView*>(QStringLiteral("ListView2"));
        auto* model = static_cast<quillon::PacketListModel*>(list->model());
        auto showInfo = [&](bool on) {
            if (infoColumn->isChecked() != on)
                infoColumn->trigger();
        };
        std::vector<double> off, on;
        for (int round = 0; round < 3; ++round) {
            // The column's own coming and going is drawn before the clock starts.
            showInfo(false);
            QCoreApplication::processEvents();
            off.push_back(Milliseconds([&] { form.UpdatePacketList(true); }));
            showInfo(true);
            QCoreApplication::processEvents();
            on.push_back(Milliseconds([&] { form.UpdatePacketList(true); }));
        }
        std::sort(off.begin(), off.end());
        std::sort(on.begin(), on.end());
        std::printf("rebuild_without_info_ms=%.1f rebuild_with_info_ms=%.1f over=%.1f%%\n", off[1],
                    on[1], (on[1] / off[1] - 1) * 100);
        // The texts of one screen, as the view asks for them when it draws.
        const int column = model->InfoColumn();
        std::vector<double> screens;
        std::size_t characters = 0;
        for (int first = 0; first + 50 <= form.ListedRows() && screens.size() < 20;
             first += form.ListedRows() / 20) {
            QElapsedTimer clock;
            clock.start();
            for (int row = first; row < first + 50; ++row)
                characters += static_cast<std::size_t>(
                    model->data(model->index(row, column)).toString().size());
            screens.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        std::sort(screens.begin(), screens.end());
        std::printf(
            "info_screen_rows=50 info_screen_ms=%.3f (median of %zu screens, %zu "
            "characters)\n",
            screens[screens.size() / 2], screens.size(), characters);
        showInfo(false);
    }
    // A header click sorts every row by that column (S-Port: the ports vary).
    constexpr int SortColumn = 7;
    const double sort = Milliseconds([&] { form.ListView2HeaderClick(SortColumn); });
    std::printf("sort_rows=%d sort_ms=%.1f\n", form.ListedRows(), sort);
    form.ListView2HeaderClick(SortColumn);  // down
    form.ListView2HeaderClick(SortColumn);  // and back to packet number order

    if (displayFilter != nullptr) {
        // The view expression's field and its fault text, as a user finds them.
        auto* edit = form.findChild<QLineEdit*>(QStringLiteral("DisplayFilterEdit"));
        auto* fault = form.findChild<QLabel*>(QStringLiteral("DisplayFilterFault"));
        edit->setText(QString::fromLocal8Bit(displayFilter));
        // Compiled while "typed": the figure is the store's walk and the rebuild, as after Enter.
        while (fault->text().isEmpty() && !form.DisplayFilterRunning() &&
               edit->palette().color(QPalette::Base) == QPalette().color(QPalette::Base))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        const double filtered = Milliseconds([&] {
            form.ApplyDisplayExpression();
            while (form.DisplayFilterRunning())
                QCoreApplication::processEvents();
        });
        if (!fault->text().isEmpty()) {
            std::fprintf(stderr, "list-bench: %s\n", fault->text().toLocal8Bit().constData());
            return 2;
        }
        std::printf("display_filter_rows=%d\n", form.ListedRows());
        std::printf("display_filter_ms=%.1f rebuild_ms=%.1f\n", filtered, rebuild);
        edit->clear();
        form.ApplyDisplayExpression();
    }

    if (!form.ResetCaptureStore())
        return 1;
    Fill(state.Store, Full - Batch);
    form.CatchUpWithCapture();
    QCoreApplication::processEvents();
    Fill(state.Store, Batch);
    const double catchUp = Milliseconds([&] { form.CatchUpWithCapture(); });
    std::printf("catchup_packets=%d rows=%d\n", Batch, form.ListedRows());
    std::printf("catchup_ms=%.2f\n", catchUp);

    // The same catch-up with the list sorted by a column: the new rows take their places.
    if (!form.ResetCaptureStore())
        return 1;
    Fill(state.Store, Full - Batch);
    form.CatchUpWithCapture();
    form.ListView2HeaderClick(SortColumn);
    QCoreApplication::processEvents();
    Fill(state.Store, Batch);
    const double catchUpSorted = Milliseconds([&] { form.CatchUpWithCapture(); });
    std::printf("catchup_sorted_packets=%d rows=%d\n", Batch, form.ListedRows());
    std::printf("catchup_sorted_ms=%.2f\n", catchUpSorted);
    return 0;
}
