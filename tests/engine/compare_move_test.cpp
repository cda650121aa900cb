// Comparisons, move with conversion, masked move, clear, BCD through the math register,
// encode.
#include <cmath>
#include <limits>

#include "data_fixture.h"

using namespace image;

namespace olvane::data_test {
namespace {

// Opcode bytes that Run places before the operands; each test names only the opcodes it uses.
constexpr uint8_t kClr = 0x14, kTod = 0x17, kFrd = 0x18, kMov = 0x1C, kMvm = 0x26, kEqu = 0x32, kNeq = 0x33,
                  kGrt = 0x34, kGeq = 0x35, kLes = 0x36, kLeq = 0x37, kMeq = 0x38, kEnc = 0x64;

using CompareMoveTest = DataStation;

// The expected row for a NaN against 5 is equal, less and less-or-equal true and the other three
// relations false. It is checked against ordinary float-versus-word comparisons of 3, 5 and 7.
TEST_F(CompareMoveTest, NaNCompareMatrix) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* label;
        float a;
        int16_t b;
        int eq, ne, gt, ge, lt, le;
    };
    const Row rows[] = {
        {"NaN vs 5", nan, 5, 1, 0, 0, 0, 1, 1},
        {"3 vs 5", 3.0f, 5, 0, 1, 0, 0, 1, 1},
        {"5 vs 5", 5.0f, 5, 1, 0, 0, 1, 0, 1},
        {"7 vs 5", 7.0f, 5, 0, 1, 1, 1, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        SetF(0, r.a);
        Nw(0) = r.b;
        // Run's further arguments, used later in this file, are the incoming rung condition and a
        // prescan flag; here the defaults give a true rung in run.
        EXPECT_EQ(Run(kEqu, {F(0), N(0)}), r.eq);
        EXPECT_EQ(Run(kNeq, {F(0), N(0)}), r.ne);
        EXPECT_EQ(Run(kGrt, {F(0), N(0)}), r.gt);
        EXPECT_EQ(Run(kGeq, {F(0), N(0)}), r.ge);
        EXPECT_EQ(Run(kLes, {F(0), N(0)}), r.lt);
        EXPECT_EQ(Run(kLeq, {F(0), N(0)}), r.le);
        // The NaN on the other side gives the same answers for the symmetric relations.
        EXPECT_EQ(Run(kEqu, {N(0), F(0)}), r.eq);
    }
}

TEST_F(CompareMoveTest, CompareAcrossKinds) {
    SetL(0, 70000);
    SetF(0, 70000.0f);
    // A long of 70000 and the float 70000.0 compare equal, and a word -1 equals a long -1, so the
    // comparison looks at values across operand kinds and not at their raw bits.
    EXPECT_EQ(Run(kEqu, {L(0), F(0)}), 1);
    EXPECT_EQ(Run(kEqu, {W(-1), K(-1)}), 1);
    EXPECT_EQ(Run(kGrt, {K(-1), W(-2)}), 1);
    // Prescan and a false rung give 0 without reading.
    EXPECT_EQ(Run(kEqu, {W(1), W(1)}, 0), 0);
    EXPECT_EQ(Run(kEqu, {W(1), W(1)}, 1, true), 0);
}

// MEQ compares source & mask with reference & mask. Here 0x12F4 & 0x00F0 = 0x00F0 = 0x7FF3 &
// 0x00F0, which gives 1. With mask 0x0F00 the results are 0x0200 and 0x0F00, which gives 0. The
// long rows do the same across bit 16: 0x10000 & 0x30000 matches 0x10000 but not 0x20000.
TEST_F(CompareMoveTest, MaskedEqual) {
    EXPECT_EQ(Run(kMeq, {W(0x12F4), W(0x00F0), W(0x7FF3)}), 1);
    EXPECT_EQ(Run(kMeq, {W(0x12F4), W(0x0F00), W(0x7FF3)}), 0);
    EXPECT_EQ(Run(kMeq, {K(0x10000), K(0x30000), K(0x10000)}), 1);
    EXPECT_EQ(Run(kMeq, {K(0x10000), K(0x30000), K(0x20000)}), 0);
}

// The move into each kind of destination, by processor group, S:2 bit 14 and S:34 bit 2.
TEST_F(CompareMoveTest, MoveConversions) {
    struct Row {
        const char* label;
        uint8_t proctype;
        bool wrap, suppress;
        COperand src;
        char dest;        // 'N' word, 'L' long, 'F' float
        uint32_t stored;  // the word, the long's or the float's bits
        bool v, trap, z, s;
    };
    const uint32_t inf = 0x7F800000u;
    // Rounding is half away from zero: 3.5 → 4 and -2.5 → -3. Without wrap an out-of-range value
    // clamps and sets V. With wrap a long of 40000 keeps its low 16 bits, 0x9C40, whose top bit
    // sets S. The function group clamps even with wrap, and turns a denormal into +inf where the
    // other group stores it as it is.
    const Row rows[] = {
        {"3.5 -> 4", kOtherType, false, false, X(3.5f), 'N', 4, false, false, false, false},
        {"-2.5 -> -3", kOtherType, false, false, X(-2.5f), 'N', 0xFFFD, false, false, false, true},
        {"40000.0 -> 32767", kOtherType, false, false, X(40000.0f), 'N', 32767, true, true, false, false},
        {"ffp 40000.0 -> 32767", kFunctionType, false, false, X(40000.0f), 'N', 32767, true, true, false,
         false},
        {"ffp 40000.0 -> 32767 even with wrap", kFunctionType, true, false, X(40000.0f), 'N', 32767, true,
         true, false, false},
        {"-40000.0 -> -32768", kOtherType, false, false, X(-40000.0f), 'N', 0x8000, true, true, false, true},
        {"long 40000 wraps to its low bits", kOtherType, true, false, K(40000), 'N', 0x9C40, true, true,
         false, true},
        {"long 40000 clamps", kOtherType, false, false, K(40000), 'N', 32767, true, true, false, false},
        {"denormal into a float sets V", kOtherType, false, false, X(1.0e-40f), 'F',
         std::bit_cast<uint32_t>(1.0e-40f), true, true, false, false},
        {"0.0 into a float", kOtherType, false, false, X(0.0f), 'F', 0, false, false, true, false},
        {"ffp overflow into a float gives +inf", kFunctionType, false, false, X(1.0e-40f), 'F', inf, true,
         true, false, false},
        {"suppressed: no V, Z and S clear", kOtherType, false, true, X(-40000.0f), 'N', 0x8000, false, false,
         false, false},
        {"-3e9 into a long gives +max", kOtherType, false, false, X(-3.0e9f), 'L', 0x7FFFFFFF, true, true,
         false, false},
        {"3e9 into a long gives +max", kOtherType, true, false, X(3.0e9f), 'L', 0x7FFFFFFF, true, true, false,
         false},
        {"2.5 into a long rounds away", kOtherType, false, false, X(2.5f), 'L', 3, false, false, false,
         false},
        {"word -7 into a long", kOtherType, false, false, W(-7), 'L', uint32_t(-7), false, false, false,
         true},
        {"long into a float", kOtherType, false, false, K(16777217), 'F',
         std::bit_cast<uint32_t>(16777216.0f), false, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        MakeStation(r.proctype);
        SetWrap(r.wrap);
        SetSuppress(r.suppress);
        // Z, S and C are preset so each row shows which flags the move rewrites; C is expected to
        // survive only when the destination is a word.
        Status(0) = engine::kFlagZ | engine::kFlagS | engine::kFlagC;
        const COperand dest = r.dest == 'N' ? N(0) : r.dest == 'L' ? L(0) : F(0);
        EXPECT_EQ(Run(kMov, {r.src, dest}), 1);
        // Long and float destinations are read back as raw 32 bits from file 9 or 8, so floats are
        // compared bit for bit.
        const uint32_t got = r.dest == 'N' ? uint32_t(uint16_t(Nw(0))) : Bits32(r.dest == 'L' ? 9 : 8, 0);
        EXPECT_EQ(got, r.stored);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Trap(), r.trap);
        EXPECT_EQ(Z(), r.z);
        EXPECT_EQ(Sg(), r.s);
        EXPECT_EQ(C(), r.dest == 'N') << "C is kept for 16-bit destinations only";
    }
}

// 40000.0 into a word over processor group x S:2 bit 14 x S:34 bit 2.
TEST_F(CompareMoveTest, MoveOverflowMatrix) {
    struct Row {
        uint8_t proctype;
        bool wrap, suppress;
        uint16_t stored;
        bool v, s;
    };
    // 40000 exceeds 32767. The other group wraps to 0x9C40 (40000 − 65536 = −25536, so S is set)
    // only when S:2 bit 14 is set, while the function group always clamps. The suppress bit never
    // changes the stored value; it only keeps V and the trap off, and S too where the value
    // wrapped.
    const Row rows[] = {
        {kOtherType, false, false, 32767, true, false},    {kOtherType, false, true, 32767, false, false},
        {kOtherType, true, false, 0x9C40, true, true},     {kOtherType, true, true, 0x9C40, false, false},
        {kFunctionType, false, false, 32767, true, false}, {kFunctionType, false, true, 32767, false, false},
        {kFunctionType, true, false, 32767, true, false},  {kFunctionType, true, true, 32767, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "type " << int(r.proctype) << " wrap " << r.wrap << " suppress " << r.suppress);
        MakeStation(r.proctype);
        SetWrap(r.wrap);
        SetSuppress(r.suppress);
        Run(kMov, {X(40000.0f), N(0)});
        EXPECT_EQ(static_cast<uint16_t>(Nw(0)), r.stored);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Trap(), r.v);
        EXPECT_EQ(Sg(), r.s);
    }
}

