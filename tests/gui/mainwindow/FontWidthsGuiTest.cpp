// Every number and caption of the main window whole, at a full packet table and after a font
// change, and the font dialog starting from the window's font.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include "core/util/DateTime.h"
#include "core/view/StatusTexts.h"
#include "gui/widgets/WindowFonts.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::MakeDatagram;
using testing::Packet;
using testing::RecordDatagram;

// These tests check that no cell, caption or status text is cut. The table is filled with the
// longest values it can show, and the checks run again after a font change.
class FontWidths : public testing::MainWindowTest {
  protected:
    // The table filled to its last slot: ICMP between addresses of three-digit octets (ports
    // show 65535), the last packet at 23:59:59.999.
    void FillTheTable() {
        // The host address and the capture memory are set before the reset so that the rebuilt
        // store uses them.
        State().HostAddress = {198, 18, 0, 1};
        State().CaptureMemoryMb = 64;
        ASSERT_TRUE(Form->ResetCaptureStore());
        const std::vector<std::uint8_t> datagram =
            MakeDatagram(Packet(ProtocolIcmp, {255, 255, 255, 254}, {198, 118, 222, 255}));
        // Times are a day count plus a fraction of a day. (86400 - 0.001) / 86400 is 86399.999
        // seconds into the day, which shows as 23:59:59.999. Every other packet sits at .5, which
        // is noon.
        const double lastMoment = 45000.0 + (86400.0 - 0.001) / 86400.0;
        // One record goes into each slot, from 1 to TableSlots, so the last row carries the
        // longest packet number the table can show. The test expects it to read "655352".
        for (std::int32_t n = 1; n <= PacketStore::TableSlots; ++n) {
            const double time = n == PacketStore::TableSlots ? lastMoment : 45000.5;
            ASSERT_TRUE(RecordDatagram(State().Store, datagram, State().HostAddress, time)) << n;
        }
        // CatchUpWithCapture brings the list up to the store's contents before the rows are
        // counted.
        Form->CatchUpWithCapture();
        ASSERT_EQ(Form->ListedRows(), PacketStore::TableSlots);
    }

    // Each cell of `row` and each caption of `view` fits its column.
    void ExpectRowWhole(QTableView* view, int row, const char* what) {
        QHeaderView* header = view->horizontalHeader();
        for (int column = 0; column < view->model()->columnCount(); ++column) {
            // The stretched last column takes whatever width is left, so its width proves nothing
            // and it is skipped.
            if (header->stretchLastSection() && column == view->model()->columnCount() - 1)
                continue;
            const QModelIndex index = view->model()->index(row, column);
            // The option is built the way the view builds it for painting, with the view's font
            // and metrics, so sizeHint measures the text as it is drawn.
            QStyleOptionViewItem option;
            option.initFrom(view->viewport());
            option.font = view->font();
            option.fontMetrics = QFontMetrics(view->font());
            const int needed = view->itemDelegate()->sizeHint(option, index).width();
            // One pixel of each section goes to the grid line when the grid is shown.
            const int room = header->sectionSize(column) - (view->showGrid() ? 1 : 0);
            EXPECT_LE(needed, room) << what << " column " << column << ": "
                                    << index.data().toString().toStdString() << " is cut";
            EXPECT_LE(header->sectionSizeHint(column), header->sectionSize(column))
                << what << " caption of column " << column << " is cut";
        }
    }

    void ExpectStatusWhole() {
        // Each of the four panels must fit its text and start to the right of the previous panel's
        // right edge, so no two panels overlap.
        for (int panel = 0; panel < 4; ++panel) {
            QLabel* label = testing::StatusPanels(*Form)[static_cast<std::size_t>(panel)];
            EXPECT_LE(label->sizeHint().width(), label->width())
                << label->text().toStdString() << " is cut";
            if (panel > 0) {
                const QLabel* before =
                    testing::StatusPanels(*Form)[static_cast<std::size_t>(panel - 1)];
                EXPECT_GT(label->x(), before->geometry().right());
            }
        }
    }

