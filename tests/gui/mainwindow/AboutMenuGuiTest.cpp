// The About menu of the main window: "Version" shows the About box modally, "Debug" the Debug
// View beside the main window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTimer>

#include "gui/dialogs/TAboutBox.h"
#include "gui/dialogs/TForm3.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

class AboutMenu : public testing::MainWindowTest {};

TEST_F(AboutMenu, VersionShowsTheAboutBoxModallyAndReturnsWhenItCloses) {
    TAboutBox box;
    Form->SetAboutBox(&box);
    ShowWindow();
    bool wasModal = false;
    QTimer::singleShot(0, &box, [&] {
        wasModal = QApplication::activeModalWidget() == &box;
        box.OKButton->click();
    });
    testing::Control<QAction>(*Form, "Version1")->trigger();  // returns only once the box is closed
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(box.isVisible());
    EXPECT_TRUE(Form->isVisible());
    Form->SetAboutBox(nullptr);
}

TEST_F(AboutMenu, DebugShowsTheDebugViewWithoutBlockingAndKeepsItsText) {
    TForm3 debugView(nullptr, [] { return std::vector<InterfaceInfo>{}; });
    Form->SetDebugView(&debugView);
    ShowWindow();
    testing::Control<QAction>(*Form, "Debug1")->trigger();
    EXPECT_TRUE(debugView.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    debugView.Button1Click();
    debugView.close();
    testing::Control<QAction>(*Form, "Debug1")->trigger();
    EXPECT_TRUE(debugView.isVisible());
    EXPECT_EQ(debugView.MemoText(), "Get Adapters Info");
    Form->SetDebugView(nullptr);
}

}  // namespace
}  // namespace quillon
