// The import's speed on the embedded database, against the floor that durability sets: the same rows
// inserted with prepared statements and one durable transaction per invoice, without parsing or
// lookups. With --server, the same run on a SQL Server database as well.
#include "data/connection.h"
#include "data/error.h"
#include "data/tdm.h"
#include "import/importrun.h"
#include "mapping/codes.h"
#include "mapping/invoicedocument.h"
#include "mapping/rows.h"
#include "synthetic.h"
#include "testdatabase.h"
#ifdef ESCHF_HAVE_RELAY
#include "relay.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace eschf;
using namespace eschf::bench;

namespace {

// One stream on standard output for every report line; each report line ends with Qt::endl, which
// flushes it.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Command-line settings; ok turns false on any argument parseOptions cannot take, and main then
// prints the usage and exits with 2.
struct Options
{
    int files = 1000;
    // The default schema path comes from a build-time macro; --schema overrides it when the
    // benchmark runs from another folder.
    QString schema = QStringLiteral(ESCHF_SQLITE_SCHEMA);
    QString server;       // an ODBC string naming a SQL Server database the benchmark may fill and empty
    QList<int> latencies; // round trip added by a relay, in ms
    bool ok = true;
};

// Starts at index 1 to skip the program name. Every option takes the next argument as its value
// and consumes it by advancing i.
Options parseOptions(const QStringList& arguments)
{
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // The i + 1 check means an option given last with no value falls through to the else
        // branch and is refused, not read past the end.
        if (argument == u"--files" && i + 1 < arguments.size()) {
            options.files = arguments.at(++i).toInt(&options.ok);
            // Zero or a negative count is refused, as is text that toInt cannot read.
            options.ok = options.ok && options.files > 0;
        } else if (argument == u"--schema" && i + 1 < arguments.size()) {
            options.schema = arguments.at(++i);
        } else if (argument == u"--server" && i + 1 < arguments.size()) {
            options.server = arguments.at(++i);
        } else if (argument == u"--latency" && i + 1 < arguments.size()) {
            const int ms = arguments.at(++i).toInt(&options.ok);
            options.ok = options.ok && ms >= 0;
            // --latency may be repeated; each value adds one relayed server pass in runOnServer.
            options.latencies.append(ms);
        } else {
            // Any unknown argument makes the whole command line invalid.
            options.ok = false;
        }
    }
    return options;
}

// Writes synthetic invoice i as a file for i in 0 .. files - 1; the folder path must end with a
// separator, because names are appended to it directly.
void writeInvoices(const QString& folder, int files)
{
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) {
        // Seven zero-padded digits: i = 42 gives 0000042.xml. Name order then matches the order of
        // i, up to ten million files.
        QFile file(folder + QStringLiteral("%1.xml").arg(i, 7, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(invoiceXml(syntheticInvoice(i))) < 0)
            throw Error(QStringLiteral("Не удалось записать %1").arg(file.fileName()));
    }
}

// Opens, or creates, the database file, runs every statement in sql, and closes the file again
// before it reports an error, so no handle outlives a failed call.
void execSql(const QString& databaseFile, const QString& sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(databaseFile).constData(), &db) != SQLITE_OK)
        throw Error(QStringLiteral("Не удалось создать базу %1").arg(databaseFile));
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    // SQLite leaves message null on success, so the text is empty then; the message is copied
    // before sqlite3_free releases it.
    const QString text = QString::fromUtf8(message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw Error(QStringLiteral("SQL на %1: %2").arg(databaseFile, text));
}

// A fresh database from the schema with the directory the synthetic invoices need.
void prepareDatabase(const QString& databaseFile, const QString& schemaFile)
{
    QFile schema(schemaFile);
    if (!schema.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Нет схемы %1 (укажите --schema)").arg(schemaFile));
    execSql(databaseFile, QString::fromUtf8(schema.readAll()));
    // The directory seed runs after the schema, because it fills tables that the schema creates.
    execSql(databaseFile, Directory::seedSql());
}

ConnectionParams sqliteConnection(const QString& databaseFile)
{
    return translateConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + databaseFile,
                                     QFileInfo(databaseFile).absolutePath(), {});
}

// Flushes the invoice files and the seeded databases, so that their write-back is not billed to the
// first commits being measured.
void syncDisks()
{
#ifdef Q_OS_UNIX
    ::sync();
#endif
}

