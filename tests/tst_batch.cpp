// SQL Server: a file's writes sent as batches, against the same files statement by statement.
#include "data/tdm.h"
#include "import/importrun.h"
#include "invoicexml.h"
#include "mapping/invoicedocument.h"
#include "testdatabase.h"
#include "testsupport.h"
#ifdef ESCHF_HAVE_RELAY
#include "relay.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

using namespace eschf;
using namespace eschf::test;

namespace {

const QString kOwnUnn = QStringLiteral("190000001");
const QString kRunName = QStringLiteral("tst_batch-run"); // the run's sessions, as the server names them

class Recorder : public ImportObserver
{
public:
    void fileStarted(int) override {}
    void fileFinished(int, const FileResult& result) override { results.append(result); }
    QList<FileResult> results;
};

// What a file came to, as the operator and the report see it. The database's own words after the
// program's reach the client by another road on each path (a batch returns them as data), so only
// the program's words are compared.
QStringList seen(const QList<FileResult>& results)
{
    QStringList lines;
    for (const FileResult& r : results) {
        const QString place =
            r.place ? QStringLiteral("%1 #%2").arg(r.place->element).arg(r.place->item) : QString();
        const QString reason = r.reason.section(QStringLiteral("Подробности:"), 0, 0);
        lines.append(
            QStringList{outcomeLetter(r.outcome), QFileInfo(r.lineText).fileName(), reason, place}.join(
                u'|'));
    }
    return lines;
}

// Another program's session holding the rows a statement wrote, inside its open transaction, until
// it goes.
class HeldRows
{
public:
    HeldRows(const QString& connection, const QString& sql)
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), kName());
        other.setDatabaseName(connection);
        if (!other.open() || !other.transaction())
            throw Error(other.lastError().text());
        execOnServer(other, sql);
    }
    ~HeldRows()
    {
        {
            QSqlDatabase other = QSqlDatabase::database(kName(), false);
            other.rollback();
            other.close();
        }
        QSqlDatabase::removeDatabase(kName());
    }
    HeldRows(const HeldRows&) = delete;
    HeldRows& operator=(const HeldRows&) = delete;

private:
    static QString kName() { return QStringLiteral("tst_batch-holder"); }
};

QString outcomesOf(const QList<FileResult>& results)
{
    QString letters;
    for (const FileResult& r : results)
        letters += outcomeLetter(r.outcome);
    return letters;
}

InvoiceXml withItems(const QString& number, int items)
{
    InvoiceXml invoice;
    invoice.number = number;
    invoice.items.clear();
    for (int i = 1; i <= items; ++i) {
        ItemXml item;
        item.number = QString::number(i);
        if (i % 2 == 0)
            item.descriptions =
                QStringList{QStringLiteral("DEDUCTION_IN_FULL"), QStringLiteral("VAT_EXEMPTION")};
        else
            item.descriptions = QStringList{QStringLiteral("DEDUCTION_IN_FULL")};
        invoice.items.push_back(item);
    }
    return invoice;
}

