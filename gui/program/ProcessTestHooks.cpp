// The hooks of the program built for tests (quillon-test-hooks), each switched on by an
// environment variable and doing nothing otherwise:
//   QUILLON_TEST_MESSAGES=1         every message box is shown and answered by itself shortly
//                                   after (OK, or No to a question), then logged on the error
//                                   output as "quillon: message: TEXT" (and "quillon: hint: TEXT"
//                                   for its informative text), or as "quillon: unseen: TEXT"
//                                   when something closed it before its answer
//   QUILLON_TEST_CAPTURE=ADAPTER    once the event loop runs, ADAPTER is chosen (empty: none) and
//                                   "Capture Start" pressed; "quillon: capturing" is logged when
//                                   the capture runs, then "quillon: listed: N" whenever the
//                                   packet list's row count changed
//   QUILLON_TEST_CAPTURE_FILE=PATH  that capture writes an ASCII dump to PATH
//   QUILLON_TEST_LOG_HANDOVER=1     what a later start hands over is logged as
//                                   "quillon: handed over: [TEXT]" and, per path,
//                                   "quillon: handed over file: [PATH]"
#include "gui/program/ProcessTestHooks.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <cstdio>

#include "gui/dialogs/StandardDialogs.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/program/TMainInstance.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {
namespace {

constexpr int AnswerAfterMs = 200;
constexpr int ListedLogMs = 200;

void Log(const char* what, const QString& text) {
    std::fprintf(stderr, "quillon: %s: %s\n", what, text.toUtf8().constData());
    std::fflush(stderr);
}

// A real box with its own event loop, as a user sees it, closed by a timer. It is logged once it
// has been seen; a box that something else closed at once is logged as unseen.
MessageAnswer AnswerBySelf(const MessageRequest& request) {
    QMessageBox box(request.Owner);
    box.setWindowTitle(OneLineText(request.Caption));
    box.setText(ShownLiterally(request.Text));
    box.setInformativeText(ShownLiterally(request.Informative));
    const bool question = request.Buttons == MessageButtons::YesNo;
    box.setStandardButtons(question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    bool seen = false;
    QTimer::singleShot(AnswerAfterMs, &box, [&box, &seen, question] {
        seen = true;
        box.done(question ? QMessageBox::No : QMessageBox::Ok);
    });
    const int answer = box.exec();
    Log(seen ? "message" : "unseen", request.Text);
    if (seen && !request.Informative.isEmpty())
        Log("hint", request.Informative);
    if (!question)
        return MessageAnswer::Ok;
    return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

}  // namespace

void InstallGuardTestHooks(TMainInstance& guard) {
    if (!qEnvironmentVariableIsSet("QUILLON_TEST_LOG_HANDOVER"))
        return;
    QObject::connect(&guard, &TMainInstance::CommandLineReceived, &guard, [](const QString& text) {
        Log("handed over", QStringLiteral("[%1]").arg(text));
    });
    QObject::connect(&guard, &TMainInstance::FilesReceived, &guard, [](const QStringList& paths) {
        for (const QString& path : paths)
            Log("handed over file", QStringLiteral("[%1]").arg(path));
    });
}

void InstallWindowTestHooks(TForm1& form) {
    if (qEnvironmentVariableIsSet("QUILLON_TEST_MESSAGES"))
        SetMessageBoxHandler(AnswerBySelf);
    if (!qEnvironmentVariableIsSet("QUILLON_TEST_CAPTURE"))
        return;
    const QString adapter = qEnvironmentVariable("QUILLON_TEST_CAPTURE");
    const QString file = qEnvironmentVariable("QUILLON_TEST_CAPTURE_FILE");
    TForm1* window = &form;
    QTimer::singleShot(0, window, [window, adapter, file] {
        // The controls a user reaches, by their names.
        auto* adapters = window->findChild<QComboBox*>(QStringLiteral("ComboBox1"));
        auto* asciiType = window->findChild<QAction*>(QStringLiteral("ASCIIType2"));
        auto* start = window->findChild<QPushButton*>(QStringLiteral("Button1"));
        auto* list = window->findChild<QTableView*>(QStringLiteral("ListView2"));
        if (adapters == nullptr || asciiType == nullptr || start == nullptr || list == nullptr) {
            Log("missing control", adapter);
            return;
        }
        adapters->setCurrentIndex(adapters->findText(adapter));
        if (!file.isEmpty()) {
            SetSaveDialogHandler([file](const SaveDialogRequest&) { return file; });
            asciiType->trigger();
        }
        start->click();
        if (!window->Capturing())
            return;
        Log("capturing", adapter);
        auto* listed = new QTimer(window);
        QObject::connect(listed, &QTimer::timeout, window, [list, rows = 0]() mutable {
            const int now = list->model()->rowCount();
            if (now != rows) {
                rows = now;
                Log("listed", QString::number(rows));
            }
        });
        listed->start(ListedLogMs);
    });
}

}  // namespace quillon