    void ExpectCaptionsWhole() {
        for (QToolButton* button : {testing::Control<QToolButton>(*Form, "SpeedButton1"),
                                    testing::Control<QToolButton>(*Form, "SpeedButton2"),
                                    testing::Control<QToolButton>(*Form, "SpeedButton3")})
            EXPECT_LE(button->sizeHint().width(), button->width())
                << button->text().toStdString() << " is cut";
        // SpeedButton2 must start past SpeedButton1's right edge, so the two captions never
        // overlap.
        EXPECT_GT(testing::Control<QToolButton>(*Form, "SpeedButton2")->x(),
                  testing::Control<QToolButton>(*Form, "SpeedButton1")->geometry().right());
        for (QAbstractButton* button :
             testing::Control<FilterEditor>(*Form, "TabControl3")->findChildren<QAbstractButton*>())
            EXPECT_LE(button->sizeHint().width(), button->width())
                << button->text().toStdString() << " is cut";
        for (QGroupBox* box :
             testing::Control<FilterEditor>(*Form, "TabControl3")->findChildren<QGroupBox*>())
            EXPECT_LE(box->minimumSizeHint().width(), box->width())
                << box->title().toStdString() << " is cut";
    }

    void ShowTheLargestSizes() {
        // These are the widest texts: the longest dotted address, a total count of 2147483647 (the
        // largest 32-bit signed value), and a capture size of 2 to the 43rd.
        Form->SetStatusPanel(0, QString::fromStdString(LocalMachineIpText("255.255.255.255")));
        Form->SetStatusPanel(1, QString::fromStdString(TotalPacketCountText(2147483647)));
        // 1 TB in kilobytes, and more.
        Form->SetStatusPanel(3, QString::fromStdString(CaptureSizeText(std::int64_t{1} << 43)));
    }

    // A picture of the window for a person to look at, where QUILLON_TEST_SCREENSHOTS names a
    // directory.
    void Picture(const QString& name) {
        const QString dir = qEnvironmentVariable("QUILLON_TEST_SCREENSHOTS");
        // The picture is saved only when the variable is set; otherwise this does nothing.
        if (!dir.isEmpty())
            Form->grab().save(dir + "/" + name + ".png");
    }
};

TEST_F(FontWidths, EveryNumberAndCaptionIsWholeAtAFullTableAndAfterAFontChange) {
    ShowWindow();
    FillTheTable();
    const int last = PacketStore::TableSlots - 1;
    const auto* model = testing::Control<QTableView>(*Form, "ListView2")->model();
    // Column 2 shows the packet number, column 3 the time of day and column 7 the port, each at
    // its longest.
    EXPECT_EQ(model->data(model->index(last, 2)).toString(), "655352");
    EXPECT_EQ(model->data(model->index(last, 3)).toString(), "23:59:59.999");
    EXPECT_EQ(model->data(model->index(last, 7)).toString(), "65535");
    EXPECT_EQ(Form->StatusPanelText(1), "Total packet count 655352");
    EXPECT_EQ(Form->StatusPanelText(2), "View packet count 655352");
    // Selecting the last row and showing its detail fills the hex dump and information tables,
    // whose row 0 is measured next.
    testing::Control<QTableView>(*Form, "ListView2")->selectRow(last);
    Form->ShowPacketDetail();

    ExpectRowWhole(testing::Control<QTableView>(*Form, "ListView2"), last, "packet list");
    ExpectRowWhole(testing::Control<QTableView>(*Form, "ListView1"), 0, "hex dump");
    ExpectRowWhole(testing::Control<QTableView>(*Form, "ListView3"), 0, "packet information");
    ExpectStatusWhole();
    // The status bar is checked twice: once with the counts the full table gave, and once with the
    // widest texts set by hand.
    ShowTheLargestSizes();
    ExpectStatusWhole();
    ExpectCaptionsWhole();
    Form->SpeedButton3Click();
    Picture("full-table-view-options");
    Form->SpeedButton1Click();
    Picture("full-table");

    // A wider font: every width follows it.
    QFont wide("DejaVu Serif");
    wide.setPixelSize(20);
    wide.setBold(true);
    // FontChosen is the font the fixture returns for the font dialog when Change1 is triggered. A
    // bold 20-pixel serif is wider than the default.
    FontChosen = wide;
    testing::Control<QAction>(*Form, "Change1")->trigger();
    ASSERT_EQ(testing::Control<QTableView>(*Form, "ListView2")->font().family(), "DejaVu Serif");
    ExpectRowWhole(testing::Control<QTableView>(*Form, "ListView2"), last,
                   "packet list in the new font");
    ExpectRowWhole(testing::Control<QTableView>(*Form, "ListView3"), 0,
                   "packet information in the new font");
    ExpectCaptionsWhole();
    // Column 5 must grow at least to ScaledWidth(110, wide), so column widths follow the font and
    // not only the text.
    EXPECT_GE(testing::Control<QTableView>(*Form, "ListView2")->horizontalHeader()->sectionSize(5),
              ScaledWidth(110, wide));
    Picture("full-table-wide-font");
}