// Reads one field of /proc/self/status and returns it in MB, or -1 when the file cannot be opened
// or the key is absent, as happens off Linux.
double statusMegabytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// CPU time of the process so far, in nanoseconds, in user space and in the kernel (where the
// flushes to disk, file reads and deletions are): what the run costs apart from waiting for the
// disk, which other work on the machine can stretch.
struct CpuTime
{
    qint64 user = 0;
    qint64 system = 0;
};

CpuTime cpuTime()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds become nanoseconds: 1 s and 250000 µs give 1 250 000 000 ns. Off
    // Unix both times are zero.
    return {qint64(usage.ru_utime.tv_sec) * 1000000000LL + qint64(usage.ru_utime.tv_usec) * 1000LL,
            qint64(usage.ru_stime.tv_sec) * 1000000000LL + qint64(usage.ru_stime.tv_usec) * 1000LL};
#else
    return {};
#endif
}

// Prefers the high-water mark from /proc; otherwise it uses getrusage, whose ru_maxrss is taken to
// be in kilobytes here.
double peakResidentMegabytes()
{
    const double fromProc = statusMegabytes("VmHWM");
    if (fromProc >= 0)
        return fromProc;
#ifdef Q_OS_UNIX
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
#else
    return -1;
#endif
}

// Wall-clock and CPU time summed over the stretches measured.
struct Measure
{
    qint64 wallNs = 0;
    CpuTime cpu;
    QElapsedTimer timer;
    CpuTime cpuAtStart;

    // CPU is sampled before the timer starts, and stop reads the timer before CPU, so the wall
    // time lies inside the CPU window.
    void start()
    {
        cpuAtStart = cpuTime();
        timer.start();
    }
    void stop()
    {
        // Stretches add up: two stretches of 3 ms and 5 ms leave wallNs at 8 000 000, and the time
        // between them is not counted.
        wallNs += timer.nsecsElapsed();
        const CpuTime now = cpuTime();
        cpu.user += now.user - cpuAtStart.user;
        cpu.system += now.system - cpuAtStart.system;
    }
    qint64 cpuNs() const { return cpu.user + cpu.system; }
};

// What deleting that many invoice files costs on this file system by itself: the import deletes
// every file it loads, the floor does not, and some file systems make a deletion dear (online
// discard, for one).
qint64 deletionCost(const QString& folder, int files)
{
    // Builds a scratch folder of the same number of invoice files and times only their removal,
    // without the writing.
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        paths << QDir(folder).filePath(QStringLiteral("%1.xml").arg(i));
        QFile file(paths.last());
        if (!file.open(QIODevice::WriteOnly) || file.write(invoiceXml(syntheticInvoice(i))) < 0)
            throw Error(QStringLiteral("Не удалось записать %1").arg(file.fileName()));
    }
    // The sync comes before the timer starts, so flushing the newly written files is not counted
    // as deletion time.
    syncDisks();
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : paths)
        QFile::remove(path);
    return timer.nsecsElapsed();
}

// Per-item CPU in milliseconds: 2 500 000 000 ns of user time over 1000 files prints 2.500 ms
// user.
QString cpuText(const CpuTime& cpu, double n)
{
    return QStringLiteral("%1 ms user + %2 ms system")
        .arg(cpu.user / 1e6 / n, 0, 'f', 3)
        .arg(cpu.system / 1e6 / n, 0, 'f', 3);
}

// Counts every result whose outcome is not E as a failure, and prints only the first five to
// stderr, so a run that fails throughout does not flood the terminal.
class CountingObserver : public ImportObserver
{
public:
    void fileStarted(int) override {}
    void fileFinished(int, const FileResult& result) override
    {
        if (result.outcome != Outcome::E && failures < 5)
            fprintf(stderr, "файл не загружен: %s: %s\n", qPrintable(result.lineText),
                    qPrintable(result.reason));
        if (result.outcome != Outcome::E)
            ++failures;
    }
    int failures = 0;
};

// The second pass: every file's invoice is stored already, so each ends as such and is deleted.
class AlreadyStoredObserver : public ImportObserver
{
public:
    void fileStarted(int) override {}
    // Counts each F outcome; anything else is a failure, and only the first five are printed.
    void fileFinished(int, const FileResult& result) override
    {
        if (result.outcome == Outcome::F)
            ++alreadyStored;
        else if (++failures <= 5)
            fprintf(stderr, "файл не признан уже загруженным: %s: %s\n", qPrintable(result.lineText),
                    qPrintable(result.reason));
    }
    int alreadyStored = 0;
    int failures = 0;
};

