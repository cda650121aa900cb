// Function-file, counter, pulse-output, clock, ramp, bit-file compare, block-transfer and
// stand-in executors, one instruction at a time.
#include <cmath>
#include <limits>
#include <string>

#include "engine/opcode_info.h"
#include "support/assembler.h"
#include "tests/engine/data_fixture.h"

using namespace image;

using namespace olvane::data_test;
using engine::kOpcodeInfo;

namespace {

// Drives the engine's executors for timed-interrupt, interrupt-mask, counter, pulse-output, clock,
// ramp, bit-file compare, block-transfer and simulated-completion opcodes, one instruction at a
// time, and checks the words each one leaves behind. The opcode constants name the bytes handed to
// Run, which executes one opcode with its operands on a true rung by default, or a false rung when
// the third argument is 0, with prescan as the fourth. FunctionExec sizes the function files the
// executors write into. FixedCounterExec and BitCompare add the counter and binary files their
// instructions address. Faults are read back from recorder.faults, which a case clears before it
// runs when it checks for none.
enum : uint8_t {
    kStiDisable = 0x4F,
    kStiEnable = 0x50,
    kStiStart = 0x51,
    kScanToggle = 0x57,
    kHscFileLoad = 0x9B,
    kPto = 0xA0,
    kPwm = 0xA1,
    kHscFileSetAccum = 0xA2,
    kLoadStiSpm = 0xA4,
    kClearUie = 0xA8,
    kSetUie = 0xA9,
    kClearUieAA = 0xAA,
    kFixedHsc = 0x0D,
    kPresetTest = 0x5F,
    kHscLoadPresets = 0x62,
    kHscResetAccum = 0x63,
    kBlockXfer = 0xD5,
    kClockStamp = 0xD7,
    kClockDiff = 0xD8,
    kRamp = 0xD9,
    kBitCompare = 0xDA,
    kBitCompareCopy = 0xDB,
};

// Base fixture: a DataStation whose function files start empty until AddFunctionFiles sizes them,
// so a test that skips that call runs against absent files.
class FunctionExec : public DataStation {
protected:
    // Every function file of the tests, element sizes as the dictionary has them.
    void AddFunctionFiles() {
        // Element counts follow from the sizes: STI 1 element of 4 words, HSC 2 of 18, EII 4 of 4.
        // Every mask test finds an element's enable word at offset 2 within it.
        plc->m_sti.assign(4, 0);
        plc->m_hsc.assign(2 * 18, 0);
        plc->m_eii.assign(4 * 4, 0);
        plc->m_pto.assign(12, 0);
        plc->m_pwm.assign(8, 0);
        plc->m_ptox.assign(15, 0);
        plc->m_pwmx.assign(10, 0);
    }
    // Joins two consecutive HSC words, low word first, into one 32-bit value; words 0xFFFF then
    // 0x0000 give 0x0000FFFF.
    uint32_t Hsc32(int word) const {
        return uint32_t(plc->m_hsc[word]) | (uint32_t(plc->m_hsc[word + 1]) << 16);
    }
};

// --- timed interrupt and masks ---

TEST_F(FunctionExec, StatusFileTimedInterrupt) {
    // The start instruction copies its first operand into status word 31 and its second into word
    // 30, and sets bit 1 of word 2.
    Run(kStiStart, {W(9), W(20)});
    EXPECT_EQ(Status(31), 9);
    EXPECT_EQ(Status(30), 20);
    EXPECT_TRUE(Status(2) & 0x0002);

    Status(31) = Status(30) = Status(2) = 0;
    // Run on a false rung and then in prescan after the three words were zeroed, so any write at
    // all would show as a non-zero OR.
    Run(kStiStart, {W(9), W(20)}, 0);
    Run(kStiStart, {W(9), W(20)}, 1, true);
    EXPECT_EQ(Status(31) | Status(30) | Status(2), 0) << "false rung and prescan change nothing";

    Run(kStiEnable, {});
    EXPECT_EQ(Status(2), 0x0002);
    Run(kStiDisable, {}, 0);
    EXPECT_EQ(Status(2), 0x0002) << "a false rung leaves it";
    Run(kStiDisable, {});
    EXPECT_EQ(Status(2), 0);

    const uint16_t before = Status(33);
    // The toggle flips bit 9 (0x0200) of status word 33 on a true rung; the false rung that
    // follows must leave the flipped value as it is.
    Run(kScanToggle, {N(0), N(1)});
    EXPECT_EQ(Status(33), before ^ 0x0200);
    Run(kScanToggle, {N(0), N(1)}, 0);
    EXPECT_EQ(Status(33), before ^ 0x0200);
}

TEST_F(FunctionExec, SetPointOfTheTimedInterruptFile) {
    AddFunctionFiles();
    // Word 3 of the STI element takes the set point; a non-zero value also sets 0x0010 in word 2,
    // and a zero one clears it.
    Run(kLoadStiSpm, {W(250)});
    EXPECT_EQ(plc->m_sti[3], 250);
    EXPECT_EQ(plc->m_sti[2], 0x0010) << "TIE";
    Run(kLoadStiSpm, {W(0)});
    EXPECT_EQ(plc->m_sti[3], 0);
    EXPECT_EQ(plc->m_sti[2], 0);
    Run(kLoadStiSpm, {W(7)}, 0);
    Run(kLoadStiSpm, {W(7)}, 1, true);
    EXPECT_EQ(plc->m_sti[3], 0);

    // With the STI file emptied, the instruction must neither write nor fault.
    plc->m_sti.clear();
    Run(kLoadStiSpm, {W(7)});  // no file: nothing happens
    EXPECT_TRUE(plc->m_sti.empty());
    EXPECT_TRUE(recorder.faults.empty());
}

TEST_F(FunctionExec, InterruptEnableMasksActOnTheirMappedElements) {
    AddFunctionFiles();
    // Puts the same value into the enable word of every mapped element: STI 0, both HSC elements
    // and all four EII elements.
    auto setAll = [&](uint16_t v) {
        plc->m_sti[2] = v;
        for (int e = 0; e < 2; ++e) plc->m_hsc[18 * e + 2] = v;
        for (int e = 0; e < 4; ++e) plc->m_eii[4 * e + 2] = v;
    };
    setAll(0x0013);
    // Mask 0x0011 selects bits 0 and 4, that is STI 0 and HSC 0; each loses 0x0002, so 0x0013
    // becomes 0x0011, and every other element keeps 0x0013.
    Run(kClearUie, {W(0x0011)});
    EXPECT_EQ(plc->m_sti[2], 0x0011) << "STI 0";
    EXPECT_EQ(plc->m_hsc[2], 0x0011) << "HSC 0";
    EXPECT_EQ(plc->m_hsc[18 + 2], 0x0013) << "HSC 1 untouched";
    for (int e = 0; e < 4; ++e) EXPECT_EQ(plc->m_eii[4 * e + 2], 0x0013);

    // Bit by bit: the element each names; on a false rung and in prescan as well.
    const struct {
        uint16_t bit;
        std::vector<uint16_t>* file;
        int word;
    } map[] = {{0, &plc->m_sti, 2},     {1, &plc->m_hsc, 18 + 2}, {2, &plc->m_eii, 12 + 2},
               {3, &plc->m_eii, 8 + 2}, {4, &plc->m_hsc, 2},      {5, &plc->m_eii, 4 + 2},
               {6, &plc->m_eii, 2}};
    for (const auto& m : map) {
        setAll(0);
        // The set is run on a false rung in prescan and must still write 0x0002, so neither rung
        // state nor prescan gates it.
        Run(kSetUie, {W(static_cast<int16_t>(1 << m.bit))}, 0, true);
        EXPECT_EQ((*m.file)[m.word], 0x0002) << "bit " << m.bit;
        // The clear, opcode 0xAA, is run on a false rung and must still remove the bit.
        Run(kClearUieAA, {W(static_cast<int16_t>(1 << m.bit))}, 0);
        EXPECT_EQ((*m.file)[m.word], 0) << "bit " << m.bit;
    }
}

TEST_F(FunctionExec, MaskBitsForElementsTheStationLacksTouchNothing) {
    AddFunctionFiles();
    plc->m_eii.assign(2 * 4, 0);  // EII 0 and 1 only
    plc->m_hsc.assign(18, 0);     // HSC 0 only
    plc->m_sti.clear();
    // Bits 0 to 3 name STI 0, HSC 1, EII 3 and EII 2, none of which exist in the shrunken files,
    // so every word stays zero and nothing faults.
    Run(kSetUie, {W(0x000F)});  // STI 0, HSC 1, EII 3, EII 2
    EXPECT_EQ(plc->m_eii, std::vector<uint16_t>(8, 0));
    EXPECT_EQ(plc->m_hsc, std::vector<uint16_t>(18, 0));
    EXPECT_TRUE(plc->m_sti.empty());
    EXPECT_TRUE(recorder.faults.empty());
    // Bits 5 and 6 name EII 1 and EII 0, which do exist; their enable words at offsets 6 and 2 get
    // 0x0002.
    Run(kSetUie, {W(0x0060)});  // EII 1, EII 0
    EXPECT_EQ(plc->m_eii[2], 0x0002);
    EXPECT_EQ(plc->m_eii[6], 0x0002);
}

// A function file too short for the element an instruction works on, or absent: the file is left
// alone and nothing faults. The short file still holds the words the instruction would touch, so
// a write would show.
TEST_F(FunctionExec, ShortOrAbsentFunctionFilesAreLeftAlone) {
    struct Case {
        const char* what;
        uint8_t op;
        std::vector<COperand> args;
        // Pointer to member, so one table can name whichever function file each case shrinks.
        std::vector<uint16_t> CEmuPlc::*file;
        std::size_t words;  // the file up to the end of the element used
    };
    const Case cases[] = {
        {"PTO", kPto, {W(0)}, &CEmuPlc::m_pto, 12},
        {"PWM", kPwm, {W(0)}, &CEmuPlc::m_pwm, 8},
        {"HSC load", kHscFileLoad, {W(0), W(1), W(2), W(3), W(4)}, &CEmuPlc::m_hsc, 18},
        {"HSC accumulator", kHscFileSetAccum, {W(0), W(9)}, &CEmuPlc::m_hsc, 18},
        {"STI set point", kLoadStiSpm, {W(5)}, &CEmuPlc::m_sti, 4},
        {"mask STI 0", kSetUie, {W(0x0001)}, &CEmuPlc::m_sti, 4},
        {"mask HSC 1", kSetUie, {W(0x0002)}, &CEmuPlc::m_hsc, 36},
        {"mask EII 3", kSetUie, {W(0x0004)}, &CEmuPlc::m_eii, 16},
        {"mask EII 2", kClearUie, {W(0x0008)}, &CEmuPlc::m_eii, 12},
        {"mask HSC 0", kClearUieAA, {W(0x0010)}, &CEmuPlc::m_hsc, 18},
    };
    MakeStation(50);  // the 2800 group: a PTO or PWM element there would fault on these OUT values
    for (const Case& c : cases)
        for (const std::size_t words : {c.words - 1, std::size_t{0}})
            for (const uint16_t fill : {uint16_t{0}, uint16_t{0xFFFF}}) {
                SCOPED_TRACE(::testing::Message() << c.what << ", " << words << " words of " << fill);
                AddFunctionFiles();
                // Binds the station's own vector through the member pointer; AddFunctionFiles
                // first resizes every file, then this one alone is shortened.
                std::vector<uint16_t>& file = (*plc).*c.file;
                file.assign(words, fill);
                recorder.faults.clear();
                Run(c.op, c.args);
                EXPECT_EQ(file, std::vector<uint16_t>(words, fill));
                EXPECT_TRUE(recorder.faults.empty());
            }
}

// --- function-file counters ---

TEST_F(FunctionExec, CounterFileLoadConvertsEachSource) {
    AddFunctionFiles();
    SetL(0, -1);
    SetF(0, std::numeric_limits<float>::quiet_NaN());
    SetF(1, 1e10f);
    // Operands: HSC element 0, then the sources for HIP (words 7-8), LOP (9-10), HPO (word 16) and
    // LPO (word 17).
    Run(kHscFileLoad, {W(0), W(-1), L(0), W(-1), L(0)});
    EXPECT_EQ(Hsc32(7), 0x0000FFFFu) << "HIP: a 16-bit -1 zero-extended";
    EXPECT_EQ(Hsc32(9), 0xFFFFFFFFu) << "LOP: a long's 32 bits";
    EXPECT_EQ(plc->m_hsc[16], 0xFFFF) << "HPO";
    EXPECT_EQ(plc->m_hsc[17], 0xFFFF) << "LPO: a long's low word";

    // The 1e10 case: 1e10f equals 10000000000, which is 0x2540BE400, and the expected 0x0000E400
    // keeps only its low 16 bits with the high word zero. The -2.75 immediate truncates to -2,
    // which is 0xFFFE.
    Run(kHscFileLoad, {W(0), F(0), F(1), F(0), X(-2.75f)});
    EXPECT_EQ(Hsc32(7), 0u) << "NaN converts to 0";
    EXPECT_EQ(Hsc32(9), 0x0000E400u) << "1e10 keeps the low bits of its integer";
    EXPECT_EQ(plc->m_hsc[16], 0);
    EXPECT_EQ(plc->m_hsc[17], 0xFFFE) << "truncated toward zero";

    const std::vector<uint16_t> before = plc->m_hsc;
    Run(kHscFileLoad, {W(0), W(1), W(2), W(3), W(4)}, 0);
    EXPECT_EQ(plc->m_hsc, before) << "false rung";
    // With the HSC file emptied, the load writes nothing and raises no fault.
    plc->m_hsc.clear();
    Run(kHscFileLoad, {W(0), W(1), W(2), W(3), W(4)});
    EXPECT_TRUE(plc->m_hsc.empty());
    EXPECT_TRUE(recorder.faults.empty());
}

TEST_F(FunctionExec, CounterFileAccumulatorClearsTheFlags) {
    AddFunctionFiles();
    plc->m_hsc[3] = 0xFFFF;
    // The accumulator sits in words 5-6. The flags word 3 goes from 0xFFFF to 0xC7FF, which is
    // exactly bits 11 to 13 (0x3800) cleared.
    Run(kHscFileSetAccum, {W(0), W(-1)});
    EXPECT_EQ(Hsc32(5), 0x0000FFFFu);
    EXPECT_EQ(plc->m_hsc[3], 0xC7FF) << "UF, OF and MD cleared";
    SetL(1, -5);
    // A long source is stored with all 32 bits, so -5 appears as 0xFFFFFFFB.
    Run(kHscFileSetAccum, {W(0), L(1)});
    EXPECT_EQ(Hsc32(5), 0xFFFFFFFBu);
    Run(kHscFileSetAccum, {W(0), W(3)}, 0);
    EXPECT_EQ(Hsc32(5), 0xFFFFFFFBu);
}

// Float sources no integer holds convert through the defined conversions: NaN and infinities
// give 0 and a value past the range keeps the low bits of its integer in a counter's words; a
// clock difference stored into an integer or a long gets the indefinite value, and a float keeps
// the NaN.
TEST_F(FunctionExec, UnrepresentableFloatSourcesConvertToDefinedValues) {
    AddFunctionFiles();
    SetF(0, std::numeric_limits<float>::quiet_NaN());
    SetF(1, 1e10f);
    SetF(2, -std::numeric_limits<float>::infinity());
    const struct {
        int source;
        uint32_t acc;
    } accumulator[] = {{0, 0u}, {1, 0x0000E400u}, {2, 0u}};
    for (const auto& c : accumulator) {
        // Pre-fills both accumulator words with 0x5555, so a result of 0 proves both words were
        // written.
        plc->m_hsc[5] = plc->m_hsc[6] = 0x5555;
        Run(kHscFileSetAccum, {W(0), F(c.source)});
        EXPECT_EQ(Hsc32(5), c.acc) << "F8:" << c.source;
    }

    for (int source : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "F8:" << source);
        Nw(3) = 5;
        // Clock difference of 0 and a float source that no integer holds; an integer destination
        // gets the indefinite value's low word, 0 for INT32_MIN, which replaces the 5 put there
        // first.
        Run(kClockDiff, {X(0.0f), F(source), N(3)});
        EXPECT_EQ(Nw(3), 0) << "the low word of the indefinite value";
        SetL(3, 5);
        Run(kClockDiff, {X(0.0f), F(source), L(3)});
        EXPECT_EQ(Lv(3), INT32_MIN);
    }
    // With a float destination the NaN passes through unchanged.
    Run(kClockDiff, {X(0.0f), F(0), F(3)});
    EXPECT_TRUE(std::isnan(Fv(3)));
    EXPECT_TRUE(recorder.faults.empty());
}

