/*
 * Shows one rebuilt TCP or UDP stream, coloured by end, with its direction, show-as form and
 * stream number chosen in the window. ShowStream, ShowStreamOfPacket and ShowStreamOfEnds all go
 * through Start. Start stops earlier work and bumps request_; on a worker thread it optionally
 * runs a finder that sets the kind and number, then calls FollowStream, and it posts NotAStream or
 * Loaded back to the GUI thread. Loaded keeps only the newest request, stores stream_, updates the
 * title, number box, buttons and directions, renders, and emits StreamShown. StopRebuilding must
 * come before each new thread and before destruction, since a joinable std::thread may not be
 * replaced or destroyed.
 */
#include "gui/streams/FollowStreamWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/streams/StreamAnalysis.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {

namespace {

// The ends' colours, as packet tools give them: the first end red, the second blue.
const QColor SideText[2] = {QColor(0x80, 0x00, 0x00), QColor(0x00, 0x00, 0x80)};
// Both arrays are indexed by StreamTextRun::Side, so Render needs each run's Side to be 0 or 1.
const QColor SideBack[2] = {QColor(0xfb, 0xed, 0xed), QColor(0xed, 0xed, 0xfb)};

QString EndText(const StreamEnd& end) {
    return QString::fromStdString(StreamEndText(end));
}

}  // namespace

