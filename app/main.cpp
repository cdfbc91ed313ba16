// Program entry: the application, its windows in their order, the event loop.
#include <QApplication>
#include <string>
#include <vector>

#include "app/TMainInstance.h"
#include "views/TForm1.h"
#include "views/TForm2.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    // One instance per user and display: a second start hands its parameters to the running
    // instance, which comes forward, and ends before any window exists.
    std::vector<std::string> parameters;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        parameters.push_back(argument.toStdString());
    }
    if (quillon::TMainInstance::HandOverToRunningInstance(parameters)) {
        return 0;
    }
    quillon::TMainInstance mainInstance;
    if (!mainInstance.Listen(nullptr) &&
        quillon::TMainInstance::HandOverToRunningInstance(parameters)) {
        return 0;  // another start took the name in the same moment
    }

    quillon::TForm1 form1;
    quillon::TForm2 form2;
    form1.Form2 = &form2;
    mainInstance.SetMainWindow(&form1);
    // TAboutBox, then TForm4 (which loads the options file into both filter editors) and TForm3
    // are created here, in this order; they are destroyed in the reverse order when main returns.

    form1.show();
    const int result = QApplication::exec();
    form1.Form2 = nullptr;
    return result;
}