// --- pulse outputs ---

struct PulseCase {
    uint8_t proctype;
    uint8_t op;
    uint16_t out;
    bool error;
};

TEST_F(FunctionExec, PulseOutputsCheckTheOutputOfEachGroup) {
    // Each row is a processor type, an opcode, the OUT value put in word 0, and whether that OUT
    // is rejected for that type's group; the cases accept some OUT values and reject the ones just
    // past them.
    const PulseCase cases[] = {
        {50, kPto, 2, false}, {50, kPto, 3, true}, {49, kPto, 3, false}, {49, kPto, 4, true},
        {60, kPto, 3, false}, {60, kPto, 1, true}, {62, kPto, 4, false}, {62, kPto, 5, true},
        {62, kPto, 1, true},  {50, kPwm, 3, true}, {62, kPwm, 2, false}, {62, kPwm, 0, true},
        {37, kPto, 9, false},  // no function-file group: nothing to check
    };
    for (const PulseCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.proctype) << " op " << int(c.op) << " OUT " << c.out);
        MakeStation(c.proctype);
        AddFunctionFiles();
        recorder.faults.clear();
        // Is3000 picks which layout of the PTO or PWM file the executor uses; the two layouts have
        // different lengths and differently placed words.
        const bool x = plc->Is3000();
        std::vector<uint16_t>& f =
            c.op == kPto ? (x ? plc->m_ptox : plc->m_pto) : (x ? plc->m_pwmx : plc->m_pwm);
        // Fills the whole element with 0x5555 and the control word with 0xFFFF, so the error
        // path's cleared bits and zeroed words stand out against the fill.
        std::fill(f.begin(), f.end(), 0x5555);
        f[0] = c.out;
        f[1] = 0xFFFF;
        // An accepted OUT must leave control word 1 at its 0xFFFF fill and raise no fault.
        Run(c.op, {W(0)});
        if (!c.error) {
            EXPECT_TRUE(recorder.faults.empty());
            EXPECT_EQ(f[1], 0xFFFF);
            continue;
        }
        // A rejected OUT raises exactly one fault of the matching kind, and word 2 is set to
        // 0xFFFF.
        ASSERT_EQ(recorder.faults, std::vector<int>{c.op == kPto ? FAULT_PTO_ERROR : FAULT_PWM_ERROR});
        EXPECT_EQ(f[2], 0xFFFF) << "ER = -1";
        std::vector<int> zeroed;
        // Collects every word from 3 onward that the error path set to zero; they were 0x5555
        // before.
        for (std::size_t w = 3; w < f.size(); ++w)
            if (f[w] == 0) zeroed.push_back(static_cast<int>(w));
        if (c.op == kPto) {
            // PTO keeps only the 0x7830 bits of 0xFFFF and adds 0x0080, giving 0x78B0.
            EXPECT_EQ(f[1], 0x7830 | 0x0080) << "the kept bits and the error bit; the fault ends it";
            EXPECT_EQ(zeroed, x ? std::vector<int>({5, 6, 11, 12}) : std::vector<int>({4, 8, 9}));
        } else {
            // PWM keeps the 0x7EB1 bits and adds 0x8100, giving 0xFFB1.
            EXPECT_EQ(f[1], 0x7EB1 | 0x8100) << "a cleared fault: the normal action follows";
            EXPECT_EQ(zeroed, x ? std::vector<int>({5, 6, 8}) : std::vector<int>({4, 6}));
        }
    }
}

