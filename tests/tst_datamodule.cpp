// Every statement of the data module against a real database: the embedded SQLite file through
// QSQLITE, the same file through QODBC and the SQLite ODBC driver (the binding path SQL Server
// takes), and a SQL Server named by ESCHF_TEST_MSSQL (an ODBC connection string).
#include "data/error.h"
#include "data/query.h"
#include "data/tdm.h"
#include "testdatabase.h"
#include "testsupport.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace eschf;
using namespace Qt::Literals::StringLiterals;

namespace {

// The three paths to a database that every test runs against. Each is one global data row, and
// init reads the row before each test.
enum class Backend
{
    Sqlite,
    OdbcSqlite,
    MsSql,
};

} // namespace

// Registering Backend as a metatype lets QTest::addColumn<Backend> and QFETCH_GLOBAL carry it as a
// data column.
Q_DECLARE_METATYPE(Backend)

class TestDataModule : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of test.db inside m_dir. init sets it for every backend, even SQL Server, where
    // connection() never reads it.
    QString m_file;
    // The data module under test. init makes and opens a new one before each test, and cleanup
    // destroys it, so no statement values or open cursors carry over between tests.
    std::unique_ptr<TDM> m_dm;
    // Set in init from the global row. It picks the connection in connection(), the CONVERT
    // wrapping in stored(), and the per-backend skips.
    Backend m_backend = Backend::Sqlite;
    // Stays true once the server tables have been recreated, so later tests and rows only empty
    // them.
    bool m_mssqlSchemaApplied = false;

    ConnectionParams connection() const;
    void prepareMsSql();
    void exec(const QString& sql);
    QVariant scalar(const QString& sql);
    // The stored value as text: dates 'YYYY-MM-DD HH:MM:SS.SSS', decimals with their scale.
    QString stored(const QString& column, const QString& table, const QString& where);
    // The default where-clause 1=1 counts every row of the table.
    int count(const QString& table, const QString& where = u"1=1"_s);
    void insertInvoice(int idSender, int year, qlonglong number, const QVariant& completed = QVariant(),
                       int sv = 0);
    qlonglong insertItem(int idSender, int year, qlonglong number);
    void setKey(Statement& s, int idSender, int year, qlonglong number);
    void fillInvoice(int idSender, int year, qlonglong number);

private slots:
    // Qt calls init before and cleanup after every test function, once for each of the three rows
    // declared here.
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void opensWithDurableSettings();
    void missingFileIsAnError();
    void failedOpenHidesPassword();
    void invoiceRoundTrip();
    void additionalInvoiceLeavesRecipientNull();
    void duplicateInvoiceRefused();
    void tooLongTextRefusedByDatabase_data();
    void tooLongTextRefusedByDatabase();
    void tinyintRangeEnforcedByDatabase();
    void rosterInsertReturnsIdentity();
    void documentRowAndDocCheck();
    void deleteInvoiceCascadesAndSparesReconciled();
    void delZeroKeepsCompleted();
    void updateAsCompleteAndCheck();
    void findOriginal();
    void findSkl_data();
    void findSkl();
    void selPredprByUnnTakesOneRow();
    void selectVariousPredprsTakesTextAtRunTime();
    void branchRedirection();
    void selNastr();
    void invPredprsOrderedByTextThenNumber();
    void valuesPersistUntilSetAgain();
    void reopenPreparesAgain();
    void lostConnectionIsNoticed();
    void transactionCommitAndRollback();
};

// Builds what TDM::open takes for the current backend. For the embedded file, the QSQLITE database
// name is the file path. For the ODBC route to the same file, the connection string names the
// installed SQLite ODBC driver and the host form of that path.
ConnectionParams TestDataModule::connection() const
{
    switch (m_backend) {
    case Backend::Sqlite:
        return {u"QSQLITE"_s, m_file, {}, {}};
    case Backend::OdbcSqlite:
        return {u"QODBC"_s,
                u"Driver=%1;Database=%2"_s.arg(test::sqliteOdbcDriver(), eschf::test::hostPath(m_file)),
                {},
                {}};
    case Backend::MsSql:
        break;
    }
    // MsSql and any value outside the enumerators end up here. The server's ODBC connection string
    // is taken whole from ESCHF_TEST_MSSQL, which init has already checked is not empty.
    return {u"QODBC"_s, qEnvironmentVariable("ESCHF_TEST_MSSQL"), {}, {}};
}

// Runs raw SQL on the module's own connection, bypassing its statements. On failure it records the
// driver's error together with the SQL text.
void TestDataModule::exec(const QString& sql)
{
    QSqlQuery q = newQuery(m_dm->database());
    if (!q.exec(sql))
        QFAIL(qPrintable(q.lastError().text() + u" in "_s + sql));
}

// Returns column 0 of the first row. If the query fails or yields no row, it returns a marker
// string holding the driver error instead, so a failed comparison prints the cause. toInt() of
// that marker is 0, which is why count() reads 0 after a failed query.
QVariant TestDataModule::scalar(const QString& sql)
{
    QSqlQuery q = newQuery(m_dm->database());
    if (!q.exec(sql) || !q.next())
        return u"<none: %1>"_s.arg(q.lastError().text());
    return q.value(0);
}

// On SQL Server, CONVERT style 121 prints datetimes as 'yyyy-mm-dd hh:mi:ss.mmm', and converting a
// decimal to varchar keeps its scale; SQLite returns the stored text as is. NULL becomes the word
// "NULL", while an empty value stays an empty string, so the two can be told apart.
QString TestDataModule::stored(const QString& column, const QString& table, const QString& where)
{
    const QString expr =
        m_backend == Backend::MsSql ? u"CONVERT(varchar(600), %1, 121)"_s.arg(column) : column;
    const QVariant v = scalar(u"SELECT %1 FROM %2 WHERE %3"_s.arg(expr, table, where));
    return v.isNull() ? u"NULL"_s : v.toString();
}

