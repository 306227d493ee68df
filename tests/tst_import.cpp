// The import run over a folder, file by file, on the embedded database and on SQL Server: every
// outcome with its log line, counters and what is left in the folder and the database.
#include "data/connection.h"
#include "data/tdm.h"
#include "import/importrun.h"
#include "import/plainreason.h"
#include "import/report.h"
#include "invoicexml.h"
#include "mapping/invoicedocument.h"
#include "testdatabase.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace eschf;
using namespace eschf::test;

namespace {

// Runs ImportRun over a temporary folder of invoice files against a freshly seeded test database,
// once for each backend row that initTestCase_data adds. For each file it checks the outcome
// letter, the log line and reason, the run's counters, whether the file is still there and what
// rows remain. init builds a new directory, database and folder before every test function.
// runImport lists the folder's *.xml files and passes them to runPaths, which opens a TDM, runs
// ImportRun with a Recorder and packs results and counters into a Ran. Check-mode tests compare
// snapshots taken before and after, and compare the check's predictions with a real run that
// follows.
const QString kOwnUnn = QStringLiteral("190000001");
// The log line expected for a file that ends in E (stored, file deleted); kAlreadyThere is the one
// expected for F, as alreadyComplete compares them.
const QString kLoaded = QStringLiteral("Загружен в базу - удалён");
const QString kAlreadyThere = QStringLiteral("Уже существует - удалён");
// outcomeOfOneFile swaps this marker for the real path before comparing, because the temporary
// folder's path is not known while data rows are built.
const QString kPath = QStringLiteral("PATH"); // stands for the file's own path in expected lines

// Returns an empty QByteArray when the file cannot be opened, so for snapshot a missing file reads
// the same as an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Turns an Outcome into one letter by counting its enum value from 'A': value 0 gives "A" and
// value 4 gives "E". Every expected string such as "EEFABCDHI" assumes the enum's order follows
// these letters.
QString outcomeName(Outcome outcome)
{
    return QString(QChar(u'A' + static_cast<int>(outcome)));
}

// An observer that keeps, in call order, the index of every started file, the index of every
// finished file and each FileResult. Test subclasses override fileFinished and call this base
// first, so the record is complete before their own side effect runs.
class Recorder : public ImportObserver
{
public:
    void fileStarted(int index) override { started.append(index); }
    void fileFinished(int index, const FileResult& result) override
    {
        finished.append(index);
        results.append(result);
    }
    QList<int> started;
    QList<int> finished;
    QList<FileResult> results;
};

// What one run leaves behind: the list it was given, the results in fileFinished order and the
// counters read after the run returns. paths[i] matches results[i] only when every listed file
// finishes, and the index-by-index comparisons rely on that.
struct Ran
{
    QStringList paths;
    QList<FileResult> results;
    RunCounters counters;

    // Concatenates the letters in finishing order. For example, two stored files followed by one
    // already present give "EEF".
    QString outcomes() const
    {
        QString text;
        for (const FileResult& result : results)
            text += outcomeName(result.outcome);
        return text;
    }
};

// The initial invoice of the additional ones: stored under the second of the sender's three rows.
InvoiceXml initialInvoice()
{
    // Sender 590000005 at branch 2; additionalInvoiceUnderSecondCandidate expects it stored with
    // idSender 11.
    InvoiceXml invoice;
    invoice.sender = QStringLiteral("590000005");
    invoice.providerUnp = QStringLiteral("590000005");
    invoice.providerBranch = QStringLiteral("2");
    invoice.number = QStringLiteral("590000005-2024-0000000050");
    return invoice;
}

InvoiceXml additionalInvoice()
{
    InvoiceXml invoice;
    invoice.sender = QStringLiteral("590000005");
    invoice.providerUnp = QStringLiteral("590000005");
    invoice.providerBranch = QStringLiteral("3"); // plays no part: the initial invoice decides
    invoice.number = QStringLiteral("590000005-2024-0000000060");
    // The ADDITIONAL type together with invoice naming the initial invoice's number ties this
    // invoice to initialInvoice; pointing invoice at a number that is not stored gives outcome A.
    invoice.documentType = QStringLiteral("ADDITIONAL");
    invoice.invoice = QStringLiteral("590000005-2024-0000000050");
    return invoice;
}

// An invoice issued by the own organisation to the supplier without branches.
InvoiceXml ownInvoice()
{
    // The sender equals kOwnUnn, the value every ImportRun here receives as the own organisation's
    // UNN. ownOrganisationDocument expects the document row of such an invoice to be linked
    // through docCaption and the consignee.
    InvoiceXml invoice;
    invoice.sender = kOwnUnn;
    invoice.providerUnp = kOwnUnn;
    invoice.number = QStringLiteral("190000001-2024-0000000007");
    invoice.recipientUnp = QStringLiteral("290000002");
    invoice.consigneeUnp = QStringLiteral("690000006");
    return invoice;
}

} // namespace

class TestImport : public QObject
{
    Q_OBJECT

private slots:
    // Supplies the backend rows, so every test function runs once on the embedded database and
    // once on the server.
    void initTestCase_data();
    void init();
    void cleanup();

    void outcomeOfOneFile_data();
    void outcomeOfOneFile();
    void alreadyComplete_data();
    void alreadyComplete();
    void failureAfterHeaderLeavesNothing_data();
    void failureAfterHeaderLeavesNothing();
    void updateOldKeepsStoredInvoiceWhenRejected_data();
    void updateOldKeepsStoredInvoiceWhenRejected();
    void refusedHeaderValueComesAfterChecks_data();
    void refusedHeaderValueComesAfterChecks();
    void storedInvoiceAgainWithoutDocuments();
    void updateOldFailureKeepsFileAndStoredInvoice();
    void reasonInPlainWords_data();
    void reasonInPlainWords();
    void databaseRefusalPlacedAtItsItem();
    void checkPredictsTheRun_data();
    void checkPredictsTheRun();
    void checkCarriesEarlierFiles_data();
    void checkCarriesEarlierFiles();
    void reportOfTheCheck_data();
    void reportOfTheCheck();
    void undeletableFile();
    void runGoesOnInListOrder();
    void eachFileReadInItsTurn();
    void fileWrittenAgainBeforeItsTurn();
    void sendersAlternateWithinRun();
    void itemsWithTwoDescriptionsEach();
    void nothingCarriedOverBetweenItemsAndFiles();
    void documentNumber_data();
    void documentNumber();
    void ownOrganisationDocument_data();
    void ownOrganisationDocument();
    void code600_data();
    void code600();
    void additionalInvoiceUnderSecondCandidate();
    void reopensClosedConnection();
    void databaseFileGoingAway_data();
    void databaseFileGoingAway();
    void serverThatDoesNotAnswer_data();
    void serverThatDoesNotAnswer();
    void listFolder_data();
    void listFolder();

private:
    // m_folder already ends with '/', so a bare file name can be appended directly.
    QString folderPath(const QString& name) const { return m_folder + name; }
    QString write(const QString& name, const InvoiceXml& invoice) const
    {
        return writeInvoice(folderPath(name), invoice);
    }
    // Returns the single value of a query as text, for example the "0" of a count.
    QString sql(const QString& query) const { return m_database->query(query); }
    // The rows of a query, each as "a|b", joined by ",".
    QString joined(const QString& query) const { return m_database->lines(query).join(u','); }
    // The table name is spliced straight into the SQL; only the constant table names of this file
    // are passed.
    int count(const QString& table) const
    {
        return sql(QStringLiteral("SELECT count(*) FROM ") + table).toInt();
    }
    // The defaults give a plain load: no update-old and RunMode::Load.
    Ran runImport(bool updateOld = false, RunMode mode = RunMode::Load);
    Ran runPaths(const QStringList& paths, bool updateOld = false, RunMode mode = RunMode::Load);
    // A folder with a file for every outcome but G, in this order: E (an initial invoice), E (an
    // additional one to it), F, A, B, C, D, H, I. Returns the outcomes a run gives them.
    QString writeEveryOutcome();
    // The database (the SQLite file byte for byte, the server's rows) and every file of the folder.
    QByteArray snapshot() const;

    // All five fields are rebuilt in init and dropped in cleanup, so no test sees another test's
    // files or rows.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestDatabase> m_database;
    QString m_db; // the SQLite file
    QString m_folder;
    ConnectionParams m_connection;
};

void TestImport::initTestCase_data()
{
    // Each row carries the backend that ESCHF_FETCH_BACKEND reads in init.
    addBackendRows();
}

void TestImport::init()
{
    ESCHF_FETCH_BACKEND(backend);
    const QByteArray test(QTest::currentTestFunction());
    // Both tests skip on the server: listFolder touches no database, and serverThatDoesNotAnswer
    // builds its own connection to a silent local socket.
    if (backend == Backend::MsSql && (test == "listFolder" || test == "serverThatDoesNotAnswer"))
        QSKIP("no database of the tests involved");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_db = m_dir->filePath(QStringLiteral("eschf.db"));
    m_database = std::make_unique<TestDatabase>(backend, m_db);
    // The seeded organisation rows are what the expected idSender values (2, 3, 4, 11) and the
    // recipient and consignee lookups depend on.
    m_database->seedDirectory();
    // A subfolder "in/" of the temporary directory; the SQLite file sits beside it, so listing the
    // folder never picks up the database.
    m_folder = m_dir->filePath(QStringLiteral("in")) + u'/';
    QVERIFY(QDir().mkpath(m_folder));
    m_connection = m_database->connectionParams();
}

void TestImport::cleanup()
{
    // The database is released before the directory, because the SQLite file lives inside that
    // directory.
    m_database.reset();
    m_dir.reset();
}

Ran TestImport::runImport(bool updateOld, RunMode mode)
{
    // false asks for full paths, not bare names. listFolder_data shows the list is sorted by name,
    // matches the mask without regard to case and includes folders named like invoices.
    return runPaths(eschf::listFolder(m_folder, QStringLiteral("*.xml"), false), updateOld, mode);
}

Ran TestImport::runPaths(const QStringList& paths, bool updateOld, RunMode mode)
{
    Ran ran;
    ran.paths = paths;
    // A fresh TDM is opened for each run. ImportRun also gets m_connection, and
    // reopensClosedConnection shows a closed TDM is opened again with it.
    TDM dm(QStringLiteral("tst_import"));
    dm.open(m_connection);
    InvoiceDocument document;
    ImportRun run(dm, m_connection, document, kOwnUnn, updateOld, mode);
    Recorder recorder;
    // The boolean that run returns is ignored here; results come only from what the recorder saw.
    run.run(ran.paths, recorder);
    ran.results = recorder.results;
    ran.counters = run.counters();
    return ran;
}

