#pragma once
// Fault notice 404: a modeless window that shows where a station stopped and why.
#include <QDialog>
#include <cstdint>
#include <string>

namespace shell {

// The part of the station's current call frame that the notice shows, copied when it is made.
struct FaultNoticeFrame {
    int32_t faultindex = 0;
    int32_t file = 0;
    int32_t rung = 0;
    int32_t position = 0;
    int32_t bpfile = 0;
    int32_t bprung = 0;
};

class CFaultNoticeDlg : public QDialog {
    Q_OBJECT
public:
    CFaultNoticeDlg(const FaultNoticeFrame& frame, const std::string& projectPath, QWidget* parent);

    bool IsBreakpoint() const;
    void OnHelp();
    // What the notice shows, as one line for whoever cannot see it: the fault's text, then the
    // station's number (unless negative) and the place shown.
    std::string Words(int stationNumber) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    FaultNoticeFrame m_frame;
    std::string m_baseName;
};

// Opens a new notice that deletes itself when closed. A notice still open for the same station
// (a non-null key) is closed first, so each station shows only its latest fault. On a platform
// that shows nothing the notice is also said on stderr, as a box is, with the station's number
// (unless negative). Returns 0.
int ShowFaultNotice(const FaultNoticeFrame& frame, const std::string& projectPath, QWidget* parent,
                    const void* station = nullptr, int stationNumber = -1);

}  // namespace shell
