#include "import/report.h"

#include "data/error.h"
#include "import/plainreason.h"

#include <QDir>
#include <QStringList>

namespace eschf {

namespace {

// A spreadsheet evaluates a field that begins like a formula, quoted or not, and an invoice's text
// may begin so: the leading apostrophe has it shown as text.
QString quoted(QString field)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!field.isEmpty() && formulaStarts.contains(field.front()))
        field.prepend(u'\'');
    field.replace(u'"', QStringLiteral("\"\""));
    return u'"' + field + u'"';
}

QString csvLine(const QStringList& fields)
{
    QStringList out;
    out.reserve(fields.size());
    for (const QString& field : fields)
        out.append(quoted(field));
    return out.join(u';') + QStringLiteral("\r\n");
}

constexpr int kColumns = 12;

// What the accountant reads first: the file, its invoice, the outcome and why, in words; the
// technical reason, the log line and the letter after the party, for whoever needs them.
QStringList fieldsOf(const ReportRow& row)
{
    QStringList fields{row.fileName};
    if (!row.result) {
        while (fields.size() < kColumns - 2)
            fields << QString();
        return fields << row.lineText << QString();
    }
    const FileResult& r = *row.result;
    const QString plain = plainReason(r.cause, r.place);
    fields << r.invoiceNumber << outcomeWords(r) << (plain.isEmpty() ? r.reason : plain);
    const MissingParty party = r.party.value_or(MissingParty{});
    fields << party.role << party.unp << party.branchCode << party.name << party.address;
    fields << r.reason << row.lineText << outcomeLetter(r.outcome);
    return fields;
}

QString errorOf(const QSaveFile& file, const QString& path)
{
    return QStringLiteral("Не удалось записать отчёт %1: %2")
        .arg(QDir::toNativeSeparators(path), file.errorString());
}

} // namespace

QByteArray reportText(const QList<ReportRow>& rows)
{
    QString text =
        csvLine({QStringLiteral("Файл"), QStringLiteral("Номер ЭСЧФ"), QStringLiteral("Итог"),
                 QStringLiteral("Причина"), QStringLiteral("Не найдена сторона"), QStringLiteral("УНП"),
                 QStringLiteral("Код филиала"), QStringLiteral("Наименование"), QStringLiteral("Адрес"),
                 QStringLiteral("Подробности"), QStringLiteral("Строка журнала"), QStringLiteral("Исход")});
    for (const ReportRow& row : rows)
        text += csvLine(fieldsOf(row));
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

ReportFile::ReportFile(QString path) : m_path(std::move(path)), m_file(m_path) {}

void ReportFile::open()
{
    if (!m_file.open(QIODevice::WriteOnly))
        throw Error(errorOf(m_file, m_path));
}

void ReportFile::write(const QList<ReportRow>& rows)
{
    if (!m_file.isOpen())
        open();
    const QByteArray text = reportText(rows);
    if (m_file.write(text) != text.size() || !m_file.commit())
        throw Error(errorOf(m_file, m_path));
}

} // namespace eschf
