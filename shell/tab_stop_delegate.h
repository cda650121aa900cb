// Draws a list item's tab-separated text in columns at fixed tab stops, as a list box with tab
// stops set in dialog units does.
#pragma once

#include <QFontMetrics>
#include <QList>
#include <QStyledItemDelegate>
#include <QTextOption>
#include <initializer_list>

namespace shell {

class TabStopDelegate final : public QStyledItemDelegate {
public:
    // `stops` in dialog units across (a quarter of the font's average character width).
    TabStopDelegate(std::initializer_list<int> stops, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // As wide as the text is painted at the stops.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    const QList<int>& Stops() const { return m_stops; }

private:
    QTextOption Layout(const QFontMetrics& metrics) const;
    QList<int> m_stops;
};

}  // namespace shell
