#pragma once
// Ties the protocol tree to the hex dump beside it: the field chosen in the tree has its bytes
// highlighted in the dump, and a click on a byte of the dump (in either column) chooses the
// deepest field over it.

#include <QObject>

class QTableView;

namespace quillon {

class HexDumpModel;
class ProtocolTreeView;

class FieldByteLink : public QObject {
    Q_OBJECT
  public:
    // `dump` shows `model`; the link draws the character column's highlight there.
    FieldByteLink(ProtocolTreeView* tree, QTableView* dump, HexDumpModel* model,
                  QObject* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    ProtocolTreeView* tree_;
    QTableView* dump_;
    QObject* viewport_;  // dump_'s, compared alone: events come while the dump is destroyed
    HexDumpModel* model_;
};

}  // namespace quillon
