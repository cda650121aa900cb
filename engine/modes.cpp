// The station's mode changes that scan: run and test continuous start from halt with a first
// scan, single scan runs a scan, one rung prepares stepping or steps.
#include "engine/scan_state.h"
#include "image/emu_plc.h"
#include "platform/ui/ui_services.h"

namespace engine {

using image::MODE_HALT;
using image::MODE_ONERUNG;
using image::MODE_RUN;
using image::MODE_SINGLESCAN;
using image::MODE_TESTCONTINUOUS;

namespace {

// Does nothing when the mode cannot change. The first scan runs only when leaving halt, under a
// wait cursor, so switching from single scan or one rung keeps the program's state. m_scanning is
// 1 only when coming from one rung.
void SetRunLike(CEmuPlc& p, int32_t mode) {
    if (!p.CanChangeMode()) return;
    int32_t old = p.m_mode;
    p.RestartClocks();
    p.m_scanning = old == MODE_ONERUNG ? 1 : 0;
    if (mode == MODE_TESTCONTINUOUS) p.m_scanrestart = 1;
    p.EnterMode(mode);
    if (old == MODE_HALT) {
        platform::WaitCursorScope wait;
        FirstScan(p);
    }
    p.AdviseMode();
}

}  // namespace

void SetRun(CEmuPlc& p) { SetRunLike(p, MODE_RUN); }
void SetTestContinuous(CEmuPlc& p) { SetRunLike(p, MODE_TESTCONTINUOUS); }

void DoSingleScan(CEmuPlc& p) {
    if (!p.CanChangeMode()) return;
    int32_t old = p.m_mode;
    p.RestartClocks();
    p.EnterMode(MODE_SINGLESCAN);
    // A step from one rung, or a repeated single scan with no restart pending, carries on from
    // where the scan stands, with prescan cleared. Any other case clears the restart request and
    // restarts at the rung first.
    if (old == MODE_ONERUNG || (old == MODE_SINGLESCAN && p.m_scanrestart == 0)) {
        p.m_prescan = 0;
        ScanOnce(p);
    } else {
        p.m_scanrestart = 0;
        RestartAtRung(p);
        ScanOnce(p);
    }
    p.AdviseMode();
}

void SetOneRung(CEmuPlc& p) {
    if (!p.CanChangeMode()) return;
    int32_t old = p.m_mode;
    p.RestartClocks();
    p.EnterMode(MODE_ONERUNG);
    // The first one-rung command only prepares stepping; each repeated one steps one rung.
    if (old == MODE_ONERUNG)
        RunRung(p);
    else
        RestartAtRung(p);
    p.AdviseMode();
}

// The saved start mode is applied only when m_restoremode is 1 and the station is open. Any other
// start mode or case halts.
void ApplyStartMode(CEmuPlc& p) {
    if (p.m_restoremode == 1 && p.m_open) {
        switch (p.m_startmode) {
            case MODE_RUN:
                SetRun(p);
                return;
            case MODE_SINGLESCAN:
                p.SetSingleScan();
                return;
            case MODE_ONERUNG:
                SetOneRung(p);
                return;
            case MODE_TESTCONTINUOUS:
                SetTestContinuous(p);
                return;
            default:
                break;
        }
    }
    p.SetHalt();
}

}  // namespace engine