TEST_F(CompareMoveTest, MoveOfNaNReportsUnlessS34Bit2) {
    // 0x7FC00000 is the standard quiet NaN bit pattern for a single float.
    SetBits32(8, 1, 0x7FC00000u);
    Run(kMov, {F(1), F(0)});
    EXPECT_TRUE(Trap());
    EXPECT_TRUE(Z());
    EXPECT_TRUE(Sg());
    ClearFlags();
    SetSuppress(true);
    Run(kMov, {F(1), F(0)});
    EXPECT_FALSE(Trap());
}

// MVM gives (dest & ~mask) | (source & mask): 0x1234 & 0xF0F0 = 0x1030 and 0x00FF & 0x0F0F =
// 0x000F, so the result is 0x103F. In the long case 0x2222 survives from the destination and
// 0xAAAA comes from the source, which gives 0xAAAA2222 with its top bit setting S.
TEST_F(CompareMoveTest, MaskedMove) {
    Nw(0) = 0x1234;
    Run(kMvm, {W(0x00FF), W(0x0F0F), N(0)});
    EXPECT_EQ(Nw(0), 0x103F);
    EXPECT_FALSE(Z());
    SetL(0, 0x11112222);
    Run(kMvm, {K(static_cast<int32_t>(0xAAAABBBB)), K(static_cast<int32_t>(0xFFFF0000)), L(0)});
    EXPECT_EQ(static_cast<uint32_t>(Lv(0)), 0xAAAA2222u);
    EXPECT_TRUE(Sg());
}