// Both the table and the where-clause are pasted into the SQL text, not bound.
int TestDataModule::count(const QString& table, const QString& where)
{
    return scalar(u"SELECT count(*) FROM %1 WHERE %2"_s.arg(table, where)).toInt();
}

// Inserts a bare invoice with documentType 1, idProvider equal to idSender (the %1 is reused), and
// zero totals. An invalid completed becomes SQL NULL; otherwise its text is used, so
// insertInvoice(1, 2022, 3, 1) stores completed 1.
void TestDataModule::insertInvoice(int idSender, int year, qlonglong number, const QVariant& completed,
                                   int sv)
{
    exec(u"INSERT INTO invoices(idSender, compilingYear, number, documentType, idProvider, totalCostVat, "
         u"totalExcise, totalVat, totalCost, completed, Sv) VALUES (%1, %2, %3, 1, %1, 0, 0, 0, 0, %4, %5)"_s
             .arg(idSender)
             .arg(year)
             .arg(number)
             .arg(completed.isNull() ? u"NULL"_s : completed.toString())
             .arg(sv));
}

// Sets the three-part invoice key under the parameter names the statements share.
void TestDataModule::setKey(Statement& s, int idSender, int year, qlonglong number)
{
    s.setParam(u"idSender", idSender);
    s.setParam(u"compilingYear", year);
    s.setParam(u"number", number);
}

// RosterInsert is opened rather than executed because it hands back a row whose IdentValue holds
// the new item's identity. setAllNull comes first because parameter values otherwise persist from
// the last use. name, cost, summaVat and costVat are the values this helper always supplies.
qlonglong TestDataModule::insertItem(int idSender, int year, qlonglong number)
{
    Statement& r = m_dm->RosterInsert;
    r.setAllNull();
    setKey(r, idSender, year, number);
    r.setParam(u"[name]", u"Товар"_s);
    r.setParam(u"cost", u"1"_s);
    r.setParam(u"summaVat", u"0"_s);
    r.setParam(u"costVat", u"1"_s);
    r.open();
    const qlonglong id = r.field(u"IdentValue").toLongLong();
    r.close();
    return id;
}

// Leaves InvoicesInsert filled with a minimal valid invoice but not executed, so callers can
// change parameters before exec. invoice is an empty string, not NULL, and the totals are text.
void TestDataModule::fillInvoice(int idSender, int year, qlonglong number)
{
    Statement& s = m_dm->InvoicesInsert;
    s.setAllNull();
    setKey(s, idSender, year, number);
    s.setParam(u"invoice", u""_s);
    s.setParam(u"documentType", 1);
    s.setParam(u"dateTransaction", u"2022-06-20"_s);
    s.setParam(u"idProvider", idSender);
    s.setParam(u"specialDealGoods", false);
    for (const char16_t* total : {u"totalCostVat", u"totalExcise", u"totalVat", u"totalCost"})
        s.setParam(total, u"0"_s);
}

// Global data: every test function runs once per row, and init fetches the row with QFETCH_GLOBAL.
void TestDataModule::initTestCase_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("QSQLITE") << Backend::Sqlite;
    QTest::newRow("QODBC SQLite") << Backend::OdbcSqlite;
    QTest::newRow("QODBC SQL Server") << Backend::MsSql;
}

// The temporary directory holds the SQLite file for every test. If it could not be made,
// initTestCase fails and no test runs.
void TestDataModule::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestDataModule::init()
{
    QFETCH_GLOBAL(Backend, backend);
    m_backend = backend;
    // A skip in init skips the current test for this row only; the other rows still run.
    if (backend == Backend::OdbcSqlite &&
        (!QSqlDatabase::isDriverAvailable(u"QODBC"_s) || test::sqliteOdbcDriver().isEmpty()))
        QSKIP("QODBC or the SQLite ODBC driver is not installed");
    if (backend == Backend::MsSql && qEnvironmentVariableIsEmpty("ESCHF_TEST_MSSQL"))
        QSKIP("ESCHF_TEST_MSSQL holds no ODBC connection string to a SQL Server");

    try {
        // The file is made afresh at the same path before each test, so each test starts from the
        // schema alone.
        m_file = m_dir.filePath(u"test.db"_s);
        if (backend != Backend::MsSql)
            test::createSqliteDatabase(m_file);
        m_dm = std::make_unique<TDM>(u"test"_s);
        m_dm->open(connection());
        // Emptying the server tables needs the open connection, so it comes after open.
        if (backend == Backend::MsSql)
            prepareMsSql();
    } catch (const Error& e) {
        // Errors from creating or opening the database fail the test with the module's message.
        QFAIL(qPrintable(e.message()));
    }
}

void TestDataModule::prepareMsSql()
{
    // A database for tests alone: the schema's tables made afresh for the first test, as the other
    // programs make them (a database holding rows the tests did not make is refused), and emptied by
    // every test. Its collation should hold Cyrillic (Cyrillic_General_CI_AS).
    if (!m_mssqlSchemaApplied)
        test::recreateServerTables(m_dm->database());
    // Reached only when recreateServerTables did not throw, so a failed recreation is tried again
    // on the next test.
    m_mssqlSchemaApplied = true;
    // The order matters: descriptions point at roster, and roster and documents point at invoices
    // (the cascade and no-such-item tests rely on this). Clearing them first keeps those
    // references from blocking the later deletes.
    for (const char* table : {"descriptions", "roster", "documents", "invoices", "tbNastrPredpr", "tbPredpr",
                              "docCaption", "invPredprs"})
        exec(u"DELETE FROM "_s + QLatin1StringView(table));
}

void TestDataModule::cleanup()
{
    // Closing the module here releases the connection before the next init remakes the file or
    // empties the server tables.
    m_dm.reset();
}