void TestImport::outcomeOfOneFile_data()
{
    QTest::addColumn<QByteArray>("content"); // null: a folder of that name
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("loaded");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("skip");
    QTest::addColumn<QString>("idSender"); // of the stored invoice; empty: nothing stored

    // Every row built through this lambda expects skip 0, because none of these outcomes is F.
    const auto row = [](const char* name, const InvoiceXml& invoice, const char* outcome, const QString& line,
                        int loaded, int error, const char* idSender) {
        QTest::newRow(name) << invoice.toXml().toUtf8() << QString::fromLatin1(outcome) << line << loaded
                            << error << 0 << QString::fromLatin1(idSender);
    };

    // The default invoice, number 290000002-2024-0000000101, is expected to be stored as idSender
    // 2, year 2024 and sequence number 101.
    const InvoiceXml plain;
    row("E: ordinary invoice", plain, "E", kLoaded, 1, 0, "2");
    InvoiceXml branch = plain;
    // Sender 390000003 at branch 7 is expected under idSender 4.
    branch.sender = branch.providerUnp = QStringLiteral("390000003");
    branch.providerBranch = QStringLiteral("7");
    row("E: provider branch 7", branch, "E", kLoaded, 1, 0, "4");
    // The same sender with " 5 " (spaces included) is expected under the same idSender 4 as branch
    // 7.
    branch.providerBranch = QStringLiteral(" 5 ");
    row("E: provider branch 5 redirected to 7", branch, "E", kLoaded, 1, 0, "4");

    InvoiceXml additional = additionalInvoice();
    // The initial invoice it names was never stored, so the file ends in A and the line names both
    // numbers.
    additional.invoice = QStringLiteral("590000005-2024-0000000999");
    row("A: initial invoice not stored", additional, "A",
        QStringLiteral("590000005-2024-0000000060 - Не найдена исходная ЭСЧФ - 590000005-2024-0000000999"), 0,
        1, "");
    // Even with a sender missing from the directory, the expected outcome stays A with the same
    // line: for an additional invoice, the missing initial invoice is what gets reported.
    additional.sender = QStringLiteral("990000009");
    row("A: sender not in the directory", additional, "A",
        QStringLiteral("590000005-2024-0000000060 - Не найдена исходная ЭСЧФ - 590000005-2024-0000000999"), 0,
        1, "");

    InvoiceXml unknown = plain;
    // With no branch at all, the line still ends with the branch label and a trailing " - "
    // followed by nothing.
    unknown.sender = unknown.providerUnp = QStringLiteral("990000009");
    unknown.number = QStringLiteral("990000009-2024-0000000003");
    row("B: no sender organisation", unknown, "B",
        QStringLiteral("990000009-2024-0000000003 - Не найдено организации с УНП - 990000009 - "
                       "Код филиала(доп УНП) - "),
        0, 1, "");
    unknown.providerBranch = QStringLiteral("3");
    row("B: no sender organisation at branch 3", unknown, "B",
        QStringLiteral("990000009-2024-0000000003 - Не найдено организации с УНП - 990000009 - "
                       "Код филиала(доп УНП) - 3"),
        0, 1, "");
    // The copy keeps the default number 290000002-2024-0000000101 but the supplier 390000003, so
    // the line pairs that number with UNP 390000003 and branch 9.
    InvoiceXml wrongBranch = branch;
    wrongBranch.providerBranch = QStringLiteral("9");
    row("B: supplier known, branch 9 not", wrongBranch, "B",
        QStringLiteral("290000002-2024-0000000101 - Не найдено организации с УНП - 390000003 - "
                       "Код филиала(доп УНП) - 9"),
        0, 1, "");

    // All three C rows share this one line, whatever removed the document.
    const QString noDocument =
        QStringLiteral("У ЭСЧФ - 290000002-2024-0000000101 - нет документа для сверки.");
    InvoiceXml noDelivery = plain;
    noDelivery.deliveryCondition = false;
    row("C: no deliveryCondition", noDelivery, "C", noDocument, 0, 1, "");
    InvoiceXml noDocuments = plain;
    noDocuments.documents.clear();
    row("C: documents without content", noDocuments, "C", noDocument, 0, 1, "");
    // A first document with code 600 and an empty number counts as no document at all, giving C.
    InvoiceXml emptyNumber600 = plain;
    emptyNumber600.documents.front().code = QStringLiteral("600");
    emptyNumber600.documents.front().number = QString();
    row("C: first document 600 with an empty number", emptyNumber600, "C", noDocument, 0, 1, "");

    InvoiceXml noRecipient = plain;
    // An unknown recipient UNP with branch 2 ends in D, and the line names the recipient's UNP and
    // branch.
    noRecipient.recipientUnp = QStringLiteral("990000008");
    noRecipient.recipientBranch = QStringLiteral("2");
    row("D: no recipient organisation", noRecipient, "D",
        QStringLiteral("290000002-2024-0000000101 - Не найдено организации с УНП - 990000008 - "
                       "Код филиала(доп УНП) - 2"),
        0, 1, "");
    InvoiceXml recipientBranch1 = plain;
    recipientBranch1.recipientBranch = QStringLiteral("1"); // the own organisation has no branch 1 row
    row("D: recipient branch 1 matches only branch 1", recipientBranch1, "D",
        QStringLiteral("290000002-2024-0000000101 - Не найдено организации с УНП - 190000001 - "
                       "Код филиала(доп УНП) - 1"),
        0, 1, "");

    QTest::newRow("I: not well-formed") << QByteArray("<issuance sender=\"290000002\"><general>")
                                        << QStringLiteral("I") << kPath << 0 << 1 << 0 << QString();
    // An empty but non-null QByteArray, so outcomeOfOneFile writes a zero-byte file instead of
    // creating a folder.
    QTest::newRow("I: empty file") << QByteArray("") << QStringLiteral("I") << kPath << 0 << 1 << 0
                                   << QString();
    // A null QByteArray makes the test create a folder named invoice.xml. listFolder lists folders
    // too, so the run meets it as a file it cannot read.
    QTest::newRow("I: a folder named like an invoice")
        << QByteArray() << QStringLiteral("I") << kPath << 0 << 1 << 0 << QString();
    InvoiceXml noSender = plain;
    noSender.sender.reset();
    row("I: no sender attribute", noSender, "I", kPath, 0, 1, "");
    InvoiceXml letters = plain;
    letters.providerBranch = QStringLiteral("7a");
    row("I: provider branch code not a number", letters, "I", kPath, 0, 1, "");
    InvoiceXml injection = plain;
    injection.providerBranch = QStringLiteral("1 OR 1=1");
    row("I: provider branch code with SQL in it", injection, "I", kPath, 0, 1, "");
}

void TestImport::outcomeOfOneFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, outcome);
    QFETCH(QString, line);
    QFETCH(int, loaded);
    QFETCH(int, error);
    QFETCH(int, skip);
    QFETCH(QString, idSender);

    const QString path = folderPath(QStringLiteral("invoice.xml"));
    // isNull tells QByteArray() apart from QByteArray(""). The first makes a folder, the second an
    // empty file.
    if (content.isNull())
        QVERIFY(QDir().mkpath(path));
    else
        writeText(path, content);

    const Ran ran = runImport();
    QCOMPARE(ran.results.size(), 1);
    const FileResult& result = ran.results.front();
    QCOMPARE(outcomeName(result.outcome), outcome);
    // kPath in the data stands for this file's path, which only exists now.
    QCOMPARE(result.lineText, line == kPath ? path : line);
    QCOMPARE(ran.counters.loaded, loaded);
    QCOMPARE(ran.counters.error, error);
    QCOMPARE(ran.counters.skip, skip);
    // Only E and F delete the file; every other outcome expects it to remain in the folder.
    const bool stays = outcome != u"E" && outcome != u"F";
    QCOMPARE(QFileInfo::exists(path), stays);
    if (outcome == u"I")
        QVERIFY2(!result.reason.isEmpty(), "a file that stays says why");

    // An empty idSender means the failed file left no row in any of the three tables.
    if (idSender.isEmpty()) {
        QCOMPARE(count(QStringLiteral("invoices")), 0);
        QCOMPARE(count(QStringLiteral("roster")), 0);
        QCOMPARE(count(QStringLiteral("documents")), 0);
    } else {
        // The row's columns are joined by '|'; for the plain invoice the expected value is
        // "2|2024|101|1".
        QCOMPARE(m_database->row(
                     QStringLiteral("SELECT idSender, compilingYear, number, completed FROM invoices")),
                 idSender + QStringLiteral("|2024|101|1"));
        QCOMPARE(count(QStringLiteral("roster")), 1);
        QCOMPARE(count(QStringLiteral("documents")), 1);
    }
}

// sv is written into invoices.Sv after the first load. Without update-old the second file is F
// whatever Sv holds. With update-old, Sv 0 makes the corrected copy replace the stored one (E),
// while Sv 2 keeps the stored one (F).
void TestImport::alreadyComplete_data()
{
    QTest::addColumn<bool>("updateOld");
    QTest::addColumn<int>("sv");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("storedName");

    // The default item's name, which the stored roster row must keep whenever the stored copy
    // wins.
    const QString first = InvoiceXml().items.front().name;
    const QString second = QStringLiteral("Бумага офисная А4 (исправлено)");
    QTest::newRow("without update-old") << false << 0 << QStringLiteral("F") << first;
    QTest::newRow("without update-old, reconciled") << false << 1 << QStringLiteral("F") << first;
    QTest::newRow("update-old, not reconciled: written again") << true << 0 << QStringLiteral("E") << second;
    QTest::newRow("update-old, reconciled: kept") << true << 2 << QStringLiteral("F") << first;
}

