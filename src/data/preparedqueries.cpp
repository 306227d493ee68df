/*
 * Looks a query up by its text; on a miss it evicts the least recently used entry once m_kept are
 * held and prepares a new one. Each hit is stamped with a rising use count.
 */
#include "data/preparedqueries.h"

#include "data/query.h"
#include "data/tdm.h"

namespace eschf {

QSqlQuery& PreparedQueries::get(const TDM& dm, const QString& text)
{
    auto found = m_queries.find(text);
    if (found == m_queries.end()) {
        if (m_queries.size() >= m_kept)
            eraseLeastRecentlyUsed(m_queries);
        Prepared fresh{newQuery(dm.database()), 0};
        if (!fresh.query.prepare(text))
            throw dm.failure(fresh.query.lastError());
        found = m_queries.emplace(text, std::move(fresh)).first;
    }
    found->second.lastUse = ++m_uses;
    return found->second.query;
}

} // namespace eschf