// Checks the settings open applies to SQLite, through QSQLITE and through ODBC alike. It expects
// WAL journaling, foreign keys switched on (the cascades tested below need them) and a 5000 ms
// busy timeout. On SQL Server only the dialect is checked.
void TestDataModule::opensWithDurableSettings()
{
    QVERIFY(m_dm->isOpen());
    if (m_backend == Backend::MsSql) {
        QCOMPARE(m_dm->dialect(), Dialect::MsSql);
        return;
    }
    QCOMPARE(m_dm->dialect(), Dialect::Sqlite);
    QCOMPARE(scalar(u"PRAGMA journal_mode"_s).toString(), u"wal"_s);
    QCOMPARE(scalar(u"PRAGMA synchronous"_s).toInt(), 2); // FULL
    QCOMPARE(scalar(u"PRAGMA foreign_keys"_s).toInt(), 1);
    QCOMPARE(scalar(u"PRAGMA busy_timeout"_s).toInt(), 5000);
}

// SQLite creates a missing file when opening it. Here open must instead throw an Error naming the
// path, leave no file behind, and leave the module closed. The file name holds Cyrillic letters
// and a space, to check that the path comes through intact.
void TestDataModule::missingFileIsAnError()
{
    if (m_backend != Backend::Sqlite)
        QSKIP("a file of the embedded database only");
    const QString missing = m_dir.filePath(u"нет такого.db"_s);
    TDM dm(u"missing"_s);
    try {
        dm.open({u"QSQLITE"_s, missing, {}, {}});
        QFAIL("opened a missing file");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(missing), qPrintable(e.message()));
    }
    QVERIFY(!QFile::exists(missing));
    QVERIFY(!dm.isOpen());
}

// The secret contains ';', so it is braced as an ODBC value. For ODBC over SQLite, the database
// lies under a directory that does not exist; for SQL Server, the driver name does not exist.
// Either way open must fail with a message that never contains the secret, even though the secret
// is in the connection string.
void TestDataModule::failedOpenHidesPassword()
{
    if (m_backend == Backend::Sqlite)
        QSKIP("ODBC only");
    TDM dm(u"failing"_s);
    const QString secret = u"Secr3t;pw"_s;
    const QString connection =
        m_backend == Backend::OdbcSqlite
            ? u"Driver=%1;Database=%2/%3/none.db;PWD={%3}"_s.arg(
                  test::sqliteOdbcDriver(), eschf::test::hostPath(m_dir.path()) + u"/no-dir"_s, secret)
            : u"Driver={No such driver %1};PWD={%1}"_s.arg(secret);
    try {
        dm.open({u"QODBC"_s, connection, {}, {secret}});
        QFAIL("opened a database that is not there");
    } catch (const Error& e) {
        QVERIFY(!e.message().isEmpty());
        QVERIFY2(!e.message().contains(secret), qPrintable(e.message()));
    }
    QVERIFY(!dm.isOpen());
}

// Sends values in mixed forms (text, ints, QDate, bool) and reads back what the database stored.
// Comma decimals are accepted, and amounts are rounded to scale 3: "-0,0005" becomes -0.001 and
// "12.3456" becomes 12.346. The +03:00 offset is dropped, not converted, so 08:30 stays 08:30. The
// zero-padded principalNumber is stored as 42. The spaces and quotes in text are kept as sent.
void TestDataModule::invoiceRoundTrip()
{
    Statement& s = m_dm->InvoicesInsert;
    s.setAllNull();
    setKey(s, 7, 2022, 1234);
    s.setParam(u"invoice", u"190000001-2022-0000001234"_s);
    s.setParam(u"dateCancelled", u"2022-06-20T08:30:00+03:00"_s);
    s.setParam(u"documentType", u"1"_s);
    s.setParam(u"dateTransaction", u"2022-06-20"_s);
    s.setParam(u"idProvider", 7);
    s.setParam(u"providerStatus", 2);
    s.setParam(u"specialDealGoods", true);
    s.setParam(u"principalId", 3);
    s.setParam(u"principalYear", u"2021"_s);
    s.setParam(u"principalNumber", u"0000000042"_s);
    s.setParam(u"principalDate", QDate(2021, 12, 31));
    s.setParam(u"pDeclaration", u"Декларация"_s);
    s.setParam(u"idRecipient", 8);
    s.setParam(u"recipientStatus", 1);
    s.setParam(u"contractNumber", u"  №17 "_s);
    s.setParam(u"description", u"Условия 'поставки'"_s);
    s.setParam(u"totalCostVat", u"123456789012345,678"_s);
    s.setParam(u"totalExcise", u"0"_s);
    s.setParam(u"totalVat", u"-0,0005"_s);
    s.setParam(u"totalCost", u"12.3456"_s);
    s.exec();
    QCOMPARE(s.numRowsAffected(), 1);

    const QString key = u"idSender=7 AND compilingYear=2022 AND number=1234"_s;
    QCOMPARE(stored(u"invoice"_s, u"invoices"_s, key), u"190000001-2022-0000001234"_s);
    QCOMPARE(stored(u"dateCancelled"_s, u"invoices"_s, key), u"2022-06-20 08:30:00.000"_s);
    QCOMPARE(stored(u"dateTransaction"_s, u"invoices"_s, key), u"2022-06-20 00:00:00.000"_s);
    QCOMPARE(stored(u"principalDate"_s, u"invoices"_s, key), u"2021-12-31 00:00:00.000"_s);
    QCOMPARE(stored(u"principalNumber"_s, u"invoices"_s, key), u"42"_s);
    QCOMPARE(stored(u"specialDealGoods"_s, u"invoices"_s, key), u"1"_s);
    QCOMPARE(stored(u"pDeclaration"_s, u"invoices"_s, key), u"Декларация"_s);
    QCOMPARE(stored(u"contractNumber"_s, u"invoices"_s, key), u"  №17 "_s);
    QCOMPARE(stored(u"description"_s, u"invoices"_s, key), u"Условия 'поставки'"_s);
    QCOMPARE(stored(u"totalCostVat"_s, u"invoices"_s, key), u"123456789012345.678"_s);
    QCOMPARE(stored(u"totalExcise"_s, u"invoices"_s, key), u"0.000"_s);
    QCOMPARE(stored(u"totalVat"_s, u"invoices"_s, key), u"-0.001"_s);
    QCOMPARE(stored(u"totalCost"_s, u"invoices"_s, key), u"12.346"_s);
    QCOMPARE(stored(u"vendorId"_s, u"invoices"_s, key), u"NULL"_s);
    QCOMPARE(stored(u"vendorDate"_s, u"invoices"_s, key), u"NULL"_s);
    QCOMPARE(stored(u"completed"_s, u"invoices"_s, key), u"NULL"_s);
    QCOMPARE(stored(u"Sv"_s, u"invoices"_s, key), u"0"_s);
}