void TestImport::alreadyComplete()
{
    QFETCH(bool, updateOld);
    QFETCH(int, sv);
    QFETCH(QString, outcome);
    QFETCH(QString, storedName);

    InvoiceXml invoice;
    // One description per item lets the test see that rewriting the invoice does not leave
    // duplicate description rows behind.
    invoice.items.front().descriptions = QStringList{QStringLiteral("DEDUCTION_IN_FULL")};
    write(QStringLiteral("invoice.xml"), invoice);
    QCOMPARE(runImport().outcomes(), QStringLiteral("E"));
    // Marks how far the stored invoice has been reconciled before the corrected file arrives.
    m_database->exec(QStringLiteral("UPDATE invoices SET Sv = %1").arg(sv));

    // The second file has the same number, so it meets the stored invoice; only the item name
    // tells which copy ended up stored.
    invoice.items.front().name = QStringLiteral("Бумага офисная А4 (исправлено)");
    const QString path = write(QStringLiteral("invoice.xml"), invoice);
    const Ran ran = runImport(updateOld);
    QCOMPARE(ran.outcomes(), outcome);
    // E gives the "loaded" line and F the "already there" line; the counters follow the same
    // split.
    QCOMPARE(ran.results.front().lineText, outcome == u"E" ? kLoaded : kAlreadyThere);
    QCOMPARE(ran.counters.loaded, outcome == u"E" ? 1 : 0);
    QCOMPARE(ran.counters.skip, outcome == u"F" ? 1 : 0);
    QCOMPARE(ran.counters.error, 0);
    // The file is deleted in every row: both E and F remove it.
    QVERIFY(!QFile::exists(path));

    // One invoice with exactly its rows, whichever copy won.
    QCOMPARE(count(QStringLiteral("invoices")), 1);
    QCOMPARE(sql(QStringLiteral("SELECT completed FROM invoices")), QStringLiteral("1"));
    QCOMPARE(count(QStringLiteral("roster")), 1);
    QCOMPARE(count(QStringLiteral("descriptions")), 1);
    QCOMPARE(count(QStringLiteral("documents")), 1);
    QCOMPARE(sql(QStringLiteral("SELECT name FROM roster")), storedName);
}

void TestImport::failureAfterHeaderLeavesNothing_data()
{
    QTest::addColumn<QByteArray>("content");

    // Two items, the second a copy renumbered "2", so the failures of the first two rows happen
    // after the header and the first item were written.
    InvoiceXml invoice;
    invoice.items.front().descriptions = QStringList{QStringLiteral("DEDUCTION_IN_FULL")};
    invoice.items.push_back(invoice.items.front());
    invoice.items.back().number = QStringLiteral("2");

    InvoiceXml noCost = invoice;
    noCost.items.back().cost.reset();
    QTest::newRow("second item without cost") << noCost.toXml().toUtf8();
    InvoiceXml longName = invoice;
    // 600 characters, more than the 512 that the name column takes according to
    // reasonInPlainWords.
    longName.items.back().name = QString(600, u'Я');
    QTest::newRow("second item's name longer than its column") << longName.toXml().toUtf8();
    InvoiceXml badCode = invoice;
    // A letter inside the document code.
    badCode.documents.front().code = QStringLiteral("60A");
    QTest::newRow("document code not a number") << badCode.toXml().toUtf8();
    InvoiceXml badDate = invoice;
    // A month and day that do not exist.
    badDate.documents.front().date = QStringLiteral("2024-13-45");
    QTest::newRow("document date not a date") << badDate.toXml().toUtf8();
}

void TestImport::failureAfterHeaderLeavesNothing()
{
    QFETCH(QByteArray, content);
    const QString path = folderPath(QStringLiteral("invoice.xml"));
    writeText(path, content);

    // A second run before any start-up meets the file the same way: nothing was left to trip on.
    for (int round = 0; round < 2; ++round) {
        // Each round must end in H with no row left in any table and the file untouched, so the
        // second round meets exactly what the first one did.
        const Ran ran = runImport();
        QCOMPARE(ran.outcomes(), QStringLiteral("H"));
        QCOMPARE(ran.results.front().lineText, path);
        QVERIFY(!ran.results.front().reason.isEmpty());
        // H counts as none of loaded, error or skip.
        QCOMPARE(ran.counters.loaded + ran.counters.error + ran.counters.skip, 0);
        QVERIFY(QFile::exists(path));
        QCOMPARE(count(QStringLiteral("invoices")), 0);
        QCOMPARE(count(QStringLiteral("roster")), 0);
        QCOMPARE(count(QStringLiteral("descriptions")), 0);
        QCOMPARE(count(QStringLiteral("documents")), 0);
    }
}

void TestImport::updateOldKeepsStoredInvoiceWhenRejected_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("outcome");

    // No deliveryCondition gives C; the next row's unknown recipient gives D.
    InvoiceXml noDocument;
    noDocument.deliveryCondition = false;
    QTest::newRow("C") << noDocument.toXml().toUtf8() << QStringLiteral("C");
    InvoiceXml noRecipient;
    noRecipient.recipientUnp = QStringLiteral("990000008");
    QTest::newRow("D") << noRecipient.toXml().toUtf8() << QStringLiteral("D");
}

void TestImport::updateOldKeepsStoredInvoiceWhenRejected()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, outcome);

    // The first file is stored complete, and its Sv is never set.
    write(QStringLiteral("invoice.xml"), InvoiceXml());
    QCOMPARE(runImport().outcomes(), QStringLiteral("E"));

    const QString path = folderPath(QStringLiteral("invoice.xml"));
    // The same path is written again with content that fails, then the run uses update-old.
    writeText(path, content);
    const Ran ran = runImport(true);
    QCOMPARE(ran.outcomes(), outcome);
    QCOMPARE(ran.counters.error, 1);
    QVERIFY(QFile::exists(path));
    // The copy stored before stays whole: the removal was undone with the rejected file.
    QCOMPARE(m_database->row(QStringLiteral("SELECT count(*), min(CAST(completed AS int)) FROM invoices")),
             QStringLiteral("1|1"));
    QCOMPARE(count(QStringLiteral("roster")), 1);
    QCOMPARE(count(QStringLiteral("documents")), 1);
}

// A value the header cannot take refuses the insert, which runs after the document check and the
// recipient lookup: those outcomes come first.
void TestImport::refusedHeaderValueComesAfterChecks_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("outcome");

    // otherwise: how the file ends when both checks pass.
    const auto rows = [](const char* what, const std::function<void(InvoiceXml&)>& spoil,
                         const QString& otherwise = QStringLiteral("H")) {
        InvoiceXml noDocuments;
        noDocuments.deliveryCondition = false;
        spoil(noDocuments);
        QTest::addRow("C, %s", what) << noDocuments.toXml().toUtf8() << QStringLiteral("C");
        InvoiceXml noRecipient;
        noRecipient.recipientUnp = QStringLiteral("990000008");
        spoil(noRecipient);
        QTest::addRow("D, %s", what) << noRecipient.toXml().toUtf8() << QStringLiteral("D");
        InvoiceXml otherwiseFine;
        spoil(otherwiseFine);
        // The row name starts with the expected letter, for example "H, no dateTransaction".
        QTest::addRow("%s, %s", qPrintable(otherwise), what) << otherwiseFine.toXml().toUtf8() << otherwise;
    };
    rows("no dateTransaction", [](InvoiceXml& i) { i.dateTransaction.clear(); });
    rows("dateTransaction not a date",
         [](InvoiceXml& i) { i.dateTransaction = QStringLiteral("04.03.2024"); });
    // Its key cannot even be looked up afterwards: counted as an error.
    rows(
        "general/number cut short", [](InvoiceXml& i) { i.number = QStringLiteral("290000002-20"); },
        QStringLiteral("I"));
    rows("principal without number", [](InvoiceXml& i) { i.principalNumber = QString(); });
    // The year 0202 lies before 1753, the lowest year that SQL Server's datetime type accepts.
    rows("dateCancelled before 1753", [](InvoiceXml& i) { i.dateCancelled = QStringLiteral("0202-06-20"); });
}

void TestImport::refusedHeaderValueComesAfterChecks()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, outcome);
    const QString path = folderPath(QStringLiteral("invoice.xml"));
    writeText(path, content);
    const Ran ran = runImport();
    QCOMPARE(ran.outcomes(), outcome);
    QCOMPARE(ran.counters.error, outcome == u"H" ? 0 : 1);
    QVERIFY(!ran.results.front().reason.isEmpty());
    QVERIFY(QFile::exists(path));
    // Whichever check stops the file, no header row is left behind.
    QCOMPARE(count(QStringLiteral("invoices")), 0);
}

// The file of a complete invoice comes again, spoilt: it is told apart by its checks, not deleted as
// a copy of what is stored.
void TestImport::storedInvoiceAgainWithoutDocuments()
{
    // The first file stores the default invoice complete.
    write(QStringLiteral("invoice.xml"), InvoiceXml());
    QCOMPARE(runImport().outcomes(), QStringLiteral("E"));
    InvoiceXml again;
    again.deliveryCondition = false;
    // The second file both lacks its document and has a header value that would be refused. The
    // expected C shows the checks run before the stored copy could end it as F.
    again.dateTransaction.clear();
    const QString path = write(QStringLiteral("invoice.xml"), again);
    const Ran ran = runImport();
    QCOMPARE(ran.outcomes(), QStringLiteral("C"));
    QVERIFY(QFile::exists(path));
}

// With update-old the stored, not reconciled copy is removed first; when the correction then fails,
// the removal is undone with it and the corrected file must stay.
void TestImport::updateOldFailureKeepsFileAndStoredInvoice()
{
    write(QStringLiteral("invoice.xml"), InvoiceXml());
    QCOMPARE(runImport().outcomes(), QStringLiteral("E"));
    InvoiceXml corrected;
    // The corrected item's name is too long for its column, so the rewrite fails after the stored
    // copy has already been removed.
    corrected.items.front().name = QString(600, u'Я');
    const QString path = write(QStringLiteral("invoice.xml"), corrected);
    const Ran ran = runImport(true);
    QCOMPARE(ran.outcomes(), QStringLiteral("H"));
    QCOMPARE(ran.results.front().lineText, path);
    QVERIFY(!ran.results.front().reason.isEmpty());
    QCOMPARE(ran.counters.loaded + ran.counters.error + ran.counters.skip, 0);
    QVERIFY(QFile::exists(path));
    QCOMPARE(m_database->row(QStringLiteral("SELECT count(*), min(CAST(completed AS int)) FROM invoices")),
             QStringLiteral("1|1"));
    // The roster still holds the first file's item name, so the stored invoice came back whole.
    QCOMPARE(sql(QStringLiteral("SELECT name FROM roster")), InvoiceXml().items.front().name);
}

