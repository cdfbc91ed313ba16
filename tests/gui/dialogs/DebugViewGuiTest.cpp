/*
 * Tests the adapter listing window TForm3. The form is built with a function that returns the
 * adapters; each press of Button1 calls that function and appends one listing to Memo1. The
 * fixture replaces the message box handler with one that records every request and answers Ok, so
 * errors can be checked without a dialog. The cases cover the layout, repeated presses, a failing
 * listing call, a lease time with no local date, and closing.
 */
#include <gtest/gtest.h>

#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cerrno>
#include <ctime>
#include <limits>
#include <system_error>
#include <vector>

#include "gui/dialogs/StandardDialogs.h"
#include "gui/dialogs/TForm3.h"

namespace quillon {
namespace {

// The control of `form` named `name`, found as a user finds it.
template <class T>
T* Named(const QObject& form, const char* name) {
    // findChild searches all descendants by objectName, so a control nested inside a panel is
    // found as well.
    T* found = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no control named " << name;
    return found;
}

InterfaceInfo Adapter(const char* name, std::vector<InterfaceAddressEntry> addresses) {
    InterfaceInfo a;
    a.AdapterName = name;
    a.Description = name;
    // This hardware address appears in the expected listing as the dash-separated upper-case
    // bytes. The other fields keep their defaults and show as 0 or empty.
    a.HardwareAddress = {0x00, 0x0C, 0x29, 0xAB, 0x01, 0xFF};
    a.IpAddresses = std::move(addresses);
    return a;
}

class DebugView : public testing::Test {
  protected:
    void SetUp() override {
        // The handler is installed before any form exists, so every box a test raises is recorded.
        // TearDown installs an empty handler, so no later test sees this fixture's vector.
        SetMessageBoxHandler([this](const MessageRequest& r) {
            messages.push_back(r);
            return MessageAnswer::Ok;
        });
    }
    void TearDown() override { SetMessageBoxHandler({}); }

    std::vector<MessageRequest> messages;
};

// The two address entries are separated by a bare \r, and each Addr/Mask field ends in \r\n. Its
// \n is the only line break, which gives 19 lines in all. The last line has no trailing newline.
const QString OneListing = QStringLiteral(
    "Get Adapters Info\n"
    "\n"
    "Adapter 1\n"
    "  ComboIndex: 0\n"
    "  Adapter name: eth9\n"
    "  Description: eth9\n"
    "  Adapter address: 00-0C-29-AB-01-FF\n"
    "  Index: 0\n"
    "  Type: 0\n"
    "  DHCP: 0\n"
    "  Current IP: \n"
    "  IP addresses: Addr: 198.18.0.1     Mask: 255.254.0.0\rAddr: 198.19.0.1     Mask: "
    "255.255.0.0\r\n"
    "  Gateways: Addr:      Mask: \r\n"
    "  DHCP servers: Addr:      Mask: \r\n"
    "  Has WINS: 0\n"
    "  Primary WINS: Addr:      Mask: \r\n"
    "  Secondary WINS: Addr:      Mask: \r\n"
    "  Lease obtained: \n"
    "  Lease expires: ");

TEST_F(DebugView, WindowAsLaidOut) {
    TForm3 form(nullptr, [] { return std::vector<InterfaceInfo>{}; });
    EXPECT_EQ(form.windowTitle(), "Debug View");
    EXPECT_EQ(form.size(), QSize(675, 539));
    auto* button = form.findChild<QPushButton*>("Button1");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "GetAdapterInfo");
    EXPECT_EQ(button->geometry(), QRect(8, 8, 97, 25));
    auto* memo = form.findChild<QPlainTextEdit*>("Memo1");
    ASSERT_NE(memo, nullptr);
    EXPECT_FALSE(memo->isReadOnly());
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(Named<QFrame>(form, "Panel1")->height(), 41);
    // Panel1's bottom edge must coincide with the window's, so the panel sits along the bottom.
    EXPECT_EQ(Named<QFrame>(form, "Panel1")->geometry().bottom(), form.rect().bottom());
}

TEST_F(DebugView, EachPressAppendsTheWholeListingAgain) {
    int reads = 0;
    // The counter shows the function is called again on every press; the listing is not cached.
    TForm3 form(nullptr, [&reads] {
        ++reads;
        return std::vector<InterfaceInfo>{
            Adapter("eth9", {{"198.18.0.1", "255.254.0.0"}, {"198.19.0.1", "255.255.0.0"}})};
    });
    QTest::mouseClick(Named<QPushButton>(form, "Button1"), Qt::LeftButton);
    EXPECT_EQ(form.MemoText(), OneListing);
    // The two address entries stay in one line of the text area.
    EXPECT_EQ(Named<QPlainTextEdit>(form, "Memo1")->document()->blockCount(), 19);

    // appendPlainText starts a new line. The next press appends after the user's text rather than
    // replacing it, which gives the expected "\n...\n" between the two listings.
    Named<QPlainTextEdit>(form, "Memo1")->appendPlainText(QStringLiteral("typed by the user"));
    QTest::mouseClick(Named<QPushButton>(form, "Button1"), Qt::LeftButton);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(form.MemoText(), OneListing + "\ntyped by the user\n" + OneListing);
    EXPECT_TRUE(messages.empty());
}

TEST_F(DebugView, AFailedListingIsReportedWithItsCodeAndAppendsNothing) {
    // The thrown code goes into the box text together with generic_category's message for it. The
    // existing memo text stays untouched.
    TForm3 form(nullptr, []() -> std::vector<InterfaceInfo> {
        throw std::system_error(ENOBUFS, std::generic_category(), "getifaddrs");
    });
    Named<QPlainTextEdit>(form, "Memo1")->setPlainText(QStringLiteral("kept"));
    QTest::mouseClick(Named<QPushButton>(form, "Button1"), Qt::LeftButton);
    EXPECT_EQ(form.MemoText(), "kept");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text,
              QStringLiteral("System Error.  Code: %1.\n%2")
                  .arg(ENOBUFS)
                  .arg(QString::fromStdString(std::generic_category().message(ENOBUFS))));
    EXPECT_EQ(messages[0].Caption, "Quillon");
    EXPECT_EQ(messages[0].Icon, MessageIcon::Error);
    // The box is owned by the form, so it opens over the debug window.
    EXPECT_EQ(messages[0].Owner, &form);
}

