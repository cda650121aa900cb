#pragma once
// Dialog 132: a station's serial link settings (port, baud, parity, error detection).
#include <QDialog>

class QComboBox;
namespace image {
struct SerialLinkSettings;
}  // namespace image
namespace shell {

using image::SerialLinkSettings;

class CCh0LinkDlg : public QDialog {
    Q_OBJECT
public:
    CCh0LinkDlg(SerialLinkSettings* record, QWidget* parent);

    // Writes the four selections into the record and accepts. Public for tests.
    void OnOk();
    void OnHelp();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    SerialLinkSettings* m_record;
    QComboBox* m_port = nullptr;
    QComboBox* m_baud = nullptr;
    QComboBox* m_parity = nullptr;
    QComboBox* m_check = nullptr;
};

// Runs the dialog over `parent`; 1 (OK) when the record was written, else 2.
int RunCh0LinkDialog(SerialLinkSettings& record, QWidget* parent);

}  // namespace shell
