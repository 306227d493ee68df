#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <unordered_map>

namespace eschf {

class TDM;

// Drops the entry of a map whose values keep their lastUse that was used least lately.
template <typename Map>
void eraseLeastRecentlyUsed(Map& map)
{
    auto oldest = map.begin();
    for (auto kept = map.begin(); kept != map.end(); ++kept) {
        if (kept->second.lastUse < oldest->second.lastUse)
            oldest = kept;
    }
    map.erase(oldest);
}

// Batches prepared by their text and kept for the next batch of the same shape; the ones used
// least lately go first.
class PreparedQueries
{
public:
    explicit PreparedQueries(std::size_t kept) : m_kept(kept) {}

    // Throws Error when the database refuses to prepare the text.
    QSqlQuery& get(const TDM& dm, const QString& text);
    // A query that failed may hold unread results: it is prepared afresh next time.
    void forget(const QString& text) { m_queries.erase(text); }
    void clear() { m_queries.clear(); }

private:
    struct Prepared
    {
        QSqlQuery query;
        quint64 lastUse = 0;
    };
    std::size_t m_kept;
    std::unordered_map<QString, Prepared> m_queries;
    quint64 m_uses = 0;
};

} // namespace eschf