// An additional invoice (documentType 2) with no recipient. Clearing a parameter with an invalid
// QVariant or with setNull both store NULL, as do parameters that fillInvoice never set. The empty
// invoice text is stored as empty, not as NULL.
void TestDataModule::additionalInvoiceLeavesRecipientNull()
{
    fillInvoice(7, 2022, 5);
    m_dm->InvoicesInsert.setParam(u"documentType", 2);
    m_dm->InvoicesInsert.setParam(u"specialDealGoods", QVariant());
    m_dm->InvoicesInsert.setNull(u"dateTransaction");
    m_dm->InvoicesInsert.exec();
    const QString key = u"number=5"_s;
    for (const QString& column : {u"providerStatus"_s, u"specialDealGoods"_s, u"idRecipient"_s,
                                  u"recipientStatus"_s, u"dateTransaction"_s})
        QCOMPARE(stored(column, u"invoices"_s, key), u"NULL"_s);
    QCOMPARE(stored(u"invoice"_s, u"invoices"_s, key), QString());
}

// The second exec repeats the same key and must throw. The count shows that the first row survives
// and that the failed insert left nothing behind.
void TestDataModule::duplicateInvoiceRefused()
{
    fillInvoice(7, 2022, 5);
    m_dm->InvoicesInsert.exec();
    try {
        m_dm->InvoicesInsert.exec();
        QFAIL("a second row with the same key");
    } catch (const Error& e) {
        QVERIFY(!e.message().isEmpty());
    }
    QCOMPARE(count(u"invoices"_s), 1);
}

// Column widths in characters that the schema is expected to enforce. Each row names the statement
// that writes the column.
void TestDataModule::tooLongTextRefusedByDatabase_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("param");
    QTest::addColumn<int>("width");
    QTest::newRow("invoice") << u"InvoicesInsert"_s << u"invoice"_s << 25;
    QTest::newRow("pDeclaration") << u"InvoicesInsert"_s << u"pDeclaration"_s << 25;
    QTest::newRow("contractNumber") << u"InvoicesInsert"_s << u"contractNumber"_s << 20;
    QTest::newRow("description") << u"InvoicesInsert"_s << u"description"_s << 512;
    QTest::newRow("[name]") << u"RosterInsert"_s << u"[name]"_s << 512;
    QTest::newRow("code") << u"RosterInsert"_s << u"code"_s << 10;
    QTest::newRow("code_oced") << u"RosterInsert"_s << u"code_oced"_s << 5;
    QTest::newRow("blankCode") << u"DocumentsInsert"_s << u"blankCode"_s << 50;
    QTest::newRow("seria") << u"DocumentsInsert"_s << u"seria"_s << 25;
    QTest::newRow("docNumber") << u"DocumentsInsert"_s << u"docNumber"_s << 50;
}

void TestDataModule::tooLongTextRefusedByDatabase()
{
    QFETCH(QString, statement);
    QFETCH(QString, param);
    QFETCH(int, width);
    // The refusal first: the connection, and the statement itself, must serve what comes after it
    // (SQL Server would keep the rest of a refused batch pending on the connection).
    for (const int length : {width + 1, width}) {
        // Cyrillic: the width counts characters, not bytes.
        const QString value(length, u'Ж');
        // The invoice number equals the length, so each pass writes its own row: for width 25,
        // rows 26 and 25. The closing counts can then tell the refused row from the accepted one.
        fillInvoice(1, 2022, length);
        Statement* s = &m_dm->InvoicesInsert;
        // Roster and document rows must reference an existing invoice, so the parent invoice is
        // inserted first under the same key.
        if (statement == u"RosterInsert"_s) {
            m_dm->InvoicesInsert.exec();
            s = &m_dm->RosterInsert;
            s->setAllNull();
            setKey(*s, 1, 2022, length);
            for (const char16_t* p : {u"[name]", u"cost", u"summaVat", u"costVat"})
                s->setParam(p, u"1"_s);
        } else if (statement == u"DocumentsInsert"_s) {
            m_dm->InvoicesInsert.exec();
            s = &m_dm->DocumentsInsert;
            s->setAllNull();
            setKey(*s, 1, 2022, length);
            s->setParam(u"code", 1);
            s->setParam(u"docNumber", u"1"_s);
            s->setParam(u"vidDoc", 1);
        }
        s->setParam(param, value);
        QCOMPARE(s->param(param).toString().size(), length); // never cut on the way
        // RosterInsert returns its identity row and so is run with open; the other statements are
        // run with exec.
        const auto run = [s, this] {
            s == &m_dm->RosterInsert ? s->open() : s->exec();
        };
        if (length == width)
            run();
        else
            QVERIFY_THROWS_EXCEPTION(Error, run());
    }
    const QString table = statement == u"InvoicesInsert"_s ? u"invoices"_s
                          : statement == u"RosterInsert"_s ? u"roster"_s
                                                           : u"documents"_s;
    // Only the row at exactly the width exists in the target table; the one a character longer was
    // refused.
    QCOMPARE(count(table, u"number=%1"_s.arg(width)), 1);
    QCOMPARE(count(table, u"number=%1"_s.arg(width + 1)), 0);
}

