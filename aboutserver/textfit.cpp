/*
 * Fits client text to the room a window has, always capping its length before any measuring so
 * that a huge text costs no more than kMaxShownChars. A single line comes from capping, flattening
 * every break and control character to a space, and then eliding on the right. Wrapping first
 * turns each kind of break into '\n' and lays out each paragraph with QTextLayout, breaking within
 * a word where needed. FirstLines then keeps as many of those lines as fit and marks a cut on the
 * last one kept.
 */
#include "aboutserver/textfit.h"

#include <QTextLayout>
#include <algorithm>

namespace aboutserver {

namespace {

bool IsLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c.category() == QChar::Separator_Line ||
           c.category() == QChar::Separator_Paragraph;
}

// `line` with an ellipsis at its end, shortened where the two are wider than `width`.
QString WithEllipsis(const QString& line, const QFontMetrics& metrics, int width) {
    // The mark is added even when the line itself fits, so a cut is always visible; elidedText
    // shortens only where line and mark together are too wide.
    const QString marked = line + kEllipsis;
    return metrics.horizontalAdvance(marked) <= width ? marked
                                                      : metrics.elidedText(marked, Qt::ElideRight, width);
}

}  // namespace

QString CapLength(const QString& text) {
    if (text.size() <= kMaxShownChars) return text;
    qsizetype n = kMaxShownChars;
    // With a high surrogate at index 4095, its low half sits at 4096 and would be cut off, so only
    // 4095 characters are kept before the ellipsis.
    if (text[n - 1].isHighSurrogate()) --n;
    return text.left(n) + kEllipsis;
}

QString OneLine(const QString& text) {
    QString line = text;
    for (QChar& c : line)
        if (IsLineBreak(c) || c.category() == QChar::Other_Control) c = u' ';
    return line;
}

QString ElideLine(const QString& text, const QFontMetrics& metrics, int width) {
    // A negative width is clamped to 0.
    return metrics.elidedText(OneLine(CapLength(text)), Qt::ElideRight, std::max(0, width));
}

QStringList WrapLines(const QString& text, const QFont& font, int width) {
    QString capped = CapLength(text);
    // A CRLF becomes one '\n' first, so it yields one break and not an empty paragraph.
    capped.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : capped)
        if (IsLineBreak(c)) c = u'\n';
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList lines;
    // Each paragraph gets its own layout, so the text's own breaks always start a new line.
    for (const QString& paragraph : capped.split(u'\n')) {
        const QString plain = OneLine(paragraph);
        QTextLayout layout(plain, font);
        layout.setTextOption(option);
        layout.beginLayout();
        const qsizetype before = lines.size();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            // The space at a break stays in the line's text and is chopped off below.
            QString shown = plain.mid(line.textStart(), line.textLength());
            while (!shown.isEmpty() && shown.back() == u' ') shown.chop(1);
            lines << shown;
        }
        layout.endLayout();
        // A paragraph that gave no line still adds an empty one, so blank lines in the text are
        // kept.
        if (lines.size() == before) lines << QString();
    }
    return lines;
}

QString FirstLines(const QStringList& lines, int maxLines, const QFontMetrics& metrics, int width) {
    // A maxLines of 0 or below is taken as 1.
    const qsizetype most = std::max(1, maxLines);
    if (lines.size() <= most) return lines.join(u'\n');
    QStringList shown = lines.first(most);
    shown.back() = WithEllipsis(shown.back(), metrics, width);
    return shown.join(u'\n');
}

}  // namespace aboutserver
