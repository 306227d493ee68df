// The tests, the benchmark and the demo replace the schema's tables wherever they are pointed: a database
// holding rows they did not make is refused, unchanged. On the server and, through the SQLite ODBC driver,
// on a file.
#include "testdatabase.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using namespace eschf;
using namespace eschf::test;

class TestServerGuard : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;

private slots:
    void initTestCase_data() { addBackendRows(); }
    void refusesRowsItDidNotMake_data();
    void refusesRowsItDidNotMake();
};

void TestServerGuard::refusesRowsItDidNotMake_data()
{
    const QString supplier = QStringLiteral("CREATE TABLE tbPredpr (UNN varchar(20));"
                                            "INSERT INTO tbPredpr VALUES ('190000001')");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("refused"); // the table the refusal names; empty: accepted
    QTest::newRow("empty tables")
        << "CREATE TABLE tbPredpr (UNN varchar(20));CREATE TABLE documents (code int)" << QString();
    QTest::newRow("a supplier") << supplier << "tbPredpr";
    QTest::newRow("the first in the schema's order")
        << "CREATE TABLE documents (code int);INSERT INTO documents VALUES (1);"
           "CREATE TABLE tbNastrPredpr (idPredpr int);INSERT INTO tbNastrPredpr VALUES (1)"
        << "tbNastrPredpr";
    QTest::newRow("made by the tools")
        << "CREATE TABLE eschf_scratch_tables (note varchar(200));" + supplier << QString();
}

void TestServerGuard::refusesRowsItDidNotMake()
{
    ESCHF_FETCH_BACKEND(backend);
    QFETCH(QString, sql);
    QFETCH(QString, refused);
    const bool server = backend == Backend::MsSql;
    if (!server && sqliteOdbcDriver().isEmpty())
        QSKIP("the SQLite ODBC driver is not installed");
    const QString file = hostPath(m_dir.filePath(QStringLiteral("%1.db").arg(++m_files)));
    const QString odbc = server ? serverConnectionString()
                                : QStringLiteral("Driver=%1;Database=%2;").arg(sqliteOdbcDriver(), file);
    const ConnectionParams params = translateConnectionString(odbc, {}, installedOdbcDrivers());
    QSqlDatabase db = QSqlDatabase::addDatabase(params.driver, QStringLiteral("guard"));
    db.setDatabaseName(params.databaseName);
    QVERIFY(db.open());
    // The server's database as the tests leave it; the row's tables are then the test's own to drop.
    QCOMPARE(foreignServerTable(db), QString());
    if (server)
        dropServerTables(db);
    const auto done = qScopeGuard([&] {
        if (server)
            dropServerTables(db);
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("guard"));
    });
    for (const QString& statement : sql.split(u';'))
        execOnServer(db, statement);
    QCOMPARE(foreignServerTable(db), refused);
    if (refused.isEmpty())
        return;

    const QString name =
        server ? selectOnServer(db, QStringLiteral("SELECT DB_NAME()")).rows.at(0).at(0) : file;
    const QString bench = QStringLiteral(ESCHF_BIN_DIR "/eschf-bench");
    for (const QStringList& command : {QStringList{bench, "--files", "1", "--server", odbc},
                                       {"/usr/bin/python3", sourcePath("scripts/mssql.py"), odbc, "schema",
                                        sourcePath("db/mssql/schema.sql")}}) {
        if (command.front() != bench && QProcess::execute(command.front(), {"-c", "import pyodbc"}) != 0)
            QSKIP("python3-pyodbc is not installed: scripts/mssql.py unchecked");
        QProcess tool;
        tool.start(command.front(), command.mid(1));
        QVERIFY(tool.waitForFinished(60000));
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("database %1 holds rows in %2").arg(name, refused)),
                 qPrintable(err));
        QCOMPARE(tool.exitCode(), 2);
        // The rows still there, and not taken for the tools' own.
        QCOMPARE(foreignServerTable(db), refused);
    }
}

QTEST_MAIN(TestServerGuard)
#include "tst_serverguard.moc"