// Every outcome a file can reach, and refusals of the database and of the program in the middle of
// an invoice's items.
void writeEveryOutcome(const QString& folder)
{
    writeInvoice(folder + QStringLiteral("01-ten-items.xml"),
                 withItems(QStringLiteral("290000002-2024-0000000101"), 10));
    InvoiceXml redirected = withItems(QStringLiteral("390000003-2024-0000000102"), 3);
    redirected.sender = redirected.providerUnp = QStringLiteral("390000003");
    redirected.providerBranch = QStringLiteral("5");
    writeInvoice(folder + QStringLiteral("02-redirected.xml"), redirected);
    InvoiceXml own = withItems(QStringLiteral("190000001-2024-0000000007"), 2);
    own.sender = own.providerUnp = kOwnUnn;
    own.recipientUnp = QStringLiteral("290000002");
    own.consigneeUnp = QStringLiteral("690000006");
    writeInvoice(folder + QStringLiteral("03-own.xml"), own);
    writeInvoice(folder + QStringLiteral("04-stored-again.xml"),
                 withItems(QStringLiteral("290000002-2024-0000000101"), 1));
    InvoiceXml additional = withItems(QStringLiteral("290000002-2024-0000000108"), 1);
    additional.documentType = QStringLiteral("ADDITIONAL");
    additional.invoice = QStringLiteral("290000002-2024-0000000101");
    writeInvoice(folder + QStringLiteral("05-additional.xml"), additional);
    InvoiceXml noInitial = additional;
    noInitial.number = QStringLiteral("290000002-2024-0000000109");
    noInitial.invoice = QStringLiteral("290000002-2024-0000000999");
    writeInvoice(folder + QStringLiteral("06-no-initial.xml"), noInitial);
    InvoiceXml noSupplier;
    noSupplier.sender = noSupplier.providerUnp = QStringLiteral("990000009");
    writeInvoice(folder + QStringLiteral("07-no-supplier.xml"), noSupplier);
    InvoiceXml noDocuments = withItems(QStringLiteral("290000002-2024-0000000103"), 1);
    noDocuments.deliveryCondition = false;
    writeInvoice(folder + QStringLiteral("08-no-documents.xml"), noDocuments);
    InvoiceXml noRecipient = withItems(QStringLiteral("290000002-2024-0000000104"), 1);
    noRecipient.recipientUnp = QStringLiteral("990000008");
    writeInvoice(folder + QStringLiteral("09-no-recipient.xml"), noRecipient);
    // The database refuses item 3 (a code wider than its column) before the program finds item 5's
    // cost no number: statement by statement item 3 is the reason.
    InvoiceXml refused = withItems(QStringLiteral("290000002-2024-0000000105"), 6);
    refused.items[2].code = QString(11, u'7');
    refused.items[4].cost = QStringLiteral("много");
    writeInvoice(folder + QStringLiteral("10-item-refused.xml"), refused);
    InvoiceXml converted = withItems(QStringLiteral("290000002-2024-0000000106"), 4);
    converted.items[3].cost = QString();
    writeInvoice(folder + QStringLiteral("11-value-refused.xml"), converted);
    writeText(folder + QStringLiteral("12-broken.xml"), "<issuance");
    writeInvoice(folder + QStringLiteral("13-after-failures.xml"),
                 withItems(QStringLiteral("290000002-2024-0000000107"), 2));
    // A whole number of the invoice's own that looks like what stands for an item's id in a batch.
    InvoiceXml lowCode = withItems(QStringLiteral("290000002-2024-0000000110"), 2);
    lowCode.documents.front().code = QStringLiteral("-2147483647");
    writeInvoice(folder + QStringLiteral("14-lowest-code.xml"), lowCode);
    // A principal's number that cannot be read: the lookups read ahead must leave it to its turn.
    InvoiceXml unreadable = withItems(QStringLiteral("290000002-2024-0000000111"), 1);
    unreadable.principalNumber = QStringLiteral("390000003-2024-0000000044");
    writeText(folder + QStringLiteral("15-principal-unreadable.xml"),
              unreadable.toXml()
                  .replace(QStringLiteral("390000003-2024-0000000044"),
                           QStringLiteral("390000003<!-- x -->-2024-0000000044"))
                  .toUtf8());
}

// The clean file after the refused one: what a trigger does must not cost it anything.
void writeRefusedBetweenLoaded(const QString& folder)
{
    writeInvoice(folder + QStringLiteral("1-loads.xml"),
                 withItems(QStringLiteral("290000002-2024-0000000101"), 4));
    InvoiceXml refused = withItems(QStringLiteral("290000002-2024-0000000102"), 4);
    refused.items[2].code = QString(11, u'7');
    writeInvoice(folder + QStringLiteral("2-item-refused.xml"), refused);
    writeInvoice(folder + QStringLiteral("3-loads.xml"),
                 withItems(QStringLiteral("290000002-2024-0000000103"), 4));
}

} // namespace

class TestBatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void bothPathsStoreTheSame_data();
    void bothPathsStoreTheSame();
    void itemRefusedInTheMiddle();
    void pastTheParameterLimit_data();
    void pastTheParameterLimit();
    void sessionEndedDuringBatch();
    void triggersMaySpeakOrReturnRows_data();
    void triggersMaySpeakOrReturnRows();
    void connectionLeftInATransaction();
    void supplierRowLockedByAnotherSession();
    void roundTripsOfAFile_data();
    void roundTripsOfAFile();

private:
    void freshDatabase();
    QList<FileResult> run(bool oneByOne, bool updateOld = false, const ConnectionParams* through = nullptr);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestDatabase> m_database;
    QString m_folder;
};

void TestBatch::initTestCase_data()
{
    addBackendRows();
}

void TestBatch::init()
{
    ESCHF_FETCH_BACKEND(backend);
    if (backend == Backend::Sqlite)
        QSKIP("SQLite runs statement by statement: it has no round trips to save");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("in")) + u'/';
    QVERIFY(QDir().mkpath(m_folder));
    freshDatabase();
}

void TestBatch::cleanup()
{
    qunsetenv("ESCHF_STATEMENT_BY_STATEMENT");
    m_database.reset();
    m_dir.reset();
}

void TestBatch::freshDatabase()
{
    m_database.reset();
    m_database = std::make_unique<TestDatabase>(Backend::MsSql, QString());
    m_database->seedDirectory();
}

QList<FileResult> TestBatch::run(bool oneByOne, bool updateOld, const ConnectionParams* through)
{
    if (oneByOne)
        qputenv("ESCHF_STATEMENT_BY_STATEMENT", "1");
    else
        qunsetenv("ESCHF_STATEMENT_BY_STATEMENT");
    const ConnectionParams connection = through ? *through : m_database->connectionParams();
    TDM dm(QStringLiteral("tst_batch"));
    dm.open(connection);
    InvoiceDocument document;
    ImportRun importRun(dm, connection, document, kOwnUnn, updateOld);
    Recorder recorder;
    importRun.run(eschf::listFolder(m_folder, QStringLiteral("*.xml"), false), recorder);
    return recorder.results;
}

void TestBatch::bothPathsStoreTheSame_data()
{
    QTest::addColumn<bool>("updateOld");
    QTest::newRow("plain") << false;
    QTest::newRow("update-old") << true;
}

// Whole tables, outcomes, log lines, reasons and places: the batches change nothing but the trips.
void TestBatch::bothPathsStoreTheSame()
{
    QFETCH(bool, updateOld);
    QStringList outcomes[2];
    QString contents[2];
    for (const bool oneByOne : {false, true}) {
        freshDatabase();
        for (const QString& path : eschf::listFolder(m_folder, QStringLiteral("*"), false))
            QFile::remove(path);
        writeEveryOutcome(m_folder);
        outcomes[oneByOne] = seen(run(oneByOne, updateOld));
        contents[oneByOne] = m_database->contents();
    }
    QCOMPARE(outcomes[0], outcomes[1]);
    QCOMPARE(contents[0], contents[1]);
    QCOMPARE(outcomes[0].size(), 15);
    QVERIFY2(outcomes[0].at(14).startsWith(u'H'), qPrintable(outcomes[0].at(14)));
    QVERIFY2(outcomes[0].at(9).contains(QStringLiteral("Позиция 3")), qPrintable(outcomes[0].at(9)));
}

