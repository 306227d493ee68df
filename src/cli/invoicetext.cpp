#include "cli/invoicetext.h"

#include "invoiceview/invoiceviewmodel.h"

#include <QStringList>

namespace eschf {

namespace {

void appendTable(QString& text, const ViewTable& table, ViewSection section,
                 const std::optional<ViewPlace>& selected)
{
    if (table.rows.isEmpty())
        return;
    text += u'\n' + table.title + u'\n';
    for (int row = 0; row < table.rows.size(); ++row) {
        const QList<ViewCell>& cells = table.rows.at(row);
        const bool here = selected && selected->section == section && selected->row == row;
        QStringList parts;
        const bool fields = table.columns.size() == 2;
        for (int column = 0; column < cells.size(); ++column) {
            const ViewCell& cell = cells.at(column);
            // A field is written empty too, so that its absence reads as such; a wider table's
            // empty values would only crowd the row.
            if (cell.text.isEmpty() && !(fields && column == 1))
                continue;
            const QString mark = cell.marked ? QStringLiteral("!") : QString();
            // Two columns are a field and its value; wider tables name every value.
            if (fields || column == 0)
                parts.append(mark + cell.text);
            else
                parts.append(table.columns.at(column) + QStringLiteral(": ") + mark + cell.text);
        }
        QString line = parts.join(fields ? QStringLiteral(": ") : QStringLiteral("; "));
        if (fields && parts.size() == 2 && parts.back().isEmpty())
            line.chop(1);
        text += (here ? QStringLiteral("» ") : QStringLiteral("  ")) + line + u'\n';
    }
}

} // namespace

QString invoiceViewText(const InvoiceView& view)
{
    // The verdict first, as the window puts it.
    QString text = verdictText(view) + u'\n';
    const QString reason = reasonText(view);
    if (!reason.isEmpty())
        text += QStringLiteral("Причина: %1\n").arg(reason);
    text += QStringLiteral("Файл: %1\n").arg(view.filePath);
    if (!view.unreadable.isEmpty()) {
        const QString unreadable = unreadableText(view);
        return unreadable.isEmpty() ? text : text + unreadable + u'\n';
    }
    for (const ViewSection section : {ViewSection::Head, ViewSection::Parties, ViewSection::Items,
                                      ViewSection::Totals, ViewSection::Document})
        appendTable(text, view.table(section), section, view.selected);
    return text;
}

} // namespace eschf