// Checks that the SQLite schema keeps tinyint columns within 0 to 255. vidDoc 255 is accepted,
// while 256, and -1 for documentType, are refused.
void TestDataModule::tinyintRangeEnforcedByDatabase()
{
    if (m_backend == Backend::MsSql)
        QSKIP("SQL Server's own tinyint");
    insertInvoice(1, 2022, 1);
    exec(u"INSERT INTO docCaption(kodSkl, NumDoc, vidDoc) VALUES (1, 1, 255)"_s);
    QSqlQuery q = newQuery(m_dm->database());
    QVERIFY(!q.exec(u"INSERT INTO docCaption(kodSkl, NumDoc, vidDoc) VALUES (1, 1, 256)"_s));
    QVERIFY(!q.exec(u"UPDATE invoices SET documentType=-1"_s));
}

// Field names are looked up case-insensitively ("identvalue" here, "IdentValue" in insertItem).
// The identity comes back as a LongLong in exactly one row. Decimals are rounded to the column
// scale: count "12345678901234,56789" becomes 12345678901234.5679 at scale 4, and rate "20" is
// stored as 20.0000.
void TestDataModule::rosterInsertReturnsIdentity()
{
    insertInvoice(1, 2022, 1);
    Statement& r = m_dm->RosterInsert;
    r.setAllNull();
    setKey(r, 1, 2022, 1);
    r.setParam(u"pnt", 1);
    r.setParam(u"itemNumber", u"1"_s);
    r.setParam(u"[name]", u"Товар 1"_s);
    r.setParam(u"code", u"0101010101"_s);
    r.setParam(u"code_oced", u"01110"_s);
    r.setParam(u"units", 796);
    r.setParam(u"[count]", u"12345678901234,56789"_s);
    r.setParam(u"price", u"0,005"_s);
    r.setParam(u"cost", u"999999999999999.999"_s);
    r.setParam(u"summaExcise", u"0"_s);
    r.setParam(u"rate", u"20"_s);
    r.setParam(u"idRateType", 1);
    r.setParam(u"summaVat", u"1.1"_s);
    r.setParam(u"costVat", u"2"_s);
    r.open();
    QVERIFY(!r.eof());
    const QVariant first = r.field(u"identvalue");
    QCOMPARE(first.typeId(), QMetaType::LongLong);
    QVERIFY(!r.next());
    r.close();
    const qlonglong second = insertItem(1, 2022, 1);
    QVERIFY(second > first.toLongLong());
    QCOMPARE(count(u"roster"_s), 2);

    const QString row = u"idStr=%1"_s.arg(first.toLongLong());
    QCOMPARE(stored(u"name"_s, u"roster"_s, row), u"Товар 1"_s);
    QCOMPARE(stored(u"code"_s, u"roster"_s, row), u"0101010101"_s);
    QCOMPARE(stored(u"count"_s, u"roster"_s, row), u"12345678901234.5679"_s);
    QCOMPARE(stored(u"price"_s, u"roster"_s, row), u"0.005"_s);
    QCOMPARE(stored(u"cost"_s, u"roster"_s, row), u"999999999999999.999"_s);
    QCOMPARE(stored(u"rate"_s, u"roster"_s, row), u"20.0000"_s);
    QCOMPARE(stored(u"units"_s, u"roster"_s, row), u"796"_s);

    // DescriptionsInsert is not reset, so idDesc 2 stays set for the second exec. second + 1000
    // names no roster row, and the reference is refused.
    Statement& d = m_dm->DescriptionsInsert;
    d.setParam(u"idDesc", 2);
    d.setParam(u"idStr", first);
    d.exec();
    QCOMPARE(count(u"descriptions"_s, row), 1);
    d.setParam(u"idStr", second + 1000);
    QVERIFY_THROWS_EXCEPTION(Error, d.exec()); // no such item
}

// DocCheck takes its key as text; "0000000077" still finds number 77. It returns nothing until a
// documents row exists for the invoice.
void TestDataModule::documentRowAndDocCheck()
{
    insertInvoice(12, 2022, 77);
    Statement& c = m_dm->DocCheck;
    c.setParam(u"idSen", u"12"_s);
    c.setParam(u"Year", u"2022"_s);
    c.setParam(u"numb", u"0000000077"_s);
    c.open();
    QVERIFY(c.eof());

    Statement& d = m_dm->DocumentsInsert;
    d.setAllNull();
    setKey(d, 12, 2022, 77);
    d.setParam(u"code", u"601"_s);
    d.setParam(u"blankCode", u""_s);
    d.setParam(u"seria", u"АБ"_s);
    d.setParam(u"docNumber", u"123"_s);
    d.setParam(u"vidDoc", 1);
    d.exec(); // docDate, kodSkl and idPredpr NULL
    const QString key = u"number=77"_s;
    QCOMPARE(stored(u"docDate"_s, u"documents"_s, key), u"NULL"_s);
    QCOMPARE(stored(u"blankCode"_s, u"documents"_s, key), QString());
    QCOMPARE(stored(u"code"_s, u"documents"_s, key), u"601"_s);

    // Reopening reruns DocCheck with the parameters it kept, and the new document row is now
    // found.
    c.open();
    QVERIFY(!c.eof());
    QCOMPARE(c.field(u"SERIA").toString(), u"АБ"_s);
}