TEST_F(DebugView, ALeaseTimeWithoutALocalDateKeepsTheLinesBeforeItAndReports) {
    // TZ is saved and then fixed to a known zone, and tzset makes the C library read it, so the
    // local lease time is the same on every machine.
    const QByteArray oldZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "JST-9");
    tzset();
    InterfaceInfo bad = Adapter("eth9", {});
    // The largest int64 cannot become a local date. The listing stops after the Lease obtained
    // line, 18 lines, and EOVERFLOW is reported once. The second adapter is never listed.
    bad.LeaseObtained = 1011755520;
    bad.LeaseExpires = std::numeric_limits<std::int64_t>::max();
    TForm3 form(nullptr, [bad] { return std::vector<InterfaceInfo>{bad, bad}; });
    QTest::mouseClick(Named<QPushButton>(form, "Button1"), Qt::LeftButton);
    // TZ is restored before any assertion, so a failing ASSERT cannot leave the zone changed for
    // later tests.
    if (hadZone) {
        qputenv("TZ", oldZone);
    } else {
        qunsetenv("TZ");
    }
    tzset();

    EXPECT_EQ(Named<QPlainTextEdit>(form, "Memo1")->document()->blockCount(), 18);
    EXPECT_TRUE(form.MemoText().endsWith("\n  Lease obtained: 2002/01/23 12:12:00 JST"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(
        messages[0].Text.startsWith(QStringLiteral("System Error.  Code: %1.").arg(EOVERFLOW)));
}

TEST_F(DebugView, ClosingOnlyHidesAndKeepsTheText) {
    TForm3 form(nullptr, [] { return std::vector<InterfaceInfo>{}; });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(Named<QPushButton>(form, "Button1"), Qt::LeftButton);
    // close() returns true but only hides the window. Showing it again finds the memo as it was,
    // with the empty adapter list having given only the heading.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    form.show();
    EXPECT_EQ(form.MemoText(), "Get Adapters Info");
}

}  // namespace
}  // namespace quillon
