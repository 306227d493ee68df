#pragma once

#include "data/preparedqueries.h"
#include "data/tdm.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <vector>

namespace eschf {

// The writes of one invoice, held and sent to SQL Server together: across a slow link every
// statement's round trip costs more than the statement itself. A batch is the statements' own
// texts one after the other, values bound as parameters, each item's identity kept in a variable
// for its descriptions, and every step numbered so that a refusal is reported by the statement
// that met it, with the values it was given.
class WriteBatch
{
public:
    explicit WriteBatch(TDM& dm);
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

    // SQL Server takes at most 2,100 parameters in one request, its own among them.
    static constexpr std::size_t MaxParams = 2000;

    // The batch owns the file's transaction unless the caller has one open when it is sent.
    void begin();
    bool active() const { return m_active; }
    // Keeps the statement's values; for an insert that reads its identity, gives the value that
    // stands for the new row's identity until the batch runs.
    QVariant add(Statement& statement, Statement::Placer placer);
    void addGuard(Statement& query);
    // The last step, when it is a guard: its row was never held.
    void dropTrailingGuard();

    enum class Ending
    {
        Keep,     // committed when the batch owns the transaction
        RollBack, // whatever went in is undone
    };
    void send(Ending ending);
    void drop();
    // The prepared batches, before the connection goes.
    void forgetPrepared();

private:
    struct Step
    {
        Statement* statement = nullptr;
        std::vector<QVariant> values;
        Statement::Placer placer;
        int identity = 0;     // n > 0: the new row's identity goes into @in
        bool guard = false;   // a query: the step after it runs only when it finds no row
        bool follows = false; // uses what the step before it left (a variable, a guard): sent with it
    };
    struct Chunk
    {
        std::size_t first = 0;
        std::size_t end = 0;
    };
    std::vector<Chunk> chunks() const;
    int identitiesBefore(const Chunk& chunk) const;
    int identityIn(const ParamDecl& decl, const QVariant& value) const;
    // Where a chunk stands in the file's transaction.
    struct Place
    {
        bool own = false;   // the batch opened the transaction
        bool first = false; // the chunk opens it
        bool last = false;  // the chunk ends it
    };
    void endOpenTransaction();
    QString chunkText(const Chunk& chunk, Place place, Ending ending) const;
    QString stepText(const Step& step, const Chunk& chunk) const;
    void run(const Chunk& chunk, Place place, Ending ending);
    void bind(QSqlQuery& query, const Chunk& chunk) const;
    [[noreturn]] void fail(const Chunk& chunk, int step, const QSqlError& error);

    TDM& m_dm;
    bool m_active = false;
    std::vector<Step> m_steps;
    int m_identities = 0;
    PreparedQueries m_prepared{64};
};

} // namespace eschf