// Each kind of failure is told first in the accountant's words, from what the import knew where it
// failed; the reason itself keeps the element, the value and the database's detail.
void TestImport::reasonInPlainWords_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("reasonStart");
    // reasonStart defaults to an empty string, which every reason starts with, so rows without it
    // only check the plain sentence.
    const auto row = [](const char* name, const QByteArray& content, const char* outcome, const char* plain,
                        const char* reasonStart = "") {
        QTest::newRow(name) << content << QString::fromLatin1(outcome) << QString::fromUtf8(plain)
                            << QString::fromUtf8(reasonStart);
    };
    const auto xml = [](const InvoiceXml& invoice) {
        return invoice.toXml().toUtf8();
    };

    InvoiceXml twoItems;
    // The second item is an unchanged copy of the first, number included, yet the plain text says
    // "Позиция 2": the position is counted by order in the list, not read from the item's number.
    twoItems.items.push_back(twoItems.items.front());
    InvoiceXml noCost = twoItems;
    // cost is set to an empty value here, and the reason quotes it as «».
    noCost.items.back().cost = QString();
    row("item value missing", xml(noCost), "H", "Позиция 2: поле «Стоимость» не заполнено",
        "Позиция 2, roster/rosterItem/cost: значение «» — не десятичное число. Подробности: RosterInsert: ");
    InvoiceXml letters;
    letters.items.front().price = QStringLiteral("12,5 руб");
    // "12,5 руб" is not a decimal number, so the price field is reported as not a number.
    row("item value not a number", xml(letters), "H", "Позиция 1: поле «Цена» содержит не число");
    InvoiceXml huge;
    // Nineteen digits are expected to be reported as out of range, not as "not a number".
    huge.items.front().count = QStringLiteral("1234567890123456789");
    row("item value too large", xml(huge), "H",
        "Позиция 1: поле «Количество» содержит значение вне допустимых пределов");
    InvoiceXml longName = twoItems;
    longName.items.back().name = QString(600, u'Я');
    row("item text wider than its column", xml(longName), "H",
        "Позиция 2: поле «Наименование» длиннее, чем допускает база (512 знаков)",
        "Позиция 2, roster/rosterItem/name: текст длиной 600 знаков не помещается в столбец шириной ");
    InvoiceXml noDate;
    noDate.dateTransaction = QStringLiteral("вчера");
    row("header value not a date", xml(noDate), "H", "Поле «Дата совершения операции» содержит не дату",
        "general/dateTransaction: значение «вчера» — не дата. Подробности: InvoicesInsert: ");
    InvoiceXml branch;
    branch.providerBranch = QStringLiteral("7a");
    row("party value not a number", xml(branch), "I", "Поставщик: поле «Код филиала» содержит не число");
    // Removes the totalExcise attribute from the generated XML, so the totals report a missing
    // excise.
    row("total missing", xml(InvoiceXml()).replace(" totalExcise=\"0\"", ""), "H",
        "Итоги: поле «Акциз» не заполнено");
    InvoiceXml unknownRecipient;
    unknownRecipient.recipientUnp = QStringLiteral("490000004");
    row("organisation not found", xml(unknownRecipient), "D",
        "Получатель не найден в справочнике организаций", "Получатель не найден в справочнике организаций");
    // The first 700 characters of a valid invoice, cut off in the middle of the document.
    row("cut short", xml(InvoiceXml()).left(700), "I", "Файл повреждён или обрезан: загрузите ЭСЧФ заново");
    row("not XML", "%PDF-1.4", "I", "Файл повреждён или обрезан: загрузите ЭСЧФ заново");
    row("XML, not an invoice", "<order><general><number>1</number></general></order>", "I",
        "Файл не является ЭСЧФ");
    row("bytes not in the declared encoding", xml(InvoiceXml()).replace("ООО", "\xCE\xCE\xCE"), "I",
        "Текст файла не читается в его кодировке: загрузите ЭСЧФ заново");
    // An encoding name that is not known gives the same sentence as unreadable bytes.
    row("encoding unknown", xml(InvoiceXml()).replace("UTF-8", "KOI9"), "I",
        "Текст файла не читается в его кодировке: загрузите ЭСЧФ заново");
}

void TestImport::reasonInPlainWords()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, outcome);
    QFETCH(QString, plain);
    QFETCH(QString, reasonStart);
    writeText(folderPath(QStringLiteral("invoice.xml")), content);
    const Ran ran = runImport();
    QCOMPARE(ran.outcomes(), outcome);
    const FileResult& result = ran.results.front();
    // The plain sentence is built only from cause and place, not from the reason text.
    QCOMPARE(plainReason(result.cause, result.place), plain);
    QVERIFY2(result.reason.startsWith(reasonStart), qPrintable(result.reason));
}

// The database's own refusal of an item names no value: its words stay the reason, and the item
// is where it lies, from what the import sent, never from the words.
void TestImport::databaseRefusalPlacedAtItsItem()
{
    // The server gets a CHECK constraint and SQLite a trigger; both refuse only item number 2, and
    // neither message names a value.
    m_database->exec(
        m_database->isServer()
            ? QStringLiteral("ALTER TABLE roster ADD CONSTRAINT refuse_item CHECK (itemNumber <> 2)")
            : QStringLiteral("CREATE TRIGGER refuse_item BEFORE INSERT ON roster WHEN NEW.itemNumber = 2 "
                             "BEGIN SELECT RAISE(ABORT, 'запись запрещена'); END;"));
    InvoiceXml twoItems;
    twoItems.items.push_back(twoItems.items.front());
    twoItems.items.back().number = QStringLiteral("2");
    write(QStringLiteral("invoice.xml"), twoItems);
    const Ran ran = runImport();
    QCOMPARE(ran.outcomes(), QStringLiteral("H"));
    // The reason stays the database's own words, so it does not start with a position sentence.
    QVERIFY2(!ran.results.front().reason.startsWith(QStringLiteral("Позиция")),
             qPrintable(ran.results.front().reason));
    // The place comes from what was being inserted: the item element at position 2.
    QCOMPARE(ran.results.front().place,
             std::optional(eschf::ValuePlace{QStringLiteral("roster/rosterItem"), 2}));
}

QString TestImport::writeEveryOutcome()
{
    // The first stored invoice; setting Sv to 1 makes 03-stored-again end in F even with
    // update-old, so the expected letters hold in both modes.
    write(QStringLiteral("00-stored.xml"), InvoiceXml());
    runImport();
    m_database->exec(QStringLiteral("UPDATE invoices SET Sv = 1")); // reconciled: update-old keeps it
    write(QStringLiteral("01-initial.xml"), initialInvoice());
    write(QStringLiteral("02-additional.xml"), additionalInvoice());
    write(QStringLiteral("03-stored-again.xml"), InvoiceXml());
    InvoiceXml noInitial = additionalInvoice();
    noInitial.invoice = QStringLiteral("590000005-2024-0000000999");
    write(QStringLiteral("04-no-initial.xml"), noInitial);
    InvoiceXml noSupplier;
    noSupplier.sender = noSupplier.providerUnp = QStringLiteral("990000009");
    // A branch with spaces and a name holding a quote, a semicolon and a line break, which
    // reportOfTheCheck reads back through CSV quoting.
    noSupplier.providerBranch = QStringLiteral(" 4 ");
    noSupplier.providerName = QStringLiteral("ООО \"Кавычки; и\nперевод строки\"");
    write(QStringLiteral("05-no-supplier.xml"), noSupplier);
    InvoiceXml noDocuments;
    // Each failing file gets its own number so it does not meet the stored 101.
    noDocuments.number = QStringLiteral("290000002-2024-0000000102");
    noDocuments.deliveryCondition = false;
    write(QStringLiteral("06-no-documents.xml"), noDocuments);
    InvoiceXml noRecipient;
    noRecipient.number = QStringLiteral("290000002-2024-0000000103");
    noRecipient.recipientUnp = QStringLiteral("990000008");
    write(QStringLiteral("07-no-recipient.xml"), noRecipient);
    InvoiceXml refused;
    refused.number = QStringLiteral("290000002-2024-0000000104");
    // An empty item cost is refused at the item insert, giving H.
    refused.items.front().cost = QString();
    write(QStringLiteral("08-refused.xml"), refused);
    writeText(folderPath(QStringLiteral("09-broken.xml")), "<issuance");
    // One letter per file from 01 to 09. The file 00 was stored and deleted before, so it is not
    // listed again.
    return QStringLiteral("EEFABCDHI");
}

QByteArray TestImport::snapshot() const
{
    // SQLite is compared byte for byte through its file; the server through its rows as text.
    // Every file in the folder follows, path and then content.
    QByteArray bytes = m_database->isServer() ? m_database->contents().toUtf8() : readFile(m_db);
    for (const QString& path : eschf::listFolder(m_folder, QStringLiteral("*"), false))
        bytes += path.toUtf8() + readFile(path);
    return bytes;
}

// A check goes through every step a run takes and changes nothing; the run after it does what it
// said, file by file.
void TestImport::checkPredictsTheRun_data()
{
    QTest::addColumn<bool>("updateOld");
    QTest::newRow("plain") << false;
    QTest::newRow("update-old") << true;
}

void TestImport::checkPredictsTheRun()
{
    QFETCH(bool, updateOld);
    const QString outcomes = writeEveryOutcome();
    const QByteArray before = snapshot();

    const Ran check = runImport(updateOld, RunMode::Check);
    // A check must leave the database and the folder exactly as they were.
    QCOMPARE(snapshot(), before);
    const Ran run = runImport(updateOld);
    QCOMPARE(run.outcomes(), outcomes);
    QCOMPARE(check.outcomes(), run.outcomes());
    for (qsizetype i = 0; i < run.results.size(); ++i) {
        const FileResult& predicted = check.results.at(i);
        const FileResult& done = run.results.at(i);
        // A check's line names the invoice and its file; a run's own lines stay as they are.
        const QString named =
            QStringLiteral(" - %1 - %2").arg(done.invoiceNumber, QFileInfo(run.paths.at(i)).fileName());
        const QString expected = done.outcome == Outcome::E ? QStringLiteral("Будет загружен") + named
                                 : done.outcome == Outcome::F ? QStringLiteral("Уже есть в базе") + named
                                                              : done.lineText;
        QCOMPARE(predicted.lineText, expected);
        // The reason must be the same in the check and in the run, whatever the line says.
        QCOMPARE(predicted.reason, done.reason);
    }
    // Nine files give 2 to load (E, E), 5 errors (A, B, C, D, I) and 1 already stored (F); the H
    // file counts nowhere.
    QCOMPARE(summaryText(check.counters, RunMode::Check),
             QStringLiteral("Проверка закончена.\n\rБудет загружено: 2\n\rОшибки: 5\n\rУже в базе: 1"));
}