TEST_F(FunctionExec, PulseOutputsFollowTheRung) {
    MakeStation(50);
    AddFunctionFiles();
    plc->m_pto[0] = 2;
    plc->m_pwm[0] = 2;
    // With an accepted OUT of 2, a true rung leaves PTO control 0x8101 and PWM control 0x8100.
    Run(kPto, {W(0)});
    EXPECT_EQ(plc->m_pto[1], 0x8101) << "EN, NS, DN";
    Run(kPwm, {W(0)});
    EXPECT_EQ(plc->m_pwm[1], 0x8100) << "ES, NS";
    plc->m_pto[2] = plc->m_pwm[2] = 5;
    // Prescan on PTO and a false rung on PWM both clear words 1 and 2, including the 5 put into
    // word 2.
    Run(kPto, {W(0)}, 1, true);
    Run(kPwm, {W(0)}, 0);
    EXPECT_EQ(plc->m_pto[1] | plc->m_pto[2] | plc->m_pwm[1] | plc->m_pwm[2], 0);
    plc->m_pto.clear();
    Run(kPto, {W(0)});
    EXPECT_TRUE(recorder.faults.empty()) << "no file: nothing to check";
}

// --- fixed-controller counter ---

class FixedCounterExec : public FunctionExec {
protected:
    void SetUp() override {
        FunctionExec::SetUp();
        // Adds counter file 5 with two elements; C5 points at its first word: word 0 holds the
        // control bits, word 1 PRE and word 2 ACC.
        AddFile(5, FT_COUNTER, 2);
    }
    uint16_t* C5() { return plc->GetDataFile(5).m_start.get(); }
    static COperand Counter() { return Addr(FT_COUNTER, 5, 0); }
};

