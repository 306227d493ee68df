#pragma once

#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

class QSqlQuery;

namespace eschf {

// A batch of ours ends by saying how it went, as a row of its own: a failure is returned as data,
// never re-raised (THROW needs SQL Server 2012), so that the client does not depend on how a
// driver splits the results around a trigger's PRINT, an information message or rows a trigger
// returns. Every text here runs on SQL Server 2008 R2.
namespace verdict {

// Before the batch's TRY: the variables the verdict reports.
QString declarations();
// Where the batch stands; a failure names the last step set.
QString step(int number);
// Catches the failure into the verdict; rollback: what the CATCH ends of the transaction (may be empty).
QString tryEnd(const QString& rollback);
// The batch's last result.
QString select();

} // namespace verdict

// A row set as it came back.
struct ResultRows
{
    QStringList columns;
    std::vector<std::vector<QVariant>> rows;
};

// Everything a batch of ours sent back, read to the end.
struct BatchResults
{
    bool hasVerdict = false;
    int step = 0;          // the step the batch had reached
    int error = 0;         // the database's error number when a step failed, else 0
    QString message;       // and its message
    int transactions = -1; // @@TRANCOUNT as the batch ended
    // An error the driver reported outside the batch's own handling: the batch was not run, or
    // cut, or something it does not catch happened.
    QSqlError clientError;
    // The row sets before the verdict, in order; a trigger's among them.
    std::vector<ResultRows> rowSets;

    bool failed() const { return !hasVerdict || error != 0 || clientError.isValid(); }
    // The failure as the driver would have reported it, with the database's error number.
    QSqlError failure() const;
};

// The results of a query as the reading needs them; a test gives its own.
class ResultStream
{
public:
    virtual ~ResultStream() = default;
    virtual bool isSelect() const = 0;
    virtual QStringList columns() const = 0;
    virtual bool next() = 0;
    virtual QVariant value(int column) const = 0;
    virtual bool nextResult() = 0;
    virtual QSqlError lastError() const = 0;
};

// Reads every result to the end: information messages and row counts are passed over, the last
// verdict row is taken, and any error the results carry is kept.
BatchResults readBatchResults(ResultStream& results);
// The same for a query just run (ran: what exec() said).
BatchResults readBatchResults(QSqlQuery& query, bool ran);

} // namespace eschf
