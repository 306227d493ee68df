#include "data/lookupbatch.h"

#include "data/paramconvert.h"
#include "data/verdict.h"

using namespace Qt::Literals::StringLiterals;

namespace eschf {

LookupBatch::LookupBatch(TDM& dm) : m_dm(dm) {}

void LookupBatch::read(const std::vector<TDM::Lookup>& lookups)
{
    m_answers.clear();
    // No SET NOCOUNT: a batch of no parameters may go as a plain one, whose settings outlive it.
    // Each lookup is a step: one that fails ends the batch, and its failure is kept for its turn, so
    // that a lock met here costs the file one wait, not one per lookup.
    QString text = verdict::declarations() + u"BEGIN TRY\r\n"_s;
    std::vector<QVariant> binds;
    for (const TDM::Lookup& lookup : lookups) {
        const Statement& statement = *lookup.statement;
        try {
            statement.throwIfRefused();
        } catch (const Error&) {
            continue; // refused where it runs
        }
        Answer answer{&statement, QString(), lookup.values, {}, {}, std::nullopt};
        text += verdict::step(int(m_answers.size()) + 1);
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
    const int steps = int(m_answers.size());
    text += verdict::step(steps + 1) + verdict::tryEnd({}) + verdict::select();
    try {
        QSqlQuery& query = m_prepared.get(m_dm, text);
        for (std::size_t i = 0; i < binds.size(); ++i)
            query.bindValue(int(i), binds[i]);
        const bool ran = query.exec();
        const BatchResults results = readBatchResults(query, ran);
        // A transaction open that the program did not open is left from a request cut short: the
        // file must not write into it.
        if (results.hasVerdict && results.transactions > 0 && !m_dm.inTransaction())
            m_dm.markTransactionUnknown();
        if (!keepAnswers(results, steps)) {
            m_prepared.forget(text);
            m_answers.clear();
            return;
        }
        query.finish();
    } catch (const Error&) {
        // Each lookup runs on its own when it is asked for, and fails there as it would have.
        m_answers.clear();
    }
}

// The answers of the steps the batch went through and the failure of the one it stopped at; the
// lookups after that one run in their turn. Anything but the batch's own verdict, and each lookup
// runs in its turn.
bool LookupBatch::keepAnswers(const BatchResults& results, int steps)
{
    if (!results.hasVerdict || results.clientError.isValid())
        return false;
    const bool through = results.error == 0 && results.step == steps + 1;
    const bool failedAtAStep = results.error != 0 && results.step >= 1 && results.step <= steps;
    if (!through && !failedAtAStep)
        return false;
    const int answered = through ? steps : results.step - 1;
    if (int(results.rowSets.size()) < answered)
        return false;
    for (int i = 0; i < answered; ++i) {
        m_answers[std::size_t(i)].columns = results.rowSets[std::size_t(i)].columns;
        m_answers[std::size_t(i)].rows = results.rowSets[std::size_t(i)].rows;
    }
    if (failedAtAStep) {
        Answer& failed = m_answers[std::size_t(answered)];
        failed.failure = failed.statement->failure(results.failure());
        m_answers.resize(std::size_t(answered) + 1);
    }
    return true;
}

bool LookupBatch::take(const Statement& statement, QStringList* columns,
                       std::vector<std::vector<QVariant>>* rows)
{
    for (auto answer = m_answers.begin(); answer != m_answers.end(); ++answer) {
        if (answer->statement == &statement && answer->values == statement.values() &&
            answer->text == statement.text(Dialect::MsSql)) {
            const std::optional<Error> failure = std::move(answer->failure);
            *columns = std::move(answer->columns);
            *rows = std::move(answer->rows);
            m_answers.erase(answer);
            if (failure)
                throw *failure;
            return true;
        }
    }
    return false;
}

} // namespace eschf
