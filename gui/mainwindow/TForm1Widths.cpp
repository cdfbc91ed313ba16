// Widths derived from the fonts in use. The layout's pixel widths were made for the original's
// 12-pixel system font: each is scaled to the font of its control and never made narrower than
// the widest text the field can show, so no number or caption is ever cut.
#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/store/PacketStore.h"
#include "core/view/StatusTexts.h"
#include "core/view/ViewFilter.h"
#include "gui/mainwindow/AdapterBar.h"
#include "gui/mainwindow/HexDumpModel.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/widgets/FilterEditor.h"
#include "gui/widgets/WindowFonts.h"

namespace quillon {
namespace {

// The layout's widths, kept on each control the first time, so that every later font change
// starts from them again.
const char* const LaidOutGeometry = "quillonLaidOutGeometry";

QRect LaidOut(QWidget* widget) {
    const QVariant kept = widget->property(LaidOutGeometry);
    if (kept.isValid())
        return kept.toRect();
    widget->setProperty(LaidOutGeometry, widget->geometry());
    return widget->geometry();
}

int Scaled(int width, double scale) {
    return static_cast<int>(std::lround(width * scale));
}

// Width of a cell of `view` showing `text`, its grid line included.
int CellWidth(const QTableView* view, const QString& text) {
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.text = WidestDigits(text, option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    const QSize size =
        view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view);
    return size.width() + (view->showGrid() ? 1 : 0);
}

// Sets column `column` of `view` to its laid-out width scaled to the list's font, or wider where
// its caption or one of `widest` needs it.
void FitColumn(QTableView* view, int column, int laidOut, const QStringList& widest) {
    QHeaderView* header = view->horizontalHeader();
    int width = std::max(ScaledWidth(laidOut, view->font()), header->sectionSizeHint(column));
    for (const QString& text : widest)
        width = std::max(width, CellWidth(view, text));
    header->resizeSection(column, width);
}

// The narrowest width that shows `widget`'s text whole.
int TextWidth(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->sizeHint().width();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        const QString widest =
            WidestDigits(QString(edit->maxLength(), QLatin1Char('0')), edit->font());
        const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
        return edit->fontMetrics().horizontalAdvance(widest) + 2 * frame + 2 * 2 + 1;
    }
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->minimumSizeHint().width();
    return 0;
}

// Places the children of `parent` at their laid-out places scaled by `scale`, each at least as
// wide as its text, and pushed right past a sibling to its left that grew into it. Group boxes
// first place their own children and grow to hold them.
void FitChildren(QWidget* parent, double scale) {
    std::vector<QWidget*> children;
    for (QObject* object : parent->children()) {
        if (auto* widget = qobject_cast<QWidget*>(object); widget && !widget->isWindow())
            children.push_back(widget);
    }
    std::sort(children.begin(), children.end(),
              [](QWidget* a, QWidget* b) { return LaidOut(a).x() < LaidOut(b).x(); });
    // Controls laid out at one left edge keep a common edge.
    std::vector<QWidget*> placed;
    for (std::size_t first = 0; first < children.size();) {
        std::size_t end = first;
        while (end < children.size() && LaidOut(children[end]).x() == LaidOut(children[first]).x())
            ++end;
        int left = Scaled(LaidOut(children[first]).x(), scale);
        std::vector<int> widths;
        for (std::size_t i = first; i < end; ++i) {
            QWidget* child = children[i];
            const QRect part = LaidOut(child);
            int width = std::max(Scaled(part.width(), scale), TextWidth(child));
            if (qobject_cast<QGroupBox*>(child) != nullptr) {
                FitChildren(child, scale);
                for (QObject* object : child->children()) {
                    if (auto* inner = qobject_cast<QWidget*>(object))
                        width = std::max(width, inner->geometry().right() + 1 + Scaled(6, scale));
                }
            }
            widths.push_back(width);
            // Pushed right past a sibling to its left that grew into it.
            for (QWidget* before : placed) {
                const QRect beforePart = LaidOut(before);
                const bool besideIt = beforePart.right() < part.x() &&
                                      beforePart.bottom() >= part.top() &&
                                      beforePart.top() <= part.bottom();
                if (besideIt) {
                    const int gap = std::max(2, Scaled(part.x() - beforePart.right() - 1, scale));
                    left = std::max(left, before->geometry().right() + 1 + gap);
                }
            }
        }
        for (std::size_t i = first; i < end; ++i) {
            const QRect part = LaidOut(children[i]);
            children[i]->setGeometry(left, part.y(), widths[i - first], part.height());
            placed.push_back(children[i]);
        }
        first = end;
    }
}

// While the window sizes the packet list's columns: what it sets is not the user's width.
class SizingList {
  public:
    explicit SizingList(QTableView* view)
        : view_(view), before_(view->property("quillonSizing").toBool()) {
        view_->setProperty("quillonSizing", true);
    }
    ~SizingList() { view_->setProperty("quillonSizing", before_); }
    SizingList(const SizingList&) = delete;
    SizingList& operator=(const SizingList&) = delete;

