// The station's mode changes that scan: run and test continuous start from halt with a first
// scan, single scan runs a scan, one rung prepares stepping or steps.
#include "engine/scan_state.h"
#include "image/emu_plc.h"
#include "platform/ui/ui_services.h"

namespace image {

void CEmuPlc::SetRunLike(int32_t mode) {
    if (!CanChangeMode()) return;
    int32_t old = m_mode;
    RestartClocks();
    m_scanning = old == MODE_ONERUNG ? 1 : 0;
    if (mode == MODE_TESTCONTINUOUS) m_scanrestart = 1;
    EnterMode(mode);
    if (old == MODE_HALT) {
        platform::WaitCursorScope wait;
        engine::FirstScan(*this);
    }
    AdviseMode();
}

void CEmuPlc::SetRun() { SetRunLike(MODE_RUN); }
void CEmuPlc::SetTestContinuous() { SetRunLike(MODE_TESTCONTINUOUS); }

void CEmuPlc::DoSingleScan() {
    if (!CanChangeMode()) return;
    int32_t old = m_mode;
    RestartClocks();
    EnterMode(MODE_SINGLESCAN);
    if (old == MODE_ONERUNG || (old == MODE_SINGLESCAN && m_scanrestart == 0)) {
        m_prescan = 0;
        engine::ScanOnce(*this);
    } else {
        m_scanrestart = 0;
        engine::RestartAtRung(*this);
        engine::ScanOnce(*this);
    }
    AdviseMode();
}

void CEmuPlc::SetOneRung() {
    if (!CanChangeMode()) return;
    int32_t old = m_mode;
    RestartClocks();
    EnterMode(MODE_ONERUNG);
    if (old == MODE_ONERUNG)
        RunRung();
    else
        engine::RestartAtRung(*this);
    AdviseMode();
}

void CEmuPlc::ApplyStartMode() {
    if (m_restoremode == 1 && m_open) {
        switch (m_startmode) {
            case MODE_RUN:
                SetRun();
                return;
            case MODE_SINGLESCAN:
                SetSingleScan();
                return;
            case MODE_ONERUNG:
                SetOneRung();
                return;
            case MODE_TESTCONTINUOUS:
                SetTestContinuous();
                return;
            default:
                break;
        }
    }
    SetHalt();
}

}  // namespace image