TEST_F(FixedCounterExec, BuiltInCounterSetsButNeverClearsItsBits) {
    C5()[1] = 10;
    C5()[2] = static_cast<uint16_t>(-3);
    // ACC -3 with PRE 10: the rung sets CU (0x8000), and the negative ACC sets 0x1000.
    Run(kFixedHsc, {});
    EXPECT_EQ(C5()[0], 0x8000 | 0x1000) << "CU and bit 12 for a negative ACC";
    C5()[2] = 10;
    // Bit 12 is preset here, and ACC 10 equal to PRE 10 adds DN (0x2000), while bit 12 stays set.
    C5()[0] = 0x1000;
    Run(kFixedHsc, {});
    EXPECT_EQ(C5()[0], 0x8000 | 0x2000 | 0x1000) << "DN at ACC >= PRE, bit 12 left";
    C5()[2] = 0;
    // On a false rung only CU is cleared; DN and bit 12 stay set even though ACC is now 0 and
    // below PRE.
    Run(kFixedHsc, {}, 0);
    EXPECT_EQ(C5()[0], 0x2000 | 0x1000) << "a false rung clears CU only";
}

TEST_F(FixedCounterExec, BuiltInCounterWithoutC5FaultsAndWritesNothing) {
    // Zeroing the type and element size makes file 5 unusable as a counter, so the instruction
    // faults once and does not write.
    plc->GetDataFile(5).m_type = 0;
    plc->GetDataFile(5).m_esize = 0;
    Run(kFixedHsc, {});
    EXPECT_EQ(recorder.faults.size(), 1u);
    EXPECT_EQ(C5()[0], 0);
}

