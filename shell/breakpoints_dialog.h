#pragma once
// Dialog 406: the breakpoint editor. It edits a station's ten slots in place; every Toggle,
// Delete and Save changes them at once.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <vector>

#include "image/emu_plc.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace shell {

using image::BreakpointEntry;
using image::CEmuPlc;

enum : int {
    IDC_BP_FILE = 2001,
    IDC_BP_RUNG = 2002,
    IDC_BP_COUNT = 2003,
    IDC_BP_TOGGLE = 2011,
    IDC_BP_DELETE = 2012,
    IDC_BP_EDIT = 2013,
    IDC_BP_ADD = 2014,
    IDC_BP_SAVE = 2015,
    IDC_BP_CONDITION = 2031,
    IDC_BP_HEADER = 2061,
    IDC_BP_LIST = 2062,
};

// The list line of a slot: file, rung, count, condition name and A(ctive) or I(nactive).
QString BreakpointLine(const BreakpointEntry& slot);

class CBreakpointsDlg : public QDialog {
    Q_OBJECT
public:
    // `table` is the station's CEmuPlc::kBreakpoints slots; `plc` answers the file checks of Save.
    CBreakpointsDlg(BreakpointEntry* table, CEmuPlc* plc, QWidget* parent);

    void OnToggle();
    void OnDelete();
    void OnEdit();
    void OnAddNew();
    void OnSave();
    void OnCancel();
    void OnClose();
    void OnHelp();
    bool Editing() const { return m_editing != 0; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What a list line showed when it was made; a command on the line first checks that its
    // slot still holds it, since others (DDE) may change the slots while the dialog is open.
    struct Shown {
        int32_t file;
        int32_t rung;
    };
    void Reload();
    void ViewMode();
    void EditMode();
    // The selected line when its slot still holds what it shows; otherwise -1, after
    // reloading the list when it is stale.
    int CheckedLine();
    bool LineHolds(int line) const;
    void SetLine(int line);
    bool Fail(const std::string& text, QLineEdit* focus);

    BreakpointEntry* m_slots;
    CEmuPlc* m_plc;
    int m_editing = 0;
    int m_editSlot = -1;  // -1: a new entry
    std::vector<Shown> m_shown;
    QListWidget* m_header = nullptr;
    QListWidget* m_list = nullptr;
    QLineEdit* m_file = nullptr;
    QLineEdit* m_rung = nullptr;
    QLineEdit* m_count = nullptr;
    QComboBox* m_condition = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_toggle = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace shell