// Invoice header, items, documents and the completion update each take these three parameters with
// the same values.
void setInvoiceKey(Statement& statement, const SyntheticInvoice& invoice)
{
    statement.setParam(u"idSender", invoice.senderId);
    statement.setParam(u"compilingYear", invoice.year());
    statement.setParam(u"number", invoice.sequence());
}

// The floor: what the rows cost to write durably, with the ids known and the values as the file
// gives them.
void insertDirectly(TDM& dm, const SyntheticInvoice& invoice)
{
    dm.transaction();
    Statement& header = dm.InvoicesInsert;
    // Clears every parameter first, so one the code does not set stays null instead of carrying
    // over the previous invoice's value.
    header.setAllNull();
    setInvoiceKey(header, invoice);
    header.setParam(u"invoice", QString());
    header.setParam(u"documentType", 1);
    header.setParam(u"dateTransaction", invoice.dateTransaction);
    header.setParam(u"contractNumber", invoice.contractNumber);
    header.setParam(u"contractDate", invoice.contractDate);
    header.setParam(u"description", invoice.description);
    header.setParam(u"idProvider", invoice.senderId);
    header.setParam(u"providerStatus", 1);
    header.setParam(u"specialDealGoods", false);
    header.setParam(u"idRecipient", invoice.recipientId);
    header.setParam(u"recipientStatus", 1);
    header.setParam(u"totalCostVat", invoice.totalCostVat);
    header.setParam(u"totalExcise", invoice.totalExcise);
    header.setParam(u"totalVat", invoice.totalVat);
    header.setParam(u"totalCost", invoice.totalCost);
    header.exec();

    Statement& roster = dm.RosterInsert;
    Statement& description = dm.DescriptionsInsert;
    // Cleared once per invoice: each item sets the same parameters, so values left from the
    // previous item are overwritten, not kept.
    roster.setAllNull();
    setInvoiceKey(roster, invoice);
    for (const SyntheticItem& item : invoice.items) {
        roster.setParam(u"itemNumber", item.number);
        roster.setParam(u"[name]", item.name);
        roster.setParam(u"code", item.code);
        roster.setParam(u"code_oced", item.codeOced);
        roster.setParam(u"[count]", item.count);
        roster.setParam(u"price", item.price);
        roster.setParam(u"cost", item.cost);
        roster.setParam(u"summaExcise", item.summaExcise);
        roster.setParam(u"rate", item.rate);
        roster.setParam(u"idRateType", 1);
        roster.setParam(u"summaVat", item.summaVat);
        roster.setParam(u"costVat", item.costVat);
        // The insert is opened as a query, because it returns the new row's IdentValue; the
        // description rows of that item are then keyed on it.
        roster.open();
        const int itemId = roster.field(u"IdentValue").toInt();
        roster.close();
        for (const QString& code : item.descriptions) {
            // One description row per code of the item; an item with no codes writes none.
            description.setParam(u"idDesc", codes::DescriptionCode(code));
            description.setParam(u"idStr", itemId);
            description.exec();
        }
    }

    Statement& document = dm.DocumentsInsert;
    document.setAllNull();
    setInvoiceKey(document, invoice);
    document.setParam(u"code", invoice.docCode);
    document.setParam(u"docDate", invoice.docDate);
    document.setParam(u"blankCode", invoice.docBlank);
    document.setParam(u"seria", invoice.docSeria);
    document.setParam(u"docNumber", normalisedDocNumber(invoice.docNumber));
    document.setParam(u"vidDoc", invoice.own ? 2 : 1);
    // idPredpr is set only for an own document, so for others it stays null from setAllNull.
    if (invoice.own)
        document.setParam(u"idPredpr", invoice.consigneeId);
    document.exec();

    // No setAllNull here: this statement takes only the three key parameters, and all three are
    // set for each invoice.
    Statement& complete = dm.UpdateAsComplete;
    setInvoiceKey(complete, invoice);
    complete.exec();
    // One commit per invoice, the durability cost that the import pays for each file as well.
    dm.commit();
}

// Builds text such as "invoices 1000, roster 10000, ...". Comparing these texts for the two
// databases compares the counts table by table.
QString rowCounts(const QString& databaseFile)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QStringList counts;
    for (const char* table : {"invoices", "roster", "descriptions", "documents"}) {
        sqlite3_stmt* stmt = nullptr;
        const QByteArray sql = QByteArray("SELECT count(*) FROM ") + table;
        // Stays -1 when a table cannot be prepared or stepped, so that table shows up as different
        // instead of being read as zero rows.
        qint64 count = -1;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        counts << QStringLiteral("%1 %2").arg(QString::fromLatin1(table)).arg(count);
    }
    sqlite3_close(db);
    return counts.join(QStringLiteral(", "));
}

