// A station with a few data files on which one data instruction at a time is run.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/executor.h"
#include "engine/numeric.h"
#include "image/emu_plc.h"
#include "image/file_types.h"
#include "image/station_hooks.h"
#include "platform/ini/profile.h"
#include "support/station_builder.h"

using image::CEmuPlc;
using image::COperand;
using image::ExecFrame;
using image::FT_BINARY;
using image::FT_CONTROL;
using image::FT_FLOAT;
using image::FT_INTEGER;
using image::FT_LONG;
using image::FT_STATUS;
using image::IScanHooks;
using image::kMaxOperandBytes;
using image::SetScanHooks;

namespace olvane::data_test {

// Records every major fault and lets it return, as a fault routine that clears it would.
struct FaultRecorder : IScanHooks {
    // Indexes are kept in the order they were raised. Nothing clears this list, so a station
    // rebuilt by MakeStation adds to the same list.
    std::vector<int> faults;
    void RaiseMajorFault(CEmuPlc&, int index) override { faults.push_back(index); }
};

inline constexpr uint8_t kOtherType = 37;     // a processor outside the function-file groups
inline constexpr uint8_t kFunctionType = 49;  // a function-file processor

// Operands.
inline COperand Addr(int type, int file, int element, int sub = -1, int bit = -1) {
    // sub and bit default to -1; only B passes a bit, and no helper passes a sub-element.
    COperand op;
    op.SetAddress(type, file, element, sub, bit);
    return op;
}
// The default file numbers match the files MakeStation builds: B3, R6, N7, F8 and L9. S always
// addresses file 2, which only StatusFile provides.
inline COperand N(int element, int file = 7) { return Addr(FT_INTEGER, file, element); }
inline COperand F(int element, int file = 8) { return Addr(FT_FLOAT, file, element); }
inline COperand L(int element, int file = 9) { return Addr(FT_LONG, file, element); }
inline COperand R(int element, int file = 6) { return Addr(FT_CONTROL, file, element); }
inline COperand B(int element, int bit, int file = 3) { return Addr(FT_BINARY, file, element, -1, bit); }
inline COperand S(int word) { return Addr(FT_STATUS, 2, word); }
// Takes the operand by value, so the caller's operand stays unindexed.
inline COperand Indexed(COperand op) {
    op.SetIndexed();
    return op;
}
inline COperand W(int16_t v) {
    COperand op;
    op.SetWordConstant(v);
    return op;
}
inline COperand K(int32_t v) {
    COperand op;
    op.SetLongConstant(v);
    return op;
}
// The float's bit pattern is stored as it is, so NaN, infinities and denormals reach the
// instruction unchanged.
inline COperand X(float v) {
    COperand op;
    op.SetFloatConstant(std::bit_cast<uint32_t>(v));
    return op;
}
// A default operand stands for the parameter stack, written "-" in assembler text.
inline COperand Stack() { return COperand(); }

// One instruction: opcode and operands.
struct Ins {
    uint8_t op;
    std::vector<COperand> args;
};

class DataStation : public ::testing::Test {
public:
    // Compiled bytes of a sequence of instructions.
    static std::vector<uint8_t> Code(std::initializer_list<Ins> list) {
        // Each instruction becomes its opcode byte followed by every operand's encoding, back to
        // back. An operand that encodes to zero bytes fails the test, but the loop still goes on.
        std::vector<uint8_t> code;
        for (const Ins& i : list) {
            code.push_back(i.op);
            for (const COperand& a : i.args) {
                uint8_t buf[kMaxOperandBytes];
                const size_t n = a.Encode(buf, sizeof buf);
                EXPECT_GT(n, 0u);
                code.insert(code.end(), buf, buf + n);
            }
        }
        return code;
    }

protected:
    // Station settings go to a settings file in memory, empty for each test: no file of the user's
    // or of another test program is read or written.
    DataStation() { platform::SetProfile(&ini); }
    ~DataStation() override {
        plc.reset();  // the station goes while its settings file is still the one in memory
        platform::SetProfile(nullptr);
    }
    void SetUp() override { MakeStation(kOtherType); }
    // Scan hooks are a global pointer to this fixture's recorder, so they must be cleared before
    // the fixture is gone.
    void TearDown() override { SetScanHooks(nullptr); }

    // Replaces any earlier station. F8 and L9 elements are two words each, which Bits32 and
    // SetBits32 rely on.
    void MakeStation(uint8_t proctype) {
        plc = olvtest::StationBuilder("DATA TEST(01)")
                  .ProcType(proctype)
                  .DataFile(3, FT_BINARY, 4)
                  .DataFile(6, FT_CONTROL, 4)
                  .DataFile(7, FT_INTEGER, 20)
                  .DataFile(8, FT_FLOAT, 10)
                  .DataFile(9, FT_LONG, 10)
                  .DataFile(10, FT_INTEGER, 4)
                  .StatusFile()
                  .Build();
        ASSERT_NE(plc, nullptr);
        ASSERT_NE(plc->m_status, nullptr);
        SetScanHooks(&recorder);
    }
    void AddFile(int n, int type, int elements) {
        ASSERT_TRUE(olvtest::StationBuilder(*plc)
                        .DataFile(static_cast<uint32_t>(n), type, static_cast<uint16_t>(elements))
                        .Ok());
    }

