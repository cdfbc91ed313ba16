/*
 * Flattens a Dissection into nodes_, one Node per field in pre-order. Each Node holds its field,
 * its parent node, its row among its siblings and its children's node numbers, while layers_ lists
 * the top-level nodes. A QModelIndex carries its node number as its internal id, so index, parent
 * and data read nodes_ directly. DeepestAt maps a byte offset back to a field. PathOf and
 * IndexOfPath describe a field as one key per level, so a view can find the same field again in
 * the next packet.
 */
#include "gui/protocoltree/ProtocolTreeModel.h"

#include <QBrush>
#include <QRegularExpression>

#include "gui/widgets/OutsideText.h"

namespace quillon {

// Nodes point into dissection_, so the dissection is moved in first and every node is rebuilt
// inside the one reset. layers_[i] is the node number of layer i. For example, if the first layer
// has 5 fields in all, the second layer starts at node 5.
void ProtocolTreeModel::SetDissection(Dissection dissection) {
    beginResetModel();
    dissection_ = std::move(dissection);
    nodes_.clear();
    layers_.clear();
    for (std::size_t i = 0; i < dissection_.Layers.size(); ++i) {
        layers_.push_back(static_cast<int>(nodes_.size()));
        AddNodes(dissection_.Layers[i], -1, static_cast<int>(i));
    }
    endResetModel();
}

void ProtocolTreeModel::Clear() {
    SetDissection(Dissection{});
}

// A node takes its slot before its children, so a parent's number is always lower than its
// children's. The node is reached by index rather than by reference because the recursive
// push_back calls may reallocate nodes_.
void ProtocolTreeModel::AddNodes(const Field& field, int parent, int row) {
    const int self = static_cast<int>(nodes_.size());
    nodes_.push_back(Node{&field, parent, row, {}});
    for (std::size_t i = 0; i < field.Children.size(); ++i) {
        nodes_[static_cast<std::size_t>(self)].Children.push_back(static_cast<int>(nodes_.size()));
        AddNodes(field.Children[i], self, static_cast<int>(i));
    }
}

// An invalid parent stands for the top level, whose children are the layers.
const std::vector<int>& ProtocolTreeModel::ChildrenOf(const QModelIndex& parent) const {
    if (!parent.isValid())
        return layers_;
    return nodes_[static_cast<std::size_t>(parent.internalId())].Children;
}

QModelIndex ProtocolTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Only column 0 exists. An index from another model is refused, so its id is never read as a
    // node number here.
    if (column != 0 || row < 0 || (parent.isValid() && parent.model() != this))
        return QModelIndex();
    const std::vector<int>& children = ChildrenOf(parent);
    if (row >= static_cast<int>(children.size()))
        return QModelIndex();
    return createIndex(row, 0, static_cast<quintptr>(children[static_cast<std::size_t>(row)]));
}

QModelIndex ProtocolTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return QModelIndex();
    const int up = nodes_[static_cast<std::size_t>(child.internalId())].Parent;
    if (up < 0)
        return QModelIndex();
    // The parent's index is rebuilt from the Row that AddNodes stored, which is its place among
    // its own siblings.
    return createIndex(nodes_[static_cast<std::size_t>(up)].Row, 0, static_cast<quintptr>(up));
}

int ProtocolTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return static_cast<int>(ChildrenOf(parent).size());
}

int ProtocolTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

const Field* ProtocolTreeModel::FieldAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return nodes_[static_cast<std::size_t>(index.internalId())].Item;
}

QVariant ProtocolTreeModel::data(const QModelIndex& index, int role) const {
    const Field* field = FieldAt(index);
    if (field == nullptr)
        return QVariant();
    // The texts are made of packet bytes: shown literally, never obeyed.
    switch (role) {
        case Qt::DisplayRole:
            return ShownInView(QString::fromStdString(field->Text), role);
        case Qt::ToolTipRole:
            if (field->Name.empty())
                return QVariant();
            return ShownInView(QString::fromStdString(field->Name), role);
        case Qt::ForegroundRole:
            // Fields of the Malformed kind are drawn in dark red; every other kind keeps the
            // view's colour.
            if (field->Kind == FieldKind::Malformed)
                return QBrush(Qt::darkRed);
            return QVariant();
        default:
            return QVariant();
    }
}