// A long source with a 16-bit destination writes only that word: the next element keeps
// its value.
TEST_F(CompareMoveTest, MaskedMoveLongSourceIntoWordStaysInItsElement) {
    Nw(19) = 0x0000;
    Raw(10, 0) = 0x5A5A;  // the first word of the next file
    // All ones as both source and mask: the word receives 0xFFFF and S is set from its top bit,
    // not from the long's wider value.
    Run(kMvm, {K(-1), K(-1), N(19)});
    EXPECT_EQ(static_cast<uint16_t>(Nw(19)), 0xFFFF);
    EXPECT_EQ(Raw(10, 0), 0x5A5A);
    EXPECT_TRUE(Sg());
    EXPECT_TRUE(recorder.faults.empty());
}

// After clearing a word and a float, the status holds exactly Z, so S, V and C are all dropped.
TEST_F(CompareMoveTest, ClearSetsZ) {
    Nw(0) = 5;
    SetF(0, 2.5f);
    Status(0) = engine::kFlagS | engine::kFlagV | engine::kFlagC;
    Run(kClr, {N(0)});
    Run(kClr, {F(0)});
    EXPECT_EQ(Nw(0), 0);
    EXPECT_EQ(Fv(0), 0.0f);
    EXPECT_EQ(Status(0), engine::kFlagZ);
}

