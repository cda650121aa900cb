/*
 * Checks how CVersionInfo turns a stored version string into dotted text and which strings of a
 * version resource it reads. FormatVersion keeps the first number as it is and pads the next three
 * to at least two digits. The other tests read the compiled-in resource and hand-built
 * VersionResource values whose strings are keyed by StringFileInfo paths built from a language and
 * a code page.
 */
#include "shell/version_info.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(VersionInfo, FormatsTheFirstFourCommaSeparatedNumbers) {
    struct Row {
        const char* stored;
        const char* expected;
    } rows[] = {
        {"5, 0, 0, 15", "5.00.00.15"},
        {"3, 1, 0, 7", "3.01.00.07"},
        {"3,1,0,7", "3.01.00.07"},
        {"3.1", "3.00.00.00"},               // one piece, read up to the point
        {"", "0.00.00.00"},                  // no version resource
        {"1, x, 2", "1.00.02.00"},           // a piece that is no number counts as 0
        {"1, 2, 3, 4, 5, 6", "1.02.03.04"},  // pieces after the fourth are ignored
        {"10, 100, 5, 123", "10.100.05.123"},
    };
    // "3.1" has no comma, so it is one piece read as 3, and the three missing pieces become 00.
    // "10, 100, 5, 123" shows that numbers wider than two digits are kept whole.
    for (const Row& r : rows) EXPECT_EQ(CVersionInfo::FormatVersion(r.stored), r.expected) << r.stored;
}

TEST(VersionInfo, CompiledInValuesGiveTheRevisionText) {
    CVersionInfo info;
    ASSERT_TRUE(info.Read(&ProgramVersionResource()));
    EXPECT_EQ(info.m_productVersion, "5, 0, 0, 15");
    EXPECT_EQ(RevisionText(info), "5.00.00.15 (Tolb9)");
    EXPECT_EQ(info.GetFileVersion(), "5.00.00.15");
    EXPECT_EQ(info.m_productVersionText, "5.00.00.15");
}

TEST(VersionInfo, UsesTheFirstTranslationOnly) {
    VersionResource r;
    // Each pair is a language and a code page; written as four hex digits each, 0x0407 and 0x04E4
    // give the key part 040704E4 used below.
    r.translations = {{0x0407, 0x04E4}, {0x0409, 0x04E4}};
    r.strings["\\StringFileInfo\\040704E4\\CompanyName"] = "First";
    r.strings["\\StringFileInfo\\040704E4\\ProductVersion"] = "1, 2, 3, 4";
    r.strings["\\StringFileInfo\\040904E4\\CompanyName"] = "Second";
    r.strings["\\StringFileInfo\\040904E4\\ProductVersion"] = "9, 9, 9, 9";
    CVersionInfo info;
    ASSERT_TRUE(info.Read(&r));
    EXPECT_EQ(info.m_companyName, "First");
    EXPECT_EQ(info.GetProductVersion(), "1.02.03.04");
}

TEST(VersionInfo, WithoutCompanyNameNothingIsReadAndTheRevisionIsZero) {
    VersionResource r;
    r.translations = {{0x0409, 0x04E4}};
    // An empty CompanyName counts as none: Read fails and m_productVersion stays empty although a
    // ProductVersion is there.
    r.strings["\\StringFileInfo\\040904E4\\CompanyName"] = "";
    r.strings["\\StringFileInfo\\040904E4\\ProductVersion"] = "5, 0, 0, 15";
    CVersionInfo info;
    EXPECT_FALSE(info.Read(&r));
    EXPECT_EQ(info.m_productVersion, "");
    EXPECT_EQ(RevisionText(info), "0.00.00.00 (Tolb9)");
    // A null resource and one with no translations are both refused.
    EXPECT_FALSE(info.Read(nullptr));
    EXPECT_FALSE(info.Read(&(const VersionResource&)VersionResource{}));
}

}  // namespace
}  // namespace shell
