/*
 * Tests the text-fitting helpers with the application font. CapLength cuts at kMaxShownChars with
 * an ellipsis and keeps surrogate pairs whole, and OneLine turns breaks and controls into spaces.
 * ElideLine shortens one line to a pixel width, and WrapLines breaks text into lines that each fit
 * a width. FirstLines joins the leading lines and marks what it leaves out with an ellipsis. SetUp
 * takes the application font and its metrics, so each width is measured with the same font the
 * helpers are given.
 */
#include "aboutserver/textfit.h"

#include <QApplication>

#include "aboutserver_test_env.h"

namespace aboutserver {
namespace {

class TextFitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called before QApplication::font is read, so a QApplication exists first.
        ServerTestApp();
        font_ = QApplication::font();
        metrics_ = QFontMetrics(font_);
    }
    QFont font_;
    // QFontMetrics has no default constructor, so it starts from a default QFont and is replaced
    // in SetUp.
    QFontMetrics metrics_{QFont()};
};

TEST_F(TextFitTest, CapLengthMarksTheCutAndKeepsSurrogatePairsWhole) {
    // Text of exactly kMaxShownChars characters comes back unchanged.
    const QString fits(kMaxShownChars, u'x');
    EXPECT_EQ(CapLength(fits), fits);
    // With N the limit, N x's and a y give N x's and an ellipsis: the character past the limit is
    // replaced by the mark.
    EXPECT_EQ(CapLength(fits + u'y'), fits.left(kMaxShownChars - 1) + u'x' + kEllipsis);
    // A pair that the cut would split goes whole.
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The pair's high half sits at index N-1, so keeping N characters would split it; both halves
    // go and N-1 x's stay.
    const QString text = QString(kMaxShownChars - 1, u'x') + pair;
    ASSERT_TRUE(text[kMaxShownChars - 1].isHighSurrogate());
    EXPECT_EQ(CapLength(text), QString(kMaxShownChars - 1, u'x') + kEllipsis);
}

TEST_F(TextFitTest, OneLineTurnsBreaksAndControlsIntoSpaces) {
    // Each break or control character becomes one space, so the CR LF pair gives two.
    EXPECT_EQ(OneLine(QString::fromUtf8("a\r\nb\tc\xE2\x80\xA8"
                                        "d\x01"
                                        "e")),
              "a  b c d e");
    // Text with no break or control character passes through unchanged.
    EXPECT_EQ(OneLine(QStringLiteral("1-800-555-0147")), "1-800-555-0147");
}

TEST_F(TextFitTest, ElideLineCutsOnlyWhatIsWiderThanTheRoom) {
    const QString number = QStringLiteral("1-800-555-0147");
    // A width exactly equal to the text's advance is enough, so nothing is cut.
    EXPECT_EQ(ElideLine(number, metrics_, metrics_.horizontalAdvance(number)), number);
    // The inputs are far wider than the room, with a newline in one and a wide limit in another,
    // so elision must keep within the width and show no line break.
    const struct {
        QString text;
        int width;
    } rows[] = {{QString(100000, u'5'), 300},
                {QStringLiteral("555\n0147 ") + QString(500, u'7'), 200},
                {QString(100000, u'5'), 8192}};
    for (const auto& r : rows) {
        const QString shown = ElideLine(r.text, metrics_, r.width);
        SCOPED_TRACE(shown.left(40).toStdString());
        EXPECT_LE(metrics_.horizontalAdvance(shown), r.width);
        EXPECT_TRUE(shown.endsWith(kEllipsis) || shown.endsWith(QLatin1String("...")));
        EXPECT_FALSE(shown.contains(u'\n'));
        // More than three characters means some of the text is kept beside the mark.
        EXPECT_GT(shown.size(), 3);
    }
}

// Lines break between words, within a word longer than a line, and at the text's own breaks; each
// fits the width, and together they hold the text but for the spaces at the breaks.
TEST_F(TextFitTest, WrapLines) {
    // A line also holds the ink of its last letter, which may reach past the letter's advance.
    const int width = metrics_.horizontalAdvance(QStringLiteral("alpha beta")) + 2;
    // A row with no expected lines is checked only against the general rules below.
    const struct {
        const char* label;
        QString text;
        QStringList lines;  // empty: only the general rules
    } rows[] = {
        {"fits", QStringLiteral("alpha beta"), {QStringLiteral("alpha beta")}},
        {"between words",
         QStringLiteral("alpha beta gamma"),
         {QStringLiteral("alpha beta"), QStringLiteral("gamma")}},
        {"own breaks, an empty line, CR LF", QStringLiteral("a\r\n\nb"), {"a", "", "b"}},
        {"empty", QString(), {QString()}},
        {"unbroken word", QString(500, u'W'), {}},
        {"word longer than a line after a short one", QStringLiteral("a ") + QString(200, u'm'), {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const QStringList lines = WrapLines(r.text, font_, width);
        if (!r.lines.isEmpty()) {
            // Joining with "|" makes line boundaries, empty lines included, visible when the check
            // fails.
            EXPECT_EQ(lines.join(u'|').toStdString(), r.lines.join(u'|').toStdString());
        }
        for (const QString& line : lines) {
            EXPECT_LE(metrics_.horizontalAdvance(line), width) << line.toStdString();
            // The spaces at breaks are dropped rather than left at a line's end.
            EXPECT_FALSE(line.endsWith(u' '));
        }
        QString joined = lines.join(QString());
        QString text = r.text;
        joined.remove(u' ');
        // With spaces and CR/LF removed from both sides, the lines must spell out the text
        // exactly, so no letter is lost or repeated.
        text.remove(u' ').remove(u'\r').remove(u'\n');
        EXPECT_EQ(joined, text);
    }
    // 500 W's with no space must still be broken, into more than 10 lines.
    EXPECT_GT(WrapLines(QString(500, u'W'), font_, width).size(), 10);
}

TEST_F(TextFitTest, FirstLinesEndsWhatIsLeftOutWithAnEllipsis) {
    const QStringList lines{"one", "two", "three"};
    // The width holds "three" with an ellipsis beside it, the widest last line the rows need.
    const int width = metrics_.horizontalAdvance(QStringLiteral("three") + kEllipsis);
    const struct {
        int maxLines;
        QString shown;
    } rows[] = {{3, "one\ntwo\nthree"},
                {5, "one\ntwo\nthree"},
                {1, "one" + QString(kEllipsis)},
                {0, "one" + QString(kEllipsis)}};
    for (const auto& r : rows) {
        EXPECT_EQ(FirstLines(lines, r.maxLines, metrics_, width).toStdString(), r.shown.toStdString())
            << r.maxLines;
    }
    // A last line too wide for the ellipsis beside it is shortened.
    const int narrow = metrics_.horizontalAdvance(QStringLiteral("three"));
    // The width fits "three" alone, so adding the ellipsis means shortening the line, which still
    // starts with "th".
    const QString shown = FirstLines({"three", "four"}, 1, metrics_, narrow);
    EXPECT_TRUE(shown.endsWith(kEllipsis) || shown.endsWith(QLatin1String("..."))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("th"))) << shown.toStdString();
    EXPECT_LE(metrics_.horizontalAdvance(shown), narrow);
}

}  // namespace
}  // namespace aboutserver
