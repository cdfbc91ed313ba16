#pragma once
// The About box: product name, version, the maker's notice and a link to the maker's page.

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace quillon {

class TEffLabel;

// The maker's web page, opened by the link.
inline constexpr char MakerPageAddress[] = "https://quillon.example/";

class TAboutBox : public QDialog {
    Q_OBJECT

  public:
    explicit TAboutBox(QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void EffLabel1Click();

    QFrame* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* Copyright = nullptr;
    QLabel* Label1 = nullptr;
    TEffLabel* EffLabel1 = nullptr;
    QPushButton* OKButton = nullptr;
};

}  // namespace quillon
