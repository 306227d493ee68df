#include "testdatabase.h"

#include "data/error.h"
#include "data/query.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>

#include <atomic>

namespace eschf::test {

namespace {

QString valueText(const QVariant& value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return value.toString();
    }
}

// The server refuses an explicit value for an identity column unless told.
QString withIdentityInsert(const QString& sql)
{
    static const QRegularExpression namesId(
        QStringLiteral("INSERT\\s+INTO\\s+tbPredpr\\s*\\(\\s*idPredpr\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (!sql.contains(namesId))
        return sql;
    return QStringLiteral("SET IDENTITY_INSERT tbPredpr ON;\n%1;\nSET IDENTITY_INSERT tbPredpr OFF;")
        .arg(sql);
}

const QString& serverSchema()
{
    static const QString text = [] {
        QFile schema(sourcePath(QStringLiteral("db/mssql/schema.sql")));
        if (!schema.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("cannot read %1").arg(schema.fileName()));
        return QString::fromUtf8(schema.readAll());
    }();
    return text;
}

// The name of the database as the server has it (the string may leave it to the login's default), else
// as the ODBC string gives it; never the string itself, which may hold a password.
QString databaseName(const QSqlDatabase& db)
{
    QSqlQuery q = newQuery(db);
    if (q.exec(QStringLiteral("SELECT DB_NAME()")) && q.next() && !q.value(0).toString().isEmpty())
        return q.value(0).toString();
    static const QRegularExpression named(QStringLiteral("(?:^|;)\\s*Database\\s*=([^;]*)"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QString name = named.match(db.databaseName()).captured(1).trimmed();
    return name.isEmpty() ? QStringLiteral("(unnamed)") : name;
}

} // namespace

const QStringList& serverTables()
{
    static const QStringList tables = [] {
        static const QRegularExpression create(QStringLiteral("^\\s*CREATE\\s+TABLE\\s+(\\w+)"),
                                               QRegularExpression::MultilineOption |
                                                   QRegularExpression::CaseInsensitiveOption);
        QStringList names;
        for (const QRegularExpressionMatch& m : create.globalMatch(serverSchema()))
            names.prepend(m.captured(1));
        return names;
    }();
    return tables;
}

void execOnServer(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q = newQuery(db);
    if (!q.exec(withIdentityInsert(sql)))
        throw Error(QStringLiteral("%1 in %2").arg(q.lastError().text(), sql));
}

namespace {

// Asked of the table itself: a driver's catalog may list no tables at all (QODBC's did, through
// FreeTDS, on a T-SQL server), and a guard that sees none would let everything be dropped.
bool tableExists(const QSqlDatabase& db, const QString& table)
{
    QSqlQuery q = newQuery(db);
    return q.exec(QStringLiteral("SELECT 1 FROM %1 WHERE 1 = 0").arg(table));
}

} // namespace

QString foreignServerTable(const QSqlDatabase& db)
{
    if (tableExists(db, QLatin1String(kScratchMarker)))
        return {};
    const QStringList& tables = serverTables();
    for (auto table = tables.crbegin(); table != tables.crend(); ++table) {
        if (!tableExists(db, *table))
            continue;
        // One row whatever the table holds, on both dialects.
        const Rows rows = selectOnServer(
            db, QStringLiteral("SELECT CASE WHEN EXISTS (SELECT 1 FROM %1) THEN 1 ELSE 0 END").arg(*table));
        if (rows.rows.value(0).value(0) != u"0")
            return *table;
    }
    return {};
}

void dropServerTables(const QSqlDatabase& db)
{
    // The marker last: tables an interrupted drop leaves behind are still known as ours.
    for (const QString& table : serverTables() + QStringList{QLatin1String(kScratchMarker)})
        execOnServer(db, QStringLiteral("IF OBJECT_ID('%1') IS NOT NULL DROP TABLE %1").arg(table));
}

void recreateServerTables(const QSqlDatabase& db)
{
    if (const QString table = foreignServerTable(db); !table.isEmpty())
        throw ForeignRows(
            QStringLiteral("refused: database %1 holds rows in %2 that the tests, the benchmark "
                           "and the demo did not make; nothing was changed")
                .arg(databaseName(db), table));
    dropServerTables(db);
    // Made before the tables, so that rows in them are known as ours even after an interrupted run.
    execOnServer(db, QStringLiteral("IF OBJECT_ID('%1') IS NULL CREATE TABLE %1 (note varchar(200) NULL)")
                         .arg(QLatin1String(kScratchMarker)));
    static const QRegularExpression go(QStringLiteral("^\\s*GO\\s*$"), QRegularExpression::MultilineOption);
    for (const QString& batch : serverSchema().split(go)) {
        if (!batch.trimmed().isEmpty())
            execOnServer(db, batch);
    }
}

void addBackendRows()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("SQLite") << Backend::Sqlite;
    QTest::newRow("SQL Server") << Backend::MsSql;
}

QString serverConnectionString()
{
    return qEnvironmentVariable("ESCHF_TEST_MSSQL");
}

Backend currentBackend()
{
    QFETCH_GLOBAL(Backend, backend);
    return backend;
}

TestDatabase::TestDatabase(Backend backend, QString sqliteFile)
    : m_backend(backend), m_sqliteFile(std::move(sqliteFile))
{
    if (isServer()) {
        try {
            openServer(serverConnectionString());
        } catch (const ForeignRows& e) {
            // Every later test would meet the same rows: the run stops here.
            qFatal("ESCHF_TEST_MSSQL: %s", e.what());
        }
    } else {
        createSqliteDatabase(m_sqliteFile);
    }
}

TestDatabase::TestDatabase(const QString& serverConnection) : m_backend(Backend::MsSql)
{
    openServer(serverConnection);
}

void TestDatabase::openServer(const QString& connection)
{
    m_serverConnection = connection;
    static std::atomic<int> serial{0};
    m_connectionName = QStringLiteral("testdatabase-%1").arg(++serial);
    const ConnectionParams params = connectionParams();
    QSqlDatabase db = QSqlDatabase::addDatabase(params.driver, m_connectionName);
    db.setDatabaseName(params.databaseName);
    try {
        if (!db.open())
            throw Error(maskSecrets(db.lastError().text(), params.secrets));
        recreateServerTables(db);
    } catch (const Error&) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        throw;
    }
}

TestDatabase::~TestDatabase()
{
    if (!isServer())
        return;
    try {
        dropServerTables(server());
    } catch (const Error& e) {
        qWarning("%s", qPrintable(e.message()));
    }
    {
        QSqlDatabase db = server();
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase TestDatabase::server() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

QString TestDatabase::connectionString() const
{
    return isServer() ? m_serverConnection : sqliteConnectionString(m_sqliteFile);
}

ConnectionParams TestDatabase::connectionParams() const
{
    const QString baseDir = isServer() ? QString() : QFileInfo(m_sqliteFile).absolutePath();
    return translateConnectionString(connectionString(), baseDir, installedOdbcDrivers());
}

void TestDatabase::seedDirectory() const
{
    if (!isServer()) {
        test::seedDirectory(m_sqliteFile);
        return;
    }
    QFile script(testDataPath(QStringLiteral("directory.sql")));
    if (!script.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read %1").arg(script.fileName()));
    exec(QString::fromUtf8(script.readAll()));
}

void TestDatabase::exec(const QString& sql) const
{
    if (!isServer()) {
        execSqlite(m_sqliteFile, sql);
        return;
    }
    execOnServer(server(), sql);
}

QString TestDatabase::query(const QString& sql) const
{
    if (!isServer())
        return querySqlite(m_sqliteFile, sql);
    const Rows rows = select(sql);
    if (rows.rows.isEmpty() || rows.rows.front().isEmpty())
        throw Error(QStringLiteral("no row from %1").arg(sql));
    return rows.rows.front().front();
}

QString TestDatabase::row(const QString& sql) const
{
    const Rows rows = select(sql);
    if (rows.rows.isEmpty())
        throw Error(QStringLiteral("no row from %1").arg(sql));
    return rows.rows.front().join(u'|');
}

QStringList TestDatabase::lines(const QString& sql) const
{
    QStringList lines;
    for (const QStringList& values : select(sql).rows)
        lines.append(values.join(u'|'));
    return lines;
}

QString TestDatabase::contents() const
{
    QString text;
    for (const QString& table : serverTables()) {
        QStringList lines;
        for (const QStringList& values : select(QStringLiteral("SELECT * FROM ") + table).rows)
            lines.append(values.join(u'|'));
        lines.sort();
        text += table + u'\n' + lines.join(u'\n') + u'\n';
    }
    return text;
}

Rows TestDatabase::select(const QString& sql) const
{
    if (!isServer())
        return selectSqlite(m_sqliteFile, sql);
    return selectOnServer(server(), sql);
}

Rows selectOnServer(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q = newQuery(db);
    if (!q.exec(sql))
        throw Error(QStringLiteral("%1 in %2").arg(q.lastError().text(), sql));
    Rows rows;
    const QSqlRecord record = q.record();
    for (int i = 0; i < record.count(); ++i)
        rows.columns.append(record.fieldName(i));
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < record.count(); ++i)
            row.append(valueText(q.value(i)));
        rows.rows.append(row);
    }
    if (q.lastError().isValid())
        throw Error(QStringLiteral("%1 in %2").arg(q.lastError().text(), sql));
    return rows;
}

} // namespace eschf::test
