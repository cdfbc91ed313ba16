/*
 * Checks with GoogleTest and Qt Test how the about box is laid out, what it says and how it
 * behaves. It also checks that its link label applies and removes hover styles on enter and leave,
 * and that the single-instance guard hands a second start's parameters to a running instance over
 * a local socket. The about-box cases find controls by object name through Named. The guard cases
 * share a fixture that puts each socket name in a fresh temporary directory. Each hand-over runs
 * on its own thread, because it blocks while the listener must answer from this thread's event
 * loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QEnterEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "gui/dialogs/TAboutBox.h"
#include "gui/dialogs/TEffLabel.h"
#include "gui/program/TMainInstance.h"

namespace quillon {
namespace {

// The control of `box` named `name`, found as a user finds it.
template <class T>
T* Named(const QObject& box, const char* name) {
    T* found = box.findChild<T*>(QString::fromLatin1(name));
    // EXPECT_NE records the failure without returning early, so a null pointer still goes back to
    // the caller.
    EXPECT_NE(found, nullptr) << "no control named " << name;
    return found;
}

// Sends the event directly instead of moving a real pointer, so hover handling runs even without a
// real cursor; local point 2,2 lies inside any widget wider and taller than 2 pixels.
void Enter(QWidget* w) {
    QEnterEvent event(QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &event);
}
void Leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
}
// Reads the colour the widget draws its text with, from the palette entry for its foreground role,
// so a hover that changes the palette shows up here.
QColor TextColor(const QWidget* w) {
    return w->palette().color(w->foregroundRole());
}

TEST(AboutBox, AsLaidOut) {
    TAboutBox box;
    EXPECT_EQ(box.windowTitle(), "Version");
    EXPECT_TRUE(box.isModal());
    // 298 x 171, or larger where the box's font needs more room for its texts.
    EXPECT_GE(box.width(), 298);
    EXPECT_GE(box.height(), 171);
    EXPECT_EQ(box.findChild<QLabel*>("ProductName")->text(), "Packet Monitor \"Quillon for 2000\"");
    EXPECT_EQ(box.findChild<QLabel*>("Version")->text(), "Version 1.00");
    EXPECT_EQ(box.findChild<TEffLabel*>("EffLabel1")->text(), MakerPageAddress);
    auto* ok = box.findChild<QPushButton*>("OKButton");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    // At the minimum size this gives (298-75)/2 = 111 and 171-31 = 140. A larger box keeps the
    // button centred, with 171-140-25 = 6 pixels below it.
    EXPECT_EQ(ok->geometry(), QRect((box.width() - 75) / 2, box.height() - 31, 75, 25))
        << "centred below the panel, at 111,140 in a box of 298 x 171";
    EXPECT_TRUE(box.rect().contains(Named<QFrame>(box, "Panel1")->geometry()));
    // bottom() is the panel's last pixel row, so the button must start strictly below the panel.
    EXPECT_GT(ok->y(), Named<QFrame>(box, "Panel1")->geometry().bottom());
    for (const char* name :
         {"ProgramIcon", "ProductName", "Version", "Copyright", "Label1", "EffLabel1"}) {
        auto* label = box.findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->parentWidget(), Named<QFrame>(box, "Panel1")) << name;
        EXPECT_TRUE(Named<QFrame>(box, "Panel1")->rect().contains(label->geometry()))
            << name << " is clipped";
        // Checking against sizeHint catches text cut short by a fixed width, which the containment
        // check alone would miss.
        EXPECT_GE(label->width(), label->sizeHint().width()) << name << " is clipped";
        EXPECT_EQ(label->font(), box.font()) << name << " uses the box's own font";
    }
}

TEST(AboutBox, StatesTheLicenceItIsGivenUnder) {
    TAboutBox box;
    QStringList texts;
    // findChildren searches recursively, so labels inside nested frames count too.
    for (const QLabel* label : Named<QFrame>(box, "Panel1")->findChildren<QLabel*>())
        texts.push_back(label->text());
    // Joining with newlines lets a phrase match inside any single label; a phrase split across two
    // labels would not match.
    const QString notice = texts.join(QLatin1Char('\n'));
    EXPECT_TRUE(notice.contains("GNU GPL, version 3 or later")) << notice.toStdString();
    EXPECT_FALSE(notice.contains("All rights reserved")) << "free software reserves no rights";
}

TEST(AboutBox, HoverTurnsTheLinkBlueWithoutChangingItsStyleAndLeavingRestoresIt) {
    TAboutBox box;
    TEffLabel* link = Named<TEffLabel>(box, "EffLabel1");
    const QColor before = TextColor(link);
    // Without this, the blue check after entering could pass with no change at all.
    ASSERT_NE(before, QColor(Qt::blue));
    // The font is kept so that the hover can be shown to change only the colour.
    const QFont fontBefore = link->font();

    Enter(link);
    EXPECT_EQ(TextColor(link), QColor(Qt::blue));
    EXPECT_EQ(link->font(), fontBefore);

    Leave(link);
    EXPECT_EQ(TextColor(link), before);
    EXPECT_EQ(link->font(), fontBefore);
}

TEST(AboutBox, OkEnterAndCloseEndTheBox) {
    TAboutBox box;
    box.show();
    // Waiting until the window is exposed makes the synthetic click and key reach a mapped,
    // on-screen widget.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(Named<QPushButton>(box, "OKButton"), Qt::LeftButton);
    EXPECT_EQ(box.result(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());

    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // Return triggers the default button, which AsLaidOut requires OKButton to be.
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.result(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());

    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // After close() only the visibility is checked; result() is not compared.
    box.close();
    EXPECT_FALSE(box.isVisible());
}

// Receives the URLs that would go to the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    // Must be a slot, because setUrlHandler calls it by name through the meta-object system; that
    // is why Q_OBJECT and the moc include at the end are needed.
    void Open(const QUrl& url) { urls << url; }
};

TEST(AboutBox, ClickingTheLinkAsksTheDesktopToOpenThePage) {
    UrlCatcher catcher;
    // Registered before the box exists, so the click's https request reaches the catcher instead
    // of a browser.
    QDesktopServices::setUrlHandler("https", &catcher, "Open");
    TAboutBox box;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(Named<TEffLabel>(box, "EffLabel1"), Qt::LeftButton);
    // Unset before the checks, so a failing ASSERT cannot leave the handler pointing at a catcher
    // that is about to be destroyed.
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl(MakerPageAddress));
    EXPECT_TRUE(box.isVisible());
}

// Bold is on the font before the label is told to change bold, yet leaving still clears it; a
// style named for change is not put back to its earlier state.
TEST(EffLabel, ChangedStylesComeOffOnLeavingEvenWhenTheyWereThereBefore) {
    TEffLabel label;
    label.setText("x");
    QFont f = label.font();
    f.setBold(true);
    label.setFont(f);
    label.SetChangeBold(true);
    label.SetChangeItalic(true);
    label.SetChangeColor(Qt::red);

    Enter(&label);
    EXPECT_TRUE(label.font().bold());
    EXPECT_TRUE(label.font().italic());
    // Underline was not requested, so entering must leave it off.
    EXPECT_FALSE(label.font().underline());
    EXPECT_EQ(TextColor(&label), QColor(Qt::red));

    Leave(&label);
    EXPECT_FALSE(label.font().bold());
    EXPECT_FALSE(label.font().italic());
}

TEST(EffLabel, DefaultsChangeOnlyTheColourToBlue) {
    TEffLabel label;
    EXPECT_FALSE(label.ChangeItalic());
    EXPECT_FALSE(label.ChangeBold());
    EXPECT_FALSE(label.ChangeUnderLine());
    EXPECT_EQ(label.ChangeColor(), QColor(Qt::blue));
    // Reading through property() shows that ChangeColor is a Qt property usable by name, not only
    // a getter.
    EXPECT_EQ(label.property("ChangeColor").value<QColor>(), QColor(Qt::blue));
}

class MainInstanceGuard : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Each case gets its own socket path, which goes away with the temporary directory.
        name = dir.filePath("quillon-test");
    }
    QTemporaryDir dir;
    QString name;
};

TEST_F(MainInstanceGuard, NoRunningInstanceMeansNoHandOver) {
    EXPECT_EQ(TMainInstance::HandOverToRunningInstance({"a.pd"}, name),
              TMainInstance::HandOverResult::NoInstance);
}

TEST_F(MainInstanceGuard, ASecondStartHandsItsParametersOverAndBringsTheWindowForward) {
    QWidget window;
    window.show();
    // Showing and then minimizing gives the hand-over a window it must restore.
    window.showMinimized();
    TMainInstance first;
    ASSERT_TRUE(first.Listen(&window, name));
    QSignalSpy received(&first, &TMainInstance::CommandLineReceived);

    // The second start runs its blocking calls while this instance must answer: a thread.
    bool handedOver = false;
    std::thread second([&] {
        // The first parameter is the program path; the expected text contains only the others.
        handedOver = TMainInstance::HandOverToRunningInstance(
                         {"/usr/bin/quillon.exe", "a.pd", "b.pd"}, name) ==
                     TMainInstance::HandOverResult::HandedOver;
    });
    // wait() runs this thread's event loop, which is what lets the listener accept and read the
    // connection.
    EXPECT_TRUE(received.wait(5000));
    second.join();
    EXPECT_TRUE(handedOver);
    ASSERT_EQ(received.size(), 1);
    // Each remaining parameter is followed by one space, so the text ends with a trailing space.
    EXPECT_EQ(received[0][0].toString(), "a.pd b.pd ");
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainInstanceGuard, AnInstanceWhoseWindowsAreNotMadeYetAnswersAndTakesTheText) {
    TMainInstance first;
    // A null window stands for a start before the main window exists; the text must still arrive.
    ASSERT_TRUE(first.Listen(nullptr, name));
    QSignalSpy received(&first, &TMainInstance::CommandLineReceived);
    bool handedOver = false;
    std::thread second([&] {
        handedOver = TMainInstance::HandOverToRunningInstance({"c.pd"}, name) ==
                     TMainInstance::HandOverResult::HandedOver;
    });
    EXPECT_TRUE(received.wait(5000));
    second.join();
    EXPECT_TRUE(handedOver);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0][0].toString(), "c.pd ");

    QWidget window;
    // Once a window is attached, a later empty hand-over must show it.
    first.SetMainWindow(&window);
    std::thread third([&] {
        handedOver = TMainInstance::HandOverToRunningInstance({}, name) ==
                     TMainInstance::HandOverResult::HandedOver;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, 5000));
    third.join();
}

TEST_F(MainInstanceGuard, NoParametersSendNoText) {
    QWidget window;
    window.showMinimized();
    TMainInstance first;
    ASSERT_TRUE(first.Listen(&window, name));
    QSignalSpy received(&first, &TMainInstance::CommandLineReceived);
    bool handedOver = false;
    std::thread second([&] {
        handedOver = TMainInstance::HandOverToRunningInstance({}, name) ==
                     TMainInstance::HandOverResult::HandedOver;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }, 5000));
    second.join();
    // A short extra spin of the event loop gives any late signal time to arrive before zero is
    // counted.
    QTest::qWait(50);
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(received.size(), 0);
}

TEST_F(MainInstanceGuard, ASocketLeftByAnEndedInstanceIsTakenOver) {
    {
        // A socket file that nobody listens on any more, as an instance that crashed leaves.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name);
        // The struct is zero-initialised, so a strictly shorter path keeps the terminating zero
        // inside sun_path.
        ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        // bind creates the socket file; closing it without listen leaves a file that nothing
        // answers on.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(QFile::exists(name));
    // A connection to the leftover file finds no listener, so the result is still NoInstance.
    EXPECT_EQ(TMainInstance::HandOverToRunningInstance({"a.pd"}, name),
              TMainInstance::HandOverResult::NoInstance);

    QWidget window;
    TMainInstance first;
    // Listen must succeed despite the existing file, taking the name over.
    EXPECT_TRUE(first.Listen(&window, name));
    bool handedOver = false;
    std::thread second([&] {
        handedOver = TMainInstance::HandOverToRunningInstance({}, name) ==
                     TMainInstance::HandOverResult::HandedOver;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, 5000));
    second.join();
    EXPECT_TRUE(handedOver);
}

TEST_F(MainInstanceGuard, ANameHeldByALiveInstanceIsNotTaken) {
    QWidget window;
    TMainInstance first;
    ASSERT_TRUE(first.Listen(&window, name));
    TMainInstance other;
    // Listen probes the name with a blocking connect; the first instance's socket accepts in
    // the kernel's backlog, so no event loop is needed for the answer.
    EXPECT_FALSE(other.Listen(&window, name));
    // The failed second Listen must leave the first instance holding the name.
    EXPECT_EQ(first.ListeningName(), name);
}

TEST(MainInstanceName, NamedForTheUserAndTheDisplay) {
    const QString name = TMainInstance::ServerName();
    // The numeric user id in the name keeps different users on one machine apart.
    EXPECT_TRUE(name.contains(QStringLiteral("quillon-%1-").arg(getuid()))) << name.toStdString();
    const QString display = qEnvironmentVariable("DISPLAY");
    // With no DISPLAY set, only the user part is checked.
    if (!display.isEmpty()) {
        EXPECT_TRUE(name.endsWith("-" + TMainInstance::NormalizedDisplay(display)))
            << name.toStdString();
    }
}

}  // namespace
}  // namespace quillon

#include "ShellGuiTest.moc"