TEST_F(FixedCounterExec, GateLoadAndResetOfTheCounter) {
    // Opcode 0x61 sets 0x4000; a true rung of 0x60 clears it, and a false one does not.
    Run(0x61, {Counter()});
    EXPECT_EQ(C5()[0], 0x4000);
    Run(0x60, {Counter()}, 0);
    EXPECT_EQ(C5()[0], 0x4000) << "false rung";
    Run(0x60, {Counter()});
    EXPECT_EQ(C5()[0], 0);

    for (int i = 0; i < 5; ++i) Nw(i) = static_cast<int16_t>(100 + i);
    // Source N7:0 to N7:4 holds 100 to 104. PRE takes source word 2 and the station's low preset
    // takes word 4.
    Run(kHscLoadPresets, {Counter(), N(0)});
    EXPECT_EQ(C5()[1], 102) << "PRE = word 2 of the source";
    EXPECT_EQ(plc->m_hsclowpreset, 104) << "low preset = word 4";

    C5()[0] = 0xFFFF;
    // Starting from 0xFFFF, the result 0xC0E3 means that bits 2-4 and 8-13 (0x3F1C) are cleared,
    // and ACC takes the operand, -7.
    Run(kHscResetAccum, {Counter(), W(-7)});
    EXPECT_EQ(C5()[0], 0xC0E3) << "exactly its nine bits cleared";
    EXPECT_EQ(C5()[2], static_cast<uint16_t>(-7));
    Run(kHscResetAccum, {Counter(), W(5)}, 0);
    EXPECT_EQ(C5()[2], static_cast<uint16_t>(-7));
}

TEST_F(FixedCounterExec, ShortPresetSourceFaultsAndWritesNothingPastIt) {
    C5()[1] = 33;
    // Records word 0 of N10 so that a write past the end of the source can be seen.
    const int16_t tail = Nw(0, 10);
    // The source starts at N10:1 and needs five words, but N10 has only four, so the read runs
    // past the file's end.
    Run(kHscLoadPresets, {Counter(), N(1, 10)});  // N10 holds four words
    EXPECT_EQ(recorder.faults.size(), 1u);
    EXPECT_EQ(Nw(0, 10), tail);
    EXPECT_EQ(plc->m_hsclowpreset, static_cast<int16_t>(plc->m_dummy[4]));
}

TEST_F(FixedCounterExec, PresetTestModesZeroAndOne) {
    // Mode 0 with PRE 0 raises FAULT_HSC_PRESETS.
    C5()[1] = 0;  // PRE below 1
    Run(kPresetTest, {W(0), Counter()});
    EXPECT_EQ(recorder.faults, std::vector<int>{FAULT_HSC_PRESETS});
    recorder.faults.clear();
    C5()[1] = 5;
    C5()[2] = 6;
    C5()[0] = 0x0004 | 0x0B00;  // LS, UN, HP, LP; no gate
    // Mode 1 zeroes ACC and adds 0x0008. The control word has no gate bit set, so no other bit
    // changes.
    Run(kPresetTest, {W(1), Counter()});
    EXPECT_EQ(C5()[2], 0);
    EXPECT_EQ(C5()[0], 0x0004 | 0x0008 | 0x0B00) << "PE; without the gate nothing else";
    C5()[2] = 4;
    // Mode 9 is not a handled mode: ACC stays 4 and no fault is raised.
    Run(kPresetTest, {W(9), Counter()});
    EXPECT_EQ(C5()[2], 4) << "other modes: nothing";
    EXPECT_TRUE(recorder.faults.empty());
}

TEST_F(FixedCounterExec, TwoStationsKeepTheirOwnLowPreset) {
    // Moves the first station aside and builds a second station of kOtherType, with its own
    // counter file and low preset.
    auto first = std::move(plc);
    MakeStation(kOtherType);
    AddFile(5, FT_COUNTER, 2);
    for (int i = 0; i < 5; ++i) Nw(i) = 100;
    Run(kHscLoadPresets, {Counter(), N(0)});
    EXPECT_EQ(plc->m_hsclowpreset, 100);
    // A station whose program has loaded no low preset still holds INT16_MIN.
    EXPECT_EQ(first->m_hsclowpreset, INT16_MIN) << "0x8000 until its own program loads one";
    // The other station's preset tests compare with its own low preset: PRE 50 is no fault.
    std::swap(first, plc);
    C5()[1] = 50;
    C5()[2] = 0;
    // Mode 2 on the first station, whose low preset is INT16_MIN, accepts PRE 50.
    Run(kPresetTest, {W(2), Counter()});
    EXPECT_TRUE(recorder.faults.empty());
    std::swap(first, plc);
    C5()[1] = 50;
    // The same test on the station whose low preset is 100 rejects PRE 50, so each station checks
    // against its own value.
    Run(kPresetTest, {W(2), Counter()});
    EXPECT_EQ(recorder.faults, std::vector<int>{FAULT_HSC_PRESETS});
}

// --- clocks ---

TEST_F(FunctionExec, ClockStampAndDifference) {
    plc->m_msclock = 0x123456;
    Run(kClockStamp, {F(0), N(9)});
    EXPECT_EQ(Fv(0), 144470.0f);
    // An integer destination takes the clock's low 16 bits: 0x123456 gives 0x3456.
    Run(kClockStamp, {N(0), N(9)});
    EXPECT_EQ(static_cast<uint16_t>(Nw(0)), 0x3456);
    Nw(1) = 7;
    // Neither a false rung nor prescan writes the stamp, so N7:1 keeps its 7.
    Run(kClockStamp, {N(1), N(9)}, 0);
    Run(kClockStamp, {N(1), N(9)}, 1, true);
    EXPECT_EQ(Nw(1), 7);

    Nw(0) = 1000;
    Nw(1) = 250;
    // The result is the second operand minus the first: 250 - 1000 = -750.
    Run(kClockDiff, {N(0), N(1), N(2)});
    EXPECT_EQ(Nw(2), -750);
    SetL(0, 100000);
    SetL(1, 100500);
    // Long operands are used as 32-bit values: 100500 - 100000 = 500, stored into a float.
    Run(kClockDiff, {L(0), L(1), F(2)});
    EXPECT_EQ(Fv(2), 500.0f) << "longs by their value";
    Run(kClockDiff, {N(1), N(0), N(2)}, 0);
    EXPECT_EQ(Nw(2), -750);
}