// Two completed invoices, each with an item, a description and a document; number 2 has Sv=1.
// DeleteInvoice removes number 1 together with all its dependent rows, yet reports 1 affected row,
// counting only the invoice. Number 2 is left whole, and the delete reports 0.
void TestDataModule::deleteInvoiceCascadesAndSparesReconciled()
{
    for (const int number : {1, 2}) {
        insertInvoice(1, 2022, number, 1, number == 2 ? 1 : 0);
        const qlonglong item = insertItem(1, 2022, number);
        exec(u"INSERT INTO descriptions(idDesc, idStr) VALUES (1, %1)"_s.arg(item));
        exec(u"INSERT INTO documents(idSender, compilingYear, number, code, docNumber, vidDoc) "
             u"VALUES (1, 2022, %1, 1, '1', 1)"_s.arg(number));
    }
    Statement& del = m_dm->DeleteInvoice;
    del.setParam(u"idSender", 1);
    // The parameter name is written in lower case here, unlike in setKey; the module finds it all
    // the same.
    del.setParam(u"compilingyear", 2022);
    for (const int number : {1, 2}) {
        del.setParam(u"number", number);
        del.exec();
        QCOMPARE(del.numRowsAffected(), number == 1 ? 1 : 0);
    }
    QCOMPARE(count(u"invoices"_s), 1);
    QCOMPARE(count(u"invoices"_s, u"number=2"_s), 1);
    QCOMPARE(count(u"roster"_s), 1);
    QCOMPARE(count(u"roster"_s, u"number=2"_s), 1);
    QCOMPARE(count(u"descriptions"_s), 1);
    QCOMPARE(count(u"documents"_s), 1);
    QCOMPARE(count(u"documents"_s, u"number=2"_s), 1);
}

// Three invoices with completed NULL, 0 and 1. DelZero removes only the NULL one, along with its
// roster item, and reports 1 affected row.
void TestDataModule::delZeroKeepsCompleted()
{
    insertInvoice(1, 2022, 1);
    insertInvoice(1, 2022, 2, 0);
    insertInvoice(1, 2022, 3, 1);
    insertItem(1, 2022, 1);
    m_dm->DelZero.exec();
    QCOMPARE(m_dm->DelZero.numRowsAffected(), 1);
    QCOMPARE(count(u"invoices"_s), 2);
    QCOMPARE(count(u"invoices"_s, u"number=1"_s), 0);
    QCOMPARE(count(u"roster"_s), 0);
}

// Check takes its key in mixed types. A NULL completed reads as false. Check keeps its parameters,
// so reopening after UpdateAsComplete rereads the same invoice as completed. When no row is found,
// field() throws instead of returning a value.
void TestDataModule::updateAsCompleteAndCheck()
{
    insertInvoice(1, 2022, 1234);
    Statement& check = m_dm->Check;
    check.setParam(u"idSen", u"1"_s);
    check.setParam(u"Year", u"2022"_s);
    check.setParam(u"numb", qlonglong(1234));
    check.open();
    QVERIFY(!check.eof());
    QVERIFY(!check.field(u"completed").toBool());

    Statement& u = m_dm->UpdateAsComplete;
    setKey(u, 1, 2022, 1234);
    u.exec();
    QCOMPARE(u.numRowsAffected(), 1);
    check.open();
    QVERIFY(check.field(u"Completed").toBool());

    check.setParam(u"numb", qlonglong(1235));
    check.open();
    QVERIFY(check.eof());
    QVERIFY_THROWS_EXCEPTION(Error, check.field(u"completed"));
}

// Year and number are given as text, the number zero-padded, and still match the integer columns.
// Changing only the year to 2022 finds nothing.
void TestDataModule::findOriginal()
{
    insertInvoice(5, 2021, 42);
    Statement& f = m_dm->FindOriginal;
    f.setParam(u"idSender", 5);
    f.setParam(u"compilingYear", u"2021"_s);
    f.setParam(u"Number", u"0000000042"_s);
    f.open();
    QVERIFY(!f.eof());
    QCOMPARE(f.field(u"idSender").toInt(), 5);
    f.setParam(u"compilingYear", 2022);
    f.open();
    QVERIFY(f.eof());
}

// The rows findSkl inserts are: kodSkl 10 (123, kind 1), 20 (1234567890, kind 2) and 30 (NULL
// number, kind 1), all dated 2022-06-20 at midnight. The cases show that the last ten characters
// of the number are compared: "AB-77-0000000123" ends in 0000000123 and finds 10, while
// "0000000123-1" ends in 00000123-1 and finds nothing. A NULL number never matches row 30.
void TestDataModule::findSkl_data()
{
    QTest::addColumn<QVariant>("docNumber");
    QTest::addColumn<int>("vidDoc");
    QTest::addColumn<QVariant>("docDate");
    QTest::addColumn<int>("kodSkl"); // 0: no row

    const QVariant date(u"2022-06-20"_s);
    QTest::newRow("same number") << QVariant(u"123"_s) << 1 << date << 10;
    QTest::newRow("leading zeros") << QVariant(u"000123"_s) << 1 << date << 10;
    QTest::newRow("last ten of a longer number") << QVariant(u"AB-77-0000000123"_s) << 1 << date << 10;
    QTest::newRow("longer number, other tail") << QVariant(u"0000000123-1"_s) << 1 << date << 0;
    QTest::newRow("ten digits") << QVariant(u"1234567890"_s) << 2 << date << 20;
    QTest::newRow("ten digits of twelve") << QVariant(u"991234567890"_s) << 2 << date << 20;
    QTest::newRow("other kind") << QVariant(u"123"_s) << 2 << date << 0;
    QTest::newRow("other date") << QVariant(u"123"_s) << 1 << QVariant(u"2022-06-21"_s) << 0;
    QTest::newRow("date with time") << QVariant(u"123"_s) << 1 << QVariant(u"2022-06-20T00:00:01"_s) << 0;
    QTest::newRow("no date") << QVariant(u"123"_s) << 1 << QVariant() << 0;
    QTest::newRow("no number") << QVariant() << 1 << date << 0;
}