  private:
    QTableView* view_;
    bool before_;
};

bool UserSized(const QTableView* view, int column) {
    return view->property("quillonUserWidths").toMap().contains(QString::number(column));
}

}  // namespace

void TForm1::SizeListColumns() {
    const SizingList sizing(ListView2);
    // Addresses of four three-digit octets, or, once an IPv6 packet is listed, of eight
    // four-digit groups (39 characters).
    const QString address = ipv6Listed_ ? QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")
                                        : QStringLiteral("255.255.255.255");
    for (const int column : {5, 6}) {
        if (!UserSized(ListView2, column))
            FitColumn(ListView2, column, 110, {address});
    }
    const QVariantMap widths = ListView2->property("quillonUserWidths").toMap();
    for (auto it = widths.begin(); it != widths.end(); ++it) {
        const int column = it.key().toInt();
        if (column >= 0 && column < PacketList->columnCount() && it.value().toInt() > 0)
            ListView2->horizontalHeader()->resizeSection(column, it.value().toInt());
    }
}

void TForm1::LayOutStatusPanels() {
    int left = 0;
    for (int panel = 0; panel < 5; ++panel) {
        QLabel* label = StatusPanels[static_cast<std::size_t>(panel)];
        const int width = std::max(statusPanelWidths_[static_cast<std::size_t>(panel)],
                                   label->sizeHint().width());
        label->setGeometry(left, 0, width, label->height());
        left += width + 2;
    }
}