// --- ramp ---

struct RampCase {
    uint16_t curve;
    uint16_t t, e;
    int16_t out;
};

TEST_F(FunctionExec, RampCurves) {
    const RampCase cases[] = {
        {0, 100, 50, 400}, {0, 100, 100, 800}, {1, 100, 50, 200},  {2, 100, 50, 600}, {3, 100, 25, 100},
        {3, 100, 50, 400}, {3, 100, 75, 700},  {3, 100, 100, 800}, {4, 100, 50, 0},   {0, 3, 1, 266},
    };
    for (const RampCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "curve " << c.curve << " e " << c.e);
        // Enabled, stamped now: the elapsed time stands as given.
        plc->m_msclock = 5000;
        for (int i = 0; i < 7; ++i) Nw(i) = 0;
        // Bit 15 set means already enabled, so the executor uses the elapsed time in word 2 as
        // given instead of starting a new ramp.
        Nw(0) = static_cast<int16_t>(0x8000 | c.curve);
        Nw(1) = static_cast<int16_t>(c.t);
        Nw(2) = static_cast<int16_t>(c.e);
        Nw(4) = 800;
        Nw(5) = 500;
        Run(kRamp, {N(0), N(10)});
        EXPECT_EQ(Nw(10), c.out);
        // Top nibble is 0xD000 while elapsed time is below T, and 0xB000 once it reaches T.
        EXPECT_EQ(static_cast<uint16_t>(Nw(0)) & 0xF000, c.e < c.t ? 0xD000 : 0xB000);
    }
}

TEST_F(FunctionExec, RampMeasuresTimeInItsBase) {
    // Word 0 = 0 selects 10 ms units; start 100, end 900, T = 100 units.
    Nw(0) = 0;  // linear, 10 ms units
    Nw(1) = 100;
    Nw(3) = 100;
    Nw(4) = 900;
    plc->m_msclock = 20000;
    Run(kRamp, {N(0), N(10)});
    EXPECT_EQ(Nw(10), 100) << "first execution: e = 0";
    EXPECT_EQ(static_cast<uint16_t>(Nw(0)), 0xD000);
    // The stamp occupies words 5-6 as a 32-bit value: 20000 ms / 10 = 2000.
    EXPECT_EQ(Raw(7, 5) | uint32_t(Raw(7, 6)) << 16, 2000u) << "stamped in 10 ms units";
    plc->m_msclock += 250;
    // 250 ms later is 25 units, so 100 + 800*25/100 = 300.
    Run(kRamp, {N(0), N(10)});
    EXPECT_EQ(Nw(2), 25);
    EXPECT_EQ(Nw(10), 300);

    // Seconds: T = 10 s, five seconds later half-way.
    for (int i = 0; i < 7; ++i) Nw(i) = 0;
    // Word 0 = 16 (bit 4) switches the time base to m_secclock, in seconds.
    Nw(0) = 16;
    Nw(1) = 10;
    Nw(4) = 800;
    plc->m_secclock = 40;
    Run(kRamp, {N(0), N(10)});
    plc->m_secclock = 45;
    // Five seconds of a ten-second ramp from 0 to 800 give 400.
    Run(kRamp, {N(0), N(10)});
    EXPECT_EQ(Nw(10), 400);

    // A clock below the stamp counts one unit less.
    Nw(0) = static_cast<int16_t>(0x8000);
    Nw(1) = 1000;
    Nw(2) = 0;
    Raw(7, 5) = 0xFFFF;
    Raw(7, 6) = 0x0000;    // stamp 0xFFFF
    plc->m_msclock = 100;  // now 10
    Run(kRamp, {N(0), N(10)});
    // 10 - 0xFFFF - 1 wraps to 10 in 16 bits, one unit less than the plain difference, which would
    // wrap to 11.
    EXPECT_EQ(static_cast<uint16_t>(Nw(2)), static_cast<uint16_t>(10 - 0xFFFF - 1));
}

TEST_F(FunctionExec, RampWithoutTimeIsDoneAtOnceWithZero) {
    Nw(0) = 0;
    Nw(1) = 0;  // T = 0
    Nw(3) = 100;
    Nw(4) = 900;
    Nw(10) = 55;
    // With T = 0 the ramp is done at once, and the output is 0 rather than the start or the end
    // value.
    Run(kRamp, {N(0), N(10)});
    EXPECT_EQ(Nw(10), 0);
    EXPECT_EQ(static_cast<uint16_t>(Nw(0)), 0xB000) << "enabled, active and done";
    // A false rung clears bits 12 to 15 of word 0 and leaves the output at 0.
    Run(kRamp, {N(0), N(10)}, 0);
    EXPECT_EQ(Nw(0), 0) << "a false rung clears bits 12-15";
    EXPECT_EQ(Nw(10), 0);
}

// --- bit-file compare ---

class BitCompare : public FunctionExec {
protected:
    void SetUp() override {
        FunctionExec::SetUp();
        AddFile(11, FT_BINARY, 2);
        AddFile(12, FT_BINARY, 2);
    }
    // R6 control elements take three words each: word 0 holds the status bits, word 1 LEN and word
    // 2 POS. The element after the control, R6:1 for R6:0, acts as the result control, with its
    // own status, LEN (capacity) and POS in words 3 to 5.
    uint16_t* Ctl() { return plc->GetDataFile(6).m_start.get(); }
    uint16_t& Src(int w) { return Raw(11, w); }
    uint16_t& Ref(int w) { return Raw(12, w); }
    int Compare(int rung = 1, uint8_t op = kBitCompare) {
        // Compares B11 with B12 over LEN bits and writes each differing bit number into N7 from
        // word 0 onward.
        return Run(op, {R(0), Addr(FT_BINARY, 11, 0), Addr(FT_BINARY, 12, 0), N(0)}, rung);
    }
};