void TestDataModule::findSkl()
{
    QFETCH(QVariant, docNumber);
    QFETCH(int, vidDoc);
    QFETCH(QVariant, docDate);
    QFETCH(int, kodSkl);
    // The literal is written in each database's own datetime text; the SQLite form matches what
    // stored() reads back.
    const QString date =
        m_backend == Backend::MsSql ? u"'2022-06-20T00:00:00'"_s : u"'2022-06-20 00:00:00.000'"_s;
    exec(u"INSERT INTO docCaption(kodSkl, NumDoc, vidDoc, DateDoc) VALUES (10, 123, 1, %1)"_s.arg(date));
    exec(u"INSERT INTO docCaption(kodSkl, NumDoc, vidDoc, DateDoc) VALUES (20, 1234567890, 2, %1)"_s.arg(
        date));
    exec(u"INSERT INTO docCaption(kodSkl, NumDoc, vidDoc, DateDoc) VALUES (30, NULL, 1, %1)"_s.arg(date));

    Statement& f = m_dm->FindSkl;
    f.setParam(u"DocNumber", docNumber);
    f.setParam(u"VidDoc", vidDoc);
    f.setParam(u"DocDate", docDate);
    if (!docNumber.isNull())
        QCOMPARE(f.param(u"DocNumber"), docNumber); // whole, though declared varchar(10)
    f.open();
    if (kodSkl == 0) {
        QVERIFY(f.eof());
    } else {
        QVERIFY(!f.eof());
        QCOMPARE(f.field(u"KodSkl").toInt(), kodSkl);
        // Exactly one row is expected.
        QVERIFY(!f.next());
    }
}

// Two rows share the UNN, and exactly one is returned, with a positive idPredpr. An unknown UNN
// and a NULL UNN both return no row.
void TestDataModule::selPredprByUnnTakesOneRow()
{
    exec(u"INSERT INTO tbPredpr(UNN, DopUNN) VALUES ('190000001', 1)"_s);
    exec(u"INSERT INTO tbPredpr(UNN, DopUNN) VALUES ('190000001', 2)"_s);
    Statement& s = m_dm->SelPredprByUnn;
    s.setParam(u"UNN", u"190000001"_s);
    s.open();
    QVERIFY(!s.eof());
    QVERIFY(s.field(u"idPredpr").toInt() > 0);
    QVERIFY(!s.next());
    s.setParam(u"UNN", u"190000002"_s);
    s.open();
    QVERIFY(s.eof());
    s.setNull(u"UNN");
    s.open();
    QVERIFY(s.eof());
}

// setText takes lines; text() joins them with CRLF and ends with CRLF. Both dialects see the same
// text, so this statement is run untranslated. The first where-line matches the row with NULL
// DopUNN, and the second matches the row with DopUNN 5.
void TestDataModule::selectVariousPredprsTakesTextAtRunTime()
{
    exec(u"INSERT INTO tbPredpr(UNN, DopUNN) VALUES ('190000001', NULL)"_s);
    exec(u"INSERT INTO tbPredpr(UNN, DopUNN) VALUES ('190000001', 5)"_s);
    Statement& s = m_dm->SelectVariousPredprs;
    const QStringList w1{u"Select idPredpr from tbPredpr"_s,
                         u"where (idPredpr=idPlat or idPlat is NULL) and (DopUNN=1 or DopUNN is NULL) and "
                         u"UNN='190000001'"_s};
    s.setText(w1);
    QCOMPARE(s.text(), w1.join(u"\r\n"_s) + u"\r\n"_s);
    QCOMPARE(s.text(Dialect::MsSql), s.text(Dialect::Sqlite));
    s.open();
    QVERIFY(!s.eof());
    const int first = s.field(u"IDPREDPR").toInt();
    QVERIFY(!s.next());

    s.setText({w1[0], u"where (idPredpr=idPlat or idPlat is NULL) and DopUNN=5 and UNN='190000001'"_s});
    // Replacing the text closes the statement, so the next open runs the new SQL.
    QVERIFY(!s.isOpen());
    s.open();
    QVERIFY(!s.eof());
    QVERIFY(s.field(u"idPredpr").toInt() != first);

    // The where-line of an empty redirection: the database refuses it.
    s.setText({w1[0], u"where (idPredpr=idPlat or idPlat is NULL) and DopUNN= and UNN='190000001'"_s});
    QVERIFY_THROWS_EXCEPTION(Error, s.open());
    // A failed open leaves the statement closed.
    QVERIFY(!s.isOpen());
}

// dopUnn given as " 3 " with spaces still matches 3. A NULL newDopUnn comes back as a null field,
// and dopUnn 5 has no row.
void TestDataModule::branchRedirection()
{
    exec(u"INSERT INTO invPredprs(unn, dopUnn, newDopUnn) VALUES ('190000001', 3, 1)"_s);
    exec(u"INSERT INTO invPredprs(unn, dopUnn, newDopUnn) VALUES ('190000001', 4, NULL)"_s);
    Statement& q = m_dm->qSelectInvPredpr;
    q.setParam(u"unn", u"190000001"_s);
    q.setParam(u"dopUnn", u" 3 "_s);
    q.open();
    QVERIFY(!q.eof());
    QCOMPARE(q.field(u"newDopUnn").toInt(), 1);
    q.setParam(u"dopUnn", 4);
    q.open();
    QVERIFY(!q.eof());
    QVERIFY(q.field(u"newDopUnn").isNull());
    q.setParam(u"dopUnn", 5);
    q.open();
    QVERIFY(q.eof());
}

// SelNastr returns nothing while tbNastrPredpr is empty. With one settings row it returns that
// company's UNN. After a second settings row is added, open throws and the statement stays closed.
void TestDataModule::selNastr()
{
    exec(u"INSERT INTO tbPredpr(UNN) VALUES ('100200300')"_s);
    exec(u"INSERT INTO tbPredpr(UNN) VALUES ('200300400')"_s);
    Statement& s = m_dm->SelNastr;
    s.open();
    QVERIFY(s.eof());

    const int own = scalar(u"SELECT idPredpr FROM tbPredpr WHERE UNN='200300400'"_s).toInt();
    exec(u"INSERT INTO tbNastrPredpr(idPredpr) VALUES (%1)"_s.arg(own));
    s.open();
    QVERIFY(!s.eof());
    QCOMPARE(s.field(u"UNN").toString(), u"200300400"_s);
    QVERIFY(!s.next());

    exec(u"INSERT INTO tbNastrPredpr(idPredpr) VALUES (%1)"_s.arg(own));
    QVERIFY_THROWS_EXCEPTION(Error, s.open());
    QVERIFY(!s.isOpen());
}

