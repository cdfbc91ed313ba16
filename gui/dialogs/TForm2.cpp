/*
 * Builds the ASCII View tool window: a read-only text area that fills the window, sized and
 * centred on the primary screen. SetText replaces the text.
 */
#include "gui/dialogs/TForm2.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

#include "gui/widgets/AccessibleWindows.h"
#include "gui/widgets/WindowFonts.h"

namespace quillon {

// A tool window with a title, system menu, maximise and close buttons; no minimise hint is given.
TForm2::TForm2(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
    // Before anything a screen reader may already ask about (the title).
    ExposeAsWindow();
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("ASCII View"));
    RegisterFontSubstitutes();
    setFont(GothicFont(12));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    // Lines wrap at the widget's width, and both scroll bars stay visible even when nothing
    // overflows.
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setAccessibleName(QStringLiteral("ASCII View text"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);

    // The size is set before centring, because rect() supplies the centre used; without a primary
    // screen the window keeps its default position.
    resize(508, 409);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm2::SetText(const QString& text) {
    Memo1->setPlainText(text);
}

}  // namespace quillon