// Refused at its third item: nothing of the invoice stays, and the connection serves the next file.
void TestBatch::itemRefusedInTheMiddle()
{
    InvoiceXml refused = withItems(QStringLiteral("290000002-2024-0000000105"), 6);
    refused.items[2].code = QString(11, u'7');
    writeInvoice(m_folder + QStringLiteral("1.xml"), refused);
    writeInvoice(m_folder + QStringLiteral("2.xml"),
                 withItems(QStringLiteral("290000002-2024-0000000106"), 6));
    const QList<FileResult> results = run(false);
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].outcome, Outcome::H);
    QCOMPARE(results[0].place, std::optional(ValuePlace{QStringLiteral("roster/rosterItem/code"), 3}));
    QCOMPARE(results[1].outcome, Outcome::E);
    QCOMPARE(m_database->query(QStringLiteral("SELECT count(*) FROM invoices WHERE number = 105")),
             QStringLiteral("0"));
    QCOMPARE(m_database->query(QStringLiteral("SELECT count(*) FROM roster")), QStringLiteral("6"));
}

void TestBatch::pastTheParameterLimit_data()
{
    QTest::addColumn<int>("refusedItem"); // 0: none
    QTest::newRow("500 items load") << 0;
    QTest::newRow("item 480 refused, in the last batch") << 480;
}

// Many batches of one transaction: all of the invoice or nothing.
void TestBatch::pastTheParameterLimit()
{
    QFETCH(int, refusedItem);
    InvoiceXml big = withItems(QStringLiteral("290000002-2024-0000000110"), 500);
    if (refusedItem > 0)
        big.items[std::size_t(refusedItem - 1)].code = QString(11, u'7');
    writeInvoice(m_folder + QStringLiteral("big.xml"), big);
    const QList<FileResult> results = run(false);
    QCOMPARE(results.size(), 1);
    const QString stored = m_database->row(
        QStringLiteral("SELECT (SELECT count(*) FROM invoices), (SELECT count(*) FROM roster), "
                       "(SELECT count(*) FROM descriptions d JOIN roster r ON r.idStr = d.idStr)"));
    if (refusedItem > 0) {
        QCOMPARE(results[0].outcome, Outcome::H);
        QCOMPARE(results[0].place->item, refusedItem);
        QCOMPARE(stored, QStringLiteral("0|0|0"));
    } else {
        QCOMPARE(results[0].outcome, Outcome::E);
        QCOMPARE(stored, QStringLiteral("1|500|750"));
    }
}

// The server ends the run's session while its batch waits for another session's row: the file stays
// with its reason, nothing of it is stored, and the run opens the connection again for the next one.
void TestBatch::sessionEndedDuringBatch()
{
    writeInvoice(m_folder + QStringLiteral("1.xml"),
                 withItems(QStringLiteral("290000002-2024-0000000101"), 10));
    writeInvoice(m_folder + QStringLiteral("2.xml"),
                 withItems(QStringLiteral("290000002-2024-0000000102"), 10));
    QList<FileResult> results;
    QString refusal;
    {
        const HeldRows held(
            m_database->connectionParams().databaseName,
            QStringLiteral("INSERT INTO invoices (idSender, compilingYear, number, documentType, "
                           "idProvider, totalCostVat, totalExcise, totalVat, totalCost) "
                           "VALUES (2, 2024, 101, 1, 2, 0, 0, 0, 0)"));
        // Ends every session but the holder's and its own a moment after the run begins waiting.
        const QString login = qEnvironmentVariableIsSet("ESCHF_TEST_MSSQL_ADMIN")
                                  ? qEnvironmentVariable("ESCHF_TEST_MSSQL_ADMIN")
                                  : m_database->connectionParams().databaseName;
        std::thread killer([&] {
            QThread::msleep(1500);
            const QString name = QStringLiteral("tst_batch-killer");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
                db.setDatabaseName(login);
                try {
                    if (!db.open())
                        throw Error(db.lastError().text());
                    const Rows sessions = selectOnServer(
                        db,
                        QStringLiteral("SELECT DISTINCT spid FROM sys.sysprocesses WHERE program_name = '%1'")
                            .arg(kRunName));
                    for (const QStringList& session : sessions.rows)
                        execOnServer(db, QStringLiteral("KILL ") + session.at(0));
                    if (sessions.rows.isEmpty())
                        refusal = QStringLiteral("no session waited for the row");
                } catch (const Error& e) {
                    refusal = e.message();
                }
            }
            QSqlDatabase::removeDatabase(name);
        });
        ConnectionParams named = m_database->connectionParams();
        named.databaseName += QStringLiteral("APP=%1;").arg(kRunName);
        results = run(false, false, &named);
        killer.join();
    }
    if (!refusal.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the session could not be ended: ") + refusal));
    QCOMPARE(results.size(), 2);
    QVERIFY(results[0].outcome == Outcome::H || results[0].outcome == Outcome::I);
    QVERIFY(!results[0].reason.isEmpty());
    QVERIFY(QFile::exists(m_folder + QStringLiteral("1.xml")));
    QCOMPARE(results[1].outcome, Outcome::E);
    QCOMPARE(m_database->lines(QStringLiteral("SELECT number FROM invoices")),
             QStringList{QStringLiteral("102")});
    QCOMPARE(m_database->query(QStringLiteral("SELECT count(*) FROM roster")), QStringLiteral("10"));
}