TEST_F(FontWidths, ANarrowFontNarrowsTheColumnsButNeverCutsThem) {
    // Column 5's width is taken before the change so it can be compared with the width after the
    // 9-pixel font is applied.
    const int before =
        testing::Control<QTableView>(*Form, "ListView2")->horizontalHeader()->sectionSize(5);
    QFont narrow("DejaVu Sans");
    narrow.setPixelSize(9);
    FontChosen = narrow;
    testing::Control<QAction>(*Form, "Change1")->trigger();
    const int after =
        testing::Control<QTableView>(*Form, "ListView2")->horizontalHeader()->sectionSize(5);
    EXPECT_LT(after, before);
    // The narrower column must still hold the longest dotted address.
    EXPECT_GE(after, QFontMetrics(narrow).horizontalAdvance("255.255.255.255"));
    ExpectCaptionsWhole();
}

TEST_F(FontWidths, TheFontDialogOpensOnTheWindowsFontAndListsEveryFace) {
    // With the handler cleared, the real QFontDialog runs modally inside trigger(). The
    // single-shot timer queued first fires inside the dialog's event loop, reads it, and rejects
    // it, which lets trigger() return.
    SetFontDialogHandler({});  // the real dialog
    QFont shown;
    QStringList faces;
    QTimer::singleShot(200, [&shown, &faces] {
        if (auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget())) {
            shown = dialog->currentFont();
            // The rows of every list view in the dialog are collected, so `faces` holds the family
            // names along with the other lists' entries.
            for (const QListView* list : dialog->findChildren<QListView*>()) {
                for (int row = 0; row < list->model()->rowCount(); ++row)
                    faces.push_back(list->model()->index(row, 0).data().toString());
            }
            dialog->reject();
        }
    });
    testing::Control<QAction>(*Form, "Change1")->trigger();
    // QFontInfo resolves GothicFont(12) to the family actually used, which is what the dialog
    // should open on.
    const QFontInfo expected(GothicFont(12));
    EXPECT_EQ(shown.family(), expected.family()) << "not the dialog's own default face";
    EXPECT_EQ(QFontInfo(shown).pixelSize(), 12);
    EXPECT_TRUE(faces.contains(expected.family()));
    // A face that writes no Japanese is offered too.
    const QStringList latinOnly = [] {
        QStringList families;
        for (const QString& family : QFontDatabase::families()) {
            if (!QFontDatabase::writingSystems(family).contains(QFontDatabase::Japanese))
                families.push_back(family);
        }
        return families;
    }();
    ASSERT_FALSE(latinOnly.isEmpty());
    EXPECT_TRUE(faces.contains(latinOnly.first())) << latinOnly.first().toStdString();
}

}  // namespace
}  // namespace quillon
