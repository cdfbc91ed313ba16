// Program entry: the application, its windows in their order, the event loop, and the end.
#include <unistd.h>
#include <QApplication>
#include <QFileInfo>
#include <QSessionManager>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/files/PacketJson.h"
#include "core/util/Privilege.h"
#include "core/util/ProgramLocations.h"
#include "gui/dialogs/TAboutBox.h"
#include "gui/dialogs/TForm2.h"
#include "gui/dialogs/TForm3.h"
#include "gui/dialogs/TForm4.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/program/CloseOnSignal.h"
#include "gui/program/OptionsForms.h"
#include "gui/program/ProcessTestHooks.h"
#include "gui/program/TMainInstance.h"
#include "gui/program/Termination.h"

int main(int argc, char** argv) {
    using namespace quillon;
    // With rights its user lacks, the window loads no code the user names: Qt's plug-in, style
    // and theme settings from the environment and the command line go before Qt reads them.
    if (RunsPrivileged()) {
        std::fputs(
            "quillon: running with privileges; Qt plug-in and style settings from the "
            "environment and the command line are ignored\n",
            stderr);
        RemoveCodeLoadingVariables();
        argc = RemoveCodeLoadingArguments(argc, argv);
        // No process of the window holds a capability: the capture helper it starts gets its own
        // from its file. Done before any thread exists, since capability sets are per thread.
        if (!DropAllCapabilities()) {
            std::perror("quillon: cannot drop capabilities");
            return 1;
        }
    }
    // `quillon --export-json OUT FILE...` writes the files' packets as JSON and ends: no window,
    // no application object, no display needed.
    if (argc >= 2 && std::string(argv[1]) == "--export-json")
        return ExportJsonCommand(std::vector<std::string>(argv + 2, argv + argc), stderr);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    // One instance per user and display: a second start hands its parameters to the running
    // instance, which comes forward, and ends before any window exists. No start runs without
    // the guard: one that can neither hand over nor listen says why and ends.
    QString guardError;
    const QString guardName = TMainInstance::ServerName(&guardError);
    if (guardName.isEmpty()) {
        std::fprintf(stderr, "quillon: %s\n", guardError.toLocal8Bit().constData());
        return 1;
    }
    std::vector<std::string> parameters;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        parameters.push_back(argument.toStdString());
    }
    using HandOver = TMainInstance::HandOverResult;
    HandOver handOver = TMainInstance::HandOverToRunningInstance(parameters, guardName);
    if (handOver == HandOver::HandedOver) {
        return 0;
    }
    // Installed before the guard answers anyone, so a start that sees this instance can end it.
    CloseOnSignal closeOnSignal;
    TMainInstance mainInstance;
    InstallGuardTestHooks(mainInstance);
    if (handOver == HandOver::NoInstance && !mainInstance.Listen(nullptr, guardName)) {
        // Another start took the name in the same moment, or the socket cannot be made.
        handOver = TMainInstance::HandOverToRunningInstance(parameters, guardName);
        if (handOver == HandOver::HandedOver) {
            return 0;
        }
        if (handOver == HandOver::NoInstance) {
            std::fprintf(stderr, "%s: %s\n",
                         TMainInstance::RefusalText(handOver, guardName).toLocal8Bit().constData(),
                         mainInstance.ListenError().toLocal8Bit().constData());
            return 1;
        }
    }
    if (handOver != HandOver::NoInstance) {
        std::fprintf(stderr, "%s\n",
                     TMainInstance::RefusalText(handOver, guardName).toLocal8Bit().constData());
        return 1;
    }

    // The windows live until the end and go in the reverse order of their making.
    auto form1 = std::make_unique<TForm1>();
    mainInstance.SetMainWindow(form1.get());
    form1->ShowUser(geteuid());
    // A later start's files: the capture files among them are opened here as one capture.
    mainInstance.SetFilesHandler(
        [window = form1.get()](const QStringList& paths) { window->OpenGivenCaptureFiles(paths); });
    auto form2 = std::make_unique<TForm2>();
    form1->SetAsciiView(form2.get());
    auto aboutBox = std::make_unique<TAboutBox>();
    form1->SetAboutBox(aboutBox.get());
    TForm1* window = form1.get();
    auto form4 = std::make_unique<TForm4>();
    form1->SetFilterOptionsDialog(form4.get());
    // Beside the program, or in the user's configuration directory when installed.
    const std::string optionsDir = OptionsDir();
    const OptionsFileAtEnd optionsAtEnd = LoadOptions(*form1, *form4, optionsDir);
    form1->LoadQuillonSettings(QString::fromStdString(optionsDir));
    auto form3 = std::make_unique<TForm3>();
    form1->SetDebugView(form3.get());

    // The settings of the run, written at its end; a failure is told in a box when the user
    // ended the program, on the error output when a signal or the session did.
    const auto saveSettings = [&](SaveFailureReport report) {
        form1->SaveQuillonSettings(QString::fromStdString(optionsDir));
        return SaveOptions(*form1, *form4, optionsDir, optionsAtEnd, report);
    };
    // At logout the session manager asks first that the data be kept (and may still cancel the
    // logout); the end itself comes as the application's quit. Nobody may answer a box here.
    const QMetaObject::Connection commitData =
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                         [&](QSessionManager&) { saveSettings(SaveFailureReport::ErrorOutput); });

    form1->show();
    InstallWindowTestHooks(*form1);
    MainLoopStarting();
    // `quillon FILE...`: the parameters that name files are opened as one capture.
    QStringList files;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        if (QFileInfo(argument).isFile())
            files.append(argument);
    }
    if (!files.isEmpty())
        QTimer::singleShot(0, window, [window, files] { window->OpenCaptureFiles(files); });
    int result = QApplication::exec();
    QObject::disconnect(commitData);

    form1->SetDebugView(nullptr);
    form3.reset();
    // The options come from the controls of both editors, so the main window still exists.
    if (!saveSettings(TerminateUnattended() ? SaveFailureReport::ErrorOutput
                                            : SaveFailureReport::MessageBox) &&
        result == 0) {
        result = 1;
    }
    form1->SetFilterOptionsDialog(nullptr);
    form4.reset();
    form1->SetAboutBox(nullptr);
    aboutBox.reset();
    form1->SetAsciiView(nullptr);
    form2.reset();
    // No later start reaches the window from here on.
    mainInstance.SetFilesHandler(nullptr);
    mainInstance.SetMainWindow(nullptr);
    // Its destructor tells any worker to terminate and joins it before the store goes.
    form1.reset();
    return result;
}
