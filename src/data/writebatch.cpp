#include "data/writebatch.h"

#include "data/paramconvert.h"
#include "data/query.h"
#include "data/verdict.h"

#include <QSqlError>

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace eschf {

namespace {

// Until the batch runs, a held insert's identity is a value no identity column of the department's
// tables reaches; the statements after it that are given it get the batch's variable instead.
constexpr qint64 kFirstToken = std::numeric_limits<int>::min();

QString variable(int identity)
{
    return u"@i%1"_s.arg(identity);
}

// The steps a batch that owns the transaction stands at while it makes sure that none is open
// before its first chunk, and that its own is still open before each later one.
constexpr int kTransactionFound = -1;
constexpr int kTransactionLost = -2;

} // namespace

WriteBatch::WriteBatch(TDM& dm) : m_dm(dm) {}

void WriteBatch::begin()
{
    drop();
    m_active = true;
}

QVariant WriteBatch::add(Statement& statement, Statement::Placer placer)
{
    Step step{&statement, statement.values(), std::move(placer)};
    step.follows = !m_steps.empty() && m_steps.back().guard;
    if (!statement.identityColumn().isEmpty())
        step.identity = ++m_identities;
    for (std::size_t i = 0; i < step.values.size() && !step.follows; ++i)
        step.follows = identityIn(statement.m_params[i], step.values[i]) > 0;
    m_steps.push_back(std::move(step));
    if (m_steps.back().identity == 0)
        return {};
    return kFirstToken + m_steps.back().identity;
}

void WriteBatch::addGuard(Statement& query)
{
    add(query, {});
    m_steps.back().guard = true;
}

void WriteBatch::dropTrailingGuard()
{
    if (!m_steps.empty() && m_steps.back().guard)
        m_steps.pop_back();
}

void WriteBatch::drop()
{
    m_active = false;
    m_steps.clear();
    m_identities = 0;
}

void WriteBatch::forgetPrepared()
{
    m_prepared.clear();
}

// Each chunk within the parameter limit; an item goes with its descriptions, a guard with its row.
std::vector<WriteBatch::Chunk> WriteBatch::chunks() const
{
    std::vector<Chunk> all;
    std::size_t params = 0;
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        std::size_t group = m_steps[i].statement->batchText().params.size();
        std::size_t end = i + 1;
        for (; end < m_steps.size() && m_steps[end].follows; ++end)
            group += m_steps[end].statement->batchText().params.size();
        if (all.empty() || params + group > MaxParams) {
            all.push_back({i, i});
            params = 0;
        }
        all.back().end = end;
        params += group;
        i = end - 1;
    }
    return all;
}

// Identities are numbered within their chunk: one text serves every chunk of its shape.
int WriteBatch::identitiesBefore(const Chunk& chunk) const
{
    int n = 0;
    for (std::size_t i = 0; i < chunk.first; ++i)
        n += m_steps[i].identity > 0 ? 1 : 0;
    return n;
}

// The identity variable a value stands for; 0 for a value of its own.
int WriteBatch::identityIn(const ParamDecl& decl, const QVariant& value) const
{
    // Only where an identity is meant: an invoice's own value may be any whole number.
    if (!decl.takesIdentity || value.isNull())
        return 0;
    const qint64 token = value.toLongLong() - kFirstToken;
    return token > 0 && token <= m_identities ? int(token) : 0;
}

QString WriteBatch::stepText(const Step& step, const Chunk& chunk) const
{
    const Statement::BatchText& batch = step.statement->batchText();
    const int before = identitiesBefore(chunk);
    QString text;
    qsizetype from = 0;
    for (const std::size_t param : batch.params) {
        const qsizetype mark = batch.text.indexOf(u'?', from);
        text += QStringView(batch.text).mid(from, mark - from);
        const int identity = identityIn(step.statement->m_params[param], step.values[param]);
        text += identity > 0 ? variable(identity - before) : u"?"_s;
        from = mark + 1;
    }
    text += QStringView(batch.text).mid(from);
    if (step.guard)
        return u"IF NOT EXISTS (%1)"_s.arg(text);
    if (step.identity > 0)
        text += u";\r\nSET %1 = SCOPE_IDENTITY()"_s.arg(variable(step.identity - before));
    return text;
}

