#include "data/lookupbatch.h"

#include "data/paramconvert.h"

#include <QSqlRecord>

using namespace Qt::Literals::StringLiterals;

namespace eschf {

LookupBatch::LookupBatch(TDM& dm) : m_dm(dm) {}

void LookupBatch::read(const std::vector<TDM::Lookup>& lookups)
{
    m_answers.clear();
    // No SET NOCOUNT: a batch of no parameters may go as a plain one, whose settings outlive it.
    QString text;
    std::vector<QVariant> binds;
    for (const TDM::Lookup& lookup : lookups) {
        const Statement& statement = *lookup.statement;
        try {
            statement.throwIfRefused();
        } catch (const Error&) {
            continue; // refused where it runs
        }
        Answer answer{&statement, QString(), lookup.values, {}, {}};
        if (lookup.lines.isEmpty()) {
            answer.text = statement.text(Dialect::MsSql);
            const Statement::BatchText& batch = statement.batchText();
            text += batch.text;
            for (const std::size_t param : batch.params)
                binds.push_back(
                    bindingValue(statement.declarations()[param], lookup.values[param], Dialect::MsSql));
        } else {
            for (const QString& line : lookup.lines)
                answer.text += line + u"\r\n"_s;
            text += answer.text;
        }
        text += u";\r\n"_s;
        m_answers.push_back(std::move(answer));
    }
    if (m_answers.empty())
        return;
    try {
        QSqlQuery& query = m_prepared.get(m_dm, text);
        for (std::size_t i = 0; i < binds.size(); ++i)
            query.bindValue(int(i), binds[i]);
        const bool read = query.exec() && readAnswers(query);
        query.finish();
        if (!read) {
            m_prepared.forget(text);
            m_answers.clear();
        }
    } catch (const Error&) {
        // Each lookup runs on its own when it is asked for, and fails there as it would have.
        m_answers.clear();
    }
}

bool LookupBatch::readAnswers(QSqlQuery& query)
{
    for (std::size_t i = 0; i < m_answers.size(); ++i) {
        if (i > 0 && !query.nextResult())
            return false;
        while (!query.isSelect()) {
            if (!query.nextResult())
                return false;
        }
        if (query.lastError().isValid())
            return false;
        Answer& answer = m_answers[i];
        const QSqlRecord record = query.record();
        for (int c = 0; c < record.count(); ++c)
            answer.columns.append(record.fieldName(c));
        while (query.next()) {
            std::vector<QVariant> row(static_cast<std::size_t>(record.count()));
            for (int c = 0; c < record.count(); ++c)
                row[static_cast<std::size_t>(c)] = query.value(c);
            answer.rows.push_back(std::move(row));
        }
        if (query.lastError().isValid())
            return false;
    }
    // An error after the last result would have been some lookup's.
    return !query.nextResult() && !query.lastError().isValid();
}

bool LookupBatch::take(const Statement& statement, QStringList* columns,
                       std::vector<std::vector<QVariant>>* rows)
{
    for (auto answer = m_answers.begin(); answer != m_answers.end(); ++answer) {
        if (answer->statement == &statement && answer->values == statement.values() &&
            answer->text == statement.text(Dialect::MsSql)) {
            *columns = std::move(answer->columns);
            *rows = std::move(answer->rows);
            m_answers.erase(answer);
            return true;
        }
    }
    return false;
}

} // namespace eschf