// unn is ordered as text, so '10' comes before '9'; within one unn, dopUnn is ordered as a number,
// so 3 comes before 20.
void TestDataModule::invPredprsOrderedByTextThenNumber()
{
    for (const char* row : {"('9', 1, 2)", "('10', 20, 1)", "('10', 3, 1)"})
        exec(u"INSERT INTO invPredprs(unn, dopUnn, newDopUnn) VALUES "_s + QLatin1StringView(row));
    Statement& q = m_dm->qSelectInvPredprs;
    q.open();
    QStringList seen;
    for (; !q.eof(); q.next())
        seen << q.field(u"unn").toString() + u'/' + q.field(u"dopUnn").toString() + u'/' +
                    q.field(u"newDopUnn").toString();
    QCOMPARE(seen, (QStringList{u"10/3/1"_s, u"10/20/1"_s, u"9/1/2"_s}));
}

void TestDataModule::valuesPersistUntilSetAgain()
{
    fillInvoice(1, 2022, 1);
    Statement& s = m_dm->InvoicesInsert;
    s.setParam(u"description", u"первый"_s);
    s.exec();
    // Only the number changes; the description set for row 1 is still bound and is stored again in
    // row 2.
    s.setParam(u"number", 2);
    s.exec();
    QCOMPARE(stored(u"description"_s, u"invoices"_s, u"number=2"_s), u"первый"_s);
    s.setAllNull();
    QVERIFY(s.param(u"description").isNull());
    QVERIFY(s.param(u"totalCost").isNull());
    // After setAllNull, a parameter is null but keeps its string type.
    QCOMPARE(s.param(u"totalCost").typeId(), QMetaType::QString);
    // setAllNull also clears the NOT NULL columns, so the insert is refused and the count stays at
    // 2.
    QVERIFY_THROWS_EXCEPTION(Error, s.exec()); // NOT NULL columns
    QCOMPARE(count(u"invoices"_s), 2);
}

// connectionAnswers must notice when the database behind an open connection has gone. On SQLite
// this is done by moving the file away and back. On SQL Server a second session ends this one, and
// reopening the same module restores it.
void TestDataModule::lostConnectionIsNoticed()
{
    QVERIFY(m_dm->connectionAnswers());
    switch (m_backend) {
    case Backend::Sqlite: {
        const QString moved = m_file + u".moved"_s;
#ifdef Q_OS_WIN
        // SQLite opens its file without delete sharing, so Windows refuses to move it while the
        // connection is open: the connection cannot lose its file this way there.
        QVERIFY(!QFile::rename(m_file, moved));
        QVERIFY(m_dm->connectionAnswers());
        break;
#endif
        // Reached only outside Windows, since the branch above breaks first.
        QVERIFY(QFile::rename(m_file, moved));
        QVERIFY(!m_dm->connectionAnswers());
        // Put back, it is the same file again.
        QVERIFY(QFile::rename(moved, m_file));
        QVERIFY(m_dm->connectionAnswers());
        break;
    }
    case Backend::OdbcSqlite:
        // QSKIP returns from the test, so control never falls into the next case.
        QSKIP("through ODBC the embedded database is not watched for going away");
    case Backend::MsSql: {
        // Another session ends ours, as a network blip or a server restart would.
        const QString session = scalar(u"SELECT @@SPID"_s).toString();
        TDM other(u"other"_s);
        other.open(connection());
        QSqlQuery kill = newQuery(other.database());
        if (!kill.exec(u"KILL "_s + session))
            QSKIP(qPrintable(u"the test login may not end sessions: "_s + kill.lastError().text()));
        QVERIFY(!m_dm->connectionAnswers());
        m_dm->open(connection());
        QVERIFY(m_dm->connectionAnswers());
        break;
    }
    }
}

// Helper SQL run through exec() is not counted, so one DelZero brings statementsRun to 1. After
// close, statements throw. Reopening resets the counter; then Check's open and DelZero's exec
// count 2, so opening a query counts as well. Invoice 1 is completed, so DelZero keeps it.
void TestDataModule::reopenPreparesAgain()
{
    insertInvoice(1, 2022, 1, 1);
    m_dm->DelZero.exec();
    const quint64 run = m_dm->statementsRun();
    QCOMPARE(run, quint64(1));
    m_dm->close();
    QVERIFY(!m_dm->isOpen());
    QVERIFY_THROWS_EXCEPTION(Error, m_dm->DelZero.exec());
    m_dm->open(connection());
    QCOMPARE(m_dm->statementsRun(), quint64(0));
    m_dm->Check.setParam(u"idSen", 1);
    m_dm->Check.setParam(u"Year", 2022);
    m_dm->Check.setParam(u"numb", 1);
    m_dm->Check.open();
    QVERIFY(m_dm->Check.field(u"completed").toBool());
    m_dm->DelZero.exec();
    QCOMPARE(m_dm->statementsRun(), quint64(2));
}

// The rollback undoes both the invoice and its item. The second pass reuses the parameters
// InvoicesInsert kept from fillInvoice, and commit keeps both rows.
void TestDataModule::transactionCommitAndRollback()
{
    m_dm->transaction();
    fillInvoice(1, 2022, 1);
    m_dm->InvoicesInsert.exec();
    insertItem(1, 2022, 1);
    m_dm->rollback();
    QCOMPARE(count(u"invoices"_s), 0);
    QCOMPARE(count(u"roster"_s), 0);

    m_dm->transaction();
    m_dm->InvoicesInsert.exec();
    insertItem(1, 2022, 1);
    m_dm->commit();
    QCOMPARE(count(u"invoices"_s), 1);
    QCOMPARE(count(u"roster"_s), 1);
}

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this file.
QTEST_GUILESS_MAIN(TestDataModule)
#include "tst_datamodule.moc"
