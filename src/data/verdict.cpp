/*
 * Builds the T-SQL pieces that make a batch report its own outcome as a final row, and reads a run
 * batch's results back into BatchResults. readBatchResults walks a ResultStream: it skips results
 * that are not selects, spots the verdict by its first column name, keeps every other row set in
 * order, and holds on to the first error the stream reports. QueryStream adapts a QSqlQuery to
 * ResultStream. failure() turns the verdict's error, or else the client error, into a QSqlError.
 */
#include "data/verdict.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QSqlRecord>

using namespace Qt::Literals::StringLiterals;

namespace eschf {

namespace {

// The verdict's first column: a trigger's rows never begin with it.
const QString kVerdictColumn = u"eschf_verdict"_s;

// Holds the query by reference, so the query must outlive the stream.
class QueryStream : public ResultStream
{
public:
    explicit QueryStream(QSqlQuery& query) : m_query(query) {}
    bool isSelect() const override { return m_query.isSelect(); }
    QStringList columns() const override
    {
        const QSqlRecord record = m_query.record();
        QStringList names;
        for (int i = 0; i < record.count(); ++i)
            names.append(record.fieldName(i));
        return names;
    }
    bool next() override { return m_query.next(); }
    QVariant value(int column) const override { return m_query.value(column); }
    bool nextResult() override { return m_query.nextResult(); }
    QSqlError lastError() const override { return m_query.lastError(); }

private:
    QSqlQuery& m_query;
};

} // namespace

namespace verdict {

QString declarations()
{
    // Starting at 0 and empty means a batch that never enters CATCH reports error 0.
    return u"DECLARE @step int = 0, @error int = 0, @message nvarchar(2048) = N'';\r\n"_s;
}

QString step(int number)
{
    return u"SET @step = %1;\r\n"_s.arg(number);
}

QString tryEnd(const QString& rollback)
{
    // CATCH fills @error and @message before the rollback text runs, and leaves @step at the step
    // that failed.
    return u"END TRY\r\nBEGIN CATCH\r\nSELECT @error = ERROR_NUMBER(), @message = ERROR_MESSAGE();\r\n"_s +
           rollback + u"END CATCH\r\n"_s;
}

QString select()
{
    // readBatchResults reads step, error, message and transactions by position 1 to 4, so this
    // column order must stay as it is.
    return u"SELECT 1 AS %1, @step AS step, @error AS error, @message AS message, @@TRANCOUNT AS transactions;\r\n"_s
        .arg(kVerdictColumn);
}

} // namespace verdict

QSqlError BatchResults::failure() const
{
    // The verdict's own error comes before any client error, and its number becomes the native
    // error code.
    if (hasVerdict && error != 0)
        return QSqlError(u"QODBC: "_s +
                             QCoreApplication::translate("QODBCResult", "Unable to execute statement"),
                         message, QSqlError::StatementError, QString::number(error));
    if (clientError.isValid())
        return clientError;
    return QSqlError(QString(), u"сервер не сообщил, чем закончился запрос"_s, QSqlError::StatementError);
}

BatchResults readBatchResults(ResultStream& results)
{
    BatchResults read;
    // Only the first error is kept; later ones never overwrite it.
    const auto keepError = [&read, &results] {
        if (!read.clientError.isValid() && results.lastError().isValid())
            read.clientError = results.lastError();
    };
    do {
        keepError();
        // In a do-while, continue jumps to the condition, so nextResult() still moves on.
        if (!results.isSelect())
            continue; // a row count or a message
        ResultRows rowSet{results.columns(), {}};
        const bool isVerdict = !rowSet.columns.isEmpty() &&
                               rowSet.columns.front().compare(kVerdictColumn, Qt::CaseInsensitive) == 0;
        while (results.next()) {
            // If several verdict rows arrive, the last one read wins.
            if (isVerdict) {
                read.hasVerdict = true;
                read.step = results.value(1).toInt();
                read.error = results.value(2).toInt();
                read.message = results.value(3).toString();
                read.transactions = results.value(4).toInt();
                continue;
            }
            std::vector<QVariant> row(static_cast<std::size_t>(rowSet.columns.size()));
            for (qsizetype c = 0; c < rowSet.columns.size(); ++c)
                row[static_cast<std::size_t>(c)] = results.value(int(c));
            rowSet.rows.push_back(std::move(row));
        }
        keepError();
        // The verdict's row set is never stored among rowSets.
        if (!isVerdict)
            read.rowSets.push_back(std::move(rowSet));
    } while (results.nextResult());
    keepError();
    return read;
}

BatchResults readBatchResults(QSqlQuery& query, bool ran)
{
    // When exec() failed there are no results to read, so only its error is recorded.
    if (!ran) {
        BatchResults read;
        read.clientError = query.lastError();
        return read;
    }
    QueryStream stream(query);
    return readBatchResults(stream);
}

} // namespace eschf
