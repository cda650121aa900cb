#include "shell/tab_stop_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextOption>

namespace shell {

TabStopDelegate::TabStopDelegate(std::initializer_list<int> stops, QObject* parent)
    : QStyledItemDelegate(parent), m_stops(stops) {}

void TabStopDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    // A dialog unit across is a quarter of the font's average character width.
    const qreal unit = opt.fontMetrics.averageCharWidth() / 4.0;
    QList<qreal> tabs;
    for (int stop : m_stops) tabs << stop * unit;
    QTextOption layout;
    layout.setWrapMode(QTextOption::NoWrap);
    layout.setTabArray(tabs);
    const QPalette::ColorGroup group =
        opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    painter->save();
    painter->setPen(opt.palette.color(
        group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(QRectF(opt.rect.adjusted(2, 0, -2, 0)), text, layout);
    painter->restore();
}

}  // namespace shell
