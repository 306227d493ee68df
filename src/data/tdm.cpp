/*
 * Holds the program's single database connection and the fixed named statements run on it, each
 * with SQL Server text and, where it differs, SQLite text. A Statement converts values as they are
 * set and keeps any refusal until it runs. It prepares lazily, splitting SQLite text into one part
 * per statement, and binds only the parameters each part names. open copies all rows into memory
 * before any field is read. Held writes go to a WriteBatch, and lookups may be answered from a
 * LookupBatch; writes and transaction changes discard those answers. TDM opens, configures and
 * closes the connection and turns database errors into Error.
 */
#include "data/tdm.h"

#include "data/fileidentity.h"
#include "data/lookupbatch.h"
#include "data/paramconvert.h"
#include "data/preparedqueries.h"
#include "data/query.h"
#include "data/writebatch.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlRecord>
#include <QSqlResult>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace eschf {

namespace {

// Each non-empty secret is replaced wherever it appears in the text, and an empty one is skipped.
QString hideSecrets(QString text, const QStringList& secrets)
{
    for (const QString& secret : secrets) {
        if (!secret.isEmpty())
            text.replace(secret, u"***"_s);
    }
    return text;
}

// Falls back to a fixed text when the driver gives none, so an Error is never blank.
QString errorText(const QSqlError& error)
{
    QString text = error.text().trimmed();
    if (text.isEmpty())
        text = u"неизвестная ошибка базы данных"_s;
    return text;
}

// The native codes an error names: one, or several joined (later Qt joins every record's).
QList<int> codesIn(const QString& nativeErrorCode)
{
    // Parts that are not numbers are dropped, so "1222; x" gives [1222] and an empty code gives an
    // empty list.
    QList<int> codes;
    for (const QString& part : nativeErrorCode.split(u';', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int code = part.trimmed().toInt(&ok);
        if (ok)
            codes.append(code);
    }
    return codes;
}

// SQL Server's lock timeout in any record; SQLite's busy and locked, whatever their extended code.
bool waitedForLockInVain(const QList<int>& codes, Dialect dialect)
{
    for (const int code : codes) {
        // The check is on the low byte, so 261 (5 plus 256) counts as busy just like 5.
        if (dialect == Dialect::MsSql ? code == 1222 : ((code & 0xff) == 5 || (code & 0xff) == 6))
            return true;
    }
    return false;
}

// The name a parameter has in the text: Qt binds only [A-Za-z0-9_], so "[name]" stands as ":name_".
QString placeholderOf(const QString& name)
{
    // "[name]" gives ":name_" and "price" gives ":price", which is how the roster texts below
    // write :name_ and :count_.
    if (name.startsWith(u'[') && name.endsWith(u']'))
        return u':' + name.mid(1, name.size() - 2) + u'_';
    return u':' + name;
}

// Whether the placeholder stands in the text as a whole name, not as the start of a longer one.
bool placeholderIn(const QString& text, const QString& placeholder)
{
    // Tries every occurrence, so ":id" is found in ":idx, :id" at its second place. A match that
    // ends the text counts.
    for (qsizetype at = text.indexOf(placeholder); at >= 0; at = text.indexOf(placeholder, at + 1)) {
        const qsizetype end = at + placeholder.size();
        if (end == text.size())
            return true;
        const char16_t next = text.at(end).unicode();
        const bool nameGoesOn = (next >= u'A' && next <= u'Z') || (next >= u'a' && next <= u'z') ||
                                (next >= u'0' && next <= u'9') || next == u'_';
        if (!nameGoesOn)
            return true;
    }
    return false;
}

// Whether the driver still holds a prepared statement behind the query: QSQLITE drops it when a
// value cannot be bound.
bool stillPrepared(const QSqlQuery& query)
{
    // The handle is read as a pointer only after checking that it holds one; a null pointer there
    // means the driver no longer has the statement.
    const QVariant handle = query.result()->handle();
    return handle.isValid() && (handle.metaType().flags() & QMetaType::IsPointer) &&
           *static_cast<void* const*>(handle.constData()) != nullptr;
}

// The precision given to each whole type is its digit count and is not used to bound the value:
// toWholeNumber goes by the type's range.
ParamDecl smallint(const QString& name, bool nullable = false)
{
    return {name, ParamType::SmallInt, 5, 0, nullable};
}
ParamDecl integer(const QString& name, bool nullable = false)
{
    return {name, ParamType::Int, 10, 0, nullable};
}
ParamDecl bigint(const QString& name, bool nullable = false)
{
    return {name, ParamType::BigInt, 19, 0, nullable};
}
// A row's id as the insert before it made it.
ParamDecl identityOf(const QString& name)
{
    ParamDecl decl = integer(name);
    decl.takesIdentity = true;
    return decl;
}
ParamDecl tinyint(const QString& name, bool nullable = false)
{
    return {name, ParamType::TinyInt, 3, 0, nullable};
}
ParamDecl bit(const QString& name, bool nullable = false)
{
    return {name, ParamType::Bit, 0, 0, nullable};
}
ParamDecl datetime(const QString& name, bool nullable = false)
{
    return {name, ParamType::DateTime, 23, 3, nullable};
}
ParamDecl decimal(const QString& name, int precision, int scale, bool nullable = false)
{
    return {name, ParamType::Decimal, precision, scale, nullable};
}
ParamDecl varchar(const QString& name, int width, bool nullable = false)
{
    return {name, ParamType::VarChar, width, 0, nullable};
}
// Untyped parameters are always nullable, and convertParam passes their values through almost
// unchanged.
ParamDecl untyped(const QString& name)
{
    return {name, ParamType::Untyped, 0, 0, true};
}

// The three columns that together name an invoice, in the order every statement built with withKey
// starts with. withKey puts the statement's own parameters after them.
std::vector<ParamDecl> invoiceKey()
{
    return {smallint(u"idSender"_s), smallint(u"compilingYear"_s), bigint(u"number"_s)};
}

std::vector<ParamDecl> withKey(std::vector<ParamDecl> rest)
{
    std::vector<ParamDecl> all = invoiceKey();
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// --- the texts: SQL Server's as the department's database has always received them; SQLite's
// say the same in its dialect.

const QStringList invoicesInsertText{
    u"INSERT INTO invoices( idSender, compilingYear, number, invoice, dateCancelled, documentType, "
    u"dateTransaction, idProvider, providerStatus, specialDealGoods, principalId, principalYear, "_s,
    u"principalNumber, principalDate, vendorId, vendorYear, vendorNumber, vendorDate, pDeclaration, "
    u"dateRelease, dateActualExport, pTaxesNumber, pTaxesDate, idRecipient, "_s,
    u"recipientStatus, rDeclaration, rTaxesNumber, rTaxesDate, dateImport, contractNumber, contractDate, "
    u"description, totalCostVat, totalExcise, totalVat, totalCost) "_s,
    u"VALUES (:idSender, :compilingYear, :number, :invoice, :dateCancelled, :documentType, "
    u":dateTransaction, :idProvider, :providerStatus, :specialDealGoods, :principalId, :principalYear, "_s,
    u":principalNumber, :principalDate, :vendorId, :vendorYear,:vendorNumber, :vendorDate, :pDeclaration, "
    u":dateRelease, :dateActualExport, :pTaxesNumber, :pTaxesDate, "_s,
    u":idRecipient, :recipientStatus, :rDeclaration,:rTaxesNumber, :rTaxesDate, :dateImport, "
    u":contractNumber, :contractDate, :description, :totalCostVat, :totalExcise, :totalVat, :totalCost)"_s,
};

const QString rosterInsertColumns =
    u"INSERT INTO roster(idSender, compilingYear, number, pnt, itemNumber, [name], code, code_oced, "
    u"units, [count], price, cost, summaExcise, rate, idRateType, summaVat, costVat)"_s;
const QString rosterInsertValues =
    u"VALUES (:idSender, :compilingYear, :number, :pnt, :itemNumber, :name_, :code, :code_oced, :units, "
    u":count_, :price, :cost, :summaExcise, :rate, :idRateType, :summaVat, :costVat)"_s;

// The empty line divides the insert from the identity read. batchText cuts everything from it on,
// and for SQLite partTexts turns it into a boundary between two statements; for SQL Server both
// run as one text.
const QStringList rosterInsertMsSql{rosterInsertColumns, rosterInsertValues, QString(),
                                    u"Select Scope_Identity() as 'IdentValue'"_s};
// Run as two statements: SQLite takes one at a time. INSERT ... RETURNING would do on QSQLITE, but
// the SQLite ODBC driver gives no result set for an INSERT.
const QStringList rosterInsertSqlite{rosterInsertColumns, rosterInsertValues, QString(),
                                     u"SELECT last_insert_rowid() AS IdentValue"_s};

// Both the parameter and the stored number are left-padded to ten characters, so "123" and
// "0000000123" match.
const QStringList findSklMsSql{
    u"SELECT kodSkl "_s,
    u"FROM docCaption "_s,
    u"WHERE RIGHT('0000000000'+:DocNumber,10) = RIGHT('0000000000' + CAST(docCaption.NumDoc AS varchar), "
    u"10) and docCaption.vidDoc=:VidDoc AND docCaption.DateDoc=:DocDate"_s,
};
const QStringList findSklSqlite{
    u"SELECT kodSkl "_s,
    u"FROM docCaption "_s,
    u"WHERE substr('0000000000' || :DocNumber, -10) = substr('0000000000' || CAST(docCaption.NumDoc AS "
    u"TEXT), "
    u"-10) and docCaption.vidDoc=:VidDoc AND docCaption.DateDoc=:DocDate"_s,
};

const QStringList selPredprByUnnMsSql{u"Select TOP 1 idPredpr "_s, u"from tbPredpr "_s, u"WHERE UNN=:UNN"_s};
const QStringList selPredprByUnnSqlite{u"Select idPredpr "_s, u"from tbPredpr "_s, u"WHERE UNN=:UNN"_s,
                                       u"LIMIT 1"_s};

const QStringList selNastrMsSql{u"Select UNN"_s, u"from tbPredpr "_s,
                                u"WHERE idPredpr=(SELECT idPredpr FROM tbNastrPredpr)"_s};
// SQLite quietly takes the first row of a scalar subquery; SQL Server refuses more than one. The
// malformed JSON path is the one way a plain query can fail with a text of our own.
const QStringList selNastrSqlite{
    u"Select UNN"_s, u"from tbPredpr "_s,
    u"WHERE idPredpr=(SELECT CASE WHEN count(*) > 1 THEN json_extract('{}', 'Подзапрос вернул больше "
    u"одного значения: строк в tbNastrPredpr ' || count(*)) ELSE max(idPredpr) END FROM tbNastrPredpr)"_s};

// An empty list: Statement's constructor then uses the SQL Server text for SQLite too.
const QStringList same{};

// What the connection reaches decides, not the driver: ODBC may lead to SQLite too. Qt names SQL
// Server, but not SQLite behind ODBC; only SQLite knows sqlite_version().
Dialect dialectReached(const QSqlDatabase& db)
{
    // Any other driver type falls through to the probe, and a probe that fails or returns no row
    // means SQL Server.
    switch (db.driver()->dbmsType()) {
    case QSqlDriver::SQLite:
        return Dialect::Sqlite;
    case QSqlDriver::MSSqlServer:
    case QSqlDriver::Sybase:
        return Dialect::MsSql;
    default:
        break;
    }
    QSqlQuery probe = newQuery(db);
    const bool sqlite = probe.exec(u"SELECT sqlite_version()"_s) && probe.next();
    return sqlite ? Dialect::Sqlite : Dialect::MsSql;
}

} // namespace

// --- Statement

Statement::Statement(TDM& owner, QString name, std::vector<ParamDecl> params, QStringList msSqlLines,
                     QStringList sqliteLines)
    : m_owner(owner), m_name(std::move(name)), m_params(std::move(params)),
      m_msSqlLines(std::move(msSqlLines)), m_sqliteLines(std::move(sqliteLines))
{
    if (m_sqliteLines.isEmpty())
        m_sqliteLines = m_msSqlLines;
    // Placeholders and values run parallel to m_params, index for index. Each value starts as a
    // typed null, so an unset parameter binds NULL.
    for (const ParamDecl& p : m_params) {
        m_placeholders.append(placeholderOf(p.name));
        m_values.push_back(typedNull(p.type));
    }
    // One refusal slot per parameter, empty while its value is acceptable.
    m_refusals.resize(m_params.size());
}

// Search by exact, case-sensitive name; an unknown name throws Error at once instead of at run.
std::size_t Statement::indexOf(QStringView name) const
{
    for (std::size_t i = 0; i < m_params.size(); ++i) {
        if (m_params[i].name == name)
            return i;
    }
    throw Error(u"%1: нет параметра %2"_s.arg(m_name, name.toString()));
}

// A refused value does not throw here. The refusal is stored and the parameter reset to a typed
// null, so a caller can set every field of a row and throwIfRefused reports the refusal when the
// statement runs. A later accepted value for the same parameter clears it.
std::size_t Statement::setParam(QStringView name, const QVariant& value)
{
    const std::size_t i = indexOf(name);
    try {
        m_values[i] = convertParam(m_name, m_params[i], value);
        m_refusals[i].reset();
    } catch (const ParamRefused& e) {
        m_refusals[i] = Refusal{e.message(), e.value(), e.problem(), e.cause()};
        m_values[i] = typedNull(m_params[i].type);
    }
    return i;
}

void Statement::clear(std::size_t param)
{
    m_values[param] = typedNull(m_params[param].type);
    m_refusals[param].reset();
}

void Statement::setNull(QStringView name)
{
    clear(indexOf(name));
}

void Statement::setAllNull()
{
    for (std::size_t i = 0; i < m_params.size(); ++i)
        clear(i);
}

// Reports only the first refused parameter in declaration order. markRefused carries the
// parameter's name and its value with the problem.
void Statement::throwIfRefused() const
{
    for (std::size_t i = 0; i < m_params.size(); ++i) {
        if (const std::optional<Refusal>& refusal = m_refusals[i])
            throw Error(refusal->message)
                .markRefused(m_params[i].name, u"значение «%1» — %2"_s.arg(refusal->value, refusal->problem))
                .markCause(refusal->cause);
    }
}

// The text the database could not have taken: wider than its declared column. Only the declarations
// decide, never the database's wording.
std::optional<std::size_t> Statement::widerThanItsColumn() const
{
    // Returns the first varchar whose converted text has more characters than its declared width,
    // for example 26 characters for varchar(25).
    for (std::size_t i = 0; i < m_params.size(); ++i) {
        const ParamDecl& decl = m_params[i];
        if (decl.type == ParamType::VarChar && m_values[i].toString().size() > decl.precision)
            return i;
    }
    return std::nullopt;
}

QVariant Statement::param(QStringView name) const
{
    return m_values[indexOf(name)];
}

// Takes values already converted, with no call to convertParam. The count must match the
// declarations, and every stored refusal is dropped.
void Statement::setValues(std::vector<QVariant> values)
{
    if (values.size() != m_params.size())
        throw Error(
            u"%1: %2 значений для %3 параметров"_s.arg(m_name).arg(values.size()).arg(m_params.size()));
    m_values = std::move(values);
    for (std::optional<Refusal>& refusal : m_refusals)
        refusal.reset();
}

// A lock timeout wins over everything else. Otherwise, when some varchar value is too wide, the
// error is rewritten to name that parameter and carry TooLong with the column width. The width
// check runs whatever the database said.
Error Statement::failure(const QSqlError& error, const QSqlQuery* query) const
{
    Error general = m_owner.failure(error, query);
    if (general.lockTimedOut())
        return general;
    const std::optional<std::size_t> wide = widerThanItsColumn();
    if (!wide)
        return general;
    const ParamDecl& decl = m_params[*wide];
    return Error(u"%1: %2"_s.arg(m_name, general.message()))
        .markRefused(decl.name, u"текст длиной %1 знаков не помещается в столбец шириной %2"_s
                                    .arg(m_values[*wide].toString().size())
                                    .arg(decl.precision))
        .markCause({FailureKind::TooLong, decl.precision});
}

// Cached per dialect: a repeated call for the same dialect returns the same list, and setText
// resets the cache. For SQLite each blank line starts a new part, since it runs one statement at a
// time; SQL Server gets every line in a single text. Each part records which parameters appear in
// it, so runParts binds only those; the SQLite identity read of the roster insert has none.
const std::vector<Statement::PartText>& Statement::partTexts(Dialect dialect)
{
    if (m_partTextsDialect == dialect)
        return m_partTexts;
    m_partTexts.clear();
    const QStringList& lines = dialect == Dialect::Sqlite ? m_sqliteLines : m_msSqlLines;
    QStringList texts{QString()};
    for (const QString& line : lines) {
        if (dialect == Dialect::Sqlite && line.trimmed().isEmpty())
            texts.append(QString());
        else
            texts.last() += line + u"\r\n"_s;
    }
    for (const QString& text : texts) {
        // Empty parts are dropped, such as the one after UpdateAsComplete's trailing blank line on
        // SQLite.
        if (text.trimmed().isEmpty())
            continue;
        PartText part{text, {}};
        for (std::size_t i = 0; i < m_params.size(); ++i) {
            if (placeholderIn(text, m_placeholders[static_cast<qsizetype>(i)]))
                part.params.push_back(i);
        }
        m_partTexts.push_back(std::move(part));
    }
    m_partTextsDialect = dialect;
    return m_partTexts;
}

// Prepares every part once per connection. A failure on any part discards those already prepared,
// so the next call starts over. The open check comes first, so a closed connection throws even
// while parts are still held.
void Statement::prepare()
{
    if (!m_owner.isOpen())
        throw Error(u"%1: нет соединения с базой данных"_s.arg(m_name));
    if (m_prepared)
        return;
    m_parts.clear();
    for (const PartText& text : partTexts(m_owner.dialect())) {
        Part part{newQuery(m_owner.m_db), text.params};
        if (!part.query.prepare(text.text)) {
            const Error error = failure(part.query.lastError(), &part.query);
            m_parts.clear();
            throw error;
        }
        m_parts.push_back(std::move(part));
    }
    // A statement with no text fails here, such as SelectVariousPredprs until setText gives it
    // one.
    if (m_parts.empty())
        throw Error(u"%1: пустой текст запроса"_s.arg(m_name));
    m_prepared = true;
}

// Runs every part; the last one stays on its result for open().
void Statement::runParts()
{
    // Refusals are thrown before anything is sent, and rows from an earlier open are dropped.
    throwIfRefused();
    close();
    prepare();
    // A write may change what was read ahead, so the read-ahead answers are thrown away before it
    // runs.
    if (m_writes)
        m_owner.forgetReadAhead();
    // Counts one run per statement, not per part.
    ++m_owner.m_statementsRun;
    const Dialect dialect = m_owner.dialect();
    for (std::size_t p = 0; p < m_parts.size(); ++p) {
        Part& part = m_parts[p];
        // Values are reshaped for the dialect only at bind time; m_values keeps the converted
        // form.
        for (const std::size_t i : part.params)
            part.query.bindValue(m_placeholders[static_cast<qsizetype>(i)],
                                 bindingValue(m_params[i], m_values[i], dialect));
        if (!part.query.exec()) {
            const Error error = failure(part.query.lastError(), &part.query);
            afterFailure(part.query);
            throw error;
        }
        // After the loop, m_rowsAffected holds the last part's count.
        m_rowsAffected = part.query.numRowsAffected();
        // Earlier parts are finished so their results do not hold the connection; the last stays
        // on its result for open to read.
        if (p + 1 < m_parts.size())
            part.query.finish();
    }
}

// While writes are held, a holdable statement is queued instead of run, and nothing reaches the
// database now.
void Statement::exec(const Placer& placer)
{
    if (isHeld()) {
        hold(placer);
        return;
    }
    runParts();
    // The result is released at once, since exec reads no rows.
    m_parts.back().query.finish();
}

// Only statements marked holdable in TDM's constructor are ever held, and only while the batch is
// active.
bool Statement::isHeld() const
{
    return m_holdable && m_owner.holdingWrites();
}

// Refusals are still thrown at once. When the statement yields an identity, the value the batch
// returns for it becomes a one-row result, so a following field call reads it as if the insert had
// run.
void Statement::hold(const Placer& placer)
{
    throwIfRefused();
    close();
    const QVariant identity = m_owner.m_batch->add(*this, placer);
    if (!m_identityColumn.isEmpty())
        standOn({identity});
}

// Queues the statement through addGuard after the same refusal check and close that hold makes.
void Statement::holdAsGuard()
{
    throwIfRefused();
    close();
    m_owner.m_batch->addGuard(*this);
}

// Opens a result of one row under the identity column name, so field and eof work without any
// query.
void Statement::standOn(std::vector<QVariant> row)
{
    m_columns = {m_identityColumn};
    m_rows = {std::move(row)};
    m_row = 0;
    m_open = true;
}

// Builds, once, the SQL Server text with each named placeholder replaced by ? and the parameter
// index for each ? in text order, so values can be bound by position. With parameters a and b,
// "a=:a AND b=:b AND c=:a" gives "a=? AND b=? AND c=?" with indexes 0, 1, 0.
const Statement::BatchText& Statement::batchText() const
{
    if (m_batchText)
        return *m_batchText;
    QStringList lines = m_msSqlLines;
    // The identity is read into the batch's variable instead.
    if (!m_identityColumn.isEmpty())
        lines = lines.mid(0, lines.indexOf(QString()));
    BatchText batch;
    QString text = lines.join(u"\r\n"_s) + u"\r\n"_s;
    std::vector<std::pair<qsizetype, std::size_t>> marks; // where each placeholder stands
    for (std::size_t i = 0; i < m_params.size(); ++i) {
        const QString& placeholder = m_placeholders[static_cast<qsizetype>(i)];
        for (qsizetype at = text.indexOf(placeholder); at >= 0; at = text.indexOf(placeholder, at + 1)) {
            // One character past the match is checked, so ":id" inside ":idx" is not taken.
            if (placeholderIn(text.mid(at, placeholder.size() + 1), placeholder))
                marks.emplace_back(at, i);
        }
    }
    // Sorting by position puts the ? marks in the order they stand in the text, whatever the
    // declaration order.
    std::sort(marks.begin(), marks.end());
    qsizetype from = 0;
    for (const auto& [at, param] : marks) {
        batch.text += QStringView(text).mid(from, at - from);
        batch.text += u'?';
        batch.params.push_back(param);
        from = at + m_placeholders[static_cast<qsizetype>(param)].size();
    }
    batch.text += QStringView(text).mid(from);
    m_batchText = std::move(batch);
    return *m_batchText;
}

// Copies every row of the result into m_rows, so the query can be finished and the statement read
// without a live cursor. The identity column is matched case-insensitively, and its value becomes
// a qlonglong.
void Statement::fetchAll(QSqlQuery& query)
{
    const QSqlRecord record = query.record();
    m_columns.clear();
    int identity = -1;
    for (int i = 0; i < record.count(); ++i) {
        m_columns.append(record.fieldName(i));
        if (!m_identityColumn.isEmpty() &&
            record.fieldName(i).compare(m_identityColumn, Qt::CaseInsensitive) == 0)
            identity = i;
    }
    while (query.next()) {
        std::vector<QVariant> row(static_cast<std::size_t>(record.count()));
        for (int i = 0; i < record.count(); ++i)
            row[static_cast<std::size_t>(i)] = query.value(i);
        if (identity >= 0 && !row[static_cast<std::size_t>(identity)].isNull()) {
            // SQL Server gives Scope_Identity() as numeric(38,0), read as text.
            QVariant& v = row[static_cast<std::size_t>(identity)];
            bool ok = false;
            // Keeps the part before any point, so "42" and "42.0" both give 42; any other text
            // throws.
            const qlonglong n = v.toString().section(u'.', 0, 0).toLongLong(&ok);
            if (!ok)
                throw Error(u"%1: %2 \"%3\" не целое число"_s.arg(m_name, m_identityColumn, v.toString()));
            v = n;
        }
        m_rows.push_back(std::move(row));
    }
    // An error met while stepping through rows shows only here, after next has returned false.
    if (query.lastError().isValid())
        throw failure(query.lastError(), &query);
}

// There are three ways to a result. A held write takes the identity the batch returned. A lookup
// already answered by the read-ahead batch gets its rows filled in directly. Otherwise the parts
// run and the last part's rows are read.
void Statement::open(const Placer& placer)
{
    if (isHeld()) {
        hold(placer);
        return;
    }
    throwIfRefused();
    close();
    // answeredAhead fills m_columns and m_rows itself, so only the cursor still needs setting.
    if (m_owner.answeredAhead(*this)) {
        m_open = true;
        m_row = 0;
        return;
    }
    runParts();
    QSqlQuery& query = m_parts.back().query;
    try {
        // On SQL Server an insert reports its row count before the identity's result set.
        while (!query.isSelect()) {
            // Running out of result sets without a SELECT is reported as the database's error when
            // there is one, and otherwise as a statement that returned no row set.
            if (!query.nextResult()) {
                if (query.lastError().isValid())
                    throw failure(query.lastError(), &query);
                throw Error(u"%1: запрос не вернул набор строк"_s.arg(m_name));
            }
        }
        fetchAll(query);
    } catch (...) {
        afterFailure(query);
        m_rows.clear();
        throw;
    }
    query.finish();
    m_open = true;
    m_row = 0;
}

// Drops the rows but keeps the prepared parts for the next run.
void Statement::close()
{
    m_open = false;
    m_rows.clear();
    m_row = 0;
}

void Statement::releaseQueries()
{
    m_parts.clear();
    m_prepared = false;
}

// SQL Server goes on with a batch after a statement of it was refused: its later results stay
// pending, and the connection serves no other statement until they are read or thrown away. Freeing
// the queries throws them away; the statement is prepared again when it next runs. SQLite runs one
// statement a part and leaves nothing pending: resetting it is enough, and a folder of invoices
// stored already (each refused) is not prepared again file after file.
void Statement::afterFailure(QSqlQuery& query)
{
    if (m_owner.dialect() == Dialect::MsSql || !stillPrepared(query)) {
        releaseQueries();
        return;
    }
    query.finish();
}

// Used when the connection closes: rows, prepared parts and every parked text's prepared
// statements all belong to the old connection and are dropped.
void Statement::detach()
{
    close();
    releaseQueries();
    m_preparedTexts.clear();
}

bool Statement::isOpen() const
{
    return m_open;
}

// Also true when the statement is not open, so next and field need no separate check.
bool Statement::eof() const
{
    return !m_open || m_row >= m_rows.size();
}

// The first row is current right after open, so reading starts with field, not next. next returns
// whether a row is current after the step.
bool Statement::next()
{
    if (eof())
        return false;
    ++m_row;
    return !eof();
}

// Column names compare case-insensitively, and when two columns share a name the first one wins.
QVariant Statement::field(QStringView column) const
{
    if (eof())
        throw Error(u"%1: нет текущей строки для поля %2"_s.arg(m_name, column.toString()));
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        if (QStringView(m_columns[i]).compare(column, Qt::CaseInsensitive) == 0)
            return m_rows[m_row][static_cast<std::size_t>(i)];
    }
    throw Error(u"%1: нет поля %2"_s.arg(m_name, column.toString()));
}

int Statement::numRowsAffected() const
{
    return m_rowsAffected;
}

// Replaces the text for both dialects while keeping recently used prepared statements.
void Statement::setText(const QStringList& lines)
{
    close();
    // The same text on both dialects means nothing changes, and the prepared parts stay.
    if (lines == m_sqliteLines && lines == m_msSqlLines)
        return;
    // A run looks up the same organisations over and over, and preparing is most of what a lookup
    // costs: the texts used last are kept with their prepared statements.
    if (m_prepared) {
        // The outgoing prepared parts are parked under their text, evicting the least recently
        // used once kPreparedTextsKept are parked.
        if (m_preparedTexts.size() >= kPreparedTextsKept)
            eraseLeastRecentlyUsed(m_preparedTexts);
        // The key is the SQLite lines joined by newlines, the same form the lookup below uses for
        // the incoming text.
        m_preparedTexts[m_sqliteLines.join(u'\n')] = PreparedText{std::move(m_parts), ++m_textUses};
    }
    m_msSqlLines = lines;
    m_sqliteLines = lines;
    // Every cache built from the old text goes: batch text, part texts and their dialect.
    m_batchText.reset();
    m_partTexts.clear();
    m_partTextsDialect.reset();
    m_parts.clear();
    m_prepared = false;
    // A text seen before takes its parked parts back and is ready without preparing; m_partTexts
    // is rebuilt only if preparing is needed later.
    const auto kept = m_preparedTexts.find(lines.join(u'\n'));
    if (kept != m_preparedTexts.end()) {
        m_parts = std::move(kept->second.parts);
        m_preparedTexts.erase(kept);
        m_prepared = true;
    }
}

QString Statement::text() const
{
    return text(m_owner.dialect());
}

QString Statement::text(Dialect dialect) const
{
    const QStringList& lines = dialect == Dialect::Sqlite ? m_sqliteLines : m_msSqlLines;
    QString text;
    for (const QString& line : lines)
        text += line + u"\r\n"_s;
    return text;
}

// --- TDM

TDM::TDM(QString connectionName)
    : InvoicesInsert(*this, u"InvoicesInsert"_s,
                     withKey({
                         varchar(u"invoice"_s, 25, true),
                         datetime(u"dateCancelled"_s, true),
                         tinyint(u"documentType"_s),
                         datetime(u"dateTransaction"_s, true),
                         integer(u"idProvider"_s),
                         tinyint(u"providerStatus"_s),
                         bit(u"specialDealGoods"_s),
                         smallint(u"principalId"_s, true),
                         smallint(u"principalYear"_s, true),
                         bigint(u"principalNumber"_s, true),
                         datetime(u"principalDate"_s, true),
                         smallint(u"vendorId"_s, true),
                         smallint(u"vendorYear"_s, true),
                         bigint(u"vendorNumber"_s, true),
                         datetime(u"vendorDate"_s, true),
                         varchar(u"pDeclaration"_s, 25, true),
                         datetime(u"dateRelease"_s, true),
                         datetime(u"dateActualExport"_s, true),
                         varchar(u"pTaxesNumber"_s, 25, true),
                         datetime(u"pTaxesDate"_s, true),
                         integer(u"idRecipient"_s),
                         tinyint(u"recipientStatus"_s),
                         varchar(u"rDeclaration"_s, 25, true),
                         varchar(u"rTaxesNumber"_s, 25, true),
                         datetime(u"rTaxesDate"_s, true),
                         datetime(u"dateImport"_s, true),
                         varchar(u"contractNumber"_s, 20, true),
                         datetime(u"contractDate"_s, true),
                         varchar(u"description"_s, 512, true),
                         decimal(u"totalCostVat"_s, 18, 3),
                         decimal(u"totalExcise"_s, 18, 3),
                         decimal(u"totalVat"_s, 18, 3),
                         decimal(u"totalCost"_s, 18, 3),
                     }),
                     invoicesInsertText, same),
      RosterInsert(*this, u"RosterInsert"_s,
                   withKey({
                       integer(u"pnt"_s, true),
                       bigint(u"itemNumber"_s, true),
                       varchar(u"[name]"_s, 512),
                       varchar(u"code"_s, 10, true),
                       varchar(u"code_oced"_s, 5, true),
                       smallint(u"units"_s, true),
                       decimal(u"[count]"_s, 18, 4, true),
                       decimal(u"price"_s, 18, 3, true),
                       decimal(u"cost"_s, 18, 3),
                       decimal(u"summaExcise"_s, 18, 3, true),
                       decimal(u"rate"_s, 6, 4, true),
                       tinyint(u"idRateType"_s, true),
                       decimal(u"summaVat"_s, 18, 3),
                       decimal(u"costVat"_s, 18, 3),
                   }),
                   rosterInsertMsSql, rosterInsertSqlite),
      DescriptionsInsert(*this, u"DescriptionsInsert"_s, {tinyint(u"idDesc"_s), identityOf(u"idStr"_s)},
                         {u"INSERT INTO descriptions(idDesc, idStr)"_s, u"VALUES (:idDesc, :idStr)"_s}, same),
      DocumentsInsert(
          *this, u"DocumentsInsert"_s,
          withKey({
              integer(u"code"_s),
              datetime(u"docDate"_s),
              varchar(u"blankCode"_s, 50, true),
              varchar(u"seria"_s, 25, true),
              varchar(u"docNumber"_s, 50),
              tinyint(u"vidDoc"_s),
              integer(u"kodSkl"_s, true),
              integer(u"idPredpr"_s, true),
          }),
          {u"INSERT INTO documents(idSender, compilingYear, number, code, docDate, blankCode, seria, "
           u"docNumber,vidDoc,kodSkl,idPredpr)"_s,
           u"VALUES (:idSender, :compilingYear, :number, :code, :docDate, :blankCode, :seria, "
           u":docNumber,:vidDoc,:kodSkl,:idPredpr)"_s},
          same),
      DocCheck(*this, u"DocCheck"_s, {untyped(u"idSen"_s), untyped(u"Year"_s), untyped(u"numb"_s)},
               {u"Select * from documents where idSender=:idSen and compilingYear=:Year and number=:numb"_s},
               same),
      FindSkl(*this, u"FindSkl"_s,
              {varchar(u"DocNumber"_s, 10, true), tinyint(u"VidDoc"_s), datetime(u"DocDate"_s, true)},
              findSklMsSql, findSklSqlite),
      SelectVariousPredprs(*this, u"SelectVariousPredprs"_s, {}, {}, {}),
      SelPredprByUnn(*this, u"SelPredprByUnn"_s, {varchar(u"UNN"_s, 20, true)}, selPredprByUnnMsSql,
                     selPredprByUnnSqlite),
      qSelectInvPredpr(*this, u"qSelectInvPredpr"_s, {varchar(u"unn"_s, 20), integer(u"dopUnn"_s)},
                       {u"SELECT newDopUnn"_s, u"FROM invPredprs"_s, u"WHERE unn=:unn and dopUnn=:dopUnn"_s},
                       same),
      FindOriginal(*this, u"FindOriginal"_s,
                   {smallint(u"idSender"_s), smallint(u"compilingYear"_s), bigint(u"Number"_s)},
                   {u"SELECT idSender "_s, u"FROM invoices "_s,
                    u"WHERE idSender=:idSender and compilingYear=:compilingYear and Number=:Number"_s},
                   same),
      SelBranchesByUnn(
          *this, u"SelBranchesByUnn"_s, {varchar(u"UNN"_s, 20, true)},
          {u"SELECT DopUNN, CASE WHEN idPlat IS NULL OR idPlat=idPredpr THEN 1 ELSE 0 END AS ownPayer"_s,
           u"FROM tbPredpr"_s, u"WHERE UNN=:UNN"_s, u"ORDER BY DopUNN"_s},
          same),
      SelBranchOfPredpr(*this, u"SelBranchOfPredpr"_s, {integer(u"idPredpr"_s)},
                        {u"SELECT DopUNN"_s, u"FROM tbPredpr"_s, u"WHERE idPredpr=:idPredpr"_s}, same),
      UpdateAsComplete(*this, u"UpdateAsComplete"_s, invoiceKey(),
                       {u"Update invoices "_s, u"set completed=1 "_s,
                        u"where idSender=:idSender and compilingYear=:compilingYear and number=:number"_s,
                        QString()},
                       same),
      DeleteInvoice(
          *this, u"DeleteInvoice"_s,
          {smallint(u"idSender"_s), smallint(u"compilingyear"_s), bigint(u"number"_s)},
          {u"DELETE FROM invoices "_s,
           u"WHERE idSender=:idSender AND compilingyear=:compilingyear AND number=:number AND Sv=0"_s},
          same),
      Check(
          *this, u"Check"_s, {untyped(u"idSen"_s), untyped(u"Year"_s), untyped(u"numb"_s)},
          {u"Select completed from invoices where idSender=:idSen and compilingYear=:Year and number=:numb"_s},
          same),
      SelNastr(*this, u"SelNastr"_s, {}, selNastrMsSql, selNastrSqlite),
      DelZero(*this, u"DelZero"_s, {}, {u"DELETE FROM invoices"_s, u"WHERE completed is null"_s}, same),
      SelZero(*this, u"SelZero"_s, {},
              {u"SELECT idSender, compilingYear, number FROM invoices"_s, u"WHERE completed is null"_s},
              same),
      DelZeroInvoice(*this, u"DelZeroInvoice"_s, invoiceKey(),
                     {u"DELETE FROM invoices"_s,
                      u"WHERE idSender=:idSender AND compilingYear=:compilingYear AND number=:number AND "
                      u"completed is null"_s},
                     same),
      qSelectInvPredprs(*this, u"qSelectInvPredprs"_s, {},
                        {u"SELECT *"_s, u"FROM invPredprs"_s, u"ORDER BY unn, dopUnn"_s}, same),
      // One text for both: each sorts a row without branch code first.
      m_connectionName(std::move(connectionName))
{
    // Only the roster insert returns an identity; hold and fetchAll both look for this column.
    RosterInsert.m_identityColumn = u"IdentValue"_s;
    // Holdable writes can be queued in a WriteBatch. DeleteInvoice, DelZero and DelZeroInvoice are
    // writes too but are never holdable, so they always run at once.
    for (Statement* write :
         {&InvoicesInsert, &RosterInsert, &DescriptionsInsert, &DocumentsInsert, &UpdateAsComplete})
        write->m_holdable = true;
    // m_writes makes each run of the statement drop the read-ahead lookup answers first.
    for (Statement* write : {&InvoicesInsert, &RosterInsert, &DescriptionsInsert, &DocumentsInsert,
                             &UpdateAsComplete, &DeleteInvoice, &DelZero, &DelZeroInvoice})
        write->m_writes = true;
}

TDM::~TDM()
{
    // Closing drops any held writes and removes the named connection from Qt.
    close();
}

void TDM::holdWrites()
{
    // The batch is made on first use and kept; each call then calls begin on it.
    if (!m_batch)
        m_batch = std::make_unique<WriteBatch>(*this);
    m_batch->begin();
}

bool TDM::holdingWrites() const
{
    return m_batch && m_batch->active();
}

void TDM::sendHeld()
{
    if (holdingWrites())
        m_batch->send(WriteBatch::Ending::Keep);
}

// Sends the held writes with the RollBack ending, for finding which of them the database refuses.
void TDM::sendHeldToFindRefusal()
{
    if (holdingWrites())
        m_batch->send(WriteBatch::Ending::RollBack);
}

void TDM::dropHeld()
{
    if (m_batch)
        m_batch->drop();
}

void TDM::dropHeldGuard()
{
    if (m_batch)
        m_batch->dropTrailingGuard();
}

void TDM::readTogether(const std::vector<Lookup>& lookups)
{
    // Only on SQL Server; elsewhere, and with no connection, each lookup runs on its own when
    // opened.
    if (m_dialect != Dialect::MsSql || !isOpen())
        return;
    if (!m_lookups)
        m_lookups = std::make_unique<LookupBatch>(*this);
    m_lookups->read(lookups);
    // Each lookup read together counts as one statement run.
    m_statementsRun += lookups.size();
}

void TDM::forgetReadAhead()
{
    if (m_lookups)
        m_lookups->forget();
}

bool TDM::answeredAhead(Statement& statement)
{
    return m_lookups && m_lookups->take(statement, &statement.m_columns, &statement.m_rows);
}

std::vector<Statement*> TDM::statements()
{
    // Every member Statement is listed here; close detaches each one listed, so a statement left
    // out would keep queries of a closed connection.
    return {&InvoicesInsert,
            &RosterInsert,
            &DescriptionsInsert,
            &DocumentsInsert,
            &DocCheck,
            &FindSkl,
            &SelectVariousPredprs,
            &SelPredprByUnn,
            &qSelectInvPredpr,
            &FindOriginal,
            &SelBranchesByUnn,
            &SelBranchOfPredpr,
            &UpdateAsComplete,
            &DeleteInvoice,
            &Check,
            &SelNastr,
            &DelZero,
            &SelZero,
            &DelZeroInvoice,
            &qSelectInvPredprs};
}

// Closes any earlier connection, adds a named Qt connection, opens it, finds the dialect and sets
// the lock wait. On failure the named connection is removed again, so a later open can reuse the
// name.
void TDM::open(const ConnectionParams& connection)
{
    close();
    m_connection = connection;
    const bool sqliteFile = connection.driver == u"QSQLITE"_s;
    // For QSQLITE a missing file is refused up front, since SQLite would otherwise create a new
    // empty database.
    if (sqliteFile && !QFileInfo(connection.databaseName).isFile())
        throw Error(hideSecrets(u"Файл базы данных не найден: %1"_s.arg(connection.databaseName),
                                connection.secrets));

    QString options = connection.connectOptions;
    // A busy timeout the caller already gave is left alone; otherwise LockWaitMs is appended, with
    // a separator when other options exist.
    if (sqliteFile && !options.contains(u"QSQLITE_BUSY_TIMEOUT"_s)) {
        if (!options.isEmpty())
            options += u';';
        options += u"QSQLITE_BUSY_TIMEOUT=%1"_s.arg(LockWaitMs);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(connection.driver, m_connectionName);
        if (!db.isValid()) {
            // The handle is emptied before removeDatabase, so no copy of the connection is still
            // held when it is removed.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            throw Error(u"Драйвер базы данных %1 недоступен"_s.arg(connection.driver));
        }
        db.setDatabaseName(connection.databaseName);
        db.setConnectOptions(options);
        // Exact decimals for every query on this connection, matching what newQuery sets per
        // query.
        db.setNumericalPrecisionPolicy(QSql::HighPrecision);
        if (!db.open()) {
            const QString text = hideSecrets(errorText(db.lastError()), connection.secrets);
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            throw Error(text);
        }
        m_db = db;
    }
    m_dialect = dialectReached(m_db);
    // The run count starts again for each connection.
    m_statementsRun = 0;
    // Only a QSQLITE file gets an identity; databaseStillThere compares against it later.
    m_fileIdentity = sqliteFile ? fileIdentity(connection.databaseName) : QString();
    try {
        // Another program's open transaction must not hold a run or the window for as long as it lasts.
        if (m_dialect == Dialect::Sqlite)
            configureSqlite();
        else
            setLockWait(LockWaitMs);
    } catch (...) {
        // A connection only half set up is closed again, so TDM is left fully closed.
        close();
        throw;
    }
}

// Merges the codes of Qt's error with those of every ODBC diagnostic record of the query, when one
// is given. Any code showing a lock wait that gave up turns the error into one marked as a lock
// timeout, with the driver's text kept as details. So 1222 on an earlier record still gives the
// busy message when the last record is another error.
Error TDM::failure(const QSqlError& error, const QSqlQuery* query) const
{
    const QString text = hideSecrets(errorText(error), m_connection.secrets);
    QList<int> codes = codesIn(error.nativeErrorCode());
    if (query)
        codes += diagnosticCodes(*query);
    if (!waitedForLockInVain(codes, m_dialect))
        return Error(text);
    // LockWaitMs / 1000 shows whole seconds, in integer division.
    Error busy(u"База данных занята другой программой: она держит нужные записи дольше %1 с. Попробуйте "
               u"ещё раз позже. Подробности: %2"_s.arg(LockWaitMs / 1000)
                   .arg(text));
    busy.markLockTimedOut();
    return busy;
}

void TDM::setLockWait(int milliseconds)
{
    // Does nothing on SQLite, which waits through busy_timeout instead.
    if (m_dialect != Dialect::MsSql || !isOpen())
        return;
    // Sent directly, not prepared: a SET run through sp_prepexec would end with it.
    QSqlQuery query = newQuery(m_db);
    if (!query.exec(u"SET LOCK_TIMEOUT %1"_s.arg(milliseconds)))
        throw failure(query.lastError());
}

bool TDM::databaseStillThere() const
{
    // True whenever no identity was taken at open, as for every connection but a QSQLITE file.
    return m_fileIdentity.isEmpty() || fileIdentity(m_connection.databaseName) == m_fileIdentity;
}

bool TDM::connectionAnswers()
{
    // The file is checked first, then a trivial SELECT is sent; a failure of either gives false
    // instead of throwing.
    if (!isOpen() || !databaseStillThere())
        return false;
    QSqlQuery probe = newQuery(m_db);
    const bool answered = probe.exec(u"SELECT 1"_s) && probe.next();
    probe.finish();
    return answered;
}

void TDM::configureSqlite()
{
    // An invoice file is deleted as soon as its invoice is committed: the commit must be on disk.
    const QStringList pragmas{u"PRAGMA journal_mode=WAL"_s, u"PRAGMA synchronous=FULL"_s,
                              u"PRAGMA foreign_keys=ON"_s, u"PRAGMA busy_timeout=%1"_s.arg(LockWaitMs)};
    for (const QString& pragma : pragmas) {
        QSqlQuery q = newQuery(m_db);
        if (!q.exec(pragma))
            throw failure(q.lastError());
    }
}

void TDM::close()
{
    // Held writes and read-ahead answers are dropped, and their prepared queries forgotten, before
    // the statements detach and the connection closes, so no query outlives its connection. On an
    // already closed TDM each step only empties what is there.
    if (m_batch) {
        m_batch->drop();
        m_batch->forgetPrepared();
    }
    if (m_lookups) {
        m_lookups->forget();
        m_lookups->forgetPrepared();
    }
    for (Statement* s : statements())
        s->detach();
    // The connection is going, so whatever transaction state was known is reset.
    m_transaction = TransactionState::None;
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

bool TDM::isOpen() const
{
    return m_db.isValid() && m_db.isOpen();
}

Dialect TDM::dialect() const
{
    return m_dialect;
}

QSqlDatabase TDM::database() const
{
    return m_db;
}

// Refuses to nest, and refuses after a commit or rollback whose outcome is unknown. QSQLITE begins
// IMMEDIATE by hand; every other driver uses Qt's transaction.
void TDM::transaction()
{
    forgetReadAhead();
    if (!isOpen())
        throw Error(u"Нет соединения с базой данных"_s);
    if (m_transaction != TransactionState::None)
        throw Error(
            m_transaction == TransactionState::Open
                ? u"Транзакция уже открыта: вложенная транзакция не начата"_s
                : u"Состояние транзакции на соединении неизвестно: соединение нужно открыть заново"_s);
    // SQLite reached through ODBC takes the driver's own transaction, not BEGIN IMMEDIATE.
    if (m_dialect == Dialect::Sqlite && m_db.driverName() == u"QSQLITE"_s) {
        // Take the write lock at once: a deferred transaction that reads first cannot wait for a
        // writer of another connection, it fails at once.
        QSqlQuery q = newQuery(m_db);
        if (!q.exec(u"BEGIN IMMEDIATE"_s))
            throw failure(q.lastError());
    } else {
        // On SQL Server, a transaction the session already holds is left behind by reconnecting;
        // open resets m_transaction to None.
        if (m_dialect == Dialect::MsSql && serverTransactionOpen())
            reopen();
        if (!m_db.transaction())
            throw failure(m_db.lastError());
    }
    m_transaction = TransactionState::Open;
}

// A commit or rollback that failed leaves nobody knowing what the session holds: QODBC leaves
// autocommit off, and a transaction may still be open.
void TDM::commit()
{
    forgetReadAhead();
    // A closed connection counts as a failed commit and leaves the state Unknown. transaction then
    // refuses until open runs again, which resets the state.
    if (!isOpen() || !m_db.commit()) {
        m_transaction = TransactionState::Unknown;
        throw failure(m_db.lastError());
    }
    m_transaction = TransactionState::None;
}

void TDM::rollback()
{
    forgetReadAhead();
    // The same rule as commit: any failure leaves the state Unknown until the connection is opened
    // anew.
    if (!isOpen() || !m_db.rollback()) {
        m_transaction = TransactionState::Unknown;
        throw failure(m_db.lastError());
    }
    m_transaction = TransactionState::None;
}

// A transaction the session holds that the program did not open (a request cut short left it): a
// file's transaction begun inside it would only nest, and nothing of the file would become durable.
bool TDM::serverTransactionOpen()
{
    QSqlQuery query = newQuery(m_db);
    if (!query.exec(u"SELECT @@TRANCOUNT"_s) || !query.next())
        throw failure(query.lastError(), &query);
    // A @@TRANCOUNT above zero means the session is inside a transaction.
    return query.value(0).toInt() > 0;
}

void TDM::reopen()
{
    // A copy is passed because open assigns m_connection from its argument after closing.
    const ConnectionParams connection = m_connection;
    open(connection);
}

} // namespace eschf
