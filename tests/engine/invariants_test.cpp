// The invariants every scan fixture checks after each scan: each broken one is named.
#include <functional>
#include <string>

#include "engine/code_stream.h"
#include "engine_fixture.h"

using namespace image;

using namespace enginetest;

namespace {

struct BrokenCase {
    const char* label;
    std::function<void(CEmuPlc&)> breakIt;
    const char* why;
};

TEST_F(EngineTest, CheckInvariantsNamesTheFirstBrokenOne) {
    const BrokenCase cases[] = {
        {"status pointer off file 2", [](CEmuPlc& p) { ++p.m_status; },
         "status pointer is not file 2's block"},
        {"frame of another depth", [](CEmuPlc& p) { p.m_exec.m_frame = &p.m_exec.m_frames[1]; },
         "current frame is not the frame at the current depth"},
        {"depth past the frames", [](CEmuPlc& p) { p.m_exec.m_depth = CExecContext::kFrames; },
         "current frame is not the frame at the current depth"},
        {"label twice", [](CEmuPlc& p) { p.m_labels.push_back(p.m_labels[0]); }, "label registered twice"},
        {"label count behind", [](CEmuPlc& p) { p.m_labelcount = 0; }, "label count differs"},
        {"label off its instruction", [](CEmuPlc& p) { p.m_labels[0].offset -= 1; },
         "label 5 of file 2 is not at a label instruction"},
        {"label past the code", [](CEmuPlc& p) { p.m_labels[0].offset = 1000; },
         "label 5 of file 2 is not at a label instruction"},
        {"label of a file without code", [](CEmuPlc& p) { p.m_labels[0].file = 9; },
         "label 5 of file 9 is not at a label instruction"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.label);
        Load(kTier3);
        SetRungs(2, {"ExamineOn B3:0/0; Jump 5", "Latch B3:0/9", "Label 5", "EndOfFile"});
        plc->m_speed = 1000;
        plc->SetRun();  // the walk before the first pass registers label 5
        FinishScan();
        ASSERT_EQ(plc->m_labels.size(), 1u);
        std::string why;
        ASSERT_TRUE(engine::CheckInvariants(*plc, &why)) << why;
        c.breakIt(*plc);
        EXPECT_FALSE(engine::CheckInvariants(*plc, &why));
        EXPECT_EQ(why, c.why);
    }
}

// Code put into a file again without unloading leaves the labels met in the old code behind.
TEST_F(EngineTest, CheckInvariantsSeesLabelsOfReplacedCode) {
    SetRungs(2, {"Label 5", "EndOfFile"});
    plc->m_speed = 1000;
    plc->SetRun();
    std::string why;
    ASSERT_TRUE(engine::CheckInvariants(*plc, &why)) << why;
    SetRungs(2, {"Latch B3:0/9", "Label 5", "EndOfFile"});
    EXPECT_FALSE(engine::CheckInvariants(*plc, &why));
    EXPECT_EQ(why, "label 5 of file 2 is not at a label instruction");
}

}  // namespace
