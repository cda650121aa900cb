// ASCII instructions over a fake channel-0 port, and the string instructions, one at a time.
#include <cfloat>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "engine/exec_ascii.h"
#include "support/fake_ch0_port.h"

using namespace image;

namespace olvane::data_test {
namespace {

// Instruction codes of the ASCII and string instructions handed to Run.
constexpr uint8_t kAbl = 0x78, kAcn = 0x79, kAic = 0x7A, kAcat = 0x7B, kAcl = 0x7C, kAext = 0x7D, kAhl = 0x7E,
                  kItoa = 0x7F, kArd = 0x80, kArl = 0x81, kAsr = 0x82, kAwa = 0x83, kAwt = 0x84, kAsc = 0x85;

// Bits of each control element's first word, as the tests preset and read them.
constexpr uint16_t kEN = 0x8000, kEU = 0x4000, kDN = 0x2000, kEM = 0x1000, kER = 0x0800, kFD = 0x0100;
// Bit of status word 5 that the string instructions set on a string error.
constexpr uint16_t kStringError = 0x8000;

// Operand for an element of string file 11, which SetUp creates with 4 elements.
inline COperand St(int element) { return Addr(FT_STRING, 11, element); }
// Channel operand passed to every port instruction; it is the same constant in each test.
inline COperand Ch() { return W(0); }

class AsciiTest : public DataStation {
protected:
    // Adds string file 11 and integer file 12, then gives the station a fake port. The station
    // owns the port; the raw pointer stays for scripting input and reading output.
    void SetUp() override {
        DataStation::SetUp();
        AddFile(11, FT_STRING, 4);
        AddFile(12, FT_INTEGER, 3);
        auto fake = std::make_unique<FakeCh0Port>();
        port = fake.get();
        plc->m_ch0port = std::move(fake);
    }

    // Control elements take three words each in file 6, so element 1, word 2 is word 5.
    uint16_t& Ctl(int word, int element = 0) { return Raw(6, element * 3 + word); }
    bool Bit(uint16_t b, int element = 0) { return (Ctl(0, element) & b) != 0; }
    // Writes all three control words: status bits, LEN and POS.
    void SetControl(uint16_t status, uint16_t len, uint16_t pos = 0, int element = 0) {
        Ctl(0, element) = status;
        Ctl(1, element) = len;
        Ctl(2, element) = pos;
    }
    std::string Text(int element) { return plc->ReadStringBytes(St(element)); }
    void SetText(int element, const std::string& text) { plc->WriteStringBytes(St(element), text); }
    bool StringError() { return (Status(5) & kStringError) != 0; }

