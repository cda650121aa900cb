#pragma once
// Dialog 401: a station's emulation settings (program files, rung ranges, station number, speed).
#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>

#include "image/emu_plc.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QScrollBar;

namespace shell {

using image::StationSettings;

// What the dialog asks of the station and of the link while it checks and applies a number.
class IEmulationDialogHost {
public:
    virtual ~IEmulationDialogHost() = default;
    virtual bool IsLadderFile(int32_t file) = 0;
    virtual bool IsOpen() = 0;
    virtual bool StationExists(int32_t station) = 0;
    virtual void SetStation(int32_t station, int32_t present) = 0;
};

// A dialog-item number as the dialog reads it: optional blanks, a sign, digits, nothing else.
std::optional<int32_t> ParseItemInt(const QString& text);

class CEmulationDlg : public QDialog {
    Q_OBJECT
public:
    CEmulationDlg(StationSettings* record, QWidget* parent, IEmulationDialogHost* host);

    // The OK checks; on success writes the record and accepts. Public for tests.
    void OnOk();
    void OnHelp();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnStationChanged();
    QLineEdit* AddEdit(int id, int maxLength);
    bool Fail(const char* text, QLineEdit* focus);

    StationSettings* m_record;
    IEmulationDialogHost* m_host;
    int32_t m_openedStation = 500;
    bool m_cleaning = false;
    QLineEdit* m_edits[7] = {};
    QLabel* m_octal = nullptr;
    QLineEdit* m_priority = nullptr;
    QScrollBar* m_speedBar = nullptr;
    QCheckBox* m_restore = nullptr;
};

}  // namespace shell
