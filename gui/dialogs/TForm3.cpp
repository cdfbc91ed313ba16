#include "gui/dialogs/TForm3.h"

#include <QFrame>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <exception>
#include <string>
#include <system_error>

#include "core/adapters/AdapterListing.h"
#include "core/adapters/SystemErrorText.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/widgets/AccessibleWindows.h"
#include "gui/widgets/WindowFonts.h"

namespace quillon {

namespace {

// A text block treats a carriage return as the end of the line, but an address list keeps its
// entries in one line, each ended by a carriage return. Inside the text area the return is held
// as a line separator: it stays inside its line (one block per listing line) and shows as a
// break, and MemoText turns it back into the carriage return.
constexpr char16_t HeldCarriageReturn = 0x2028;

QString ToMemoLine(const std::string& line) {
    QString text = QString::fromStdString(line);
    text.replace(QChar(u'\r'), QChar(HeldCarriageReturn));
    return text;
}

}  // namespace

TForm3::TForm3(QWidget* parent, InterfaceSource source)
    : QWidget(parent, Qt::Window), source_(std::move(source)) {
    // Before anything a screen reader may already ask about (the title).
    ExposeAsWindow();
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Debug View"));
    resize(675, 539);
    RegisterFontSubstitutes();
    setFont(GothicFont(12));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setAccessibleName(QStringLiteral("Debug View text"));

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::NoFrame);
    Panel1->setFixedHeight(41);

    Button1 = new QPushButton(QStringLiteral("GetAdapterInfo"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(8, 8, 97, 25);
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Memo1, 1);
    layout->addWidget(Panel1);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void TForm3::AppendLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        Memo1->appendPlainText(ToMemoLine(line));
    }
}

void TForm3::Button1Click() {
    std::vector<std::string> lines;
    try {
        std::vector<InterfaceInfo> adapters = source_();
        if (listIpv6_)
            AppendAdapterListingWithIpv6(adapters, lines);
        else
            AppendAdapterListing(adapters, lines);
        AppendLines(lines);
    } catch (const std::system_error& e) {
        // The lines written before a failing field stay, as they would have been shown already.
        AppendLines(lines);
        ShowMessage(this, QString::fromStdString(SystemErrorText(e.code())), MessageIcon::Error);
    } catch (const std::exception& e) {
        AppendLines(lines);
        ShowMessage(this, QString::fromLocal8Bit(e.what()), MessageIcon::Error);
    }
}

QString TForm3::MemoText() const {
    QStringList lines;
    for (QTextBlock b = Memo1->document()->begin(); b.isValid(); b = b.next()) {
        QString text = b.text();
        text.replace(QChar(HeldCarriageReturn), QChar(u'\r'));
        lines << text;
    }
    return lines.join(u'\n');
}

}  // namespace quillon
