// The "Follow Stream" window alone, over made packets: both ends in their colours, the ways to
// show them, one end or both, find, "Save as..." and the stream switcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <filesystem>
#include <fstream>

#include "../../core/streams/StreamCases.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/streams/FollowStreamWindow.h"

namespace quillon {
namespace {

using namespace streamtests;

// Readers over the frames of `capture`, each from the first frame.
FollowStreamWindow::PacketReaders ReadersOf(std::shared_ptr<Capture> capture) {
    // Gives each call a fresh reader over the same capture, starting at its first frame, with
    // 1-based packet numbers.
    return [capture] {
        auto at = std::make_shared<std::size_t>(0);
        return DatagramReader(
            [capture, at](std::uint64_t& packet, ByteView& datagram, std::int64_t& timeUs) {
                if (*at == capture->Frames.size())
                    return false;
                const Frame& frame = capture->Frames[(*at)++];
                packet = *at;
                datagram = ByteView(frame.Bytes.data(), frame.Bytes.size());
                timeUs = frame.StampUs;
                return true;
            });
    };
}

// An HTTP exchange, a second connection, and a gap.
std::shared_ptr<Capture> Exchange() {
    // The client's request is sent from end 0 and the server's answer from end 1. The answer's
    // body holds control bytes that the tests expect never to act on the view.
    auto capture = std::make_shared<Capture>();
    Connection http(*capture, Client, Server);
    http.Open();
    http.Send(0, "GET /index.html HTTP/1.1\r\nHost: example\r\n\r\n");
    http.Send(1, "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n\x1b[2Jhello\xe2\x80\xaeworld");
    http.Close();
    // Opens a second connection. The middle send uses extra arguments, and the test further down
    // expects its five bytes to be reported as missing.
    Connection other(*capture, End{3, 41000}, Server);
    other.Open();
    other.Send(0, "first");
    other.Send(0, "lost!", 0, true, false);
    other.Send(0, "after");
    return capture;
}

class FollowWindow : public testing::Test {
  protected:
    // Each test builds its own window with default limits and shows it before asking for a stream.
    void Open(std::shared_ptr<Capture> capture, StreamKind kind, std::int64_t number) {
        window_ = std::make_unique<FollowStreamWindow>(ReadersOf(capture), StreamLimits{});
        window_->show();
        Show(kind, number);
    }
    void Show(StreamKind kind, std::int64_t number) {
        window_->ShowStream(kind, number);
        // An `ASSERT` failure here returns only from this helper, so the calling test still runs
        // on.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->Loading(); }, 5000));
    }
    template <typename T>
    T* Child(const char* name) {
        // A missing child is reported as a failure but still returned as null.
        T* child = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QString Shown() { return Child<QTextEdit>("StreamView")->toPlainText(); }
    void ShowAs(int index) { Child<QComboBox>("ShowAsBox")->setCurrentIndex(index); }
    void TearDown() override { SetSaveDialogHandler({}); }

    std::unique_ptr<FollowStreamWindow> window_;
};

TEST_F(FollowWindow, BothEndsShowInTheirColoursAndActingCharactersByTheirCodes) {
    Open(Exchange(), StreamKind::Tcp, 0);
    const QString text = Shown();
    EXPECT_TRUE(text.startsWith(QStringLiteral("GET /index.html HTTP/1.1\n")));
    // ASCII: the escape as a dot; no byte acts on the view.
    EXPECT_TRUE(text.contains(QStringLiteral(".[2Jhello...world"))) << text.toStdString();
    ShowAs(1);
    EXPECT_TRUE(Shown().contains(QStringLiteral("\\u202E"))) << Shown().toStdString();
    EXPECT_FALSE(Shown().contains(QChar(0x202E)));
    // The request in the first end's colour, the answer in the second's.
    const QTextDocument* document = Child<QTextEdit>("StreamView")->document();
    const QColor request =
        document->firstBlock().begin().fragment().charFormat().foreground().color();
    const QTextBlock answer =
        document->findBlock(static_cast<int>(Shown().indexOf("HTTP/1.1 200")));
    EXPECT_NE(request, answer.begin().fragment().charFormat().foreground().color());
    EXPECT_TRUE(Child<QLabel>("EndsLabel")->text().contains(QStringLiteral("198.18.0.1:40000")));
}

TEST_F(FollowWindow, OneDirectionAndTheDumpsShowOnlyItsBytes) {
    Open(Exchange(), StreamKind::Tcp, 0);
    auto* direction = Child<QComboBox>("DirectionBox");
    // The direction box holds three entries. Entry 1 is client to server with 43 bytes: 26 for the
    // request line, 15 for the Host line and 2 for the blank line.
    ASSERT_EQ(direction->count(), 3);
    EXPECT_EQ(direction->itemText(1).toStdString(),
              "198.18.0.1:40000 \u2192 198.18.0.2:80 (43 bytes)");
    // Entry 2 keeps only the answer's bytes, so no "GET" remains in the view.
    direction->setCurrentIndex(2);
    EXPECT_TRUE(Shown().startsWith(QStringLiteral("HTTP/1.1 200 OK")));
    EXPECT_FALSE(Shown().contains(QStringLiteral("GET")));
    // The fourth way is bare hex without spaces. The third is a dump: an offset, sixteen bytes in
    // two groups of eight, then their text with the carriage return as '.'.
    ShowAs(3);
    EXPECT_TRUE(Shown().startsWith(QStringLiteral("485454502f312e3120323030")));
    ShowAs(2);
    EXPECT_TRUE(Shown().startsWith(QStringLiteral(
        "00000000  48 54 54 50 2f 31 2e 31  20 32 30 30 20 4f 4b 0d  HTTP/1.1 200 OK.")))
        << Shown().toStdString();
}

TEST_F(FollowWindow, SaveAsWritesTheRawBytesOfTheShownDirections) {
    Open(Exchange(), StreamKind::Tcp, 0);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("quillon-saved-" + std::to_string(getpid())))
            .string();
    SetSaveDialogHandler([&](const SaveDialogRequest&) { return QString::fromStdString(path); });
    // Saving follows the chosen direction, so only the request's raw bytes, CRLFs included, are
    // expected in the file.
    Child<QComboBox>("DirectionBox")->setCurrentIndex(1);
    QTest::mouseClick(Child<QPushButton>("SaveAsButton"), Qt::LeftButton);
    std::ifstream saved(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_EQ(bytes, "GET /index.html HTTP/1.1\r\nHost: example\r\n\r\n");
    std::filesystem::remove(path);
}

TEST_F(FollowWindow, TheSwitcherGoesFromStreamToStreamAndGapsAreSaid) {
    Open(Exchange(), StreamKind::Tcp, 0);
    QSignalSpy shown(window_.get(), &FollowStreamWindow::StreamShown);
    // "Next" loads asynchronously, so the test waits again before reading the view.
    QTest::mouseClick(Child<QPushButton>("NextButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->Loading(); }, 5000));
    EXPECT_EQ(Child<QSpinBox>("StreamNumberBox")->value(), 1);
    // The missing segment appears as a line giving its size between the bytes that arrived.
    EXPECT_EQ(Shown(), QStringLiteral("first\n[5 bytes missing]\nafter\n"));
    // Stream 1 is the last TCP stream, so "Next" is disabled.
    EXPECT_FALSE(Child<QPushButton>("NextButton")->isEnabled());
    ASSERT_EQ(shown.count(), 1);
    // `StreamShown` carries the stream number as its second argument and a list of five packet
    // numbers as its third.
    EXPECT_EQ(shown.at(0).at(1).toLongLong(), 1);
    EXPECT_EQ(shown.at(0).at(2).value<QList<quint64>>().size(), 5);
    // Changing the spin box reloads as well, which is why the test waits before reading.
    Child<QSpinBox>("StreamNumberBox")->setValue(0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->Loading(); }, 5000));
    EXPECT_TRUE(Shown().startsWith(QStringLiteral("GET")));
    // The capture has no UDP traffic, so the status label reports that stream 0 is absent.
    Show(StreamKind::Udp, 0);
    EXPECT_TRUE(Child<QLabel>("StatusLabel")->text().contains(QStringLiteral("no UDP stream 0")));
}

TEST_F(FollowWindow, FindSelectsTheNextPlaceAndSaysWhenThereIsNone) {
    Open(Exchange(), StreamKind::Tcp, 0);
    auto* view = Child<QTextEdit>("StreamView");
    QTest::keyClicks(Child<QLineEdit>("FindEdit"), QStringLiteral("HTTP/1.1"));
    // Return finds the first "HTTP/1.1" and selects it. The button then moves on to a later match,
    // the one in the answer.
    QTest::keyClick(Child<QLineEdit>("FindEdit"), Qt::Key_Return);
    const int first = view->textCursor().selectionStart();
    QTest::mouseClick(Child<QPushButton>("FindButton"), Qt::LeftButton);
    EXPECT_GT(view->textCursor().selectionStart(), first);
    EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("HTTP/1.1"));
    Child<QLineEdit>("FindEdit")->setText(QStringLiteral("absent"));
    // A search with no match leaves a message in the status label.
    QTest::mouseClick(Child<QPushButton>("FindButton"), Qt::LeftButton);
    EXPECT_TRUE(
        Child<QLabel>("StatusLabel")->text().contains(QStringLiteral("is not in the stream")));
}

TEST_F(FollowWindow, ClosingWhileRebuildingStopsTheRebuild) {
    auto capture = std::make_shared<Capture>();
    Connection big(*capture, Client, Server);
    big.Open();
    // Twenty thousand one-byte segments make the rebuild long enough to still be running when the
    // window closes.
    for (int i = 0; i < 20000; ++i)
        big.Send(0, "x");
    window_ = std::make_unique<FollowStreamWindow>(ReadersOf(capture), StreamLimits{});
    QSignalSpy closed(window_.get(), &FollowStreamWindow::Closed);
    window_->show();
    window_->ShowStream(StreamKind::Tcp, 0);
    // No wait follows the close, so `Closed` must have been emitted once and loading must have
    // ended by the time `close` returns.
    window_->close();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(window_->Loading());
    window_.reset();
}

}  // namespace
}  // namespace quillon