void TestBatch::triggersMaySpeakOrReturnRows_data()
{
    QTest::addColumn<QString>("body");
    QTest::newRow("PRINT") << QStringLiteral("PRINT 'audit'");
    QTest::newRow("information message") << QStringLiteral("RAISERROR('audit', 10, 1)");
    QTest::newRow("rows") << QStringLiteral("SELECT count(*) FROM inserted");
}

// An accounting database's audit trigger on the items: a file that loads is stored once and
// deleted, one whose third item is refused keeps nothing and stays, and the next is durable.
void TestBatch::triggersMaySpeakOrReturnRows()
{
    QFETCH(QString, body);
    m_database->exec(
        QStringLiteral("CREATE TRIGGER roster_audit ON roster AFTER INSERT AS BEGIN %1 END").arg(body));
    writeRefusedBetweenLoaded(m_folder);
    const QList<FileResult> results = run(false);
    QCOMPARE(seen(results).join(u','),
             QStringLiteral("E|Загружен в базу - удалён||,H|2-item-refused.xml|%1|roster/rosterItem/code #3,"
                            "E|Загружен в базу - удалён||")
                 .arg(results.value(1).reason.section(QStringLiteral("Подробности:"), 0, 0)));
    QVERIFY(QFile::exists(m_folder + QStringLiteral("2-item-refused.xml")));
    QVERIFY(!QFile::exists(m_folder + QStringLiteral("3-loads.xml")));
    // Read by another session: committed, not held in a transaction of the run's.
    QCOMPARE(m_database->lines(QStringLiteral("SELECT number FROM invoices ORDER BY number")),
             (QStringList{QStringLiteral("101"), QStringLiteral("103")}));
    QCOMPARE(m_database->query(QStringLiteral("SELECT count(*) FROM roster")), QStringLiteral("8"));
}

// A request cut short left a transaction open on the connection: no file may nest in it.
void TestBatch::connectionLeftInATransaction()
{
    writeRefusedBetweenLoaded(m_folder);
    qunsetenv("ESCHF_STATEMENT_BY_STATEMENT");
    const ConnectionParams connection = m_database->connectionParams();
    TDM dm(QStringLiteral("tst_batch"));
    dm.open(connection);
    execOnServer(dm.database(), QStringLiteral("BEGIN TRANSACTION"));
    InvoiceDocument document;
    ImportRun importRun(dm, connection, document, kOwnUnn, false);
    Recorder recorder;
    importRun.run(eschf::listFolder(m_folder, QStringLiteral("*.xml"), false), recorder);
    QCOMPARE(outcomesOf(recorder.results), QStringLiteral("EHE"));
    dm.close();
    QCOMPARE(m_database->lines(QStringLiteral("SELECT number FROM invoices ORDER BY number")),
             (QStringList{QStringLiteral("101"), QStringLiteral("103")}));
}

