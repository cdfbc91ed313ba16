#include "gui/dialogs/TAboutBox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <algorithm>

#include "gui/dialogs/TEffLabel.h"
#include "gui/widgets/WindowFonts.h"

namespace quillon {

namespace {

template <typename W>
W* Place(W* widget, const char* name, int x, int y, int w, int h) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("Version"));
    setModal(true);
    setFixedSize(298, 171);
    RegisterFontSubstitutes();
    setFont(TerminalFont(15));

    Panel1 = Place(new QFrame(this), "Panel1", 8, 8, 281, 121);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(2);

    ProgramIcon = Place(new QLabel(Panel1), "ProgramIcon", 16, 16, 32, 32);
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) {
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    }
    ProgramIcon->setPixmap(icon.pixmap(32, 32));
    ProgramIcon->setScaledContents(true);

    // The panel's labels use the box's own font. Each grows from its place to its text, and the
    // panel and the box grow to hold them, so no font cuts a text.
    auto label = [](QLabel* l, const char* name, int x, int y, int w, int h, const QString& text) {
        Place(l, name, x, y, w, h);
        l->setText(text);  // not outside text
        const QSize hint = l->sizeHint();
        l->resize(std::max(w, hint.width()), std::max(h, hint.height()));
        return l;
    };
    ProductName = label(new QLabel(Panel1), "ProductName", 64, 16, 210, 13,
                        QStringLiteral("Packet Monitor \"Quillon for 2000\""));
    Version = label(new QLabel(Panel1), "Version", 64, 40, 72, 13, QStringLiteral("Version 1.00"));
    Copyright = label(new QLabel(Panel1), "Copyright", 8, 64, 234, 13,
                      QStringLiteral("Copyright (C) 2026 The Quillon developers"));
    Label1 = label(new QLabel(Panel1), "Label1", 152, 80, 120, 13,
                   QStringLiteral("Licence: GNU GPL, version 3 or later"));
    EffLabel1 = new TEffLabel(Panel1);
    label(EffLabel1, "EffLabel1", 128, 96, 138, 13, QString::fromLatin1(MakerPageAddress));
    EffLabel1->SetChangeItalic(false);
    EffLabel1->SetChangeBold(false);
    EffLabel1->SetChangeUnderLine(false);
    EffLabel1->SetChangeColor(Qt::blue);
    connect(EffLabel1, &TEffLabel::Click, this, &TAboutBox::EffLabel1Click);

    // A taller font must not lay one line over the next.
    QRect texts;
    int below = 0;
    for (QLabel* l : {ProductName, Version, Copyright, Label1, static_cast<QLabel*>(EffLabel1)}) {
        l->move(l->x(), std::max(l->y(), below));
        below = l->geometry().bottom() + 1;
        texts |= l->geometry();
    }
    Panel1->resize(std::max(281, texts.right() + 1 + 8), std::max(121, texts.bottom() + 1 + 8));
    const int width = std::max(298, Panel1->geometry().right() + 1 + 8);
    const int height = std::max(171, Panel1->geometry().bottom() + 1 + 42);
    setFixedSize(width, height);
    OKButton = Place(new QPushButton(QStringLiteral("OK"), this), "OKButton", (width - 75) / 2,
                     height - 31, 75, 25);
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

// The box stands in the middle of the screen, wherever the main window is.
void TAboutBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* s = screen()) {
        move(s->availableGeometry().center() - rect().center());
    }
}

// Whether a browser opens is the desktop's business: nothing here depends on it.
void TAboutBox::EffLabel1Click() {
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(MakerPageAddress)));
}

}  // namespace quillon