FollowStreamWindow::FollowStreamWindow(PacketReaders packets, StreamLimits limits, QWidget* parent)
    : QWidget(parent, Qt::Window),
      packets_(std::move(packets)),
      limits_(limits),
      stream_(std::make_shared<FollowedStream>()) {
    setObjectName(QStringLiteral("FollowStreamWindow"));
    // Closing does not delete the window: closeEvent stops the work and emits Closed, and the same
    // window can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    EndsLabel = new QLabel(this);
    EndsLabel->setObjectName(QStringLiteral("EndsLabel"));
    EndsLabel->setTextFormat(Qt::PlainText);
    StreamView = new QTextEdit(this);
    StreamView->setObjectName(QStringLiteral("StreamView"));
    StreamView->setReadOnly(true);
    StreamView->setAcceptRichText(false);
    StreamView->setLineWrapMode(QTextEdit::NoWrap);
    StreamView->setFont(QFont(QStringLiteral("Monospace")));
    ShowAsBox = new QComboBox(this);
    ShowAsBox->setObjectName(QStringLiteral("ShowAsBox"));
    ShowAsBox->addItems({QStringLiteral("ASCII"), QStringLiteral("UTF-8"),  // not outside text
                         QStringLiteral("Hex Dump"), QStringLiteral("Raw")});
    DirectionBox = new QComboBox(this);
    DirectionBox->setObjectName(QStringLiteral("DirectionBox"));
    FindEdit = new QLineEdit(this);
    FindEdit->setObjectName(QStringLiteral("FindEdit"));
    FindButton = new QPushButton(QStringLiteral("Find Next"), this);
    FindButton->setObjectName(QStringLiteral("FindButton"));
    SaveAsButton = new QPushButton(QStringLiteral("Save as..."), this);
    SaveAsButton->setObjectName(QStringLiteral("SaveAsButton"));
    PreviousButton = new QPushButton(QStringLiteral("<"), this);
    PreviousButton->setObjectName(QStringLiteral("PreviousButton"));
    PreviousButton->setToolTip(QStringLiteral("Previous stream"));
    NextButton = new QPushButton(QStringLiteral(">"), this);
    NextButton->setObjectName(QStringLiteral("NextButton"));
    NextButton->setToolTip(QStringLiteral("Next stream"));
    StreamNumberBox = new QSpinBox(this);
    StreamNumberBox->setObjectName(QStringLiteral("StreamNumberBox"));
    // Range 0..0 until Loaded sets it from the stream count.
    StreamNumberBox->setRange(0, 0);
    // With keyboard tracking off, valueChanged fires only when a typed number is committed, not on
    // every keystroke, so typing does not start a rebuild per digit.
    StreamNumberBox->setKeyboardTracking(false);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setTextFormat(Qt::PlainText);

    auto* options = new QHBoxLayout;
    options->addWidget(DirectionBox, 2);
    options->addWidget(new QLabel(QStringLiteral("Show as"), this));
    options->addWidget(ShowAsBox);
    options->addWidget(new QLabel(QStringLiteral("Stream"), this));
    options->addWidget(PreviousButton);
    options->addWidget(StreamNumberBox);
    options->addWidget(NextButton);
    auto* find = new QHBoxLayout;
    find->addWidget(new QLabel(QStringLiteral("Find:"), this));
    find->addWidget(FindEdit, 1);
    find->addWidget(FindButton);
    find->addWidget(SaveAsButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(EndsLabel);
    layout->addWidget(StreamView, 1);
    layout->addWidget(StatusLabel);
    layout->addLayout(options);
    layout->addLayout(find);
    resize(820, 620);

    // Changing the show-as form or the direction only redraws stream_; nothing is rebuilt.
    connect(ShowAsBox, &QComboBox::currentIndexChanged, this, [this] { Render(); });
    connect(DirectionBox, &QComboBox::currentIndexChanged, this, [this] { Render(); });
    connect(FindButton, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(FindEdit, &QLineEdit::returnPressed, this, [this] { FindNext(); });
    connect(SaveAsButton, &QPushButton::clicked, this, [this] { SaveAs(); });
    connect(PreviousButton, &QPushButton::clicked, this, [this] {
        if (number_ > 0)
            ShowStream(kind_, number_ - 1);
    });
    connect(NextButton, &QPushButton::clicked, this, [this] {
        // StreamCount comes from the last loaded stream. Before any load, stream_ is a default
        // FollowedStream.
        if (number_ + 1 < stream_->StreamCount)
            ShowStream(kind_, number_ + 1);
    });
    connect(StreamNumberBox, &QSpinBox::valueChanged, this, [this](int value) {
        // Loaded sets the value with signals blocked, so this fires only for user changes; the
        // check also skips restarting the stream already shown.
        if (value != number_)
            ShowStream(kind_, value);
    });
}

FollowStreamWindow::~FollowStreamWindow() {
    StopRebuilding();
}

void FollowStreamWindow::StopRebuilding() {
    if (cancel_)
        cancel_->store(true);
    if (rebuilding_.joinable())
        rebuilding_.join();
    // A result the stopped thread may already have queued still carries the old number, so Loaded
    // or NotAStream ignores it after this bump.
    if (loading_) {
        loading_ = false;
        ++request_;
    }
}

void FollowStreamWindow::ShowStream(StreamKind kind, std::int64_t number) {
    Start(kind, number);
}

void FollowStreamWindow::ShowStreamOfPacket(std::uint64_t packet) {
    // kind_ and number_ are passed only so Start has values to store; the finder overwrites kind
    // and number with the stream it finds.
    Start(
        kind_, number_,
        [packet](const DatagramReader& next, StreamKind& kind, std::int64_t& number) {
            return FindStreamOfPacket(next, packet, kind, number);
        },
        QStringLiteral("The packet is in no TCP or UDP stream."));
}

void FollowStreamWindow::ShowStreamOfEnds(StreamKind kind, const StreamEnd& a, const StreamEnd& b) {
    Start(
        kind, 0,
        [kind, a, b](const DatagramReader& next, StreamKind& found, std::int64_t& number) {
            found = kind;
            return FindStreamOfEnds(next, kind, a, b, number);
        },
        kind == StreamKind::Tcp ? QStringLiteral("No TCP stream between those ends is in memory.")
                                : QStringLiteral("No UDP stream between those ends is in memory."));
}

void FollowStreamWindow::Start(StreamKind kind, std::int64_t number, StreamFinder find,
                               const QString& notFound) {
    // Must come first: the join frees rebuilding_ before the new thread is assigned to it.
    StopRebuilding();
    kind_ = kind;
    number_ = number;
    loading_ = true;
    const std::uint64_t request = ++request_;
    StatusLabel->setText(QStringLiteral("Putting the stream together..."));
    // Both stay disabled until Loaded sets them for the new stream.
    PreviousButton->setEnabled(false);
    NextButton->setEnabled(false);
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    // The finder gets a separate reader from FollowStream's, and only when there is a finder.
    DatagramReader finder = find ? packets_() : DatagramReader();
    DatagramReader reader = packets_();
    QPointer<FollowStreamWindow> self(this);
    rebuilding_ = std::thread([self, finder = std::move(finder), reader = std::move(reader), kind,
                               number, find = std::move(find), notFound, limits = limits_,
                               cancel = cancel_, request] {
        StreamKind followed = kind;
        std::int64_t wanted = number;
        // When the search fails, FollowStream never runs and NotAStream gets the caller's message.
        if (find && !find(finder, followed, wanted)) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, request, notFound] {
                    // request_ is read here on the GUI thread, so a search started before a newer
                    // request shows no stale message.
                    if (self && self->request_ == request)
                        self->NotAStream(notFound);
                },
                Qt::QueuedConnection);
            return;
        }
        auto stream = std::make_shared<FollowedStream>(
            FollowStream(reader, followed, wanted, limits, cancel.get()));
        // A cancelled rebuild posts nothing; the window's state was already reset by
        // StopRebuilding.
        if (stream->Cancelled)
            return;
        // The window waits for this thread before it goes, so it is here to be called.
        QMetaObject::invokeMethod(
            self.data(),
            [self, stream, request] {
                if (self)
                    self->Loaded(stream, request);
            },
            Qt::QueuedConnection);
    });
}