// Each file is checked in a transaction of its own, so another program may write between two files;
// what a run commits for the files before (and the incomplete invoices its start-up removes) still
// decides the files after.
void TestImport::checkCarriesEarlierFiles_data()
{
    QTest::addColumn<bool>("updateOld");
    QTest::addColumn<QString>("outcomes");
    // The plain and update-old modes differ only at 04-again. Plain expects F because 01 stored
    // 101 complete. Update-old expects E because the stored copy's Sv was never set. 05 is A in
    // both modes, because its initial invoice 70 was incomplete and is removed at start-up.
    QTest::newRow("plain") << false << "EEEFA";
    QTest::newRow("update-old") << true << "EEEEA";
}

void TestImport::checkCarriesEarlierFiles()
{
    QFETCH(bool, updateOld);
    QFETCH(QString, outcomes);
    // Left incomplete by an interrupted run: an ordinary invoice and an initial one.
    InvoiceXml interruptedInitial = initialInvoice();
    interruptedInitial.number = QStringLiteral("590000005-2024-0000000070");
    write(QStringLiteral("a.xml"), InvoiceXml());
    write(QStringLiteral("b.xml"), interruptedInitial);
    QCOMPARE(runImport().outcomes(), QStringLiteral("EE"));
    // Marks both stored invoices as incomplete, as an interrupted run would leave them.
    m_database->exec(QStringLiteral("UPDATE invoices SET completed = NULL"));

    write(QStringLiteral("01-interrupted.xml"), InvoiceXml());
    write(QStringLiteral("02-initial.xml"), initialInvoice());
    write(QStringLiteral("03-additional.xml"), additionalInvoice());
    write(QStringLiteral("04-again.xml"), InvoiceXml());
    InvoiceXml toInterrupted = additionalInvoice();
    toInterrupted.number = QStringLiteral("590000005-2024-0000000080");
    toInterrupted.invoice = interruptedInitial.number;
    write(QStringLiteral("05-to-interrupted.xml"), toInterrupted);

    // The keys are idSender, year and sequence number: 101 of the plain invoice and 70 under
    // idSender 11. A check changes nothing, so it is told which incomplete invoices a start-up
    // would remove.
    const InvoiceKeys incomplete{{2, 2024, 101}, {11, 2024, 70}}; // what start-up lists
    const QString before = m_database->contents();

    // Another connection's write after every file: a lock the check held would make it fail.
    struct Writer : Recorder
    {
        // Inserts a docCaption row with kodSkl 9000 + index through the test's own connection
        // after each file.
        const TestDatabase* database = nullptr;
        void fileFinished(int index, const FileResult& result) override
        {
            Recorder::fileFinished(index, result);
            database->exec(QStringLiteral("INSERT INTO docCaption(kodSkl, NumDoc, vidDoc) VALUES (%1, 1, 1)")
                               .arg(9000 + index));
        }
    } writer;
    writer.database = m_database.get();
    TDM dm(QStringLiteral("tst_import"));
    dm.open(m_connection);
    InvoiceDocument document;
    ImportRun checking(dm, m_connection, document, kOwnUnn, updateOld, RunMode::Check);
    checking.setRemovedAtStartup(incomplete);
    QVERIFY(checking.run(eschf::listFolder(m_folder, QStringLiteral("*.xml"), false), writer));
    dm.close();
    // Removes the writer's rows so the comparison sees only what the check could have changed.
    m_database->exec(QStringLiteral("DELETE FROM docCaption WHERE kodSkl >= 9000"));
    QCOMPARE(m_database->contents(), before);

    m_database->exec(QStringLiteral("DELETE FROM invoices WHERE completed IS NULL")); // the run's start-up
    const Ran run = runImport(updateOld);
    QCOMPARE(run.outcomes(), outcomes);
    // Wraps the check's results in a Ran only to reuse outcomes().
    const Ran check{{}, writer.results, {}};
    QCOMPARE(check.outcomes(), run.outcomes());
}

namespace {

// RFC 4180 as a spreadsheet reads it: quoted fields may hold the separator, quotes doubled and line
// breaks.
QList<QStringList> parseCsv(const QString& text)
{
    // Starts with one row holding one empty field. Inside quotes a doubled quote gives one quote.
    // Outside quotes ';' opens a field and "\r\n" opens a row, while a lone '\r' or '\n' stays
    // text. For example, "a;\"b\"\"c\"\r\n" gives one row ["a", "b\"c"]. The empty row after a
    // final "\r\n" is dropped.
    QList<QStringList> rows{QStringList{QString()}};
    bool quoted = false;
    // Past the end it returns a null QChar, so the look-ahead at the last character compares
    // unequal instead of reading beyond the text.
    const auto at = [&text](qsizetype i) {
        return i < text.size() ? text.at(i) : QChar();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"' && at(i + 1) == u'"')
                rows.last().last() += text.at(++i);
            else if (c == u'"')
                quoted = false;
            else
                rows.last().last() += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u';') {
            rows.last().append(QString());
        } else if (c == u'\r' && at(i + 1) == u'\n') {
            ++i;
            rows.append(QStringList{QString()});
        } else {
            rows.last().last() += c;
        }
    }
    if (rows.last() == QStringList{QString()})
        rows.removeLast();
    return rows;
}

} // namespace

void TestImport::reportOfTheCheck_data()
{
    QTest::addColumn<QString>("listed"); // a file not handled yet: its name and line
    QTest::addColumn<bool>("asText");    // it begins like a formula: an apostrophe goes before it
    QTest::newRow("plain") << "10-listed-only.xml" << false;
    // Text starting with '=', '+', '-', '@', a tab or a carriage return is expected with an
    // apostrophe in front of it.
    QTest::newRow("formula") << "=HYPERLINK(\"http://example.org\";\"Открыть\")" << true;
    QTest::newRow("plus") << "+375 17 000" << true;
    QTest::newRow("minus") << "-2+3" << true;
    QTest::newRow("at") << "@SUM(1)" << true;
    QTest::newRow("tab") << "\t=1" << true;
    QTest::newRow("carriage return") << "\r=1" << true;
}

void TestImport::reportOfTheCheck()
{
    QFETCH(QString, listed);
    QFETCH(bool, asText);
    writeEveryOutcome();
    const Ran check = runImport(false, RunMode::Check);
    QList<ReportRow> rows;
    for (qsizetype i = 0; i < check.results.size(); ++i)
        rows.append(
            {QFileInfo(check.paths.at(i)).fileName(), check.results.at(i).lineText, check.results.at(i)});
    // A row with no FileResult stands for a file the run never reached; it carries only a name and
    // a line.
    rows.append({listed, listed, std::nullopt});

    const QString target = m_dir->filePath(QStringLiteral("отчёт.csv"));
    ReportFile report(target);
    report.open();
    report.write(rows);
    const QByteArray bytes = readFile(target);
    // The report starts with the UTF-8 byte order mark, and parsing skips those three bytes.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QList<QStringList> table = parseCsv(QString::fromUtf8(bytes.mid(3)));
    // One header row plus one row for each ReportRow, the unhandled one included.
    QCOMPARE(table.size(), rows.size() + 1);
    for (const QStringList& row : table)
        QCOMPARE(row.size(), 12);
    QCOMPARE(table.at(0).at(0), QStringLiteral("Файл"));

    // file, number, outcome, reason, role, unp, branch, name, address, detail, line, letter
    const QStringList supplier = table.at(5);
    // Row 0 is the header and rows 1 to 9 follow the files 01 to 09, so row 5 is
    // 05-no-supplier.xml.
    QCOMPARE(supplier.mid(0, 4),
             (QStringList{QStringLiteral("05-no-supplier.xml"), QStringLiteral("290000002-2024-0000000101"),
                          QStringLiteral("Не найден поставщик"),
                          QStringLiteral("Поставщик не найден в справочнике организаций")}));
    // The branch keeps its spaces and the name comes back whole through the CSV quoting, quote,
    // semicolon and line break included.
    QCOMPARE(supplier.mid(4, 5),
             (QStringList{QStringLiteral("поставщик"), QStringLiteral("990000009"), QStringLiteral(" 4 "),
                          QStringLiteral("ООО \"Кавычки; и\nперевод строки\""),
                          QStringLiteral("г. Минск, ул. Притыцкого, 29")}));
    // The last two columns are the run's own line and the outcome letter; result 4 is the fifth
    // file, 05.
    QCOMPARE(supplier.mid(10), (QStringList{check.results.at(4).lineText, QStringLiteral("B")}));
    // Row 4 is 04-no-initial.xml: the party that was not found is the initial invoice, under its
    // sender's UNP.
    QCOMPARE(table.at(4).mid(4, 2),
             (QStringList{QStringLiteral("исходная ЭСЧФ"), QStringLiteral("590000005")}));
    // Row 7 is 07-no-recipient.xml, naming the unknown recipient's UNP.
    QCOMPARE(table.at(7).mid(4, 2), (QStringList{QStringLiteral("получатель"), QStringLiteral("990000008")}));
    // A refused value: the plain sentence leads, the run's own reason has a column of its own.
    const QStringList refused = table.at(8);
    // Row 8 is 08-refused.xml.
    QCOMPARE(refused.at(2), QStringLiteral("Не будет загружен, файл останется"));
    QCOMPARE(refused.at(3), QStringLiteral("Позиция 1: поле «Стоимость» не заполнено"));
    QVERIFY(refused.at(9).startsWith(QStringLiteral("Позиция 1, roster/rosterItem/cost")));
    QCOMPARE(refused.at(11), QStringLiteral("H"));
    // Row 1 is 01-initial.xml: a file that loads has no reason, and its line repeats the number
    // and file name.
    const QStringList loads = table.at(1);
    QCOMPARE(loads.at(2), QStringLiteral("Будет загружен, файл будет удалён"));
    QCOMPARE(loads.at(3), QString());
    QCOMPARE(loads.at(10), QStringLiteral("Будет загружен - %1 - %2").arg(loads.at(1), loads.at(0)));
    // The unhandled row fills only the file and line columns; the other ten stay empty.
    const QString shown = asText ? u'\'' + listed : listed;
    QStringList unhandled(12);
    unhandled[0] = unhandled[10] = shown;
    QCOMPARE(table.last(), unhandled);
}

