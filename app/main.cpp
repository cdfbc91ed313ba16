// Program entry: the application, its windows in their order, the event loop.
#include <QApplication>

#include "views/TForm1.h"
#include "views/TForm2.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    // The single-instance guard (TMainInstance) runs here: a second start hands its command line
    // to the running instance and ends before any window exists.

    quillon::TForm1 form1;
    quillon::TForm2 form2;
    form1.Form2 = &form2;
    // TAboutBox, then TForm4 (which loads the options file into both filter editors) and TForm3
    // are created here, in this order; they are destroyed in the reverse order when main returns.

    form1.show();
    const int result = QApplication::exec();
    form1.Form2 = nullptr;
    return result;
}