void FollowStreamWindow::NotAStream(const QString& text) {
    // stream_ stays the last loaded stream, and Previous and Next stay disabled as Start left
    // them.
    if (rebuilding_.joinable())
        rebuilding_.join();
    loading_ = false;
    StatusLabel->setText(text);  // not outside text
}

void FollowStreamWindow::Loaded(std::shared_ptr<FollowedStream> stream, std::uint64_t request) {
    if (request != request_)
        return;
    if (rebuilding_.joinable())
        rebuilding_.join();
    loading_ = false;
    // kind_ and number_ come from the result, which for a finder-driven request is the stream
    // found, not what Start was given.
    stream_ = std::move(stream);
    kind_ = stream_->Kind;
    number_ = stream_->Number;
    setWindowTitle(
        QStringLiteral("Follow %1 Stream (%2.stream eq %3)")  // not outside text
            .arg(kind_ == StreamKind::Tcp ? QStringLiteral("TCP") : QStringLiteral("UDP"),
                 kind_ == StreamKind::Tcp ? QStringLiteral("tcp") : QStringLiteral("udp"))
            .arg(number_));
    // Blocks valueChanged so setRange and setValue below cannot call ShowStream and start another
    // rebuild.
    const QSignalBlocker blocker(StreamNumberBox);
    // The top is StreamCount - 1, clamped to 0..INT32_MAX: a count of 0 gives 0..0, a count of 5
    // gives 0..4.
    StreamNumberBox->setRange(0,
                              static_cast<int>(std::max<std::int64_t>(
                                  0, std::min<std::int64_t>(stream_->StreamCount - 1, INT32_MAX))));
    StreamNumberBox->setValue(static_cast<int>(number_));
    PreviousButton->setEnabled(number_ > 0);
    NextButton->setEnabled(number_ + 1 < stream_->StreamCount);
    UpdateDirections();
    Render();
    QList<quint64> packets;
    packets.reserve(static_cast<qsizetype>(stream_->Packets.size()));
    for (const std::uint64_t packet : stream_->Packets)
        packets.push_back(packet);
    // The first argument is 0 for TCP and 1 for UDP; the packet numbers go out as a QList.
    emit StreamShown(kind_ == StreamKind::Tcp ? 0 : 1, number_, packets);
}

void FollowStreamWindow::UpdateDirections() {
    const QSignalBlocker blocker(DirectionBox);
    // The chosen direction survives rebuilding the list; an empty box reports -1, which becomes 0.
    const int chosen = std::max(0, DirectionBox->currentIndex());
    DirectionBox->clear();
    // With no stream found the box stays empty, so Sides() reads -1 and falls back to 0.
    if (!stream_->Found) {
        EndsLabel->clear();
        return;
    }
    const QString first = EndText(stream_->Ends[0]);
    const QString second = EndText(stream_->Ends[1]);
    const std::uint64_t total = stream_->Bytes[0] + stream_->Bytes[1];
    // Item order matters: Sides() casts the index directly, so 0 is the whole conversation, 1
    // first to second, 2 second to first.
    DirectionBox->addItem(
        QStringLiteral("Entire conversation (%1 bytes)").arg(total));  // not outside text
    DirectionBox->addItem(OneLineText(
        QStringLiteral("%1 \u2192 %2 (%3 bytes)").arg(first, second).arg(stream_->Bytes[0])));
    DirectionBox->addItem(OneLineText(
        QStringLiteral("%1 \u2192 %2 (%3 bytes)").arg(second, first).arg(stream_->Bytes[1])));
    DirectionBox->setCurrentIndex(chosen);
    EndsLabel->setText(OneLineText(QStringLiteral("%1 (red) \u2194 %2 (blue)").arg(first, second)));
}