void TestImport::undeletableFile()
{
    const QString path = write(QStringLiteral("invoice.xml"), InvoiceXml());
    // Keeps files in the folder from being deleted while it is locked; where the file system
    // refuses that, the test is skipped.
    FolderLock lock(m_folder);
    if (!lock.locked())
        QSKIP("this file system lets every file be deleted");

    // A check foresees it.
    const Ran check = runImport(false, RunMode::Check);
    // A check already predicts G for a file it could not delete, and stores nothing.
    QCOMPARE(check.outcomes(), QStringLiteral("G"));
    QCOMPARE(check.results.front().lineText, path);
    QVERIFY(check.results.front().reason.contains(QStringLiteral("не удастся удалить")));
    QCOMPARE(count(QStringLiteral("invoices")), 0);

    // The real run stores the invoice complete, but the file stays, and G counts in none of the
    // three counters.
    Ran ran = runImport();
    QCOMPARE(ran.outcomes(), QStringLiteral("G"));
    QCOMPARE(ran.results.front().lineText, path);
    QVERIFY(!ran.results.front().reason.isEmpty());
    QCOMPARE(ran.counters.loaded + ran.counters.error + ran.counters.skip, 0);
    QVERIFY(QFile::exists(path));
    QCOMPARE(sql(QStringLiteral("SELECT completed FROM invoices")), QStringLiteral("1"));
    QCOMPARE(count(QStringLiteral("roster")), 1);

    // Complete already, and still undeletable: nothing counted either.
    ran = runImport();
    // The invoice is now stored complete and the file still cannot be deleted: the expected
    // outcome is H, not F.
    QCOMPARE(ran.outcomes(), QStringLiteral("H"));
    QCOMPARE(ran.results.front().lineText, path);
    QCOMPARE(ran.counters.loaded + ran.counters.error + ran.counters.skip, 0);

    lock.unlock();
    // Once the folder is unlocked, the same file ends as F, counts as skipped and is deleted.
    ran = runImport();
    QCOMPARE(ran.outcomes(), QStringLiteral("F"));
    QCOMPARE(ran.counters.skip, 1);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(count(QStringLiteral("invoices")), 1);
    QCOMPARE(count(QStringLiteral("roster")), 1);
}

void TestImport::runGoesOnInListOrder()
{
    // Listed first by name, and broken, so the run begins with an I.
    writeText(folderPath(QStringLiteral("a-broken.xml")), "<issuance");
    InvoiceXml invoice;
    // e.XML has an upper-case extension and is still listed, because the mask ignores case.
    for (const auto& [name, number] : {std::pair{"b.xml", "1"}, {"c.xml", "2"}, {"e.XML", "3"}}) {
        invoice.number = QStringLiteral("290000002-2024-000000000") + QString::fromLatin1(number);
        write(QString::fromLatin1(name), invoice);
    }
    InvoiceXml noSender;
    noSender.sender.reset();
    write(QStringLiteral("d.xml"), noSender); // fails before resolution right after a loaded file
    // Not matched by "*.xml", so five paths are listed: a, b, c, d, e.
    writeText(folderPath(QStringLiteral("f.txt")), "not listed");

    const QStringList paths = eschf::listFolder(m_folder, QStringLiteral("*.xml"), false);
    QCOMPARE(paths.size(), 5);
    TDM dm(QStringLiteral("tst_import"));
    dm.open(m_connection);
    InvoiceDocument document;
    ImportRun run(dm, m_connection, document, kOwnUnn, false);
    Recorder recorder;
    QVERIFY(run.run(paths, recorder));
    // Every file is started and finished in list order, including after the failures at 0 and 3.
    QCOMPARE(recorder.started, (QList<int>{0, 1, 2, 3, 4}));
    QCOMPARE(recorder.finished, (QList<int>{0, 1, 2, 3, 4}));
    QString outcomes;
    for (const FileResult& result : recorder.results)
        outcomes += outcomeName(result.outcome);
    // a is broken (I); b and c load; d has no sender (I); e loads: "IEEIE".
    QCOMPARE(outcomes, QStringLiteral("IEEIE"));
    QCOMPARE(recorder.results.at(3).lineText, paths.at(3));
    QVERIFY(QFile::exists(paths.at(3)));
    QCOMPARE(run.counters().loaded, 3);
    QCOMPARE(run.counters().error, 2);
    QCOMPARE(run.counters().skip, 0);
    // Three loaded, two errors, none skipped, lines separated by "\n\r".
    QCOMPARE(summaryText(run.counters()),
             QStringLiteral("Загрузка закончена.\n\rЗагружено: 3\n\rОшибки: 2\n\rПропущено: 0"));
}

// The next file is read while the one before it is being loaded; what it finds must be what it
// would find in its turn, after the file before it has been deleted.
void TestImport::eachFileReadInItsTurn()
{
    InvoiceXml invoice;
    const QString a = write(QStringLiteral("a.xml"), invoice);
    invoice.number = QStringLiteral("290000002-2024-0000000102");
    const QString b = write(QStringLiteral("b.xml"), invoice);
    const QString broken = folderPath(QStringLiteral("c.xml"));
    writeText(broken, "<issuance><general></issuance>");
    // a is listed twice: by its second turn the first turn has deleted it. c is broken, and b
    // loads last. Expected: "EIIE".
    QStringList paths{a, a, broken, b};
    QString expected = QStringLiteral("EIIE");
#ifdef Q_OS_UNIX
    // A link to the file deleted just before it: nothing to read by then.
    const QString link = folderPath(QStringLiteral("d.xml"));
    // A link to b, listed after b, so it points to nothing once b has been loaded and deleted.
    QVERIFY(QFile::link(b, link));
    paths << link;
    expected += u'I';
#endif

    const Ran ran = runPaths(paths);
    QCOMPARE(ran.outcomes(), expected);
    // The second turn of a finds nothing to open.
    QVERIFY(ran.results.at(1).reason.contains(QStringLiteral("не открывается")));
    InvoiceDocument direct;
    QString parseError;
    // Loads the broken file directly, so its parse error can be compared with the reason the run
    // gave.
    try {
        direct.load(broken);
    } catch (const Error& e) {
        parseError = e.message();
    }
    QVERIFY(!parseError.isEmpty());
    QCOMPARE(ran.results.at(2).reason, parseError);
    QVERIFY(QFile::exists(broken));
    // Only 101 and 102 are stored.
    QCOMPARE(count(QStringLiteral("invoices")), 2);
#ifdef Q_OS_UNIX
    QVERIFY(ran.results.at(4).reason.contains(QStringLiteral("не открывается")));
#endif
}

// A download may write a file again while the run is on the one before it: what is stored must
// be what the file holds in its turn, since that is the file that gets deleted.
void TestImport::fileWrittenAgainBeforeItsTurn()
{
    InvoiceXml invoice;
    write(QStringLiteral("a.xml"), invoice);
    invoice.number = QStringLiteral("290000002-2024-0000000102");
    const QString b = write(QStringLiteral("b.xml"), invoice);
    const QStringList paths = eschf::listFolder(m_folder, QStringLiteral("*.xml"), false);

    // After file 0 finishes, overwrites b.xml with number 103 and a new item name, before the run
    // reaches b.
    class WriteAgain : public Recorder
    {
    public:
        QString path;
        InvoiceXml invoice;
        void fileFinished(int index, const FileResult& result) override
        {
            Recorder::fileFinished(index, result);
            if (index == 0)
                writeInvoice(path, invoice);
        }
    } recorder;
    recorder.path = b;
    recorder.invoice = invoice;
    recorder.invoice.number = QStringLiteral("290000002-2024-0000000103");
    recorder.invoice.items.front().name = QStringLiteral("Товар из новой выгрузки");

    TDM dm(QStringLiteral("tst_import"));
    dm.open(m_connection);
    InvoiceDocument document;
    ImportRun run(dm, m_connection, document, kOwnUnn, false);
    QVERIFY(run.run(paths, recorder));
    QCOMPARE(recorder.results.size(), 2);
    QCOMPARE(recorder.results.at(1).outcome, Outcome::E);
    // 103 is stored and 102 never is: b is read in its turn, not when the list was made.
    QCOMPARE(joined(QStringLiteral("SELECT number FROM invoices ORDER BY number")),
             QStringLiteral("101,103"));
    QCOMPARE(sql(QStringLiteral("SELECT name FROM roster WHERE number = 103")),
             QStringLiteral("Товар из новой выгрузки"));
}

void TestImport::sendersAlternateWithinRun()
{
    // Each file's lookups are its own, however often the run has met the same organisations before.
    const QList<std::pair<QString, std::optional<QString>>> senders = {
        {QStringLiteral("290000002"), std::nullopt},
        {QStringLiteral("390000003"), QStringLiteral("7")},
        {QStringLiteral("290000002"), std::nullopt},
        {QStringLiteral("390000003"), std::nullopt},
        {QStringLiteral("390000003"), QStringLiteral("7")},
        {QStringLiteral("390000003"), QStringLiteral("5")}};
    // The senders alternate between runs of files. The suffix i makes numbers 300 to 305, so ORDER
    // BY number follows file order. The expected idSender values are 2, 4, 2, 3, 4, 4: 390000003
    // without a branch gives 3, and branches 7 and 5 both give 4.
    for (int i = 0; i < senders.size(); ++i) {
        InvoiceXml invoice;
        invoice.sender = invoice.providerUnp = senders.at(i).first;
        invoice.providerBranch = senders.at(i).second;
        invoice.number = senders.at(i).first + QStringLiteral("-2024-000000030%1").arg(i);
        write(QStringLiteral("%1.xml").arg(i), invoice);
    }
    QCOMPARE(runImport().outcomes(), QStringLiteral("EEEEEE"));
    QCOMPARE(joined(QStringLiteral("SELECT idSender FROM invoices ORDER BY number")),
             QStringLiteral("2,4,2,3,4,4"));
}

void TestImport::itemsWithTwoDescriptionsEach()
{
    InvoiceXml invoice;
    ItemXml first;
    first.descriptions.emplace(
        QStringList{QStringLiteral("DEDUCTION_IN_FULL"), QStringLiteral("VAT_EXEMPTION")});
    ItemXml second;
    second.number = QStringLiteral("2");
    // A lower-case code beside ANALYZED_DEAL. The expected ids show it stored as 0, not as the 1
    // that DEDUCTION_IN_FULL gives item 1.
    second.descriptions.emplace(
        QStringList{QStringLiteral("ANALYZED_DEAL"), QStringLiteral("deduction_in_full")});
    invoice.items = {first, second};
    write(QStringLiteral("invoice.xml"), invoice);
    QCOMPARE(runImport().outcomes(), QStringLiteral("E"));

    QCOMPARE(count(QStringLiteral("roster")), 2);
    QCOMPARE(count(QStringLiteral("descriptions")), 4);
    // The order they were written in shows on SQLite alone: the server's table has no row order.
    const QString order = m_database->isServer() ? QStringLiteral("d.idDesc") : QStringLiteral("d.rowid");
    const auto codesOf = [&](int itemNumber) {
        return joined(QStringLiteral("SELECT d.idDesc FROM descriptions d JOIN roster r ON r.idStr = d.idStr "
                                     "WHERE r.itemNumber = %1 ORDER BY %2")
                          .arg(itemNumber)
                          .arg(order));
    };
    QCOMPARE(codesOf(1), QStringLiteral("1,2"));
    QCOMPARE(codesOf(2), m_database->isServer() ? QStringLiteral("0,9") : QStringLiteral("9,0"));
}