// Returns 0 after both passes and the row comparison succeed, or 1 on any failed check. Errors
// while setting up are thrown to main.
int runBenchmark(const Options& options)
{
    QTemporaryDir work;
    if (!work.isValid())
        throw Error(QStringLiteral("Не удалось создать временную папку"));
    // The trailing separator is required by writeInvoices, which appends file names directly.
    const QString folder = work.filePath(QStringLiteral("invoices")) + QLatin1Char('/');
    const QString importDb = work.filePath(QStringLiteral("import.db"));
    const QString floorDb = work.filePath(QStringLiteral("floor.db"));

    writeInvoices(folder, options.files);
    prepareDatabase(importDb, options.schema);
    prepareDatabase(floorDb, options.schema);
    syncDisks();
    out() << "files: " << options.files << " synthetic invoices, 10 items each, in " << folder << Qt::endl;

    // The import and the floor take turns, a block of invoices each, so that whatever else the
    // machine's disk is doing weighs on both alike.
    const double residentBefore = statusMegabytes("VmRSS");
    // The same parameters go to both TDM::open and ImportRun, so the run works on the database
    // that importDm opened.
    const ConnectionParams importConnection = sqliteConnection(importDb);
    TDM importDm(QStringLiteral("bench-import"));
    importDm.open(importConnection);
    TDM floorDm(QStringLiteral("bench-floor"));
    floorDm.open(sqliteConnection(floorDb));
    InvoiceDocument document;
    ImportRun run(importDm, importConnection, document, Directory::ownUnn(), false);
    CountingObserver observer;
    Measure import;
    Measure floor;
    int loaded = 0;

    import.start();
    // Listing the folder is counted in the import's time, as part of what the import has to do.
    const QStringList paths = listFolder(folder, QStringLiteral("*.xml"), false);
    import.stop();
    // Block size: with 250 files the blocks hold 100, 100 and 50 invoices.
    constexpr int kBlock = 100;
    for (int first = 0; first < options.files; first += kBlock) {
        // The floor makes the same invoice numbers first .. first + count - 1 as this block of
        // files, so both write the same rows.
        const int count = std::min(kBlock, options.files - first);
        import.start();
        run.run(paths.mid(first, count), observer);
        import.stop();
        // Summed over the blocks and compared with the file count after both passes.
        loaded += run.counters().loaded;

        // Made before the clock starts: the generator's cost is no part of the floor.
        std::vector<SyntheticInvoice> invoices;
        // Reserved beforehand, so growing the vector does not happen inside the floor's timed
        // stretch.
        invoices.reserve(count);
        for (int i = first; i < first + count; ++i)
            invoices.push_back(syntheticInvoice(i));
        floor.start();
        for (const SyntheticInvoice& invoice : invoices)
            insertDirectly(floorDm, invoice);
        floor.stop();
    }
    // Read before the second pass, so statements per file and peak memory describe the first
    // import alone.
    const quint64 statements = importDm.statementsRun();
    const double peak = peakResidentMegabytes();

    // The same files once more, as a folder whose invoices were loaded before: each is refused by
    // the database and recognised as stored.
    writeInvoices(folder, options.files);
    // The files were rewritten because the first pass deleted them. They are synced so that the
    // write-back is not billed to the second pass.
    syncDisks();
    AlreadyStoredObserver storedObserver;
    Measure stored;
    stored.start();
    // The same run object and database as the first pass, so each invoice already exists.
    run.run(listFolder(folder, QStringLiteral("*.xml"), false), storedObserver);
    stored.stop();
    // Both connections are closed before the deletion timing and before rowCounts opens its own
    // read-only connections.
    importDm.close();
    floorDm.close();
    const qint64 deletionNs = deletionCost(work.filePath(QStringLiteral("scratch")), options.files);
    // Checks come after all timings; a failed import yields exit status 1, with no figures
    // printed.
    if (observer.failures > 0 || loaded != options.files) {
        fprintf(stderr, "загружено %d из %d\n", loaded, options.files);
        return 1;
    }
    if (storedObserver.failures > 0 || storedObserver.alreadyStored != options.files) {
        fprintf(stderr, "уже загруженных признано %d из %d\n", storedObserver.alreadyStored, options.files);
        return 1;
    }
    const qint64 importNs = import.wallNs;
    const qint64 importCpuNs = import.cpuNs();
    const qint64 floorNs = floor.wallNs;
    const qint64 floorCpuNs = floor.cpuNs();

    const QString importRows = rowCounts(importDb);
    const QString floorRows = rowCounts(floorDb);
    const double n = options.files;
    // Seconds, files per second and milliseconds per file, with n as a double so the divisions are
    // not integer divisions.
    out() << "import: " << QString::number(importNs / 1e9, 'f', 3) << " s, "
          << QString::number(n / (importNs / 1e9), 'f', 0) << " files/s, "
          << QString::number(importNs / 1e6 / n, 'f', 3) << " ms/file (cpu " << cpuText(import.cpu, n) << ")"
          << Qt::endl;
    out() << "already stored: " << QString::number(stored.wallNs / 1e9, 'f', 3) << " s, "
          << QString::number(n / (stored.wallNs / 1e9), 'f', 0) << " files/s, "
          << QString::number(stored.wallNs / 1e6 / n, 'f', 3) << " ms/file (cpu " << cpuText(stored.cpu, n)
          << ")" << Qt::endl;
    // Statements divided by files: 23000 statements over 1000 files prints 23.0.
    out() << "statements per file: " << QString::number(statements / n, 'f', 1) << Qt::endl;
    out() << "resident memory: " << QString::number(residentBefore, 'f', 1) << " MB before the run, peak "
          << QString::number(peak, 'f', 1) << " MB" << Qt::endl;
    out() << "rows: " << importRows << Qt::endl;
    out() << "floor: " << QString::number(floorNs / 1e9, 'f', 3) << " s, "
          << QString::number(n / (floorNs / 1e9), 'f', 0) << " invoices/s, "
          << QString::number(floorNs / 1e6 / n, 'f', 3) << " ms/invoice (cpu " << cpuText(floor.cpu, n) << ")"
          << Qt::endl;
    // Equal counts in all four tables are what make the floor a fair comparison; if they differ,
    // the ratios below are not printed.
    if (floorRows != importRows) {
        fprintf(stderr, "floor wrote other rows: %s\n", qPrintable(floorRows));
        return 1;
    }
    out() << "deleting the files alone: " << QString::number(deletionNs / 1e6 / n, 'f', 3)
          << " ms/file (the import's, the floor deletes nothing)" << Qt::endl;
    // The CPU ratio is less affected by other disk activity than the wall-clock ratio that
    // follows.
    out() << "cpu ratio import/floor: " << QString::number(double(importCpuNs) / double(floorCpuNs), 'f', 2)
          << Qt::endl;
    out() << "ratio import/floor: " << QString::number(double(importNs) / double(floorNs), 'f', 2)
          << Qt::endl;
    return 0;
}