TEST_F(BitCompare, FindsEachDifferingBitAndStopsAtLen) {
    Src(0) = 1u << 3;
    // Bit 4 of word 1 is bit 16 + 4 = 20 of the file. The reference file is all zero, so bits 3
    // and 20 are the only differences.
    Src(1) = 1u << 4;  // bit 20
    Ctl()[1] = 32;
    Ctl()[4] = 5;  // result capacity
    Status(24) = 9;
    Compare();
    EXPECT_EQ(Nw(0), 3);
    EXPECT_EQ(Nw(1), 20);
    EXPECT_EQ(Ctl()[5], 2) << "results stored";
    EXPECT_EQ(Ctl()[0], 0x8000 | 0x2000 | 0x0100) << "EN, DN, FD";
    EXPECT_EQ(Ctl()[2], 32) << "POS = LEN";
    // Status word 24, preset to 9, ends at 0 after the comparison.
    EXPECT_EQ(Status(24), 0);

    // A second true execution with EN still set does nothing; the compare is edge-triggered by the
    // rung.
    Compare();
    EXPECT_EQ(Ctl()[5], 2) << "EN set: nothing until the rung goes false";
    // The false rung clears the control word, and because DN was set it also resets POS and the
    // result POS to 0.
    Compare(0);
    EXPECT_EQ(Ctl()[0], 0);
    EXPECT_EQ(Ctl()[2], 0) << "DN was set: POS back to 0";
    EXPECT_EQ(Ctl()[5], 0);
}

TEST_F(BitCompare, FullResultsEndTheExecutionAndCopyMends) {
    Src(0) = 0x000F;
    Ctl()[1] = 16;
    Ctl()[4] = 2;
    // Bits 0 to 3 differ, but the result capacity is 2, so the run ends after bits 0 and 1: result
    // DN is set, the control's DN is not, and POS stays on bit 1. The copy opcode also writes the
    // found bits into the reference, giving 0x0003.
    Compare(1, kBitCompareCopy);
    EXPECT_EQ(Nw(0), 0);
    EXPECT_EQ(Nw(1), 1);
    EXPECT_EQ(Ctl()[3], 0x2000) << "result DN";
    EXPECT_EQ(Ctl()[2], 1) << "POS on the last bit found";
    EXPECT_EQ(Ref(0), 0x0003) << "found bits copied";
    EXPECT_FALSE(Ctl()[0] & 0x2000);

    // Inch mode: one bit per execution.
    for (int i = 0; i < 6; ++i) Ctl()[i] = 0;
    Ref(0) = 0;
    // Control bit 0x0200 selects inch mode: one execution advances past just one difference, bit
    // 0, and stores one result.
    Ctl()[0] = 0x0200;
    Ctl()[1] = 16;
    Ctl()[4] = 5;
    Compare();
    EXPECT_EQ(Ctl()[2], 1);
    EXPECT_EQ(Ctl()[5], 1);
}

TEST_F(BitCompare, BadLengthsGiveErrorOrFaultsAndTouchNothingElse) {
    Ctl()[1] = 0;
    Compare();
    // LEN 0 gives EN plus ER (0x0800) and nothing else.
    EXPECT_EQ(Ctl()[0], 0x8000 | 0x0800) << "LEN below 1: ER";

    // A result POS at or past its LEN: ER, nothing stored.
    for (int i = 0; i < 6; ++i) Ctl()[i] = 0;
    Src(0) = 0x0001;
    Ctl()[1] = 16;
    Ctl()[4] = 2;
    // Result POS 5 is already past the result LEN of 2, so the error bit is set and N7:5 keeps its
    // 77.
    Ctl()[5] = 5;
    Nw(5) = 77;
    Compare();
    EXPECT_EQ(Ctl()[0] & 0x0800, 0x0800);
    EXPECT_EQ(Nw(5), 77);
    EXPECT_EQ(Ctl()[5], 5);
    EXPECT_TRUE(recorder.faults.empty());

    // Bit files shorter than LEN: the operand faults.
    for (int i = 0; i < 6; ++i) Ctl()[i] = 0;
    // Two-word bit files hold 32 bits, so LEN 100 runs past them; the operand faults and N10 word
    // 0 stays as it was.
    Ctl()[1] = 100;
    Ctl()[4] = 1;
    const int16_t after = Nw(0, 10);
    Compare();
    EXPECT_GE(recorder.faults.size(), 1u);
    EXPECT_EQ(Nw(0, 10), after);

    // The control at the last element of its file: the result control it needs is missing, so
    // the operand faults and neither the control file nor the results are touched.
    recorder.faults.clear();
    std::fill(std::begin(plc->m_dummy), std::end(plc->m_dummy), 0);
    // The control file has four elements of three words each, so R6:3, at words 9-11, is the last
    // one and has no R6:4 after it to act as the result control.
    for (int i = 0; i < 12; ++i) Ctl()[i] = 0;
    Ctl()[10] = 16;  // LEN of R6:3
    Src(0) = 0x0001;
    Ref(0) = 0;
    Nw(0) = 77;
    Run(kBitCompare, {R(3), Addr(FT_BINARY, 11, 0), Addr(FT_BINARY, 12, 0), N(0)});
    EXPECT_EQ(recorder.faults.size(), 1u);
    EXPECT_EQ(std::vector<uint16_t>(Ctl(), Ctl() + 12),
              std::vector<uint16_t>({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0}));
    EXPECT_EQ(Nw(0), 77);

    // A result outside its file: the operand fault.
    recorder.faults.clear();
    for (int i = 0; i < 6; ++i) Ctl()[i] = 0;
    Src(0) = 0x0001;
    Ref(0) = 0;
    Ctl()[1] = 16;
    // Result POS 25 points past the 20 words of N7, so the result operand faults once.
    Ctl()[4] = 30;
    Ctl()[5] = 25;  // N7 holds 20
    Compare();
    EXPECT_EQ(recorder.faults.size(), 1u);
}

// --- block transfer ---