void TForm1::FitWidthsToFont() {
    const SizingList sizing(ListView2);
    // Packet list: the widest number of each column (No at the highest the capture limits
    // allow), the time of day with milliseconds, the widest protocol text; the addresses as
    // SizeListColumns says (the status panel takes the widest of the versions captured).
    const bool ipv6 = ipVersions_ == IpVersions::V4AndV6;
    const QString address = ipv6 ? QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")
                                 : QStringLiteral("255.255.255.255");
    const QString number = QStringLiteral("65535");
    const int listWidths[] = {20, 20, 45, 90, 60, 110, 110, 50, 50, 50};
    const QStringList listWidest[] = {
        {QStringLiteral("O")},
        {QStringLiteral("O")},
        {QString::number(HighestNumberUnder(StoreLimits(limitSettings_)))},
        {QStringLiteral("23:59:59.999")},
        {QStringLiteral("ICMP"), QStringLiteral("TCP"), QStringLiteral("UDP"),
         QStringLiteral("???"), ipv6 ? QStringLiteral("ICMPv6") : QStringLiteral("ICMP")},
        {address},
        {address},
        {number},
        {number},
        {number},
    };
    for (int column = 0; column < PacketColumnCount; ++column) {
        if (!UserSized(ListView2, column))
            FitColumn(ListView2, column, listWidths[column], listWidest[column]);
    }
    SizeListColumns();

    // Packet information: the longest field name.
    FitColumn(ListView3, 0, 150,
              {QStringLiteral("Destination Port"), QStringLiteral("Ethernet Type"),
               QStringLiteral("Destination IP")});

    // Hex dump, in its own font: offsets, byte pairs and sixteen characters.
    FitColumn(ListView1, 0, 70, {QStringLiteral("00000000")});
    for (int column = 1; column <= HexDumpModel::BytesPerRow; ++column)
        FitColumn(ListView1, column, 24, {QStringLiteral("FF"), QStringLiteral("WW")});
    FitColumn(ListView1, HexDumpModel::AsciiColumn, 150, {QString(16, QLatin1Char('W'))});
    // The Protocol Tree's bytes as wide as the dump's.
    for (int column = 0; column <= HexDumpModel::AsciiColumn; ++column)
        ProtocolTreeBytes->horizontalHeader()->resizeSection(
            column, ListView1->horizontalHeader()->sectionSize(column));

    Panel1->FitWidthsToFont();

    // Status panels, in the status bar's own font: the adapter's IPv4 address, and counts and
    // sizes of seven digits, so that all five show in the window's default width; a longer
    // count widens its panel when it comes (LayOutStatusPanels).
    const int panelWidths[] = {180, 140, 140, 150, 50};
    const std::string panelWidest[] = {
        LocalMachineIpText("255.255.255.255"),
        TotalPacketCountText(9'999'999),
        ViewPacketCountText(9'999'999),
        CaptureSizeText(std::int64_t{9'999'999} * 1024),
        std::string(),
    };
    int height = 0;
    for (int panel = 0; panel < 5; ++panel) {
        QLabel* label = StatusPanels[static_cast<std::size_t>(panel)];
        QLabel probe;
        probe.setFont(label->font());
        probe.setFrameStyle(label->frameStyle());
        probe.setText(WidestDigits(QString::fromStdString(panelWidest[panel]),
                                   label->font()));  // not outside text
        statusPanelWidths_[static_cast<std::size_t>(panel)] =
            std::max(ScaledWidth(panelWidths[panel], label->font()), probe.sizeHint().width());
        // As tall as the font's text with its frame, so no descender is cut at the bottom.
        height = std::max({height, 17, probe.sizeHint().height()});
    }
    for (QLabel* label : StatusPanels)
        label->resize(label->width(), height);
    StatusBar1->setFixedHeight(height + 2);
    LayOutStatusPanels();

    // The lower panels' buttons; "View Options" keeps to the right edge in its own font.
    auto fitButton = [](QToolButton* button) {
        button->resize(std::max(ScaledWidth(129, button->font()), button->sizeHint().width()),
                       button->height());
    };
    fitButton(SpeedButton1);
    fitButton(SpeedButton2);
    fitButton(SpeedButton3);
    fitButton(SpeedButton4);
    const int gap = ScaledWidth(7, SpeedButton2->font());
    SpeedButton2->move(SpeedButton1->geometry().right() + 1 + gap, 0);
    SpeedButton4->move(SpeedButton2->geometry().right() + 1 + gap, 0);
    const QToolButton* last = SpeedButton4->isHidden() ? SpeedButton2 : SpeedButton4;
    Panel5->setMinimumWidth(last->geometry().right() + 1 + gap + SpeedButton3->width());
    Panel5Resize();

    // View Options panel: every place and width scaled, no caption cut; the lower area keeps
    // room for the whole panel while another panel shows.
    FitChildren(TabControl3, AverageCharWidth(TabControl3->font()) / ReferenceCharWidth);
    QRect extent;
    for (QObject* object : TabControl3->children()) {
        if (auto* widget = qobject_cast<QWidget*>(object); widget && !widget->isWindow())
            extent |= widget->geometry();
    }
    TabControl3->setMinimumSize(extent.right() + 4, extent.bottom() + 4);
    Panel6->setMinimumWidth(TabControl3->minimumWidth());

    // The window is never narrower than its rows of controls need, nor smaller than 640 x 480.
    centralWidget()->layout()->invalidate();
    centralWidget()->layout()->activate();
    const QSize needed = minimumSizeHint();
    setMinimumSize(std::max(640, needed.width()), std::max(480, needed.height()));
}

}  // namespace quillon