// One pass of the files into the server's emptied tables, on the path the environment chooses.
struct ServerPass
{
    Measure import;
    quint64 statements = 0;
    // Stays zero on direct passes, whose counter function always returns 0.
    quint64 requests = 0; // through a relay only
};

// Each pass gets a fresh folder of files. The invoice tables are emptied, so every file is
// imported again instead of being found stored.
ServerPass passOnServer(const Options& options, const eschf::test::TestDatabase& tables,
                        const ConnectionParams& connection, const std::function<quint64()>& requests)
{
    QTemporaryDir work;
    if (!work.isValid())
        throw Error(QStringLiteral("Не удалось создать временную папку"));
    const QString folder = work.filePath(QStringLiteral("invoices")) + QLatin1Char('/');
    writeInvoices(folder, options.files);
    tables.exec(QStringLiteral("DELETE FROM descriptions; DELETE FROM roster; DELETE FROM documents; "
                               "DELETE FROM invoices;"));

    TDM dm(QStringLiteral("bench-server"));
    dm.open(connection);
    InvoiceDocument document;
    ImportRun run(dm, connection, document, Directory::ownUnn(), false);
    CountingObserver observer;
    ServerPass pass;
    // requests is sampled before and after the run; the difference is the relay traffic of this
    // pass alone.
    const quint64 requestsBefore = requests();
    pass.import.start();
    run.run(listFolder(folder, QStringLiteral("*.xml"), false), observer);
    pass.import.stop();
    pass.requests = requests() - requestsBefore;
    // Read before close, from the TDM that made this pass only.
    pass.statements = dm.statementsRun();
    dm.close();
    // Failure here throws, so main reports it and exits with status 1, instead of printing a
    // figure for a partial load.
    if (observer.failures > 0 || run.counters().loaded != options.files)
        throw Error(
            QStringLiteral("server: загружено %1 из %2").arg(run.counters().loaded).arg(options.files));
    return pass;
}

