#pragma once
// The Debug View window: a text area that collects listings of the network interfaces.

#include <QWidget>
#include <functional>
#include <vector>

#include "core/adapters/NetInterfaces.h"

class QPlainTextEdit;
class QPushButton;
class QFrame;

namespace quillon {

class TForm3 : public QWidget {
    Q_OBJECT

  public:
    // Where the listing reads the interfaces from; tests give a fixed list or a failure.
    using InterfaceSource = std::function<std::vector<InterfaceInfo>()>;

    explicit TForm3(QWidget* parent = nullptr, InterfaceSource source = ListInterfaces);

    // The text area's lines joined by "\n", each carriage return inside a line given back as
    // "\r": exactly the lines that the listings appended, plus whatever the user typed.
    QString MemoText() const;
    // With IPv6 chosen, each adapter's IPv6 addresses follow its IPv4 entries.
    void SetListIpv6(bool on) { listIpv6_ = on; }

  private:
    void Button1Click();
    void AppendLines(const std::vector<std::string>& lines);

    QPlainTextEdit* Memo1 = nullptr;
    QFrame* Panel1 = nullptr;
    QPushButton* Button1 = nullptr;
    InterfaceSource source_;
    bool listIpv6_ = false;
};

}  // namespace quillon
