#include "app/loglinedelegate.h"

#include <QIcon>
#include <QListWidget>
#include <QStyle>

#include <algorithm>

namespace eschf {

LogLineDelegate::LogLineDelegate(QListWidget* list) : QStyledItemDelegate(list), m_list(list)
{
    const QAbstractItemModel* const model = list->model();
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { measureRows(first, last); });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                measureRows(topLeft.row(), bottomRight.row());
            });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { m_widest = 0; });
}

// The text and, on a line marked with an icon, the icon before it (with a little to spare).
int LogLineDelegate::contentWidth(const QString& text, bool hasIcon) const
{
    int width = m_list->fontMetrics().horizontalAdvance(text);
    if (hasIcon) {
        const QStyle* const style = m_list->style();
        const QSize icon = m_list->iconSize();
        width +=
            (icon.isValid() ? icon.width() : style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_list)) +
            2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list) + 1);
    }
    return width;
}

// A line that grows narrower keeps the width it had: the list only ever scrolls further.
void LogLineDelegate::measureRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        if (const QListWidgetItem* const line = m_list->item(row))
            m_widest = std::max(m_widest, contentWidth(line->text(), !line->icon().isNull()));
    }
}

// The style's own measure of the sample line, widened by what the widest line needs more.
QSize LogLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const bool sampleIcon = !index.data(Qt::DecorationRole).value<QIcon>().isNull();
    const int sample = contentWidth(index.data().toString(), sampleIcon);
    size.setWidth(std::max(size.width(), size.width() - sample + m_widest));
    return size;
}

} // namespace eschf