    // Runs the first instruction of `code` with the given rung condition; returns its result.
    int RunCode(const std::vector<uint8_t>& code, int rung = 1, bool prescan = false) {
        // The bytes are copied into m_code so the frame's pointer stays valid after the caller's
        // vector is gone. Only the rung-condition bit of the executor's result is returned, and
        // prescan is switched off again afterwards so later runs are not prescans.
        m_code = code;
        ExecFrame& fr = *plc->m_exec.m_frame;
        fr.m_code = m_code.data();
        fr.m_codesize = static_cast<int32_t>(m_code.size());
        fr.m_ip = 0;
        fr.m_rungcond = rung;
        plc->m_prescan = prescan ? 1 : 0;
        const int r = engine::ExecuteFromCode(plc->m_exec) & engine::kRungCondition;
        plc->m_prescan = 0;
        return r;
    }
    int Run(uint8_t op, std::vector<COperand> args, int rung = 1, bool prescan = false) {
        const std::vector<uint8_t> code = Code({Ins{op, std::move(args)}});
        const int r = RunCode(code, rung, prescan);
        // The instruction must have consumed exactly its encoded operands: one byte too many or
        // too few leaves the pointer elsewhere.
        EXPECT_EQ(plc->m_exec.m_frame->m_ip, static_cast<int32_t>(code.size()));
        return r;
    }

    // Data words.
    int16_t& Nw(int element, int file = 7) {
        // The file's 16-bit words are read as signed. The element index is not checked against the
        // file's length.
        return reinterpret_cast<int16_t*>(plc->GetDataFile(file).m_start.get())[element];
    }
    // Takes a word index, not an element index; control elements span several words, so Raw(6, 1)
    // is word 1 of R6:0.
    uint16_t& Raw(int file, int word) { return plc->GetDataFile(file).m_start.get()[word]; }
    float Fv(int element) const {
        uint32_t b = Bits32(8, element);
        return std::bit_cast<float>(b);
    }
    void SetF(int element, float v) { SetBits32(8, element, std::bit_cast<uint32_t>(v)); }
    uint32_t Fbits(int element) const { return Bits32(8, element); }
    int32_t Lv(int element) const { return static_cast<int32_t>(Bits32(9, element)); }
    void SetL(int element, int32_t v) { SetBits32(9, element, static_cast<uint32_t>(v)); }
    // The low word comes first: 0x12345678 is stored as p[0] = 0x5678 and p[1] = 0x1234.
    uint32_t Bits32(int file, int element) const {
        const uint16_t* p = plc->GetDataFile(file).m_start.get() + 2 * element;
        return uint32_t(p[0]) | (uint32_t(p[1]) << 16);
    }
    void SetBits32(int file, int element, uint32_t v) {
        uint16_t* p = plc->GetDataFile(file).m_start.get() + 2 * element;
        p[0] = static_cast<uint16_t>(v);
        p[1] = static_cast<uint16_t>(v >> 16);
    }
    uint16_t& Status(int w) { return plc->m_status[w]; }
    // The arithmetic flags are bits of S:0; Trap reads S:5 instead.
    bool Flag(uint16_t mask) { return (Status(0) & mask) != 0; }
    bool C() { return Flag(engine::kFlagC); }
    bool V() { return Flag(engine::kFlagV); }
    bool Z() { return Flag(engine::kFlagZ); }
    bool Sg() { return Flag(engine::kFlagS); }
    bool Trap() { return (Status(5) & engine::kOverflowTrap) != 0; }
    // Wrap sets a bit in S:2, and Suppress sets one in S:34.
    void SetWrap(bool on) { SetBit(2, engine::kOverflowSelect, on); }
    void SetSuppress(bool on) { SetBit(34, engine::kFloatFlagsOff, on); }
    void SetBit(int w, uint16_t m, bool on) {
        Status(w) = on ? uint16_t(Status(w) | m) : uint16_t(Status(w) & ~m);
    }
    // Zeroes the whole of S:0 and S:5, not just the flag and trap bits.
    void ClearFlags() {
        Status(0) = 0;
        Status(5) = 0;
    }

    platform::MemoryProfile ini;
    FaultRecorder recorder;
    std::unique_ptr<CEmuPlc> plc;
    // Holds the bytes the executor's frame points into, until the next RunCode.
    std::vector<uint8_t> m_code;
};

}  // namespace olvane::data_test
