#include "shell/tab_stop_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace shell {

namespace {
// The text keeps this many pixels from each side of its item.
constexpr int kTextMargin = 2;
}  // namespace

TabStopDelegate::TabStopDelegate(std::initializer_list<int> stops, QObject* parent)
    : QStyledItemDelegate(parent), m_stops(stops) {}

QTextOption TabStopDelegate::Layout(const QFontMetrics& metrics) const {
    // A dialog unit across is a quarter of the font's average character width.
    const qreal unit = metrics.averageCharWidth() / 4.0;
    QList<qreal> tabs;
    for (int stop : m_stops) tabs << stop * unit;
    QTextOption layout;
    layout.setWrapMode(QTextOption::NoWrap);
    layout.setTabArray(tabs);
    return layout;
}

void TabStopDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const QPalette::ColorGroup group =
        opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    painter->save();
    painter->setPen(opt.palette.color(
        group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(QRectF(opt.rect.adjusted(kTextMargin, 0, -kTextMargin, 0)), text,
                      Layout(opt.fontMetrics));
    painter->restore();
}

QSize TabStopDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The width the columns take as painted: the base measure expands a tab to its own stops, which
    // made rows that fit look too wide for their list.
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    QTextLayout text(opt.text, opt.font);
    text.setTextOption(Layout(opt.fontMetrics));
    text.beginLayout();
    QTextLine line = text.createLine();
    qreal width = 0;
    if (line.isValid()) {
        line.setLineWidth(1e6);  // one line, however long: nothing wraps
        width = line.naturalTextWidth();
    }
    text.endLayout();
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(static_cast<int>(std::ceil(width)) + 2 * kTextMargin);
    return size;
}

}  // namespace shell