TEST_F(FunctionExec, BlockTransferSteps) {
    struct Step {
        uint16_t before;
        int rung;
        uint16_t after;
    };
    const Step steps[] = {
        {0x0000, 1, 0xC000}, {0xC000, 1, 0xA000}, {0xA000, 1, 0xA000},  // held true
        {0x0800, 1, 0xC800}, {0xC800, 1, 0xA800}, {0xA800, 1, 0xC800},  // CO cycles
        {0xC000, 0, 0x2000},                                            // ST: done
        {0xA800, 0, 0x4800},                                            // CO and DN: again
        {0xA000, 0, 0x0000},                                            // else cleared
    };
    // Both block-transfer opcodes, 0xD5 and 0xD6, must follow the same state table.
    for (uint8_t op : {uint8_t(0xD5), uint8_t(0xD6)})
        for (const Step& s : steps) {
            Nw(0) = static_cast<int16_t>(s.before);
            Run(op, {N(0), N(1), N(2)}, s.rung);
            EXPECT_EQ(static_cast<uint16_t>(Nw(0)), s.after) << std::hex << s.before << " rung " << s.rung;
        }
}

// --- stand-ins ---

TEST_F(FunctionExec, SimulatedCompletionWalksItsControlWord) {
    const struct {
        uint8_t op;
        // Gives the position of the operand whose N7 word the opcode uses as its control word,
        // counted from 1.
        int control;  // 1-based
    } rows[] = {{0x49, 3}, {0x59, 3}, {0x9A, 3}, {0xB3, 3}, {0xB6, 1}, {0xDC, 5}, {0xDD, 3}, {0xDE, 6}};
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "opcode " << std::hex << int(r.op));
        std::vector<COperand> args;
        // Operands are N7:0 upward, as many as the opcode table says, so the control operand
        // points at N7:(control-1).
        for (int i = 0; i < kOpcodeInfo[r.op].operands; ++i) args.push_back(N(i));
        for (int i = 0; i < 20; ++i) Nw(i) = 0;
        // On a true rung the control goes from 0 to 0x8000 and then to 0x2000, where it stays,
        // whether or not prescan is set.
        const uint16_t expected[] = {0x8000, 0x2000, 0x2000};
        for (uint16_t e : expected) {
            Run(r.op, args, 1, true);  // prescan plays no part
            EXPECT_EQ(static_cast<uint16_t>(Nw(r.control - 1)), e);
        }
        Nw(r.control - 1) = 0x1234;
        Run(r.op, args);
        EXPECT_EQ(Nw(r.control - 1), 0x1234) << "any other value is left";
        // A false rung clears the control word, and the loop after it checks that no other N7 word
        // was touched.
        Run(r.op, args, 0);
        EXPECT_EQ(Nw(r.control - 1), 0);
        for (int i = 0; i < 20; ++i)
            if (i != r.control - 1) {
                EXPECT_EQ(Nw(i), 0) << "N7:" << i;
            }
    }
}

// Every instruction of these families, with operands carrying indirect parts: the instruction
// pointer ends on the next instruction on a true rung, a false rung and in prescan; the
// pass-through rows change no memory.
TEST_F(FunctionExec, EveryRowStepsOverItsOperands) {
    MakeStation(50);
    AddFunctionFiles();
    AddFile(5, FT_COUNTER, 2);
    int rows = 0;
    for (int op = 0; op < engine::kOpcodeCount; ++op) {
        const std::string_view name = kOpcodeInfo[op].name;
        // Rows whose names start with "Pass" only skip their operands, so they are also checked
        // for changing no memory.
        const bool pass = name.starts_with("Pass");
        const bool ours =
            pass || name.starts_with("SimDone") || name.starts_with("Hsc") || name.starts_with("Sti") ||
            name.starts_with("Clock") || name.starts_with("BitFile") || name.starts_with("BlockXfer") ||
            name.find("Uie") != std::string_view::npos || name == "ScanToggle57" || name == "Pto" ||
            name == "Pwm" || name == "Ramp" || name == "FixedHsc" || name == "LoadStiSpm";
        if (!ours) continue;
        ++rows;
        std::vector<uint8_t> code{static_cast<uint8_t>(op)};
        for (int i = 0; i < kOpcodeInfo[op].operands; ++i) {
            const std::vector<uint8_t> o =
                olvtest::AssembleOperand("N7:[N7:" + std::to_string(15 + i % 3) + "]");
            code.insert(code.end(), o.begin(), o.end());
        }
        // A trailing byte marks the next instruction, and the instruction pointer must end on it,
        // at code.size() - 1.
        code.push_back(0x01);  // the next instruction
        for (int rung : {1, 0, 2}) {
            SCOPED_TRACE(::testing::Message() << name << " rung " << rung);
            for (int i = 0; i < 20; ++i) Nw(i) = 0;
            // The index words hold 1, 2 and 3, so the indirect operands resolve to N7:1 to N7:3,
            // inside the file.
            Nw(15) = 1, Nw(16) = 2, Nw(17) = 3;
            std::vector<uint16_t> before(plc->GetDataFile(7).m_start.get(),
                                         plc->GetDataFile(7).m_start.get() + 20);
            const std::vector<uint16_t> status(plc->m_status, plc->m_status + plc->StatusFileBytes() / 2);
            const std::vector<uint16_t> hsc = plc->m_hsc;
            // Rung 0 runs false, rung 1 runs true, and rung 2 runs true with prescan.
            RunCode(code, rung == 0 ? 0 : 1, rung == 2);
            EXPECT_EQ(plc->m_exec.m_frame->m_ip, static_cast<int32_t>(code.size()) - 1);
            if (pass) {
                EXPECT_EQ(before, std::vector<uint16_t>(plc->GetDataFile(7).m_start.get(),
                                                        plc->GetDataFile(7).m_start.get() + 20));
                EXPECT_EQ(status,
                          std::vector<uint16_t>(plc->m_status, plc->m_status + plc->StatusFileBytes() / 2));
                EXPECT_EQ(hsc, plc->m_hsc);
            }
        }
    }
    // Counts the opcode-table rows that the name filter selected; a rename or an added row in
    // these families changes the count.
    EXPECT_EQ(rows, 54);
}

}  // namespace