QString WriteBatch::chunkText(const Chunk& chunk, Place place, Ending ending) const
{
    // XACT_ABORT: a batch cancelled, timed out or cut leaves no transaction behind on the server.
    QString text = u"SET XACT_ABORT ON;\r\nSET NOCOUNT ON;\r\n"_s + verdict::declarations();
    int identities = 0;
    for (std::size_t i = chunk.first; i < chunk.end; ++i)
        identities += m_steps[i].identity > 0 ? 1 : 0;
    for (int n = 1; n <= identities; ++n)
        text += u"DECLARE %1 int;\r\n"_s.arg(variable(n));
    text += u"BEGIN TRY\r\n"_s;
    if (place.own) {
        // A transaction found open is not ours to nest in: a file's writes would never be durable.
        text += verdict::step(place.first ? kTransactionFound : kTransactionLost);
        text += place.first
                    ? u"IF @@TRANCOUNT > 0 RAISERROR(N'open transaction', 16, 1);\r\nBEGIN TRANSACTION;\r\n"_s
                    : u"IF @@TRANCOUNT <> 1 RAISERROR(N'transaction lost', 16, 1);\r\n"_s;
    }
    const int steps = int(chunk.end - chunk.first);
    for (std::size_t i = chunk.first; i < chunk.end; ++i) {
        const Step& step = m_steps[i];
        const QString set = verdict::step(int(i - chunk.first) + 1);
        if (step.guard) {
            // The row and the check it depends on are one step apart, and end together.
            text += set + stepText(step, chunk) + u"\r\nBEGIN\r\n"_s;
            continue;
        }
        text += set + stepText(step, chunk) + u";\r\n"_s;
        if (i > chunk.first && m_steps[i - 1].guard)
            text += u"END;\r\n"_s;
    }
    if (place.own && place.last)
        text += ending == Ending::Keep ? u"COMMIT TRANSACTION;\r\n"_s : u"ROLLBACK TRANSACTION;\r\n"_s;
    text += verdict::step(steps + 1);
    // A doomed transaction is ended here rather than by an error of the server's after the verdict.
    text += verdict::tryEnd(place.own ? u"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION;\r\n"_s
                                      : u"IF XACT_STATE() = -1 ROLLBACK TRANSACTION;\r\n"_s);
    // The session's own settings back, should the driver send the batch as a plain one.
    text += u"SET NOCOUNT OFF;\r\nSET XACT_ABORT OFF;\r\n"_s + verdict::select();
    return text;
}

void WriteBatch::bind(QSqlQuery& query, const Chunk& chunk) const
{
    int position = 0;
    for (std::size_t i = chunk.first; i < chunk.end; ++i) {
        const Step& step = m_steps[i];
        for (const std::size_t param : step.statement->batchText().params) {
            const ParamDecl& decl = step.statement->m_params[param];
            if (identityIn(decl, step.values[param]) == 0)
                query.bindValue(position++, bindingValue(decl, step.values[param], Dialect::MsSql));
        }
    }
}

void WriteBatch::fail(const Chunk& chunk, int step, const QSqlError& error)
{
    if (step < 1 || chunk.first + std::size_t(step) > chunk.end)
        throw m_dm.failure(error);
    const Step& failed = m_steps[chunk.first + std::size_t(step) - 1];
    // The statement names a value wider than its column by the values it ran with.
    failed.statement->setValues(failed.values);
    const Error reported = failed.statement->failure(error);
    throw failed.placer ? failed.placer(reported) : reported;
}

// Only the batch's own verdict says a chunk went through: its steps all ran and, where it owns the
// transaction, the transaction is where it should be.
void WriteBatch::run(const Chunk& chunk, Place place, Ending ending)
{
    const QString text = chunkText(chunk, place, ending);
    QSqlQuery& query = m_prepared.get(m_dm, text);
    bind(query, chunk);
    m_dm.forgetReadAhead();
    m_dm.m_statementsRun += chunk.end - chunk.first;
    const bool ran = query.exec();
    const BatchResults results = readBatchResults(query, ran);
    const int steps = int(chunk.end - chunk.first);
    const int expectedTransactions = place.own && !place.last ? 1 : 0;
    const bool through = !results.failed() && results.step == steps + 1 &&
                         (!place.own || results.transactions == expectedTransactions);
    if (through) {
        query.finish();
        return;
    }
    // Results may be left unread behind a failure: the query goes with them.
    m_prepared.forget(text);
    if (place.own)
        endOpenTransaction();
    if (results.hasVerdict && results.error != 0 && results.step < 0) {
        m_dm.markTransactionUnknown();
        throw Error(
            results.step == kTransactionFound
                ? u"На соединении с базой данных осталась незавершённая транзакция: запись ЭСЧФ не "
                  u"начата, соединение будет открыто заново"_s
                : u"Транзакция ЭСЧФ прервана между частями записи: соединение будет открыто заново"_s);
    }
    if (results.hasVerdict && results.error != 0)
        fail(chunk, results.step, results.failure());
    if (results.clientError.isValid())
        throw m_dm.failure(results.clientError);
    if (results.hasVerdict) {
        m_dm.markTransactionUnknown();
        throw Error(u"Запись ЭСЧФ не подтверждена: открытых транзакций %1 вместо %2, соединение будет "
                    u"открыто заново"_s.arg(results.transactions)
                        .arg(expectedTransactions));
    }
    throw m_dm.failure(results.failure());
}

// A batch the server did not run to its end may leave its transaction open behind it; where that
// cannot be undone here, the connection is opened again before the next file.
void WriteBatch::endOpenTransaction()
{
    QSqlQuery query = newQuery(m_dm.database());
    if (!query.exec(u"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"_s))
        m_dm.markTransactionUnknown();
}

void WriteBatch::send(Ending ending)
{
    // A guard whose row was refused before it was held guards nothing.
    dropTrailingGuard();
    const std::vector<Chunk> all = chunks();
    // The file's transaction has one owner: the caller's when one is open, else the batch's, which
    // opens it with the first chunk and ends it with the last, on the server.
    const bool own = !m_dm.inTransaction();
    m_active = false;
    try {
        for (std::size_t i = 0; i < all.size(); ++i)
            run(all[i], {own, i == 0, i + 1 == all.size()}, ending);
    } catch (...) {
        drop();
        throw;
    }
    drop();
}

} // namespace eschf