void TestImport::nothingCarriedOverBetweenItemsAndFiles()
{
    InvoiceXml full;
    full.number = QStringLiteral("290000002-2024-0000000201");
    full.dateCancelled = QStringLiteral("2024-03-10");
    full.principalNumber = QStringLiteral("390000003-2024-0000000044");
    ItemXml rich;
    ItemXml bare;
    // An item with number, count, price and excise all absent, following a full item within the
    // same invoice.
    bare.number.reset();
    bare.count.reset();
    bare.price.reset();
    bare.summaExcise.reset();
    full.items = {rich, bare};
    write(QStringLiteral("a.xml"), full);

    InvoiceXml plain;
    plain.number = QStringLiteral("290000002-2024-0000000202");
    // The second file has only the bare item and a document without a date, so nothing from file
    // a's items, header or document may show up in it.
    plain.items = {bare};
    plain.documents.front().date.reset();
    write(QStringLiteral("b.xml"), plain);

    QCOMPARE(runImport().outcomes(), QStringLiteral("EE"));
    // The rows of a table for the invoice with that sequence number, in the order they were written.
    const auto rows = [this](const char* columns, const char* table, int number, const char* order) {
        return joined(QStringLiteral("SELECT %1 FROM %2 WHERE number = %3 ORDER BY %4")
                          .arg(QString::fromLatin1(columns), QString::fromLatin1(table))
                          .arg(number)
                          .arg(QString::fromLatin1(order)));
    };
    // [count] is quoted in brackets, which both SQL Server and SQLite accept.
    const char* itemColumns = "itemNumber, [count], price, summaExcise, pnt, units";
    QCOMPARE(rows(itemColumns, "roster", 201, "idStr"),
             QStringLiteral("1|10.0000|12.500|0.000|NULL|NULL,NULL|NULL|NULL|NULL|NULL|NULL"));
    QCOMPARE(rows(itemColumns, "roster", 202, "idStr"), QStringLiteral("NULL|NULL|NULL|NULL|NULL|NULL"));

    const char* headerColumns = "dateCancelled, principalId, principalYear, principalNumber";
    QCOMPARE(rows(headerColumns, "invoices", 201, "number"),
             QStringLiteral("2024-03-10 00:00:00.000|3|2024|44"));
    QCOMPARE(rows(headerColumns, "invoices", 202, "number"), QStringLiteral("NULL|NULL|NULL|NULL"));
    QCOMPARE(rows("docDate", "documents", 201, "number"), QStringLiteral("2024-03-04 00:00:00.000"));
    // The missing document date is stored as NULL, not as file a's date.
    QCOMPARE(rows("docDate", "documents", 202, "number"), QStringLiteral("NULL"));
}

void TestImport::documentNumber_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("stored");

    // Leading zeros are dropped.
    QTest::newRow("leading zeros") << QStringLiteral("0012345") << QStringLiteral("12345");
    QTest::newRow("zeros only") << QStringLiteral("0000") << QString();
    // Of the 30 characters the last 25 are kept, "0000012345678901234567890", and then their
    // leading zeros are dropped, leaving 20 digits.
    QTest::newRow("30 characters: the last 25, then no leading zeros")
        << QStringLiteral("123450000012345678901234567890") << QStringLiteral("12345678901234567890");
    QTest::newRow("begins with a letter") << QStringLiteral("А-00012") << QStringLiteral("А-00012");
    // Zeros are dropped only at the very start, so a letter in front protects them.
    QTest::newRow("zero after a letter kept") << QStringLiteral("N0012") << QStringLiteral("N0012");
}

void TestImport::documentNumber()
{
    QFETCH(QString, written);
    QFETCH(QString, stored);

    InvoiceXml invoice;
    invoice.documents.front().number = written;
    write(QStringLiteral("invoice.xml"), invoice);
    QCOMPARE(runImport().outcomes(), QStringLiteral("E"));
    QCOMPARE(joined(QStringLiteral("SELECT docNumber FROM documents")), stored);
}

void TestImport::ownOrganisationDocument_data()
{
    QTest::addColumn<QByteArray>("content");
    // On the own organisation's invoice, ORIGINAL gives vidDoc 2 and FIXED gives 1. kodSkl is
    // expected only when the document's date matches.
    QTest::addColumn<QString>("row"); // vidDoc|kodSkl|idPredpr|docDate

    InvoiceXml original = ownInvoice();
    QTest::newRow("ORIGINAL: vidDoc 2, found in docCaption")
        << original.toXml().toUtf8() << QStringLiteral("2|555|20|2024-03-04 00:00:00.000");
    InvoiceXml fixed = ownInvoice();
    fixed.documentType = QStringLiteral("FIXED");
    QTest::newRow("FIXED: vidDoc 1") << fixed.toXml().toUtf8()
                                     << QStringLiteral("1|556|20|2024-03-04 00:00:00.000");
    InvoiceXml noDate = ownInvoice();
    noDate.documents.front().date.reset();
    // Without a date, kodSkl and docDate stay NULL.
    QTest::newRow("no date: nothing found") << noDate.toXml().toUtf8() << QStringLiteral("2|NULL|20|NULL");
    InvoiceXml otherDate = ownInvoice();
    otherDate.documents.front().date = QStringLiteral("2024-03-05");
    QTest::newRow("another date: nothing found")
        << otherDate.toXml().toUtf8() << QStringLiteral("2|NULL|20|2024-03-05 00:00:00.000");
    InvoiceXml unknownConsignee = ownInvoice();
    unknownConsignee.consigneeUnp = QStringLiteral("990000007");
    // An unknown consignee gives idPredpr 0, not NULL.
    QTest::newRow("consignee not in the directory: 0")
        << unknownConsignee.toXml().toUtf8() << QStringLiteral("2|555|0|2024-03-04 00:00:00.000");
    InvoiceXml foreign;
    foreign.consigneeUnp = QStringLiteral("690000006");
    // An invoice from another sender gets vidDoc 1 and no link.
    QTest::newRow("another sender: no link")
        << foreign.toXml().toUtf8() << QStringLiteral("1|NULL|NULL|2024-03-04 00:00:00.000");
}

void TestImport::ownOrganisationDocument()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, row);

    writeText(folderPath(QStringLiteral("invoice.xml")), content);
    QCOMPARE(runImport().outcomes(), QStringLiteral("E"));
    QCOMPARE(joined(QStringLiteral("SELECT vidDoc, kodSkl, idPredpr, docDate FROM documents")), row);
}

void TestImport::code600_data()
{
    QTest::addColumn<bool>("additional");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("hasNumber");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("documentRow"); // code|docNumber, empty: none

    // On an ordinary invoice, a 600 document needs a non-empty number or the file ends in C; a 603
    // with an empty number still stores "603|". On an additional invoice no row is expected for
    // 600, or for 603 without a number, while "0077" is stored as 77.
    QTest::newRow("ordinary, 600 with a number") << false << "600" << true << "77"
                                                 << "E"
                                                 << "600|77";
    QTest::newRow("ordinary, 600 with an empty number") << false << "600" << true << ""
                                                        << "C"
                                                        << "";
    QTest::newRow("ordinary, 600 without number") << false << "600" << false << ""
                                                  << "C"
                                                  << "";
    QTest::newRow("ordinary, 603 with an empty number") << false << "603" << true << ""
                                                        << "E"
                                                        << "603|";
    QTest::newRow("additional, 600 with a number") << true << "600" << true << "77"
                                                   << "E"
                                                   << "";
    QTest::newRow("additional, 603 without number") << true << "603" << false << ""
                                                    << "E"
                                                    << "";
    QTest::newRow("additional, 603 with a number") << true << "603" << true << "0077"
                                                   << "E"
                                                   << "603|77";
}

void TestImport::code600()
{
    QFETCH(bool, additional);
    QFETCH(QString, code);
    QFETCH(bool, hasNumber);
    QFETCH(QString, number);
    QFETCH(QString, outcome);
    QFETCH(QString, documentRow);

    // An additional invoice needs its initial invoice stored first.
    if (additional) {
        write(QStringLiteral("initial.xml"), initialInvoice());
        QCOMPARE(runImport().outcomes(), QStringLiteral("E"));
    }
    InvoiceXml invoice = additional ? additionalInvoice() : InvoiceXml();
    invoice.documents.front().code = code;
    invoice.documents.front().number = hasNumber ? std::optional<QString>(number) : std::nullopt;
    write(QStringLiteral("invoice.xml"), invoice);
    QCOMPARE(runImport().outcomes(), outcome);
    // Sequence number 60 is the additional invoice and 101 the default one.
    QCOMPARE(joined(QStringLiteral("SELECT code, docNumber FROM documents WHERE number = %1")
                        .arg(additional ? 60 : 101)),
             documentRow);
}

void TestImport::additionalInvoiceUnderSecondCandidate()
{
    write(QStringLiteral("initial.xml"), initialInvoice());
    QCOMPARE(runImport().outcomes(), QStringLiteral("E"));
    QCOMPARE(sql(QStringLiteral("SELECT idSender FROM invoices WHERE number = 50")), QStringLiteral("11"));

    // Neither a missing document nor an unknown recipient stops an additional invoice.
    InvoiceXml additional = additionalInvoice();
    // On an ordinary invoice these would give C and D.
    additional.deliveryCondition = false;
    additional.recipientUnp = QStringLiteral("990000008");
    const QString path = write(QStringLiteral("invoice.xml"), additional);
    const Ran ran = runImport();
    QCOMPARE(ran.outcomes(), QStringLiteral("E"));
    QVERIFY(!QFile::exists(path));
    // Sender and provider are expected to be 11, taken from the initial invoice although this
    // file's branch is 3. The recipient, the statuses and specialDealGoods stay NULL.
    QCOMPARE(
        m_database->row(QStringLiteral("SELECT idSender, idProvider, documentType, invoice, idRecipient, "
                                       "providerStatus, recipientStatus, specialDealGoods, completed "
                                       "FROM invoices WHERE number = 60")),
        QStringLiteral("11|11|2|590000005-2024-0000000050|NULL|NULL|NULL|NULL|1"));
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM roster WHERE number = 60")), QStringLiteral("1"));
}

