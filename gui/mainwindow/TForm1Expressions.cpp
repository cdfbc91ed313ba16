// The filter expressions of the window: the view's expression field above the packet list, the
// stored packets run through it in slices, and the expressions in force in the title.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>

#include "core/filters/FilterExpression.h"
#include "core/filters/StoredPacketFilter.h"
#include "core/store/PacketStore.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/widgets/ExpressionCheck.h"
#include "gui/widgets/ExpressionTexts.h"
#include "gui/widgets/FilterEditor.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {
namespace {

// The window's thread gives a slice of the stored packets at most this long before it answers
// again.
constexpr std::chrono::milliseconds DisplaySliceTime{8};

// Green while the text compiles, red while it does not, the style's own colours when empty.
void ShowVerdict(QLineEdit* edit, const std::optional<bool> compiles) {
    if (!compiles) {
        edit->setPalette(QPalette());
        return;
    }
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base,
                     *compiles ? QColor(0xd6, 0xf5, 0xd6) : QColor(0xf8, 0xd0, 0xd0));
    palette.setColor(QPalette::Text, Qt::black);
    edit->setPalette(palette);
}

}  // namespace

void TForm1::BuildExpressionControls() {
    DisplayFilterBar = new QFrame(centralWidget());
    DisplayFilterBar->setObjectName(QStringLiteral("DisplayFilterBar"));
    auto* row = new QHBoxLayout(DisplayFilterBar);
    row->setContentsMargins(8, 2, 8, 2);
    DisplayFilterLabel = new QLabel(QStringLiteral("View filter expression"), DisplayFilterBar);
    DisplayFilterLabel->setObjectName(QStringLiteral("DisplayFilterLabel"));
    DisplayFilterEdit = new QLineEdit(DisplayFilterBar);
    DisplayFilterEdit->setObjectName(QStringLiteral("DisplayFilterEdit"));
    DisplayFilterEdit->setAccessibleName(QStringLiteral("View filter expression"));
    DisplayFilterEdit->setToolTip(DisplayExpressionToolTip());  // not outside text
    DisplayFilterEdit->setPlaceholderText(QStringLiteral("e.g. udp and dst port 9999"));
    DisplayFilterEdit->setClearButtonEnabled(true);
    DisplayFilterLabel->setBuddy(DisplayFilterEdit);
    DisplayFilterFault = new QLabel(DisplayFilterBar);
    DisplayFilterFault->setObjectName(QStringLiteral("DisplayFilterFault"));
    DisplayFilterFault->setAccessibleName(QStringLiteral("View filter expression error"));
    row->addWidget(DisplayFilterLabel);
    row->addWidget(DisplayFilterEdit, 1);
    row->addWidget(DisplayFilterFault, 1);
    if (auto* column = qobject_cast<QVBoxLayout*>(centralWidget()->layout()))
        column->insertWidget(column->indexOf(Panel1) + 1, DisplayFilterBar);
    // Tab: the adapter bar, this field, then the list below it. The field goes after the last
    // control before the list that does not hold it: after the splitter that holds the list it
    // would come behind every control of the lower panels.
    QWidget* before = ListView2->previousInFocusChain();
    while (before != nullptr && before->isAncestorOf(ListView2))
        before = before->previousInFocusChain();
    if (before != nullptr)
        QWidget::setTabOrder(before, DisplayFilterEdit);

    displayCheck_ = new ExpressionCheck(this);
    connect(displayCheck_, &ExpressionCheck::Checked, this, &TForm1::DisplayExpressionChecked);
    connect(DisplayFilterEdit, &QLineEdit::textChanged, this, &TForm1::DisplayExpressionEdited);
    // Emptied by the user (the field's clear button): the expression in force goes at once.
    connect(DisplayFilterEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text.trimmed().isEmpty() && (!displayExpression_.empty() || displayRun_))
            ApplyDisplayExpression();
    });
    connect(DisplayFilterEdit, &QLineEdit::returnPressed, this, [this] {
        // Enter applies as "Update" does, with the View Options as they stand.
        if (TabControl3->isEnabled())
            BitBtn1Click();
    });
    displaySlices_ = new QTimer(this);
    displaySlices_->setSingleShot(true);
    displaySlices_->setInterval(0);
    connect(displaySlices_, &QTimer::timeout, this, &TForm1::RunDisplaySlice);
}