// Another program holds the supplier's row: the file gives up after one lock wait, not one for
// every lookup that reads the directory, and stays.
void TestBatch::supplierRowLockedByAnotherSession()
{
    writeInvoice(m_folder + QStringLiteral("1.xml"),
                 withItems(QStringLiteral("290000002-2024-0000000101"), 2));
    QElapsedTimer took;
    QList<FileResult> results;
    {
        const HeldRows held(m_database->connectionParams().databaseName,
                            QStringLiteral("UPDATE tbPredpr SET DopUNN = DopUNN WHERE UNN = '290000002'"));
        took.start();
        results = run(false);
    }
    const qint64 ms = took.elapsed();
    QCOMPARE(results.size(), 1);
    if (results[0].outcome == Outcome::E)
        QSKIP("this server's readers do not wait for a writer's rows");
    QCOMPARE(results[0].outcome, Outcome::I);
    QCOMPARE(results[0].cause.kind, FailureKind::DatabaseBusy);
    QVERIFY2(ms < 2 * TDM::LockWaitMs - 500, qPrintable(QString::number(ms)));
    QVERIFY(QFile::exists(m_folder + QStringLiteral("1.xml")));
}

void TestBatch::roundTripsOfAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("ten items, fifteen descriptions") << QStringLiteral("plain");
    QTest::newRow("supplier's branch") << QStringLiteral("branch");
    QTest::newRow("own invoice") << QStringLiteral("own");
}

// The client's requests for one file, the transaction's start and commit among them.
void TestBatch::roundTripsOfAFile()
{
#ifndef ESCHF_HAVE_RELAY
    QSKIP("counts through a relay on the loopback");
#else
    QFETCH(QString, kind);
    // The first file makes the run's statements ready; the second, of the same kind, is counted.
    for (const int number : {100, 101}) {
        InvoiceXml invoice =
            withItems(QStringLiteral("290000002-2024-%1").arg(number, 10, 10, QChar(u'0')), 10);
        if (kind == u"branch") {
            invoice.sender = invoice.providerUnp = QStringLiteral("390000003");
            invoice.providerBranch = QStringLiteral("7");
        } else if (kind == u"own") {
            invoice.sender = invoice.providerUnp = kOwnUnn;
            invoice.recipientUnp = QStringLiteral("290000002");
            invoice.consigneeUnp = QStringLiteral("690000006");
        }
        writeInvoice(m_folder + QStringLiteral("%1.xml").arg(number), invoice);
    }
    ConnectionParams relayed = m_database->connectionParams();
    const auto [host, port] = serverOf(relayed.databaseName);
    Relay relay(host, port, 0);
    relayed.databaseName = throughRelay(relayed.databaseName, relay.port());

    qunsetenv("ESCHF_STATEMENT_BY_STATEMENT");
    TDM dm(QStringLiteral("tst_batch"));
    dm.open(relayed);
    InvoiceDocument document;
    ImportRun importRun(dm, relayed, document, kOwnUnn, false);
    Recorder recorder;
    importRun.run({m_folder + QStringLiteral("100.xml")}, recorder);
    const quint64 before = relay.requests();
    importRun.run({m_folder + QStringLiteral("101.xml")}, recorder);
    const quint64 trips = relay.requests() - before;
    QCOMPARE(seen(recorder.results).join(u','),
             QStringLiteral("E|Загружен в базу - удалён||,E|Загружен в базу - удалён||"));
    qInfo("%s: %llu round trips", qPrintable(kind), trips);
    QVERIFY2(trips <= 4, qPrintable(QString::number(trips)));
#endif
}

QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