// Same layout as the embedded import line: seconds, files per second, milliseconds per file and
// per-file CPU.
void printPass(const QString& label, const ServerPass& pass, double n)
{
    const qint64 ns = pass.import.wallNs;
    out() << label << ": " << QString::number(ns / 1e9, 'f', 3) << " s, "
          << QString::number(n / (ns / 1e9), 'f', 0) << " files/s, " << QString::number(ns / 1e6 / n, 'f', 3)
          << " ms/file (cpu " << cpuText(pass.import.cpu, n) << ")" << Qt::endl;
}

// The same files through the same run into the server: what a department's own server and link
// make of it, beside the embedded figures above. Each path in turn: the file's writes in batches,
// then statement by statement.
int runOnServer(const Options& options, const eschf::test::TestDatabase& tables)
{
    // The directory is seeded once; passOnServer empties only the invoice tables, so the seed
    // remains for every pass.
    tables.exec(Directory::seedSql());
    const ConnectionParams direct = tables.connectionParams();
    const double n = options.files;
    // The batched path runs first, with the variable removed; the second pass sets
    // ESCHF_STATEMENT_BY_STATEMENT to 1 before its runs.
    for (const bool oneByOne : {false, true}) {
        if (oneByOne)
            qputenv("ESCHF_STATEMENT_BY_STATEMENT", "1");
        else
            qunsetenv("ESCHF_STATEMENT_BY_STATEMENT");
        const QString path =
            oneByOne ? QStringLiteral("server, statement by statement") : QStringLiteral("server, batches");
        // The direct connection comes first in each mode; it counts no requests, hence the lambda
        // that returns 0.
        const ServerPass straight = passOnServer(options, tables, direct, [] { return quint64(0); });
        printPass(path, straight, n);
        out() << path << ": statements per file: " << QString::number(straight.statements / n, 'f', 1)
              << Qt::endl;
#ifdef ESCHF_HAVE_RELAY
        const auto [host, port] = eschf::test::serverOf(direct.databaseName);
        // Latency 0 always runs first and gives round trips per file; each --latency value then
        // adds a timed pass through a slower link.
        for (const int ms : QList<int>{0} + options.latencies) {
            // A new relay for each latency, closed when it goes out of scope at the end of the
            // iteration.
            eschf::test::Relay relay(host, port, ms);
            ConnectionParams relayed = direct;
            relayed.databaseName = eschf::test::throughRelay(direct.databaseName, relay.port());
            const ServerPass pass =
                passOnServer(options, tables, relayed, [&relay] { return relay.requests(); });
            if (ms == 0)
                out() << path << ": round trips per file: " << QString::number(pass.requests / n, 'f', 1)
                      << Qt::endl;
            else
                printPass(path + QStringLiteral(", link +%1 ms a round trip").arg(ms), pass, n);
        }
#else
        if (!options.latencies.isEmpty())
            out() << "--latency: no relay on this platform" << Qt::endl;
#endif
    }
    // Removed at the end, so the process does not stay in statement-by-statement mode.
    qunsetenv("ESCHF_STATEMENT_BY_STATEMENT");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Exit status 2 means bad arguments or foreign rows, 1 means an error or a failed check, and 0
    // means success.
    const Options options = parseOptions(app.arguments());
    if (!options.ok) {
        fprintf(stderr, "usage: eschf-bench [--files N] [--schema db/sqlite/schema.sql] "
                        "[--server \"ODBC string\" [--latency MS]...]\n");
        return 2;
    }
    try {
        // The server's tables made for the run and dropped after it, the database left empty. Made first,
        // so that a database of someone else's rows is refused before the long embedded run.
        std::unique_ptr<eschf::test::TestDatabase> server;
        if (!options.server.isEmpty())
            server = std::make_unique<eschf::test::TestDatabase>(options.server);
        // The embedded run always comes first. The server run happens only if it succeeded and a
        // server was given.
        const int status = runBenchmark(options);
        if (status != 0 || !server)
            return status;
        return runOnServer(options, *server);
    } catch (const eschf::test::ForeignRows& e) {
        fprintf(stderr, "%s\n", e.what());
        // Refusing a database that holds other rows shares status 2 with bad arguments, since no
        // benchmark ran.
        return 2;
    } catch (const Error& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