void TForm1::DisplayExpressionEdited() {
    const std::string text = TrimmedExpression(DisplayFilterEdit->text().toStdString());
    if (text.empty()) {
        // An empty field has nothing to wait for: an "Update" waiting on the text is let go.
        displayApplyPending_ = false;
        ShowVerdict(DisplayFilterEdit, std::nullopt);
        DisplayFilterFault->clear();
        DisplayFilterEdit->setAccessibleDescription(QString());
        return;
    }
    displayCheck_->Check(StoredDatagramLinkType(), QString::fromStdString(text));
}

void TForm1::DisplayExpressionChecked(const QString& expression, const QString& fault) {
    const QString typed =
        QString::fromStdString(TrimmedExpression(DisplayFilterEdit->text().toStdString()));
    if (expression != typed)
        return;  // an answer about text that is no longer there
    ShowVerdict(DisplayFilterEdit, fault.isEmpty());
    DisplayFilterFault->setText(ShownLiterally(fault));
    // A screen reader hears why the text is refused with the field itself.
    DisplayFilterEdit->setAccessibleDescription(fault);
    displayCheckedText_ = expression.toStdString();
    if (!displayApplyPending_)
        return;
    displayApplyPending_ = false;
    if (fault.isEmpty())
        StartDisplayRun(expression.toStdString(), displayCheck_->Program());
}

void TForm1::ApplyDisplayExpression() {
    const std::string text = TrimmedExpression(DisplayFilterEdit->text().toStdString());
    displaySlices_->stop();
    displayRun_.reset();
    displayApplyPending_ = false;
    if (text.empty()) {
        displayFilter_.reset();
        displayExpression_.clear();
        ShowSourceInTitle();
        ShowRebuildProgress = true;
        UpdatePacketList(true);
        return;
    }
    // The program compiled while typing serves unless the text changed since.
    if (!displayCheck_->Running() && displayCheck_->Program() &&
        DisplayFilterFault->text().isEmpty() && displayCheckedText_ == text) {
        StartDisplayRun(text, displayCheck_->Program());
        return;
    }
    displayApplyPending_ = true;
    displayCheck_->Check(StoredDatagramLinkType(), QString::fromStdString(text));
}

void TForm1::StartDisplayRun(const std::string& expression,
                             std::shared_ptr<const FilterProgram> program) {
    if (!program)
        return;
    displayRun_ = std::make_unique<StoredPacketFilter>(std::move(program), Store.FirstPacket(),
                                                       Store.PacketCount());
    displayRunExpression_ = expression;
    RunDisplaySlice();
}

void TForm1::RunDisplaySlice() {
    if (!displayRun_)
        return;
    if (!displayRun_->RunSlice(Store, DisplaySliceTime)) {
        displaySlices_->start();
        return;
    }
    displayFilter_ = std::move(displayRun_);
    displayExpression_ = displayRunExpression_;
    ShowSourceInTitle();
    ShowRebuildProgress = true;
    UpdatePacketList(true);
}

bool TForm1::DisplayFilterRunning() const {
    return displayRun_ != nullptr || displayApplyPending_;
}

bool TForm1::PassesDisplayExpression(std::int32_t number) {
    return !displayFilter_ || displayFilter_->Passes(Store, number);
}

void TForm1::ForgetDisplayAnswers() {
    // A run over the packets that were there goes on over those that come instead.
    if (displayRun_) {
        displaySlices_->stop();
        StartDisplayRun(displayRunExpression_, displayRun_->Program());
    }
    if (displayFilter_)
        displayFilter_->ForgetAnswers();
}

}  // namespace quillon
