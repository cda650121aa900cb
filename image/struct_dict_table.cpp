// The built-in element structures, declared once. Their word sizes are the file-type table's
// (file_types.def); every caller reads them through the dictionary (COperand::TypeWordSize).
#include <array>

#include "image/struct_dict.h"

namespace image {

namespace {

using M = MemberDescriptor;

// Member kinds as the descriptors give them.
constexpr M Bit(const char* n, int16_t word, int16_t bit, int16_t count = 0) {
    // Count 0 is a single bit. A count makes a run of that many bits from `bit`, which
    // FindMemberAt matches only in word `word`.
    return {n, kTypeBool, count, word, bit};
}
// Word members take type 7, which the table below gives to the structure N. N has no members, so a
// member search stops at a Word member.
constexpr M Word(const char* n, int16_t word, int16_t count = 0) { return {n, 7, count, word, 0}; }
// Type 16 is the structure L, which also has no members. Consecutive Longs in the tables sit two
// words apart.
constexpr M Long(const char* n, int16_t word) { return {n, 16, 0, word, 0}; }
// Type 15 is the structure A, and is always given here as an array. Its footprint is count times
// A's word size.
constexpr M Ascii(const char* n, int16_t word, int16_t count) { return {n, 15, count, word, 0}; }
// Type 50 is the structure D, which also has no members.
constexpr M MsgCmd(const char* n, int16_t word) { return {n, 50, 0, word, 0}; }
// The limit-switch descriptor gives its two bits type 3, which loading reads as BOOL.
constexpr M Bit3(const char* n, int16_t word, int16_t bit) { return {n, 3, 0, word, bit}; }

// Word offsets are relative to one element, so they hold for every element of the type.
constexpr M kTimer[] = {Bit("DN", 0, 13), Bit("TT", 0, 14), Bit("EN", 0, 15), Word("PRE", 1), Word("ACC", 2)};
// Bits 1 to 15 of word 0 are all named, so the counter has no unnamed padding; bit 0 has no entry
// at all.
constexpr M kCounter[] = {Bit("IE", 0, 1),  Bit("LS", 0, 2),  Bit("PE", 0, 3),  Bit("IL", 0, 4),
                          Bit("IH", 0, 5),  Bit("IN", 0, 6),  Bit("IV", 0, 7),  Bit("LP", 0, 8),
                          Bit("HP", 0, 9),  Bit("UA", 0, 10), Bit("UN", 0, 11), Bit("OV", 0, 12),
                          Bit("DN", 0, 13), Bit("CD", 0, 14), Bit("CU", 0, 15), Word("PRE", 1),
                          Word("ACC", 2)};
// Only bits 8 to 15 of word 0 are named; the low byte has no entries.
constexpr M kControl[] = {Bit("FD", 0, 8),  Bit("IN", 0, 9),  Bit("UL", 0, 10), Bit("ER", 0, 11),
                          Bit("EM", 0, 12), Bit("DN", 0, 13), Bit("EU", 0, 14), Bit("EN", 0, 15),
                          Word("LEN", 1),   Word("POS", 2)};
// LEN is at word 0, followed by a 41-entry array of type 15 starting at word 1.
constexpr M kString[] = {Word("LEN", 0), Ascii("DATA", 1, 41)};
constexpr M kSfc[] = {Bit("DN", 0, 10), Bit("ER", 0, 11), Bit("OV", 0, 12), Bit("LS", 0, 13),
                      Bit("FS", 0, 14), Bit("SA", 0, 15), Word("PRE", 1),   Word("TIM", 2)};
// DATA is a 16-entry word array starting at word 6.
constexpr M kCnet[] = {Bit("EW", 0, 2), Bit("CO", 0, 3), Bit("ER", 0, 4),    Bit("DN", 0, 5), Bit("ST", 0, 6),
                       Bit("EN", 0, 7), Bit("TO", 0, 8), Word("ERR", 1),     Word("RLEN", 2), Word("DLEN", 3),
                       Word("FILE", 4), Word("ELEM", 5), Word("DATA", 6, 16)};
constexpr M kBlockXfer[] = {Bit("RW", 0, 7),  Bit("TO", 0, 8),  Bit("NR", 0, 9),  Bit("EW", 0, 10),
                            Bit("CO", 0, 11), Bit("ER", 0, 12), Bit("DN", 0, 13), Bit("ST", 0, 14),
                            Bit("EN", 0, 15), Word("RLEN", 1),  Word("DLEN", 2),  Word("FILE", 3),
                            Word("ELEM", 4),  Word("RGS", 5)};
constexpr M kToken[] = {Word("HI", 0), Word("LO", 1)};
// Unnamed entries cover the reserved parts: words 0 to 2 (count 3), bits 0 to 7 of word 16, bits 1
// to 9 of word 17, and five words from word 20. BK and the bits 0 to 7 run both start at bit 0 of
// word 16; BK is listed first, so a search in member order meets it first.
constexpr M kMessage[] = {Word("", 0, 3),    MsgCmd("CMD", 3),  Word("IA", 4),     Word("RBL", 5),
                          Word("LBN", 6),    Word("RBN", 7),    Word("CHN", 8),    Word("NOD", 9),
                          Word("MTO", 10),   Word("NB", 11),    Word("TFT", 12),   Word("TFN", 13),
                          Word("ELE", 14),   Word("SEL", 15),   Bit("BK", 16, 0),  Bit("", 16, 0, 8),
                          Bit("TO", 16, 8),  Bit("", 16, 9, 2), Bit("CO", 16, 11), Bit("", 16, 12, 3),
                          Bit("EN", 16, 15), Bit("RN", 17, 0),  Bit("", 17, 1, 9), Bit("EW", 17, 10),
                          Bit("", 17, 11),   Bit("ER", 17, 12), Bit("DN", 17, 13), Bit("ST", 17, 14),
                          Bit("", 17, 15),   Word("ERR", 18),   Word("ET", 19),    Word("", 20, 5)};
// IS at 17 and the unnamed Long at 19 sit two words apart. Word 1, bit 14 of word 0 and bit 0 of
// word 10 are unnamed.
constexpr M kPid[] = {
    Bit("TM", 0, 0),  Bit("AM", 0, 1),  Bit("CM", 0, 2), Bit("OL", 0, 3),  Bit("RG", 0, 4),  Bit("SC", 0, 5),
    Bit("TF", 0, 6),  Bit("DA", 0, 7),  Bit("DB", 0, 8), Bit("UL", 0, 9),  Bit("LL", 0, 10), Bit("SP", 0, 11),
    Bit("PV", 0, 12), Bit("DN", 0, 13), Bit("", 0, 14),  Bit("EN", 0, 15), Word("", 1),      Word("SPS", 2),
    Word("KC", 3),    Word("Ti", 4),    Word("TD", 5),   Word("FF", 6),    Word("MAXS", 7),  Word("MINS", 8),
    Word("ZCD", 9),   Bit("", 10, 0),   Word("CVH", 11), Word("CVL", 12),  Word("LUT", 13),  Word("SPV", 14),
    Word("SE", 15),   Word("CVP", 16),  Long("IS", 17),  Long("", 19),     Word("", 21),     Word("OSP", 22)};
// Bit("", 2, 7, 4) covers bits 7 to 10, leaving bit 11 for CE; Bit("", 2, 12, 3) covers bits 12 to
// 14, leaving bit 15 for SP.
constexpr M kHsc[] = {
    Word("PFN", 0),   Word("ER", 1),     Bit("UIX", 2, 0), Bit("UIE", 2, 1),  Bit("UIL", 2, 2),
    Bit("UIP", 2, 3), Bit("FE", 2, 4),   Bit("AS", 2, 5),  Bit("ED", 2, 6),   Bit("", 2, 7, 4),
    Bit("CE", 2, 11), Bit("", 2, 12, 3), Bit("SP", 2, 15), Bit("LPM", 3, 0),  Bit("HPM", 3, 1),
    Bit("UFM", 3, 2), Bit("OFM", 3, 3),  Bit("LPI", 3, 4), Bit("HPI", 3, 5),  Bit("UFI", 3, 6),
    Bit("OFI", 3, 7), Bit("LPR", 3, 8),  Bit("HPR", 3, 9), Bit("DIR", 3, 10), Bit("UF", 3, 11),
    Bit("OF", 3, 12), Bit("MD", 3, 13),  Bit("CD", 3, 14), Bit("CU", 3, 15),  Word("MOD", 4),
    Long("ACC", 5),   Long("HIP", 7),    Long("LOP", 9),   Long("OVF", 11),   Long("UNF", 13),
    Word("OMB", 15),  Word("HPO", 16),   Word("LPO", 17)};
constexpr M kPto[] = {
    Word("OUT", 0), Bit("DN", 1, 0),  Bit("DS", 1, 1),  Bit("RS", 1, 2),  Bit("AS", 1, 3),  Bit("RP", 1, 4),
    Bit("", 1, 5),  Bit("IS", 1, 6),  Bit("ED", 1, 7),  Bit("NS", 1, 8),  Bit("JPS", 1, 9), Bit("JCS", 1, 10),
    Bit("", 1, 11), Bit("JP", 1, 12), Bit("JC", 1, 13), Bit("EH", 1, 14), Bit("EN", 1, 15), Word("ER", 2),
    Word("OF", 3),  Word("OFS", 4),   Word("JF", 5),    Long("TOP", 6),   Long("OPP", 8),   Long("ADP", 10)};
// The unnamed 9-bit run from bit 7 fills word 2 up to bit 15, a footprint of (7 + 9 + 15) / 16 = 1
// word.
constexpr M kSti[] = {Word("PFN", 0),   Word("ER", 1),    Bit("UIX", 2, 0), Bit("UIE", 2, 1),
                      Bit("UIL", 2, 2), Bit("UIP", 2, 3), Bit("TIE", 2, 4), Bit("AS", 2, 5),
                      Bit("ED", 2, 6),  Bit("", 2, 7, 9), Word("SPM", 3)};
// The runs from bit 7 (7 bits) and from bit 15 (1 bit) leave bit 14 for ES.
constexpr M kEii[] = {Word("PFN", 0),   Word("ER", 1),    Bit("UIX", 2, 0), Bit("UIE", 2, 1),
                      Bit("UIL", 2, 2), Bit("UIP", 2, 3), Bit("EIE", 2, 4), Bit("AS", 2, 5),
                      Bit("ED", 2, 6),  Bit("", 2, 7, 7), Bit("ES", 2, 14), Bit("", 2, 15, 1),
                      Word("IS", 3)};
constexpr M kRtc[] = {Word("YR", 0),  Word("MON", 1),  Word("DAY", 2),   Word("HR", 3),
                      Word("MIN", 4), Word("SEC", 5),  Word("DOW", 6),   Bit("DS", 7, 0),
                      Bit("", 7, 1),  Bit("BL", 7, 2), Bit("", 7, 3, 13)};
constexpr M kBhi[] = {Word("CN", 0, 4), Word("SRS", 4), Word("REV", 5), Word("FT", 6)};
// MMI repeats BHI's four entries and adds the bits of word 7.
constexpr M kMmi[] = {Word("CN", 0, 4), Word("SRS", 4),   Word("REV", 5),   Word("FT", 6),
                      Bit("MP", 7, 0),  Bit("WP", 7, 1),  Bit("", 7, 2, 6), Bit("FO", 7, 8),
                      Bit("LPC", 7, 9), Bit("LE", 7, 10), Bit("LA", 7, 11), Bit("MB", 7, 12),
                      Bit("", 7, 13, 3)};
constexpr M kDat[] = {Bit("DP", 0, 0),  Bit("", 0, 1, 3), Bit("F1P", 0, 4), Bit("F1L", 0, 5),
                      Bit("F2P", 0, 6), Bit("F2L", 0, 7), Bit("", 0, 8, 8), Word("PST", 1),
                      Word("DFT", 2),   Word("FMA", 3),   Word("FMI", 4),   Word("CN", 5, 4),
                      Word("TIF", 9),   Word("TBF", 10)};
constexpr M kTpi[] = {Word("POT0", 0), Word("POT1", 1), Word("ER", 2)};
constexpr M kPwm[] = {Word("OUT", 0),   Bit("", 1, 0),   Bit("", 1, 1),   Bit("RS", 1, 2),  Bit("", 1, 3, 3),
                      Bit("IS", 1, 6),  Bit("ED", 1, 7), Bit("NS", 1, 8), Bit("", 1, 9, 5), Bit("EH", 1, 14),
                      Bit("ES", 1, 15), Word("ER", 2),   Word("OF", 3),   Word("OFS", 4),   Word("DC", 5),
                      Word("DCS", 6),   Word("", 7)};
// Bit 14 of word 0 has no entry.
constexpr M kDls[] = {Bit("CQ", 0, 11), Bit("OV", 0, 12), Bit("DN", 0, 13), Bit("EN", 0, 15), Word("FSZ", 1)};
// OHD and OLD have type 3 until LoadDescriptor reads it as BOOL. Left as 3, they would resolve to
// the structure B, which the table gives type 3.
constexpr M kPls[] = {Long("HIP", 0), Long("LOP", 2), Bit3("OHD", 4, 0), Bit3("OLD", 5, 0)};
// The entries are not in word order (CBL at 13 comes first). They are loaded in this order, and
// member searches walk them in this order.
constexpr M kLcd[] = {Word("CBL", 13),  Word("CBS", 3),   Bit("SCD", 0, 5),    Word("TO", 4),
                      Bit("DN", 1, 0),  Bit("ERR", 1, 1), Word("ERN", 5),      Word("TUF", 12),
                      Word("TBF", 6),   Word("TIF", 7),   Bit("JOG", 0, 3),    Word("TMIN", 8),
                      Word("TMAX", 9),  Word("POT0", 10), Word("POT1", 11),    Bit("WND", 1, 7),
                      Bit("OK", 0, 6),  Bit("ESC", 0, 7), Bit("BACKON", 0, 8), Bit("BACKTIME", 0, 9),
                      Word("CNST", 14), Bit("", 0, 0, 3), Bit("", 0, 4)};
// ACP's 8 words from word 10 end at word 17, and an unnamed two-word entry covers words 18 and 19.
// RIX gives ACP 15 words instead.
constexpr M kRi[] = {Word("STY", 0),  Long("IP", 1),      Word("IOIS", 3), Word("IOI", 4, 5),
                     Word("ACPS", 9), Word("ACP", 10, 8), Word("", 18, 2)};
constexpr M kRix[] = {Word("STY", 0),    Long("IP", 1),   Word("IOIS", 3),
                      Word("IOI", 4, 5), Word("ACPS", 9), Word("ACP", 10, 15)};
// Where PTO has the Words OF, OFS and JF, PTOX has Longs, so its later offsets shift (TOP at 9
// rather than 6).
constexpr M kPtox[] = {Word("OUT", 0),    Bit("DN", 1, 0),  Bit("DS", 1, 1),  Bit("RS", 1, 2),
                       Bit("AS", 1, 3),   Bit("RP", 1, 4),  Bit("CS", 1, 5),  Bit("IS", 1, 6),
                       Bit("ED", 1, 7),   Bit("NS", 1, 8),  Bit("JPS", 1, 9), Bit("JCS", 1, 10),
                       Bit("ADI", 1, 11), Bit("JP", 1, 12), Bit("JC", 1, 13), Bit("EH", 1, 14),
                       Bit("EN", 1, 15),  Word("ER", 2),    Long("OF", 3),    Long("OFS", 5),
                       Long("JF", 7),     Long("TOP", 9),   Long("OPP", 11),  Long("ADP", 13)};
// OF and OFS are Longs here, which moves DC to word 7.
constexpr M kPwmx[] = {Word("OUT", 0),   Bit("", 1, 0),    Bit("DS", 1, 1),  Bit("RS", 1, 2), Bit("AS", 1, 3),
                       Bit("", 1, 4),    Bit("PP", 1, 5),  Bit("IS", 1, 6),  Bit("ED", 1, 7), Bit("NS", 1, 8),
                       Bit("", 1, 9, 5), Bit("EH", 1, 14), Bit("ES", 1, 15), Word("ER", 2),   Long("OF", 3),
                       Long("OFS", 5),   Word("DC", 7),    Word("DCS", 8),   Word("ADD", 9)};

// An empty member list. Structures given it have HasMembers false and are not structured types.
constexpr std::span<const M> kNone{};

// Order matters: the holder builds structures in this order, indexes the first of each type
// number, and FindByName returns the first match. Every entry has flags 0, so no built-in is a
// single array. Two entries are named UK, with types 10 and -1, and only 10 is indexed. Type 64,
// named b, is kTypeBool, the structure that Bit members resolve to.
constexpr StructDescriptor kBuiltins[] = {
    {0, "O", 0, kNone},        {1, "I", 0, kNone},    {2, "S", 0, kNone},      {3, "B", 0, kNone},
    {4, "T", 0, kTimer},       {5, "C", 0, kCounter}, {6, "R", 0, kControl},   {7, "N", 0, kNone},
    {15, "A", 0, kNone},       {50, "D", 0, kNone},   {8, "F", 0, kNone},      {14, "ST", 0, kString},
    {16, "L", 0, kNone},       {64, "b", 0, kNone},   {52, "SC", 0, kSfc},     {54, "CT", 0, kCnet},
    {51, "BT", 0, kBlockXfer}, {53, "TD", 0, kToken}, {19, "MG", 0, kMessage}, {22, "PD", 0, kPid},
    {12, "M1", 0, kNone},      {13, "M0", 0, kNone},  {60, "Q", 0, kNone},     {61, "U", 0, kNone},
    {62, "V", 0, kNone},       {17, "HSC", 0, kHsc},  {18, "PTO", 0, kPto},    {20, "STI", 0, kSti},
    {21, "EII", 0, kEii},      {23, "RTC", 0, kRtc},  {24, "BHI", 0, kBhi},    {25, "MMI", 0, kMmi},
    {26, "DAT", 0, kDat},      {27, "TPI", 0, kTpi},  {28, "CS", 0, kNone},    {29, "IOS", 0, kNone},
    {30, "PWM", 0, kPwm},      {31, "DLS", 0, kDls},  {32, "PLS", 0, kPls},    {38, "LCD", 0, kLcd},
    {39, "ES", 0, kNone},      {40, "RI", 0, kRi},    {44, "RIX", 0, kRix},    {45, "PTOX", 0, kPtox},
    {46, "PWMX", 0, kPwmx},    {10, "UK", 0, kNone},  {-1, "UK", 0, kNone},    {9, "r", 0, kNone},
};

// These checks stop the build if the number of entries in kBuiltins or kMmi changes and the
// asserts are not updated.
static_assert(std::size(kBuiltins) == 48);
static_assert(std::size(kMmi) == 13);

}  // namespace

// Returns a view of the static table, which stays valid for the whole program.
std::span<const StructDescriptor> BuiltinStructs() { return kBuiltins; }

}  // namespace image