void TestImport::reopensClosedConnection()
{
    write(QStringLiteral("invoice.xml"), InvoiceXml());
    TDM dm(QStringLiteral("tst_import"));
    dm.open(m_connection);
    // The TDM is closed before the run starts; the run still loads the one file.
    dm.close();
    InvoiceDocument document;
    ImportRun run(dm, m_connection, document, kOwnUnn, false);
    Recorder recorder;
    QVERIFY(run.run(eschf::listFolder(m_folder, QStringLiteral("*.xml"), false), recorder));
    QCOMPARE(run.counters().loaded, 1);
}

void TestImport::databaseFileGoingAway_data()
{
    QTest::addColumn<bool>("comesBack");
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QString>("stored");

    // Files a to d carry numbers 10 to 13. If the file comes back, b fails (H) and c and d load
    // after the wait; otherwise the run stops after b.
    QTest::newRow("back while the run waits") << true << "EHEE"
                                              << "10,12,13";
    QTest::newRow("away for good") << false << "EH"
                                   << "10";
}

// SQLite would go on committing into the renamed file, and the invoice files would be deleted
// with their invoices out of everybody's sight. The run waits for the database to come back; when
// it does not, the files not reached stay as they are.
void TestImport::databaseFileGoingAway()
{
    QFETCH(bool, comesBack);
    QFETCH(QString, outcomes);
    QFETCH(QString, stored);
    if (m_database->isServer())
        QSKIP("about the SQLite file moved away; the server's lost session is a reliability test");
    InvoiceXml invoice;
    for (const char* name : {"a.xml", "b.xml", "c.xml", "d.xml"}) {
        // The letter's distance from 'a' plus 10: "d" gives 13, so the number is
        // 290000002-2024-0000000013.
        invoice.number = QStringLiteral("290000002-2024-00000000%1").arg(int(name[0] - 'a') + 10);
        write(QString::fromLatin1(name), invoice);
    }
    const QStringList paths = eschf::listFolder(m_folder, QStringLiteral("*.xml"), false);
    const QString moved = m_db + QStringLiteral(".moved");

    // The file is moved away after a and, when it comes back, put back once the run waits for it.
    class MoveAway : public Recorder
    {
    public:
        // After file 0 it moves the SQLite file away. On each wait for the database it puts the
        // file back if comesBack is set.
        QString place, away;
        bool comesBack = false;
        bool movedAway = false;
        int waits = 0;
        void fileFinished(int index, const FileResult& result) override
        {
            Recorder::fileFinished(index, result);
            if (index == 0)
                movedAway = QFile::rename(place, away);
        }
        void waitingForDatabase(int) override
        {
            ++waits;
            if (comesBack)
                QFile::rename(away, place);
        }
    } recorder;
    recorder.place = m_db;
    recorder.away = moved;
    recorder.comesBack = comesBack;

    TDM dm(QStringLiteral("tst_import"));
    dm.open(m_connection);
    InvoiceDocument document;
    ImportRun run(dm, m_connection, document, kOwnUnn, false);
    // Gives the run 1000 ms to get its database back.
    run.setReconnectWindow(1000);
    const bool finished = run.run(paths, recorder);
    dm.close();
    QString ended;
    for (const FileResult& result : recorder.results)
        ended += outcomeName(result.outcome);
#ifdef Q_OS_WIN
    // Windows refuses to move a file SQLite holds open (no delete sharing): nothing goes away and
    // every invoice loads.
    QVERIFY(!recorder.movedAway);
    // Windows keeps the file in place, so all four invoices load.
    QCOMPARE(ended, QStringLiteral("EEEE"));
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM invoices")), QStringLiteral("4"));
    return;
#endif
    QVERIFY(recorder.movedAway);
    // Brings the file back in case it is still away, so the queries below can read it; if it
    // already came back this rename fails and the result is ignored.
    QFile::rename(moved, m_db);
    // b meets the vanished file before its commit; c waits for it.
    QCOMPARE(ended, outcomes);
    // b fails before the run notices, so exactly one wait happens, before c.
    QCOMPARE(recorder.waits, 1);
    QVERIFY(recorder.results.at(1).reason.contains(QStringLiteral("Файл базы данных")));
    QCOMPARE(finished, comesBack);
    QCOMPARE(run.lostDatabase().has_value(), !comesBack);
    if (!comesBack) {
        // c and d were not reached.
        QCOMPARE(run.lostDatabase()->notReached, 2);
        const QString message = eschf::lostDatabaseText(*run.lostDatabase(), RunMode::Load);
        QVERIFY2(message.contains(QDir::toNativeSeparators(m_db)) &&
                     message.contains(QStringLiteral("Не загружено файлов: 2")),
                 qPrintable(message));
    }
    // b always stays; c and d stay only when the database did not come back.
    for (int i = 0; i < paths.size(); ++i)
        QCOMPARE(QFile::exists(paths.at(i)), i == 1 || (!comesBack && i > 1));
    QCOMPARE(joined(QStringLiteral("SELECT number FROM invoices ORDER BY number")), stored);
}

void TestImport::serverThatDoesNotAnswer_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("the window closes") << false;
    QTest::newRow("cancelled while logging in") << true;
}

// A server that takes the connection and never answers the login: the wait for it ends with the
// reconnect window, logging in included, and a cancel ends it at once.
void TestImport::serverThatDoesNotAnswer()
{
#ifndef Q_OS_LINUX
    QSKIP("listens on the loopback with a socket of its own");
#else
    QFETCH(bool, cancelled);
    if (!installedOdbcDrivers().contains(QStringLiteral("FreeTDS")))
        QSKIP("the FreeTDS ODBC driver is not installed");
    // Listening and never accepting: the kernel completes the connection, nobody answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0);
    // With a backlog of 16 the kernel completes the connect without anyone calling accept, so the
    // login never gets an answer.
    QVERIFY(::listen(listener, 16) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    // The FreeTDS connection string points at the chosen port and asks for a 15 s login timeout.
    // "secret" is also listed on its own, and the message is checked not to contain it.
    const ConnectionParams silent{
        QStringLiteral("QODBC"),
        QStringLiteral("Driver=FreeTDS;Server=127.0.0.1;Port=%1;Database=x;UID=u;PWD=secret;"
                       "TDS_Version=7.4;")
            .arg(ntohs(address.sin_port)),
        QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=15"),
        {QStringLiteral("secret")}};
    writeInvoice(m_folder + QStringLiteral("a.xml"), InvoiceXml());

    TDM dm(QStringLiteral("tst_import"));
    InvoiceDocument document;
    ImportRun run(dm, silent, document, kOwnUnn, false);
    // The 3000 ms window, not the 15 s login timeout, must bound the wait.
    run.setReconnectWindow(3000);
    std::atomic<bool> cancel{false};
    run.setCancelFlag(&cancel);
    Recorder recorder;
    QElapsedTimer took;
    took.start();
    // When cancelled, it sets the flag after 1 s from another thread, while the login is still
    // waiting.
    std::thread canceller([&] {
        if (cancelled) {
            QThread::msleep(1000);
            cancel = true;
        }
    });
    const bool finished = run.run({m_folder + QStringLiteral("a.xml")}, recorder);
    const qint64 ms = took.elapsed();
    canceller.join();
    ::close(listener);
    QVERIFY(!finished);
    // The run ends before the file's turn: no result, and the file stays.
    QVERIFY(recorder.results.isEmpty());
    QVERIFY(QFile::exists(m_folder + QStringLiteral("a.xml")));
    if (cancelled) {
        // The cancel must end the wait well before the 3 s window, and no lost database is
        // reported.
        QVERIFY2(ms < 2500, qPrintable(QString::number(ms)));
        QVERIFY(!run.lostDatabase());
        return;
    }
    // Not the login's 15 s: the window's 3 s, and the message says what was waited.
    QVERIFY2(ms < 6000, qPrintable(QString::number(ms)));
    QVERIFY(run.lostDatabase());
    // The wait recorded must come from the 3 s window: at least 2500 ms and under 6000 ms.
    QVERIFY2(run.lostDatabase()->waitedMs >= 2500 && run.lostDatabase()->waitedMs < 6000,
             qPrintable(QString::number(run.lostDatabase()->waitedMs)));
    const QString message = lostDatabaseText(*run.lostDatabase(), RunMode::Load);
    // The seconds are rounded, as in (waitedMs + 500) / 1000; for example, 3012 ms prints 3.
    QVERIFY2(message.contains(
                 QStringLiteral("не отвечает %1 с").arg((run.lostDatabase()->waitedMs + 500) / 1000)) &&
                 !message.contains(QStringLiteral("secret")),
             qPrintable(message));
#endif
}

void TestImport::listFolder_data()
{
    QTest::addColumn<QString>("prefix"); // under the temporary folder
    QTest::addColumn<bool>("namesOnly");
    QTest::addColumn<QStringList>("lines"); // "~" stands for the temporary folder

    // The list is sorted by name without case (a, B, c, sub). B.XML matches the mask, the folder
    // sub.xml is listed, and notes.txt and a.xml.bak are not.
    QTest::newRow("sorted by name, mask without case, folders too")
        << "in/" << false << QStringList{"~in/a.xml", "~in/B.XML", "~in/c.xml", "~in/sub.xml"};
    QTest::newRow("names only") << "in/" << true << QStringList{"a.xml", "B.XML", "c.xml", "sub.xml"};
    // A folder that does not exist gives an empty list instead of an error.
    QTest::newRow("a folder that does not exist") << "out/" << false << QStringList{};
}

void TestImport::listFolder()
{
    QFETCH(QString, prefix);
    QFETCH(bool, namesOnly);
    QFETCH(QStringList, lines);

    for (const char* name : {"c.xml", "a.xml", "B.XML", "notes.txt", "a.xml.bak"})
        writeText(folderPath(QString::fromLatin1(name)), "x");
    QVERIFY(QDir().mkpath(folderPath(QStringLiteral("sub.xml"))));
    // The real temporary path replaces "~" in the expected lines.
    const QString root = m_dir->path() + u'/';
    for (QString& line : lines)
        line.replace(u'~', root);
    QCOMPARE(eschf::listFolder(root + prefix, QStringLiteral("*.xml"), namesOnly), lines);
}

QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
