#pragma once
// Dialog 405: the channel-0 port settings of a station (port, baud, parity, data and stop bits).
#include <QDialog>

#include "image/ch0_settings.h"

class QButtonGroup;
class QComboBox;

namespace shell {

using image::Ch0Settings;

class CCh0AsciiDlg : public QDialog {
    Q_OBJECT
public:
    CCh0AsciiDlg(Ch0Settings* record, QWidget* parent);

    // Writes the five selections into the record and accepts. Public for tests.
    void OnOk();
    void OnHelp();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Ch0Settings* m_record;
    QComboBox* m_port = nullptr;
    QComboBox* m_baud = nullptr;
    QComboBox* m_parity = nullptr;
    QButtonGroup* m_data = nullptr;  // ids 0 (eight) and 1 (seven)
    QButtonGroup* m_stop = nullptr;  // ids 0 (one) and 1 (two)
};

// Runs the dialog on `record`; 1 (OK) when it was written back, else 0.
int RunCh0AsciiDialog(Ch0Settings* record, QWidget* parent);

}  // namespace shell