// For example, take a layer over offsets 0 to 19 with a field at offset 12 of length 4. For offset
// 13, the layer wins first at depth 0. The field then replaces it at depth 1, because 13 - 12 < 4.
QModelIndex ProtocolTreeModel::DeepestAt(std::size_t offset) const {
    int best = -1;
    int bestDepth = -1;
    std::uint32_t bestLength = 0;
    // Depth first through the fields that cover the offset, and through headings of no length
    // of their own, which may still hold fields that do.
    std::vector<std::pair<int, int>> pending;  // node, depth
    // Layers are pushed in reverse, and children likewise, so they pop in their own order. Because
    // the length test is strict, a later field of the same depth and length never replaces an
    // earlier one.
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        pending.emplace_back(*it, 0);
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        const Node& item = nodes_[static_cast<std::size_t>(node)];
        const Field& field = *item.Item;
        const bool covers =
            field.Length > 0 && offset >= field.Offset && offset - field.Offset < field.Length;
        // A field of length 0 is still searched for its children, but it can never be chosen
        // itself.
        if (!covers && field.Length > 0)
            continue;
        // The deepest wins; among fields of one level the narrowest, then the first (a port
        // before the "either port" field over the same bytes).
        if (covers && (depth > bestDepth || (depth == bestDepth && field.Length < bestLength))) {
            best = node;
            bestDepth = depth;
            bestLength = field.Length;
        }
        for (auto it = item.Children.rbegin(); it != item.Children.rend(); ++it)
            pending.emplace_back(*it, depth + 1);
    }
    if (best < 0)
        return QModelIndex();
    return createIndex(nodes_[static_cast<std::size_t>(best)].Row, 0, static_cast<quintptr>(best));
}

// A named field gives "n:" plus its name, and an unnamed one gives "t:" plus its caption. For
// example, "Flags: 0x18 (PSH, ACK)" gives "t:Flags", and a caption with no ':', ',' or '(' is kept
// whole.
QString ProtocolTreeModel::BaseKey(const Field& field) const {
    if (!field.Name.empty())
        return QStringLiteral("n:") + QString::fromStdString(field.Name);
    // A heading without a name carries its values in its caption ("Flags: 0x18 (PSH, ACK)"):
    // the caption before them is what stays from packet to packet.
    const QString text = QString::fromStdString(field.Text);
    const int end = text.indexOf(QRegularExpression(QStringLiteral("[:,(]")));
    return QStringLiteral("t:") + (end < 0 ? text : text.left(end));
}

// The occurrence number counts only earlier siblings with the same base key. For example, if the
// field at row 2 has one earlier "n:opt" sibling, its key is "n:opt#1@2". The @row part is used
// only by IndexOfPath's fallback.
QString ProtocolTreeModel::KeyOf(int node) const {
    const Node& self = nodes_[static_cast<std::size_t>(node)];
    const std::vector<int>& siblings =
        self.Parent < 0 ? layers_ : nodes_[static_cast<std::size_t>(self.Parent)].Children;
    const QString base = BaseKey(*self.Item);
    int occurrence = 0;
    for (const int sibling : siblings) {
        if (sibling == node)
            break;
        if (BaseKey(*nodes_[static_cast<std::size_t>(sibling)].Item) == base)
            ++occurrence;
    }
    return base + QLatin1Char('#') + QString::number(occurrence) + QLatin1Char('@') +
           QString::number(self.Row);
}

// Climbs through the parents to the layer, prepending at each step, so the list starts with the
// layer's key.
QStringList ProtocolTreeModel::PathOf(const QModelIndex& index) const {
    QStringList path;
    if (FieldAt(index) == nullptr)
        return path;
    for (int node = static_cast<int>(index.internalId()); node >= 0;
         node = nodes_[static_cast<std::size_t>(node)].Parent)
        path.prepend(KeyOf(node));
    return path;
}

// Each step is matched on its key without the @row part, so a field is found even when its row has
// moved. Matching stops at the first level with no match, which leaves found at the deepest level
// that did match.
QModelIndex ProtocolTreeModel::IndexOfPath(const QStringList& path) const {
    QModelIndex found;
    const std::vector<int>* level = &layers_;
    for (const QString& step : path) {
        // The last '@' is used because a name or caption may itself contain '@'.
        const int at = step.lastIndexOf(QLatin1Char('@'));
        const QString key = step.left(at);
        int match = -1;
        for (const int node : *level) {
            const QString own = KeyOf(node);
            if (own.left(own.lastIndexOf(QLatin1Char('@'))) == key) {
                match = node;
                break;
            }
        }
        // A heading without a name whose caption is all values ("example.org: type A") is
        // found again by its place among its siblings.
        const int row = step.mid(at + 1).toInt();
        // The row is used only for an unnamed heading, and only when the field at that row in this
        // packet is unnamed too.
        if (match < 0 && key.startsWith(QLatin1String("t:")) && row >= 0 &&
            row < static_cast<int>(level->size()) &&
            nodes_[static_cast<std::size_t>((*level)[static_cast<std::size_t>(row)])]
                .Item->Name.empty())
            match = (*level)[static_cast<std::size_t>(row)];
        if (match < 0)
            break;
        const Node& node = nodes_[static_cast<std::size_t>(match)];
        found = createIndex(node.Row, 0, static_cast<quintptr>(match));
        level = &node.Children;
    }
    return found;
}

}  // namespace quillon
