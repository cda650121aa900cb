#pragma once
// Trend playback: the modeless playback window (408) and its set-up dialogs, 409 (recording,
// records and speed) and 411 (column addresses).
#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/trend_play.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollBar;

namespace shell {

enum TrendControlId : int {
    IDD_PLAY_TREND = 408,  // modeless
    IDC_TREND_FILE = 2001,
    IDC_TREND_COUNT = 2002,
    IDC_TREND_RECORD = 2004,
    IDC_TREND_TIME = 2005,
    IDC_TREND_SETUP = 2011,
    IDC_TREND_PREVIOUS = 2012,
    IDC_TREND_NEXT = 2013,
    IDC_TREND_PLAY = 2014,
    IDC_TREND_STOP = 2015,
    IDC_TREND_PAUSE = 2016,
    IDC_SEEK_CURRENT = 2001,
    IDC_SEEK_START = 2002,
    IDC_SEEK_STOP = 2003,
    IDC_SEEK_SPEED_TEXT = 2004,
    IDC_SEEK_OPEN = 2011,
    IDC_SEEK_ADDRESS = 2012,
    IDC_SEEK_SPEED = 2090,
    IDC_ADDRESS_EDIT = 2001,
    IDC_ADDRESS_EDIT_BUTTON = 2011,
    IDC_ADDRESS_SAVE = 2012,
    IDC_ADDRESS_LIST = 2061,
};

// Dialog 409 over the playback window's state.
class CTrendSeekDlg : public QDialog {
    Q_OBJECT
public:
    CTrendSeekDlg(TrendPlayState& state, QWidget* parent);

    void OnOpen();
    void OnAddress();
    void OnHelp();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Fill();
    // A number the user typed: stored when inside its range, else a beep and the stored one back.
    void OnEdited(QLineEdit* edit, int32_t& stored, int64_t highest);
    void ShowSpeed();
    // Right after a recording opens: the columns named as word addresses get those words.
    void ResolveItemNames();

    TrendPlayState& m_state;
    QLineEdit* m_current = nullptr;
    QLineEdit* m_start = nullptr;
    QLineEdit* m_stop = nullptr;
    QScrollBar* m_speed = nullptr;
    QLabel* m_speedText = nullptr;
    QPushButton* m_address = nullptr;
};

// Dialog 411 over the recording's items.
class CTrendAddressDlg : public QDialog {
    Q_OBJECT
public:
    CTrendAddressDlg(std::vector<TrendItem>& items, QWidget* parent);

    void OnEdit();
    void OnSave();
    bool Editing() const { return m_editing; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString Line(const TrendItem& item) const;
    void SetEditing(bool on);
    void EndEditing();

    std::vector<TrendItem>& m_items;
    QListWidget* m_list = nullptr;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_save = nullptr;
    bool m_editing = false;
};

// The playback window (408) for one station. Deletes itself when closed; the main window keeps
// a guarded pointer to it and gives it the service tick.
class CPlayTrendDlg : public QDialog {
    Q_OBJECT
public:
    CPlayTrendDlg(CEmuPlc& plc, QWidget* parent);
    ~CPlayTrendDlg() override;

    // The playback tick of the service tick.
    void OnPlayTick();
    // The station was reloaded: its tables are new, the targets are placed again.
    void OnStationReloaded();
    // Ends the window without touching the station again (its station is closing).
    void Detach();

    void OnSetup();
    void OnPrevious();
    void OnNext();
    void OnPlay();
    void OnPause();
    void OnStop();
    void OnHelp();
    void UpdateControls();

    TrendPlayState& State() { return m_state; }
    bool Playing() const { return m_playing; }
    bool Paused() const { return m_paused; }
    uint32_t PlayTime() const { return m_playTime; }

    void reject() override {}  // Esc does nothing
    void accept() override { close(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The close box ends the window (the dialog's own would only cancel, which does nothing).
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* GlyphButton(int id, const char* text, int glyph);
    // The items' targets from their address texts, in the station's current tables.
    void ResolveItemAddresses();
    // Runs a dialog or box of this window, which runs an event loop of its own; a Detach meanwhile
    // deletes the window only once it has returned, as the dialog is its child and the caller's
    // frame is still on the stack.
    int RunNested(const std::function<int()>& body);
    void Warn(const std::string& text);
    // " << " and " >>": a step past either end only sets the buttons.
    void Navigate(bool forward);
    void ShowRecord();
    void Apply();
    // Previous and Next as the current record allows.
    void EnableSteps();
    void StartPlay();
    void StopPlay();
    // A step that failed: playing stops and the user is told why.
    void Failed(const DbfStatus& status);
    bool Step(const DbfStatus& status);

    TrendPlayState m_state;
    QLabel* m_file = nullptr;
    QLabel* m_record = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_time = nullptr;
    QPushButton* m_setup = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_next = nullptr;
    bool m_playing = false;
    bool m_paused = false;
    bool m_ahead = false;  // the reader holds the record after the last one applied
    uint32_t m_playTime = 0;
    uint32_t m_lastTick = 0;  // 0 = not taken yet
    uint32_t m_carry = 0;     // hundredths of a millisecond left over by the speed factor
    int m_nested = 0;         // dialogs and boxes of this window running now
    bool m_detached = false;  // the station went away; the window goes when they have returned
};

}  // namespace shell
