/*
 * A tree view over a ProtocolTreeModel that keeps the user's choices from packet to packet.
 * Expanded fields are remembered as joined paths in opened_, and the field last chosen by the user
 * as chosenPath_. ShowDissection swaps the model's contents, reopens the remembered paths and
 * reselects the chosen field. It sets restoring_ while doing so, so that these changes do not
 * overwrite the user's choices. Each change of the current field emits FieldSelected with that
 * field's offset and length, or with 0, 0 when no field is current.
 */
#include "gui/protocoltree/ProtocolTreeView.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include "gui/protocoltree/ProtocolTreeModel.h"

namespace quillon {

namespace {

QString Joined(const QStringList& path) {
    // The ASCII record separator joins a path's keys into one set entry, and Reopen splits the
    // entry on the same character.
    return path.join(QChar(0x1E));
}

}  // namespace

ProtocolTreeView::ProtocolTreeView(QWidget* parent)
    : QTreeView(parent), model_(new ProtocolTreeModel(this)) {
    setObjectName(QStringLiteral("ProtocolTree"));
    setAccessibleName(QStringLiteral("Packet fields"));
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setModel(model_);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            &ProtocolTreeView::SelectionChanged);
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // Expansions made while restoring come from Reopen and Select, not from the user, so they
        // are not recorded.
        if (!restoring_)
            opened_.insert(Joined(model_->PathOf(index)));
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!restoring_)
            opened_.remove(Joined(model_->PathOf(index)));
    });
}

void ProtocolTreeView::ShowDissection(Dissection dissection) {
    restoring_ = true;
    model_->SetDissection(std::move(dissection));
    Reopen();
    const QModelIndex again = model_->IndexOfPath(chosenPath_);
    if (again.isValid())
        Select(again);
    restoring_ = false;
    // When no field was reselected, the highlight is cleared once restoring_ is false again.
    if (!again.isValid())
        emit FieldSelected(0, 0);
}

void ProtocolTreeView::Clear() {
    restoring_ = true;
    model_->Clear();
    restoring_ = false;
    emit FieldSelected(0, 0);
}

void ProtocolTreeView::Reopen() {
    for (const QString& joined : opened_) {
        const QStringList path = joined.split(QChar(0x1E));
        const QModelIndex index = model_->IndexOfPath(path);
        // Only a path found to its full depth is reopened. A partial match returns a shallower
        // field and would open a branch the user never opened.
        if (index.isValid() && model_->PathOf(index).size() == path.size()) {
            for (QModelIndex up = index; up.isValid(); up = up.parent())
                expand(up);
        }
    }
}

void ProtocolTreeView::Select(const QModelIndex& index) {
    // The ancestors are expanded first so that the row is visible before the view scrolls to it.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        expand(up);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

void ProtocolTreeView::SelectionChanged() {
    const QModelIndex current = currentIndex();
    const Field* field = model_->FieldAt(current);
    if (field == nullptr) {
        emit FieldSelected(0, 0);
        return;
    }
    // A field restored in a packet that lacks the one chosen stands in for it: the choice stays.
    if (!restoring_)
        chosenPath_ = model_->PathOf(current);
    emit FieldSelected(field->Offset, field->Length);
}

void ProtocolTreeView::SelectFieldAt(quint32 offset) {
    // An offset that no field covers leaves the current selection unchanged.
    const QModelIndex deepest = model_->DeepestAt(offset);
    if (deepest.isValid())
        Select(deepest);
}

}  // namespace quillon
