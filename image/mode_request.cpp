/*
 * Dispatches a ModeRequest to the matching CEmuPlc mode call. SingleScan enters single scan and
 * runs a scan, while EnterSingleScan only enters it.
 */
#include "image/mode_request.h"

#include "image/emu_plc.h"

namespace image {

void ApplyModeRequest(CEmuPlc& plc, ModeRequest request) {
    switch (request) {
        case ModeRequest::Halt:
            return plc.SetHalt();
        case ModeRequest::Run:
            return plc.SetRun();
        case ModeRequest::TestContinuous:
            return plc.SetTestContinuous();
        case ModeRequest::SingleScan:
            return plc.DoSingleScan();
        case ModeRequest::EnterSingleScan:
            return plc.SetSingleScan();
        case ModeRequest::OneRung:
            return plc.SetOneRung();
    }
}

}  // namespace image
