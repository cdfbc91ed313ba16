#pragma once
// The main window with its ASCII View, built as the program builds them, with the message boxes
// and file and font dialogs answered by the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFont>
#include <QPushButton>
#include <QTest>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/adapters/NetInterfaces.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/dialogs/TForm2.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/widgets/FilterEditor.h"
#include "tests/gui/mainwindow/TForm1TestAccess.h"
#include "tests/gui/mainwindow/WindowControls.h"

namespace quillon::testing {

inline InterfaceInfo Interface(const std::string& description, const std::string& address) {
    InterfaceInfo info;
    info.AdapterName = description;
    info.Description = description;
    if (!address.empty())
        info.CurrentIp = InterfaceAddressEntry{address, "255.0.0.0"};
    return info;
}

// Runs the event loop until `done` gives true or `timeoutMs` pass; the last answer of `done`.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetMessageBoxHandler([this](const MessageRequest& request) {
            Messages.push_back(request);
            if (request.Buttons == MessageButtons::Ok)
                return MessageAnswer::Ok;
            if (Answers.empty())
                return MessageAnswer::No;
            const MessageAnswer answer = Answers.front();
            Answers.pop_front();
            return answer;
        });
        SetSaveDialogHandler([this](const SaveDialogRequest& request) {
            SaveRequests.push_back(request);
            return SavePath;
        });
        // Capture Start and the savers move where the file dialogs start; each test starts afresh.
        dialogFolderAtStart_ = DialogFolder();
        // A request to terminate is recorded; the test's own event processing goes on.
        ResetTerminateRequest();
        SetTerminateExit([this] { ++Exits; });
        SetFontDialogHandler([this](QWidget*, QFont& font) {
            FontOffered = font;
            if (!FontChosen)
                return false;
            font = *FontChosen;
            return true;
        });
        Form = std::make_unique<TForm1>();
        // The test program does not sit beside the helper the way the program does.
        State().Session.SetCaptureHelper(QUILLON_CAPTURE_HELPER);
        // The window's tests were written for IPv4 alone; those of IPv6 choose both versions.
        Form->SetIpVersions(IpVersions::V4Only);
        // Likewise before Capture Start and Exit asked about unsaved packets; the tests of that
        // question switch it on.
        Form->SetAskBeforeDiscarding(false);
        // And before the Info column, whose tests switch it on.
        if (QAction* info = Form->findChild<QAction*>(QStringLiteral("InfoColumn1"));
            info != nullptr && info->isChecked())
            info->trigger();
        Form2 = std::make_unique<TForm2>();
        Form->SetAsciiView(Form2.get());
        // A known adapter list: loopback, an address no interface carries, one without a name.
        Form->FillAdapterList(
            {Interface("lo", "127.0.0.1"), Interface("test0", "198.18.0.99"), Interface("", "")});
        Messages.clear();
    }

    void TearDown() override {
        if (Form->Capturing())
            Form->Button2Click();
        Form.reset();
        Form2.reset();
        SetMessageBoxHandler({});
        SetSaveDialogHandler({});
        SetFontDialogHandler({});
        SetTerminateExit({});
        ResetTerminateRequest();
        SetDialogFolder(dialogFolderAtStart_);
    }

    void ShowWindow() {
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }

    void ChooseAdapter(const QString& name) {
        Control<QComboBox>(*Form, "ComboBox1")
            ->setCurrentIndex(Control<QComboBox>(*Form, "ComboBox1")->findText(name));
        Form->ComboBox1Change();
    }

    QStringList MessageTexts() const {
        QStringList texts;
        for (const MessageRequest& m : Messages)
            texts.push_back(m.Text);
        return texts;
    }

    // The window's private state: store, session and settings.
    TForm1State State() const { return TForm1TestAccess::Of(*Form); }

    // True when the last Capture Start failed for want of the right to capture.
    bool MissingCaptureRights() const {
        return MessageTexts().contains(QStringLiteral("ソケットが作成できませんでした。"));
    }

    // The capturing phase, with "Capture Stop" enabled and "Capture Start" not, as a start
    // leaves them.
    void PretendCapturing() {
        TForm1TestAccess::PretendCapturing(*Form);
        Control<QPushButton>(*Form, "Button1")->setEnabled(false);
        Control<QPushButton>(*Form, "Button2")->setEnabled(true);
    }

    std::unique_ptr<TForm1> Form;
    std::unique_ptr<TForm2> Form2;
    std::vector<MessageRequest> Messages;
    std::deque<MessageAnswer> Answers;
    std::vector<SaveDialogRequest> SaveRequests;
    QString SavePath;
    std::optional<QFont> FontChosen;
    QFont FontOffered;
    int Exits = 0;  // times a request to terminate ended the event loop

  private:
    QString dialogFolderAtStart_;
};

}  // namespace quillon::testing