    FakeCh0Port* port = nullptr;
};

// ---------------------------------------------------------------- reading

TEST_F(AsciiTest, ReadLineTakesTheTerminatorWithTheLine) {
    port->in = "AB\rC";
    // LEN 0 reads up to the terminator. The line goes into the element together with its
    // terminator, and POS counts those 3 characters.
    SetControl(0, 0);
    EXPECT_EQ(Run(kArl, {Ch(), St(0), R(0)}), 1);
    EXPECT_EQ(Text(0), "AB\r");
    EXPECT_EQ(Ctl(2), 3);
    EXPECT_EQ(Ctl(0), kEN | kEU | kDN | kEM);
    EXPECT_EQ(port->in, "C");
}

TEST_F(AsciiTest, ReadLineWaitsForTheTerminatorUpToItsLimit) {
    struct Row {
        const char* label;
        uint16_t len;
        std::string in;
        uint16_t pos;
        bool done;
        std::string text;
    };
    // A waiting row counts the available characters in POS but keeps the text old and DN and EM
    // clear. A finished row sets both and stores the line. LEN values above 82, including 0x8000,
    // stop at 82 characters.
    const Row rows[] = {
        {"partial line waits", 0, "ABC", 3, false, ""},
        {"LEN reached without terminator", 2, "ABC", 2, true, "AB"},
        {"terminator beyond LEN", 2, "AB\r", 2, true, "AB"},
        {"second terminator", 0, "A\n", 2, false, ""},  // 0xFF takes no part; \n is not set
        {"empty port", 0, "", 0, false, ""},
        // LEN is unsigned: bit 15 set means a whole element, never a negative count.
        {"LEN 0x8000", 0x8000, std::string(90, 'x'), 82, true, std::string(82, 'x')},
        {"LEN 83", 83, std::string(85, 'y'), 82, true, std::string(82, 'y')},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        port->in = r.in;
        SetText(0, "old");
        SetControl(0, r.len);
        Run(kArl, {Ch(), St(0), R(0)});
        EXPECT_EQ(Ctl(2), r.pos);
        EXPECT_EQ(Bit(kDN), r.done);
        EXPECT_EQ(Bit(kEM), r.done);
        EXPECT_EQ(Text(0), r.done ? r.text : "old");
    }
    // Neither an over-long LEN nor an empty port records a fault.
    EXPECT_TRUE(recorder.faults.empty());
}

TEST_F(AsciiTest, ReadLineWithSecondTerminatorSet) {
    plc->m_termchars[1] = '\n';
    port->in = "A\nB\r";
    SetControl(0, 0);
    Run(kArl, {Ch(), St(0), R(0)});
    EXPECT_EQ(Text(0), "A\n");
}

TEST_F(AsciiTest, ReadWaitsForLenCharactersThenTakesThemAll) {
    // Read waits until LEN characters are available: 3 of 5 only sets POS to 3 and leaves the port
    // untouched.
    port->in = "abc";
    SetControl(0, 5);
    Run(kArd, {Ch(), St(0), R(0)});
    EXPECT_EQ(Ctl(2), 3);
    EXPECT_FALSE(Bit(kDN));
    EXPECT_EQ(port->in, "abc");  // nothing taken yet

    port->in += "de";
    Run(kArd, {Ch(), St(0), R(0)}, 0);  // EN still set: a false rung keeps trying
    EXPECT_EQ(Ctl(2), 5);
    EXPECT_TRUE(Bit(kDN));
    EXPECT_TRUE(Bit(kEM));
    EXPECT_EQ(Text(0), "abcde");

    // With LEN 0 or above 82 nothing is read.
    for (uint16_t len : {uint16_t(0), uint16_t(83), uint16_t(0x8000)}) {
        port->in = "xyz";
        SetControl(0, len, 9);
        Run(kArd, {Ch(), St(0), R(0)});
        EXPECT_EQ(Ctl(2), 0) << len;
        EXPECT_EQ(port->in, "xyz") << len;
    }
}

// What the port delivers is stored byte for byte, and sent back the same way.
TEST_F(AsciiTest, EveryByteRoundTripsThroughReadAndWrite) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // Covers all 256 byte values in chunks of at most 82, the size of an element here: 82, 82, 82
    // and 10 bytes. Some chunks contain '[' and ']', which must reach the port unchanged.
    for (std::size_t at = 0; at < all.size(); at += 82) {
        const std::string chunk = all.substr(at, 82);
        port->in = chunk;
        SetControl(0, static_cast<uint16_t>(chunk.size()));
        Run(kArd, {Ch(), St(0), R(0)});
        ASSERT_EQ(Text(0), chunk);
        port->out.clear();
        // The write uses control element 1, so the read's state in element 0 does not affect it.
        SetControl(0, 0, 0, 1);
        Run(kAwt, {Ch(), St(0), R(1)}, 0);  // EN clear on a false rung: nothing sent
        EXPECT_EQ(port->out, "");
        SetControl(kEN, 0, 0, 1);
        Run(kAwt, {Ch(), St(0), R(1)}, 0);  // EN set: sends, without substitution
        EXPECT_EQ(port->out, chunk);
    }
}

// ---------------------------------------------------------------- writing

TEST_F(AsciiTest, WriteSubstitutesReferencesOnTheTrueRung) {
    Nw(2) = 42;
    SetText(0, "T=[N7:2]");
    SetControl(0, 0);
    // On a true rung the write substitutes N7:2 as 42. POS counts the 4 bytes sent, not the 8
    // stored.
    Run(kAwt, {Ch(), St(0), R(0)});
    EXPECT_EQ(port->out, "T=42");
    EXPECT_EQ(Ctl(2), 4);
    EXPECT_EQ(Ctl(0), kEN | kEU | kDN | kEM);
    EXPECT_EQ(Text(0), "T=[N7:2]");  // the element keeps its text

    port->out.clear();
    SetControl(0, 0);
    // With the append characters as SetUp leaves them, the append-write adds "\r\n", so POS
    // becomes 6.
    Run(kAwa, {Ch(), St(0), R(0)});
    EXPECT_EQ(port->out, "T=42\r\n");
    EXPECT_EQ(Ctl(2), 6);

    // LEN limits what is sent; above 82 nothing is.
    port->out.clear();
    // LEN cuts the substituted text: "T=42" limited to 3 becomes "T=4".
    SetControl(0, 3);
    Run(kAwt, {Ch(), St(0), R(0)});
    EXPECT_EQ(port->out, "T=4");
    EXPECT_EQ(Ctl(2), 3);
    port->out.clear();
    // LEN 0x8000 sends nothing, keeps POS 7 and leaves DN clear.
    SetControl(0, 0x8000, 7);
    Run(kAwa, {Ch(), St(0), R(0)});
    EXPECT_EQ(port->out, "");
    EXPECT_EQ(Ctl(2), 7);
    EXPECT_FALSE(Bit(kDN));
}

TEST_F(AsciiTest, WriteSendsTheWholeSubstitutedText) {
    SetF(0, 3.4e38f);
    std::string text;
    // 13 references take 78 characters and fit an element. Each one expands to 44 characters, so
    // 572 bytes go out and POS reports all 572.
    for (int i = 0; i < 13; ++i) text += "[F8:0]";
    SetText(0, text);
    SetControl(0, 0);
    Run(kAwt, {Ch(), St(0), R(0)});
    std::string expected;
    for (int i = 0; i < 13; ++i) expected += "339999995214436424907732413799364296704.0000";
    EXPECT_EQ(port->out, expected);
    EXPECT_EQ(Ctl(2), expected.size());
}

TEST_F(AsciiTest, AppendCharactersComeFromTheStation) {
    // Both append characters are always sent: a 0 goes out as a NUL byte rather than ending the
    // append.
    plc->m_appendchars[0] = '!';
    plc->m_appendchars[1] = 0;
    SetText(0, "ok");
    SetControl(0, 0);
    Run(kAwa, {Ch(), St(0), R(0)});
    EXPECT_EQ(port->out, std::string("ok!\0", 4));
}

// ---------------------------------------------------------------- shared state handling

TEST_F(AsciiTest, EnableAndDoneRules) {
    struct Row {
        const char* label;
        uint8_t op;
        bool prescan;
        int rung;
        uint16_t before;
        uint16_t after;
        uint16_t pos;  // POS after, from 9
    };
    const std::string waiting = "xy";  // no terminator, fewer than LEN 5
    // Each row starts from before, with LEN 5 and POS 9, and two port characters with no
    // terminator, so nothing can complete. after and pos give the whole expected control state.
    // The counting rows report POS 2 for the two characters waiting.
    const Row rows[] = {
        {"prescan EN DN", kArl, true, 1, kEN | kDN | kEM, kDN | kEM, 9},
        {"prescan EN ER", kArd, true, 1, kEN | kER, kER | kDN, 9},
        {"prescan EN alone", kAwt, true, 1, kEN | kEU, kEU, 9},
        {"prescan DN alone", kAbl, true, 1, kDN, kDN, 9},
        {"prescan handshake", kAhl, true, 1, kEN | kDN, kDN, 9},
        {"true rung sets EN EU", kAcn, false, 1, 0, kEN | kEU | kDN | kFD, 2},
        {"read true rung while DN", kArd, false, 1, kDN, kEN | kEU | kDN, 9},
        {"write true rung while DN", kAwt, false, 1, kDN, kEN | kEU | kDN, 9},
        {"read false EN clear", kArd, false, 0, kDN, kDN, 9},
        {"read false EN DN", kArd, false, 0, kEN | kDN | kEM, kEM, 0},
        {"read line false EN DN", kArl, false, 0, kEN | kDN, 0, 0},
        {"read false EN keeps trying", kArd, false, 0, kEN, kEN, 2},
        {"write false EN DN", kAwa, false, 0, kEN | kDN, 0, 9},
        {"test line false DN", kAbl, false, 0, kEN | kDN, kDN, 9},
        {"count false EN keeps counting", kAcn, false, 0, kEN, kEN | kDN | kFD, 2},
        {"count false EN clear", kAcn, false, 0, 0, 0, 9},
        {"handshake false", kAhl, false, 0, kEN | kDN, kDN, 9},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        port->in = waiting;
        port->out.clear();
        SetText(0, "");
        SetControl(r.before, 5, 9);
        std::vector<COperand> args = {Ch(), St(0), R(0)};
        // Test-line and count take only channel and control, and handshake takes two words between
        // them.
        if (r.op == kAbl || r.op == kAcn) args = {Ch(), R(0)};
        if (r.op == kAhl) args = {Ch(), W(0), W(0), R(0)};
        EXPECT_EQ(Run(r.op, args, r.rung, r.prescan), 1);
        EXPECT_EQ(Ctl(0), r.after);
        EXPECT_EQ(Ctl(2), r.pos);
        EXPECT_EQ(port->in, waiting);
        EXPECT_EQ(port->out, "");
    }
}

TEST_F(AsciiTest, TestLineAndCount) {
    // Test-line only looks: POS is the length through the terminator and FD is set, but the port
    // keeps its characters.
    port->in = "AB\r";
    SetControl(0, 0);
    Run(kAbl, {Ch(), R(0)});
    EXPECT_EQ(Ctl(0), kEN | kEU | kDN | kEM | kFD);
    EXPECT_EQ(Ctl(2), 3);
    EXPECT_EQ(port->in, "AB\r");  // nothing taken

    // A line longer than an element: found, but POS 0 and no FD.
    port->in = std::string(81, 'x') + "\r";
    SetControl(0, 0, 9);
    Run(kAbl, {Ch(), R(0)});
    EXPECT_EQ(Ctl(0), kEN | kEU | kDN | kEM);
    EXPECT_EQ(Ctl(2), 0);

    // No terminator: nothing changes.
    port->in = "AB";
    SetControl(0, 0, 9);
    Run(kAbl, {Ch(), R(0)});
    EXPECT_EQ(Ctl(0), kEN | kEU);
    EXPECT_EQ(Ctl(2), 9);

    // Count on an empty port completes with POS 0 and without FD.
    port->in = "";
    SetControl(0, 0, 9);
    Run(kAcn, {Ch(), R(0)});
    EXPECT_EQ(Ctl(0), kEN | kEU | kDN);
    EXPECT_EQ(Ctl(2), 0);
}

TEST_F(AsciiTest, ClearEmptiesTheReceiveRingOnATrueRung) {
    struct Row {
        const char* label;
        int16_t receive;
        int rung;
        bool prescan;
        bool cleared;
    };
    // Any nonzero receive word, including -1, clears the receive characters, on a true rung or a
    // prescan; 0 or a false rung keeps them.
    const Row rows[] = {
        {"receive 1", 1, 1, false, true},   {"receive 0", 0, 1, false, false},
        {"false rung", 1, 0, false, false}, {"prescan acts", 1, 1, true, true},
        {"receive -1", -1, 1, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        port->in = "abc";
        Run(kAcl, {Ch(), W(r.receive), W(1)}, r.rung, r.prescan);
        EXPECT_EQ(port->in.empty(), r.cleared);
    }
}

TEST_F(AsciiTest, HandshakeDropsThenRaises) {
    // The handshake completes in one scan (DN set, POS reset from 9 to 0). The fake port logs each
    // escape code in call order, and the words 3,3 produce four codes. A false rung produces none.
    SetControl(0, 0, 9);
    Run(kAhl, {Ch(), W(1), W(2), R(0)});
    EXPECT_EQ(port->escapes, (std::vector<int>{6, 3}));
    EXPECT_EQ(Ctl(0), kEN | kEU | kDN);
    EXPECT_EQ(Ctl(2), 0);
    port->escapes.clear();
    Run(kAhl, {Ch(), W(3), W(3), R(0)});
    EXPECT_EQ(port->escapes, (std::vector<int>{6, 4, 5, 3}));
    port->escapes.clear();
    Run(kAhl, {Ch(), W(3), W(3), R(0)}, 0);
    EXPECT_TRUE(port->escapes.empty());
}

// A station without a port object reads nothing and sends nowhere.
TEST_F(AsciiTest, NoPortObjectIsAClosedPort) {
    // From here the station has no port object. The read leaves POS 0 and DN clear, while the
    // write on control element 1 still counts its 1 character in POS.
    plc->m_ch0port.reset();
    SetControl(0, 0);
    Run(kArl, {Ch(), St(0), R(0)});
    EXPECT_EQ(Ctl(2), 0);
    EXPECT_FALSE(Bit(kDN));
    SetText(1, "x");
    Run(kAwt, {Ch(), St(1), R(1)});
    EXPECT_EQ(Ctl(2, 1), 1);
}

// ---------------------------------------------------------------- references

TEST_F(AsciiTest, ReferenceSubstitution) {
    Nw(2) = 42;
    Nw(19) = -12;
    SetF(0, 1.5f);
    SetF(9, -0.25f);
    struct Row {
        const char* text;
        const char* expected;
    };
    // References follow the form [letter, file number, ':' or ';', element]. Anything else, an
    // element past its file, a file that does not exist, or a type other than N or F stays
    // literal. Floats are written with four decimals.
    const Row rows[] = {
        {"T=[N7:2]", "T=42"},
        {"[n7;2]", "42"},
        {"[F8:0]/[f8;9]", "1.5000/-0.2500"},
        {"[N7:19]", "65524"},  // the word is taken unsigned
        {"[N7:2][N7:2] [N7:2]", "4242 42"},
        {"[N7:20]", "[N7:20]"},  // past the file
        {"[F8:10]", "[F8:10]"},  // past the file
        {"[F12:1]", "[F12:1]"},  // a float on the file's last word would read past it
        {"[N12:2]", "0"},
        {"[N7:2;1]", "[N7:2;1]"},  // ';' only when there is no ':'
        {"[N7:+2]", "[N7:+2]"},
        {"[N7:2 ]", "[N7:2 ]"},
        {"[N7:]", "[N7:]"},
        {"[B3:0]", "[B3:0]"},
        {"[N256:0]", "[N256:0]"},
        {"[N7:65536]", "[N7:65536]"},
        {"[N7:99999999999999999999999]", "[N7:99999999999999999999999]"},
        {"[N13:0]", "[N13:0]"},  // no such file
        {"[[N7:2]", "[[N7:2]"},  // the first '[' opens a part that is no reference
        {"[x][N7:2]", "[x]42"},
        {"[N7:2", "[N7:2"},
        {"][N7:2]]", "]42]"},
        // Every occurrence is replaced, also one inside an earlier part that was no reference.
        {"[x[N7:2]][N7:2]", "[x42]42"},
        {"[x[F8:0]] [F8:0][N7:2]", "[x1.5000] 1.500042"},
        {"[x[N7:19]][N7:19][N7:2]", "[x65524]6552442"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        std::string text = r.text;
        // SubstituteReferences must return true exactly when the text changed, so the rows that
        // stay literal also check the false return.
        EXPECT_EQ(engine::SubstituteReferences(*plc, text), std::string(r.text) != r.expected);
        EXPECT_EQ(text, r.expected);
    }
    // Malformed and out-of-range references are left in place without recording a fault.
    EXPECT_TRUE(recorder.faults.empty());
}

// ---------------------------------------------------------------- string instructions

TEST_F(AsciiTest, StringToInteger) {
    struct Row {
        const char* text;
        bool toLong;
        int32_t value;
        bool v, z, s;
    };
    // Leading non-digits are skipped, and a '-' counts only right before the first digit.
    // Conversion stops at the first non-digit, so "abc-12.7x" gives -12 and "- 7" gives 7. Too
    // large a value clamps with V (99999 becomes 32767 in a word), and text without digits writes
    // 0 with Z.
    const Row rows[] = {
        {"abc-12.7x", false, -12, false, false, true},
        {"99999", false, 32767, true, false, false},
        {"-99999", false, -32768, true, false, true},
        {"99999", true, 99999, false, false, false},
        {"-3000000000", true, INT32_MIN, true, false, true},
        {"xyz", false, 0, false, true, false},
        {"", false, 0, false, true, false},
        {"-", false, 0, false, true, false},
        {"0x1F", false, 0, false, true, false},  // decimal digits only
        {"12e3", false, 12, false, false, false},
        {"3,5", false, 3, false, false, false},  // no locale's decimal comma
        {" --7", false, -7, false, false, true},
        {"- 7", false, 7, false, false, false},
        {"-0", false, 0, false, true, false},
        {"007", false, 7, false, false, false},
        {"1.", false, 1, false, false, false},
        {".5", false, 5, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        SCOPED_TRACE(r.toLong);
        ClearFlags();
        // C and V start set, showing that C is always cleared and V set again only on overflow.
        Status(0) = engine::kFlagC | engine::kFlagV;
        SetText(0, r.text);
        Nw(0) = 1111;
        SetL(0, 1111);
        EXPECT_EQ(Run(kAic, {St(0), r.toLong ? L(0) : N(0)}), 1);
        EXPECT_EQ(r.toLong ? Lv(0) : Nw(0), r.value);
        EXPECT_EQ(V(), r.v);
        EXPECT_EQ(Trap(), r.v);
        EXPECT_EQ(Z(), r.z);
        EXPECT_EQ(Sg(), r.s);
        EXPECT_FALSE(C());
    }
    // Idle: nothing written, result 0.
    Nw(0) = 5;
    // A false rung and a prescan both return 0 and write nothing.
    EXPECT_EQ(Run(kAic, {St(0), N(0)}, 0), 0);
    EXPECT_EQ(Run(kAic, {St(0), N(0)}, 1, true), 0);
    EXPECT_EQ(Nw(0), 5);
}

TEST_F(AsciiTest, ConcatenateCutsWithoutError) {
    SetText(0, "HEL");
    SetText(1, "LO");
    // The destination may also be a source. 60+60 characters exceed the 82 an element holds, so
    // the result is cut to 60 'a' and 22 'b' without a string error.
    EXPECT_EQ(Run(kAcat, {St(0), St(1), St(2)}), 1);
    EXPECT_EQ(Text(2), "HELLO");
    SetText(0, std::string(60, 'a'));
    SetText(1, std::string(60, 'b'));
    Run(kAcat, {St(0), St(1), St(0)});
    EXPECT_EQ(Text(0), std::string(60, 'a') + std::string(22, 'b'));
    EXPECT_FALSE(StringError());
    // A false rung returns 0 and keeps the earlier "HELLO".
    EXPECT_EQ(Run(kAcat, {St(1), St(1), St(2)}, 0), 0);
    EXPECT_EQ(Text(2), "HELLO");
}

TEST_F(AsciiTest, Extract) {
    struct Row {
        int16_t index, count;
        const char* result;  // nullptr: string error, destination unchanged
    };
    // index is 1-based and the count is cut at the end of the text. index 0, index past the 5
    // characters, count 0 and index 65535 are string errors that leave the destination "old".
    // Count 65535 takes the rest: "ELLO".
    const Row rows[] = {
        {3, 10, "LLO"},  {1, 5, "HELLO"}, {5, 1, "O"},     {2, 2, "EL"},
        {0, 3, nullptr}, {6, 1, nullptr}, {1, 0, nullptr}, {-1, 3, nullptr},  // index 65535
        {2, -1, "ELLO"},                                                      // count 65535
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        SCOPED_TRACE(r.count);
        ClearFlags();
        SetText(0, "HELLO");
        SetText(1, "old");
        EXPECT_EQ(Run(kAext, {St(0), W(r.index), W(r.count), St(1)}), 1);
        EXPECT_EQ(StringError(), r.result == nullptr);
        EXPECT_EQ(Text(1), r.result ? r.result : "old");
    }
}

TEST_F(AsciiTest, Search) {
    struct Row {
        const char* search;
        int16_t start;
        int16_t found;  // -1: destination unchanged
        bool error;
    };
    // start is 1-based and found is the 1-based position of the match. The search is
    // case-sensitive. A start of 5 begins after "LO" and finds nothing without error, but a start
    // outside 1..5, a negative start or an empty search string is an error. A search string longer
    // than the text finds nothing without error.
    const Row rows[] = {
        {"LO", 1, 4, false},  {"LO", 4, 4, false},      {"LO", 5, -1, false}, {"H", 1, 1, false},
        {"lo", 1, -1, false}, {"LO", 0, -1, true},      {"LO", 6, -1, true},  {"", 1, -1, true},
        {"LO", -3, -1, true}, {"HELLOX", 1, -1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.search);
        SCOPED_TRACE(r.start);
        ClearFlags();
        SetText(0, r.search);
        SetText(1, "HELLO");
        Nw(3) = -1;
        EXPECT_EQ(Run(kAsr, {St(0), W(r.start), St(1), N(3)}), 1);
        EXPECT_EQ(Nw(3), r.found);
        EXPECT_EQ(StringError(), r.error);
    }
}

TEST_F(AsciiTest, CompareAndIntegerToString) {
    SetText(0, "abc");
    SetText(1, "ABC");
    // Compare returns 1 only for the same bytes and length. Case counts, and a trailing NUL makes
    // the lengths differ. A false rung and a prescan return 0.
    EXPECT_EQ(Run(kAsc, {St(0), St(1)}), 0);
    SetText(1, "abc");
    EXPECT_EQ(Run(kAsc, {St(0), St(1)}), 1);
    EXPECT_EQ(Run(kAsc, {St(0), St(1)}, 0), 0);
    EXPECT_EQ(Run(kAsc, {St(0), St(1)}, 1, true), 0);
    SetText(1, std::string("abc\0", 4));
    EXPECT_EQ(Run(kAsc, {St(0), St(1)}), 0);

    Nw(0) = -5;
    EXPECT_EQ(Run(kItoa, {N(0), St(2)}), 1);
    EXPECT_EQ(Text(2), "-5");
    SetL(0, -2000000000);
    Run(kItoa, {L(0), St(2)});
    EXPECT_EQ(Text(2), "-2000000000");
    Run(kItoa, {W(32767), St(2)});
    EXPECT_EQ(Text(2), "32767");
    // A false rung returns 1 but writes nothing, so the text stays "32767".
    EXPECT_EQ(Run(kItoa, {W(1), St(2)}, 0), 1);
    EXPECT_EQ(Text(2), "32767");
}

// A string operand on an element shorter than a string faults instead of reaching past it.
TEST_F(AsciiTest, StringOperandOnAShortElementFaults) {
    Nw(19) = 7;
    // The destination is no string element, so the index-range fault is recorded and the preset 7
    // shows nothing was written there.
    Run(kAcat, {St(0), St(1), N(19)});
    ASSERT_FALSE(recorder.faults.empty());
    EXPECT_EQ(recorder.faults[0], FAULT_INDEX_RANGE);
    EXPECT_EQ(Nw(19), 7);

    // A write reads its source before it looks at LEN, so a LEN above 82 does not hide the fault.
    recorder.faults.clear();
    SetControl(0, 0x8000);
    Run(kAwt, {Ch(), N(19), R(0)});
    ASSERT_FALSE(recorder.faults.empty());
    EXPECT_EQ(recorder.faults[0], FAULT_INDEX_RANGE);
    EXPECT_EQ(port->out, "");
}

}  // namespace
}  // namespace olvane::data_test
