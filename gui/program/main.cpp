// Program entry: the application, its windows in their order, the event loop, and the end.
#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gui/dialogs/TForm3.h"
#include "gui/program/CloseOnSignal.h"
#include "gui/dialogs/TAboutBox.h"
#include "gui/program/TMainInstance.h"
#include "gui/dialogs/TForm4.h"
#include "gui/program/OptionsForms.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/dialogs/TForm2.h"
#include "core/util/Privilege.h"
#include "core/util/ProgramLocations.h"

int main(int argc, char** argv) {
    using namespace quillon;
    // With rights its user lacks, the window loads no code the user names: Qt's plug-in, style
    // and theme settings from the environment and the command line go before Qt reads them.
    if (RunsPrivileged()) {
        std::fputs("quillon: running with privileges; Qt plug-in and style settings from the "
                   "environment and the command line are ignored\n",
                   stderr);
        RemoveCodeLoadingVariables();
        argc = RemoveCodeLoadingArguments(argc, argv);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    // One instance per user and display: a second start hands its parameters to the running
    // instance, which comes forward, and ends before any window exists.
    std::vector<std::string> parameters;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        parameters.push_back(argument.toStdString());
    }
    if (TMainInstance::HandOverToRunningInstance(parameters)) {
        return 0;
    }
    // Installed before the guard answers anyone, so a start that sees this instance can end it
    // as a user would.
    CloseOnSignal closeOnSignal;
    TMainInstance mainInstance;
    if (!mainInstance.Listen(nullptr) && TMainInstance::HandOverToRunningInstance(parameters)) {
        return 0;  // another start took the name in the same moment
    }

    // The windows live until the end and go in the reverse order of their making.
    auto form1 = std::make_unique<TForm1>();
    mainInstance.SetMainWindow(form1.get());
    closeOnSignal.SetWindow(form1.get());
    auto form2 = std::make_unique<TForm2>();
    form1->Form2 = form2.get();
    auto aboutBox = std::make_unique<TAboutBox>();
    form1->AboutBox = aboutBox.get();
    TForm1* window = form1.get();
    auto form4 = std::make_unique<TForm4>(window->CaptureSettings, window->CaptureMemoryMb,
                                          [window] { return window->CaptureAddress; });
    form1->Form4 = form4.get();
    // Beside the program, or in the user's configuration directory when installed.
    const std::string optionsDir = OptionsDir();
    LoadOptions(*form1, *form4, optionsDir);
    auto form3 = std::make_unique<TForm3>();
    form1->Form3 = form3.get();

    form1->show();
    const int result = QApplication::exec();

    form1->Form3 = nullptr;
    form3.reset();
    // The options come from the controls of both editors, so the main window still exists.
    SaveOptions(*form1, *form4, optionsDir);
    form1->Form4 = nullptr;
    form4.reset();
    form1->AboutBox = nullptr;
    aboutBox.reset();
    form1->Form2 = nullptr;
    form2.reset();
    // Its destructor tells any worker to terminate and joins it before the store goes.
    form1.reset();
    return result;
}
