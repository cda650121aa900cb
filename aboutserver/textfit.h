#pragma once
// Client texts fitted to the room a window has: one line cut with an ellipsis, or lines wrapped to a
// width and cut after as many as fit. Nothing longer than kMaxShownChars is measured.
#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <QStringList>

namespace aboutserver {

// More than a line as wide as any screen holds; a text is cut there before it is measured.
inline constexpr qsizetype kMaxShownChars = 4096;
inline constexpr QChar kEllipsis{0x2026};

// At most kMaxShownChars of `text` (never half a surrogate pair), an ellipsis marking a cut.
QString CapLength(const QString& text);
// `text` as one line: line breaks, tabs and other control characters become spaces.
QString OneLine(const QString& text);
// `text` capped, on one line, and cut at its end with an ellipsis where it is wider than `width`.
QString ElideLine(const QString& text, const QFontMetrics& metrics, int width);
// The lines `text` (capped) takes at `width`: its own line breaks kept, lines broken between words,
// and within a word that is wider than a line; without the spaces a break leaves at a line's end.
QStringList WrapLines(const QString& text, const QFont& font, int width);
// The first `maxLines` (at least one) of `lines`, one a line; where some are left out, the last shown
// ends with an ellipsis, within `width`.
QString FirstLines(const QStringList& lines, int maxLines, const QFontMetrics& metrics, int width);

}  // namespace aboutserver