StreamShowAs FollowStreamWindow::ShowAs() const {
    // An empty box gives -1, clamped to the first form.
    return static_cast<StreamShowAs>(std::max(0, ShowAsBox->currentIndex()));
}

StreamSides FollowStreamWindow::Sides() const {
    return static_cast<StreamSides>(std::max(0, DirectionBox->currentIndex()));
}

void FollowStreamWindow::Render() {
    StreamView->clear();
    // While loading the view stays empty and the status keeps the loading text.
    if (loading_)
        return;
    const QString kind = kind_ == StreamKind::Tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
    if (!stream_->Found) {
        StatusLabel->setText(
            QStringLiteral("There is no %1 stream %2 (%3 streams).")  // not outside text
                .arg(kind)
                .arg(number_)
                .arg(stream_->StreamCount));
        return;
    }
    // The edit block groups all the inserts into one document operation.
    QTextCursor cursor(StreamView->document());
    cursor.beginEditBlock();
    std::uint64_t gaps = 0;
    for (const StreamTextRun& run : StreamTextRuns(*stream_, ShowAs(), Sides())) {
        QTextCharFormat format;
        format.setForeground(SideText[run.Side]);
        format.setBackground(SideBack[run.Side]);
        // Notes are drawn in italics and counted as gaps in the status.
        if (run.Note) {
            format.setFontItalic(true);
            ++gaps;
        }
        // Each run's bytes are decoded as UTF-8 before going into the view.
        cursor.insertText(ShownAsPlainText(QString::fromUtf8(
                              run.Text.data(), static_cast<qsizetype>(run.Text.size()))),
                          format);
    }
    cursor.endEditBlock();
    // Moving to the start shows the top and makes FindNext search from the beginning.
    StreamView->moveCursor(QTextCursor::Start);
    QString status = QStringLiteral(
                         "%1 stream %2: %3 packets, %4 bytes from the first end, %5 "
                         "from the second")
                         .arg(kind)
                         .arg(number_)
                         .arg(stream_->Packets.size())
                         .arg(stream_->Bytes[0])
                         .arg(stream_->Bytes[1]);
    if (gaps != 0)
        status += QStringLiteral("; %1 gaps or notes").arg(gaps);
    if (stream_->BytesOverLimit != 0)
        status += QStringLiteral("; %1 bytes beyond the stream limit were not kept")
                      .arg(stream_->BytesOverLimit);
    StatusLabel->setText(status + QStringLiteral("."));  // not outside text
}

void FollowStreamWindow::FindNext() {
    const QString wanted = FindEdit->text();
    if (wanted.isEmpty())
        return;
    // QTextEdit::find searches forward from the cursor and selects the match.
    if (StreamView->find(wanted))
        return;
    // Round again from the top.
    StreamView->moveCursor(QTextCursor::Start);
    // Only a miss from both the cursor and the top is reported; a hit from the top just selects
    // it.
    if (!StreamView->find(wanted))
        StatusLabel->setText(
            OneLineText(QStringLiteral("\"%1\" is not in the stream.").arg(wanted)));
}

void FollowStreamWindow::SaveAs() {
    // Nothing is saved while loading or when no stream was found.
    if (loading_ || !stream_->Found)
        return;
    SaveDialogRequest request;
    request.Owner = this;
    request.Title = QStringLiteral("Save as...");
    request.Filter = QStringLiteral("Raw bytes|*.bin|All files|*");
    request.DefaultSuffix = QStringLiteral("bin");
    const QString path = RunSaveDialog(request);
    if (path.isEmpty())
        return;
    std::string error;
    // Writes the raw bytes of the chosen direction, not the ASCII, hex or other form shown.
    if (!WriteStreamFile(AbsoluteDialogPath(path).toStdString(), StreamBytes(*stream_, Sides()),
                         error)) {
        ShowMessage(this,
                    ShownLiterally(path + QStringLiteral(": ") + QString::fromStdString(error)),
                    MessageIcon::Error);
    }
}

void FollowStreamWindow::closeEvent(QCloseEvent* event) {
    // The rebuild is stopped before Closed is emitted.
    StopRebuilding();
    loading_ = false;
    emit Closed();
    QWidget::closeEvent(event);
}

}  // namespace quillon