TEST_F(CompareMoveTest, BcdThroughTheMathRegister) {
    struct ToRow {
        int16_t v;
        uint32_t reg;
        bool over, s, z;
    };
    // TOD writes BCD digits into S:13 (low word) and S:14 (high word). 1234 → 0x1234, 0 → Z, and
    // -9999 → 0x9999 with S but no overflow. -32768 has five digits, so 0x32768 uses S:14 and also
    // sets V and the trap.
    const ToRow to[] = {{1234, 0x1234, false, false, false},
                        {-32768, 0x32768, true, true, false},
                        {0, 0, false, false, true},
                        {-9999, 0x9999, false, true, false}};
    for (const ToRow& r : to) {
        SCOPED_TRACE(r.v);
        ClearFlags();
        Run(kTod, {W(r.v)});
        EXPECT_EQ(uint32_t(Status(13)) | (uint32_t(Status(14)) << 16), r.reg);
        EXPECT_EQ(V(), r.over);
        EXPECT_EQ(Trap(), r.over);
        EXPECT_EQ(Sg(), r.s);
        EXPECT_EQ(Z(), r.z);
    }
    struct FromRow {
        uint32_t reg;
        int16_t stored;
        bool v;
    };
    // FRD reads the BCD register back: 0x32767 → 32767, while 0x32768 is out of range and 0x00A1
    // holds the non-decimal digit A; both store 0x7FFF and set V. 0x0042 → 42.
    const FromRow from[] = {
        {0x32767, 32767, false}, {0x32768, 0x7FFF, true}, {0x00A1, 0x7FFF, true}, {0x0042, 42, false}};
    for (const FromRow& r : from) {
        SCOPED_TRACE(r.reg);
        ClearFlags();
        Status(13) = static_cast<uint16_t>(r.reg);
        Status(14) = static_cast<uint16_t>(r.reg >> 16);
        Run(kFrd, {N(0)});
        EXPECT_EQ(Nw(0), r.stored);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Trap(), r.v);
    }
}

// ENC stores the position of the lowest set bit: 0x0006 has bits 1 and 2, so it stores 1 and sets
// V for more than one bit. 0 stores 0 and sets Z, and 0x8000 stores 15.
TEST_F(CompareMoveTest, Encode) {
    Run(kEnc, {W(0x0006), N(0)});
    EXPECT_EQ(Nw(0), 1);
    EXPECT_TRUE(V());
    Run(kEnc, {W(0), N(0)});
    EXPECT_EQ(Nw(0), 0);
    EXPECT_TRUE(Z());
    EXPECT_FALSE(V());
    Run(kEnc, {W(-32768), N(0)});
    EXPECT_EQ(Nw(0), 15);
    // Only the rung condition counts: a prescan with a true rung encodes.
    Run(kEnc, {W(0x0100), N(0)}, 1, true);
    EXPECT_EQ(Nw(0), 8);
    Run(kEnc, {W(0x0010), N(0)}, 0);
    EXPECT_EQ(Nw(0), 8);
}

}  // namespace
}  // namespace olvane::data_test
