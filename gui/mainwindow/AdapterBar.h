#pragma once
// The adapter bar above the packet list: the "Select Adapter" list over the adapter table, Capture
// Start and Capture Stop, and the host address octets (hidden). It holds the adapter table and the
// adapter a first start offers; the window hears of a start, a stop and an adapter chosen through
// its signals and tells it whether a capture runs.

#include <QFrame>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/adapters/AdapterTable.h"
#include "core/adapters/NetInterfaces.h"
#include "core/util/Ipv4Octets.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillon {

class AdapterBar : public QFrame {
    Q_OBJECT

  public:
    explicit AdapterBar(QWidget* parent = nullptr);

    // Puts `interfaces` into the adapter table and the list, none chosen, and notes the adapter
    // a first start offers (over `defaultRoutes`, the interfaces of the default routes).
    void FillAdapterList(const std::vector<InterfaceInfo>& interfaces,
                         const std::vector<std::string>& defaultRoutes = {});
    const quillon::AdapterTable& AdapterTable() const { return table_; }
    // Takes the chosen entry: AdapterChosen with its row, or AdapterNotFound.
    void SelectAdapter();
    // Chooses the adapter a first start offers and takes it as a pick of the user's does;
    // nothing when the table has none.
    void PreselectFirstStartAdapter();
    // The chosen line, and the choice of the line equal to `line` ignoring letter case, else the
    // first; the choice alone, without taking the adapter.
    QString AdapterLine() const;
    void ChooseAdapterLine(const QString& line);
    // The host address octets shown in the hidden edits.
    void ShowHostAddress(const Ipv4Octets& host);

    // A capture runs (Capture Stop offered) or not (Capture Start and the list offered).
    void ShowCapturing(bool capturing);
    // Capture Start alone, held while something else must end first.
    void SetStartEnabled(bool enabled);
    bool StartEnabled() const;
    // Places `button` right after the adapter list, in the bar and in the tab order.
    void AddAfterAdapterList(QPushButton* button);
    // The list's width for the fonts in use.
    void FitWidthsToFont();

  signals:
    void StartRequested();  // "Capture Start"
    void StopRequested();   // "Capture Stop"
    // The adapter a capture is to bind, taken from the table.
    void AdapterChosen(const AdapterEntry& entry);
    // The chosen line names no adapter of the table.
    void AdapterNotFound();

  private:
    void Button1Click();
    void Button2Click();
    void ComboBox1Change();

    QLabel* Label3 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QCheckBox* CheckBox5 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLineEdit* Edit4 = nullptr;

    quillon::AdapterTable table_;
    std::optional<std::int32_t> firstStartRow_;  // the adapter a first start offers
};

}  // namespace quillon
