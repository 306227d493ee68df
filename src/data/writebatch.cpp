#include "data/writebatch.h"

#include "data/paramconvert.h"
#include "data/query.h"

#include <QCoreApplication>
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

// What the failed statement would have reported on its own: the driver's words for a statement
// that could not run, around the database's message.
QSqlError asStatementError(const QSqlError& error)
{
    return QSqlError(u"QODBC: "_s + QCoreApplication::translate("QODBCResult", "Unable to execute statement"),
                     error.databaseText(), QSqlError::StatementError, error.nativeErrorCode());
}

} // namespace

WriteBatch::WriteBatch(TDM& dm) : m_dm(dm) {}

void WriteBatch::begin(bool ownTransaction)
{
    drop();
    m_active = true;
    m_ownTransaction = ownTransaction;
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

QString WriteBatch::chunkText(const Chunk& chunk, bool transaction, Ending ending) const
{
    QString text = u"SET NOCOUNT ON;\r\nDECLARE @step int = 0;\r\n"_s;
    int identities = 0;
    for (std::size_t i = chunk.first; i < chunk.end; ++i)
        identities += m_steps[i].identity > 0 ? 1 : 0;
    for (int n = 1; n <= identities; ++n)
        text += u"DECLARE %1 int;\r\n"_s.arg(variable(n));
    text += u"BEGIN TRY\r\n"_s;
    if (transaction)
        text += u"BEGIN TRANSACTION;\r\n"_s;
    for (std::size_t i = chunk.first; i < chunk.end; ++i) {
        const Step& step = m_steps[i];
        const QString set = u"SET @step = %1;\r\n"_s.arg(i - chunk.first + 1);
        if (step.guard) {
            // The row and the check it depends on are one step apart, and end together.
            text += set + stepText(step, chunk) + u"\r\nBEGIN\r\n"_s;
            continue;
        }
        text += set + stepText(step, chunk) + u";\r\n"_s;
        if (i > chunk.first && m_steps[i - 1].guard)
            text += u"END;\r\n"_s;
    }
    if (transaction)
        text += ending == Ending::Keep ? u"COMMIT TRANSACTION;\r\n"_s : u"ROLLBACK TRANSACTION;\r\n"_s;
    // The session's own setting back, should the driver send the batch as a plain one.
    text += u"SET NOCOUNT OFF;\r\nEND TRY\r\nBEGIN CATCH\r\n"_s;
    if (transaction)
        text += u"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION;\r\n"_s;
    text += u"SET NOCOUNT OFF;\r\nSELECT @step AS step;\r\nTHROW;\r\nEND CATCH\r\n"_s;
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
    const Error reported = failed.statement->failure(asStatementError(error));
    throw failed.placer ? failed.placer(reported) : reported;
}

void WriteBatch::run(const Chunk& chunk, bool transaction, Ending ending)
{
    const QString text = chunkText(chunk, transaction, ending);
    QSqlQuery& query = m_prepared.get(m_dm, text);
    bind(query, chunk);
    m_dm.m_statementsRun += chunk.end - chunk.first;
    const bool ran = query.exec();
    // A refusal comes back as the number of the step that met it, then the database's own error.
    if (ran && query.isSelect()) {
        const int step = query.next() ? query.value(0).toInt() : 0;
        query.nextResult();
        const QSqlError error = query.lastError();
        m_prepared.forget(text);
        fail(chunk, step, error);
    }
    if (!ran) {
        const QSqlError error = query.lastError();
        m_prepared.forget(text);
        if (transaction)
            endOpenTransaction();
        throw m_dm.failure(error);
    }
    query.finish();
}

// A batch the server did not run to its end may leave its transaction open behind it.
void WriteBatch::endOpenTransaction()
{
    QSqlQuery query = newQuery(m_dm.database());
    query.exec(u"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"_s);
}

void WriteBatch::sendInOneTransaction(const std::vector<Chunk>& all, Ending ending)
{
    m_dm.transaction();
    try {
        for (const Chunk& chunk : all)
            run(chunk, false, ending);
        if (ending == Ending::Keep)
            m_dm.commit();
        else
            m_dm.rollback();
    } catch (...) {
        try {
            m_dm.rollback();
        } catch (const Error&) {
            // The failure that came first is the file's reason; a lost link is found after it.
        }
        throw;
    }
}

void WriteBatch::send(Ending ending)
{
    // A guard whose row was refused before it was held guards nothing.
    if (!m_steps.empty() && m_steps.back().guard)
        m_steps.pop_back();
    const std::vector<Chunk> all = chunks();
    const bool own = m_ownTransaction;
    m_active = false;
    try {
        if (own && all.size() > 1) {
            sendInOneTransaction(all, ending);
        } else {
            for (const Chunk& chunk : all)
                run(chunk, own, ending);
        }
    } catch (...) {
        drop();
        throw;
    }
    drop();
}

} // namespace eschf
