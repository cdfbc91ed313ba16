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

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Copyright;
    QLabel* Label1;
    TEffLabel* EffLabel1;
    QPushButton* OKButton;

  public slots:
    void EffLabel1Click();

  protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace quillon
