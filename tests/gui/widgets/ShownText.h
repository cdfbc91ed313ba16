#pragma once
// What a reader sees of a label's text, and of a message shown in the real message box.

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QTimer>

#include "gui/dialogs/StandardDialogs.h"

namespace quillon::testing {

// The characters a label shows: its text, or those its rich text lays out.
inline QString AsShown(const QLabel& label) {
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (!rich)
        return label.text();
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

struct SeenBox {
    bool Shown = false;
    QString Text;
    QString Informative;
    QSize Size;  // its size hint: what it takes on the screen
};

// Shows `request` in the program's real message box and reads it as it stands, then closes it.
// Leaves the real box in place of any handler.
inline SeenBox ShowInRealBox(const MessageRequest& request) {
    SetMessageBoxHandler({});
    SeenBox seen;
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        seen.Shown = true;
        if (const auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            seen.Text = AsShown(*text);
        if (const auto* hint =
                box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            seen.Informative = AsShown(*hint);
        seen.Size = box->sizeHint();
        box->done(0);
    });
    ShowMessage(request);
    return seen;
}

}  // namespace quillon::testing
