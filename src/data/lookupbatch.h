#pragma once

#include "data/preparedqueries.h"
#include "data/tdm.h"

#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace eschf {

struct BatchResults;

// Lookups whose texts and values the invoice alone tells, read in one request before the import
// asks for them: each answers its statement's next open() with the very same text and values, and
// only that. A lookup that is not asked for costs nothing but its rows; one the request could not
// answer runs on its own when asked, as it always has.
class LookupBatch
{
public:
    explicit LookupBatch(TDM& dm);
    LookupBatch(const LookupBatch&) = delete;
    LookupBatch& operator=(const LookupBatch&) = delete;

    void read(const std::vector<TDM::Lookup>& lookups);
    // The rows read for the statement's text and values, taken: an answer serves once. Throws the
    // failure the lookup met in the batch.
    bool take(const Statement& statement, QStringList* columns, std::vector<std::vector<QVariant>>* rows);
    void forget() { m_answers.clear(); }
    void forgetPrepared() { m_prepared.clear(); }

private:
    struct Answer
    {
        const Statement* statement = nullptr;
        QString text;
        std::vector<QVariant> values;
        QStringList columns;
        std::vector<std::vector<QVariant>> rows;
        std::optional<Error> failure;
    };
    bool keepAnswers(const BatchResults& results, int steps);

    TDM& m_dm;
    std::vector<Answer> m_answers;
    // Organisation lookups carry their taxpayer numbers in the text: a run meets as many texts as
    // suppliers.
    PreparedQueries m_prepared{256};
};

} // namespace eschf
