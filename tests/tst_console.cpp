// eschf-import as a user runs it: its own copy in a folder of its own, started from elsewhere.
#include "cli/consoleimport.h"
#include "data/tdm.h"
#include "import/importrun.h"
#include "import/report.h"
#include "import/startup.h"
#include "invoicexml.h"
#include "testdatabase.h"
#include "testsupport.h"

#include <QBuffer>
#include <QtTest>

#include <memory>

using eschf::test::Backend;
using eschf::test::TestDatabase;

namespace {

// What one run of eschf-import gives back: its exit status and what it wrote to stdout and stderr,
// both read as UTF-8 text.
struct Run
{
    // The exit code after a normal exit. Stays -1 if the child did not finish within 60 seconds,
    // if it exited abnormally, or if start-up failed in runInProcess, so it can never equal an
    // expected 0, 1 or 2.
    int status = -1;
    QString out;
    QString err;
};

} // namespace

// Each test runs once for each backend row; init records that row's backend. Tests that need a
// database get one from freshDatabase or prepareImport, which keep it in m_database until cleanup.
// Most tests start the copied program as a child process from m_elsewhere, so settings must be
// found by the program's own folder or by --config.
class TestConsole : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void settingsFileMissing_data();
    void settingsFileMissing();
    void reportsStartup_data();
    void reportsStartup();
    void failedStartup();
    void badArguments_data();
    void badArguments();
    void helpInRussian();
    void showInvoice_data();
    void showInvoice();
    void showDemoBeforeRun_data();
    void showDemoBeforeRun();
    void importsFolder_data();
    void importsFolder();
    void emptyFolder();
    void updateOldFromCommandLine_data();
    void updateOldFromCommandLine();
    void undeletableFile();
    void progressOnTerminal();
    void checkWithReport();
    void reportNotWrittenAfterRun();
    void driverWarningsStayOffStderr();
    void otherQtMessagesReachStderr();

private:
    // A database with a small directory, a settings file and an empty invoice folder of their own
    // under a sub-folder; returns the settings file. The folder's path is left in *folder.
    QString prepareImport(const QString& name, QString* folder);
    // Starts the copied program in workingDirectory and waits up to 60 seconds. cLocale forces the
    // C locale, and each entry of environment is a NAME=VALUE pair added to the child's
    // environment.
    Run run(const QStringList& arguments, const QString& workingDirectory, bool cLocale = false,
            const QStringList& environment = {}) const;
    // Start-up and one console run inside the test's process; status -1 when start-up failed.
    static Run runInProcess(const QString& settings, bool showProgress, eschf::ReportFile* report = nullptr);
    // Writes MdbConnect.ini in folder, leading to m_database and to the shared "invoices" folder
    // under m_dir. m_database must already be set.
    void writeGoodSettings(const QString& folder) const;
    // The row's database afresh: the SQLite file at sqliteFile, or the server's tables.
    TestDatabase& freshDatabase(const QString& sqliteFile);
    // For tests that reach no database: they run once, on the SQLite row.
    void skipOnServer() const;

    // Holds the program copy, the "elsewhere" folder, every database and each test's own folder.
    // It is removed when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_program; // the copy under test
    QString m_programDir;
    QString m_elsewhere; // a working directory with a settings file of its own
    QString m_db;        // where the settings in m_elsewhere lead
    // Overwritten by init for every row, so freshDatabase and skipOnServer see the current row's
    // backend.
    Backend m_backend = Backend::Sqlite;
    // Owns the current row's database. It is reset before a new one is made and in cleanup, so no
    // two exist at once.
    std::unique_ptr<TestDatabase> m_database;
};

void TestConsole::initTestCase_data()
{
    // These rows are what ESCHF_FETCH_BACKEND reads in init.
    eschf::test::addBackendRows();
}

void TestConsole::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The program folder and the working directory are siblings, never the same folder. That is
    // what lets the tests tell settings found beside the program from settings found in the
    // working directory.
    m_programDir = m_dir.filePath(QStringLiteral("program"));
    m_elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(m_programDir));
    QVERIFY(QDir().mkpath(m_elsewhere));

    // The built program is copied, not run in place, so its folder holds only what the tests put
    // there, such as the MdbConnect.ini that reportsStartup writes and settingsFileMissing
    // removes.
    QString built = QDir(QStringLiteral(ESCHF_BIN_DIR)).filePath(QStringLiteral("eschf-import"));
#ifdef Q_OS_WIN
    built += QStringLiteral(".exe");
#endif
    QVERIFY2(QFile::exists(built), qPrintable(built));
    m_program = QDir(m_programDir).filePath(QFileInfo(built).fileName());
    QVERIFY(QFile::copy(built, m_program));
    // A build that ships Qt's translations beside the program (Windows) has them looked for there.
    const QDir translations(QDir(QStringLiteral(ESCHF_BIN_DIR)).filePath(QStringLiteral("translations")));
    // If there is no translations folder, entryList is empty and nothing is copied, so the
    // translations folder is never made.
    for (const QString& file : translations.entryList(QDir::Files)) {
        QVERIFY(QDir(m_programDir).mkpath(QStringLiteral("translations")));
        QVERIFY(QFile::copy(translations.filePath(file),
                            QDir(m_programDir).filePath(QStringLiteral("translations/") + file)));
    }

    // This SQLite database is made once and holds organisation 1 with UNN 190555001 as its own.
    // Only the settings file in m_elsewhere leads here.
    m_db = m_dir.filePath(QStringLiteral("buh.db"));
    eschf::test::createSqliteDatabase(m_db);
    eschf::test::execSqlite(m_db,
                            QStringLiteral("INSERT INTO tbPredpr (idPredpr, UNN) VALUES (1, '190555001');"
                                           "INSERT INTO tbNastrPredpr VALUES (1);"));
    // A working directory holding a settings file must not be taken for the program folder.
    eschf::test::writeSettings(QDir(m_elsewhere).filePath(QStringLiteral("MdbConnect.ini")),
                               eschf::test::sqliteConnectionString(m_db),
                               m_dir.filePath(QStringLiteral("invoices")));
}

void TestConsole::init()
{
    // The fetched backend is stored for freshDatabase and skipOnServer.
    ESCHF_FETCH_BACKEND(backend);
    m_backend = backend;
}

void TestConsole::cleanup()
{
    // The database is dropped after every test. On the server this also removes its tables, so the
    // next row or test starts from nothing.
    m_database.reset();
}

TestDatabase& TestConsole::freshDatabase(const QString& sqliteFile)
{
    // The old one first: on the server it drops the very tables the new one makes.
    m_database.reset();
    // sqliteFile matters only on the SQLite row; on the server the tables are made afresh instead.
    m_database = std::make_unique<TestDatabase>(m_backend, sqliteFile);
    return *m_database;
}

void TestConsole::skipOnServer() const
{
    // Only the server row skips, so each such test still runs once.
    if (m_backend == Backend::MsSql)
        QSKIP("reaches no database: the SQLite row covers it");
}

void TestConsole::writeGoodSettings(const QString& folder) const
{
    eschf::test::writeSettings(QDir(folder).filePath(QStringLiteral("MdbConnect.ini")),
                               m_database->connectionString(), m_dir.filePath(QStringLiteral("invoices")));
}

Run TestConsole::run(const QStringList& arguments, const QString& workingDirectory, bool cLocale,
                     const QStringList& environment) const
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both LC_ALL and LANG are set, so the child sees the C locale. The tests then check that
    // output stays UTF-8 and help stays Russian.
    if (cLocale) {
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    }
    // section splits at the first '=' only: "QT_DEBUG_PLUGINS=1" gives the name QT_DEBUG_PLUGINS
    // and the value "1". Any later '=' stays in the value.
    for (const QString& variable : environment)
        env.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    process.setProcessEnvironment(env);
    process.start(m_program, arguments);
    Run result;
    // On timeout the child is killed and waited for. The returned Run then has status -1 and empty
    // output, so the caller's comparisons fail instead of hanging.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash gives -1 rather than whatever exitCode holds after an abnormal exit.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Whatever the locale, the program writes UTF-8.
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Runs start-up and the import through the library inside the test's own process. This lets a test
// pass a ReportFile it has already opened, and capture progress output exactly in memory buffers
// rather than through a terminal. If start-up fails, its failure text goes to err and status stays
// -1.
Run TestConsole::runInProcess(const QString& settings, bool showProgress, eschf::ReportFile* report)
{
    Run result;
    eschf::TDM dm(QStringLiteral("tst_console"));
    const eschf::StartupState state = eschf::runStartup(dm, settings);
    if (!state.succeeded()) {
        result.err = state.failure;
        return result;
    }
    // Both buffers are opened for writing before the text streams are attached to them.
    QBuffer outBuffer;
    QBuffer errBuffer;
    outBuffer.open(QIODevice::WriteOnly);
    errBuffer.open(QIODevice::WriteOnly);
    QTextStream out(&outBuffer);
    QTextStream err(&errBuffer);
    eschf::ConsoleImport import(out, err, showProgress);
    // The mode is RunMode::Load, with the report passed through as given, possibly null.
    result.status = import.run(dm, state, false, eschf::RunMode::Load, report);
    // The streams are flushed before the buffers are read, so text still held in the streams is
    // not lost from out and err.
    out.flush();
    err.flush();
    result.out = QString::fromUtf8(outBuffer.data());
    result.err = QString::fromUtf8(errBuffer.data());
    return result;
}

void TestConsole::settingsFileMissing_data()
{
    // workingDirectory names a sub-folder of m_dir: "elsewhere" or "program".
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("started elsewhere") << "elsewhere" << QStringList();
    QTest::newRow("started in the program folder") << "program" << QStringList();
    QTest::newRow("--config naming no file") << "elsewhere" << QStringList{"--config", "absent.ini"};
}

void TestConsole::settingsFileMissing()
{
    QFETCH(QString, workingDirectory);
    QFETCH(QStringList, arguments);
    skipOnServer();
    // A settings file written beside the program by an earlier test is removed first.
    QFile::remove(QDir(m_programDir).filePath(QStringLiteral("MdbConnect.ini")));
    const Run r = run(arguments, m_dir.filePath(workingDirectory));
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.startsWith(QStringLiteral("Файл MdbConnect.ini не найден.\n")), qPrintable(r.err));
    QCOMPARE(r.out, QString());
}

void TestConsole::reportsStartup_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("settingsBesideProgram");
    QTest::addColumn<bool>("cLocale");

    QTest::newRow("settings beside the program, C locale") << QStringList() << true << true;
    QTest::newRow("--config relative to the working directory")
        << QStringList{"--config", "MdbConnect.ini"} << false << false;
    // The --config= form with an absolute path, combined with --update-old, must start up just as
    // the plain form does.
    QTest::newRow("--config=, with --update-old")
        << QStringList{"--update-old", "--config=" + m_elsewhere + "/MdbConnect.ini"} << false << false;
}

void TestConsole::reportsStartup()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, settingsBesideProgram);
    QFETCH(bool, cLocale);
    // Start-up counts the single invoice row inserted here as removed, and reports it in the
    // second stderr line. The UNN 190555001 in the first line comes from the organisation row.
    TestDatabase& db = freshDatabase(m_dir.filePath(QStringLiteral("startup.db")));
    db.exec(QStringLiteral("INSERT INTO tbPredpr (idPredpr, UNN) VALUES (1, '190555001');"
                           "INSERT INTO tbNastrPredpr VALUES (1);"
                           "INSERT INTO invoices (idSender, compilingYear, number, documentType, "
                           "idProvider, totalCostVat, totalExcise, totalVat, totalCost) "
                           "VALUES (1, 2022, 7, 1, 1, '0.000', '0.000', '0.000', '0.000')"));
    // Any settings file left beside the program is removed, then one is written either there or in
    // m_elsewhere. In the second case the relative --config of the second row is resolved against
    // the working directory, m_elsewhere.
    QFile::remove(QDir(m_programDir).filePath(QStringLiteral("MdbConnect.ini")));
    if (settingsBesideProgram)
        writeGoodSettings(m_programDir);
    else
        writeGoodSettings(m_elsewhere);

    // Every row starts in m_elsewhere. In the first row, m_elsewhere still holds its own settings
    // leading to m_db, which has no invoices. The expected count of 1 therefore shows that the
    // file beside the program was used.
    const Run r = run(arguments, m_elsewhere, cLocale);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // stdout is the import's alone; the invoice folder does not exist here.
    QCOMPARE(r.out, QString());
    // All three start-up lines go to stderr, and the last one says the folder has no files,
    // because the "invoices" folder was never created.
    QCOMPARE(r.err, QStringLiteral("УНП своей организации: 190555001\nУдалено незавершённых ЭСЧФ: 1\n"
                                   "В папке нет файлов.\n"));
}

// The connection string names a provider and a password. Start-up must fail with status 2 and
// nothing on stdout; stderr must name the provider and must not contain the password.
void TestConsole::failedStartup()
{
    skipOnServer();
    const QString says = QStringLiteral("Microsoft.ACE.OLEDB.12.0");
    const QString settings = m_dir.filePath(QStringLiteral("broken.ini"));
    // The empty invoice folder does not matter here, because start-up fails before any folder is
    // read.
    eschf::test::writeSettings(settings, "Provider=" + says + ";Data Source=buh.accdb;Password=zq7Secret",
                               QString());
    const Run r = run({QStringLiteral("--config"), settings}, m_elsewhere);
    QCOMPARE(r.status, 2);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QStringLiteral("zq7Secret")), qPrintable(r.err));
}

void TestConsole::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named"); // what the message names

    QTest::newRow("unknown option") << QStringList{"--no-such-option"} << "no-such-option";
    // When two options conflict, the rows expect the message to name the option added to the
    // other: --check here, --update-old and --report below.
    QTest::newRow("--show with --check") << QStringList{"--show", "a.xml", "--check"} << "--check";
    QTest::newRow("--update-old with --show")
        << QStringList{"--update-old", "--show", "a.xml"} << "--update-old";
    QTest::newRow("--show with --report")
        << QStringList{"--show", "a.xml", "--report", "r.csv"} << "--report";
}

void TestConsole::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    skipOnServer();
    const Run r = run(arguments, m_elsewhere);
    QCOMPARE(r.status, 2);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.contains(named), qPrintable(r.err));
}

// Qt's own words of the help (usage, options, the help and version options) come translated.
void TestConsole::helpInRussian()
{
    skipOnServer();
    // The C locale is forced so that the Russian help cannot come from the test machine's locale.
    const Run r = run({QStringLiteral("--help")}, m_elsewhere, true);
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains(QStringLiteral("--config")), qPrintable(r.out));
    for (const char* english : {"Usage:", "Options:", "Displays", "information"})
        QVERIFY2(!r.out.contains(QLatin1String(english)), qPrintable(r.out));
}

void TestConsole::showInvoice_data()
{
    // The values are acted on in showInvoice. "nothing" writes no file, so the path does not
    // exist; "folder" makes a directory under the file's name.
    QTest::addColumn<QString>("file"); // what stands at the path shown
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("verdict"); // the first line shown

    QTest::newRow("an invoice") << "invoice" << 0 << "Итог: Будет загружен, файл будет удалён";
    QTest::newRow("a document code holding a comment")
        << "code comment" << 0 << "Итог: Не будет загружен, файл останется";
    // The verdict column is read only for rows with status 0.
    QTest::newRow("not XML") << "broken" << 1 << "";
    QTest::newRow("no such file") << "nothing" << 1 << "";
    QTest::newRow("a folder") << "folder" << 1 << "";
}

// Shown: the invoice on stdout, status 0. Anything else: the reason on stderr and a failure status.
void TestConsole::showInvoice()
{
    QFETCH(QString, file);
    QFETCH(int, status);
    QFETCH(QString, verdict);
    QString folder;
    // The folder ends with '/', so a file name is appended directly.
    const QString settings = prepareImport(QStringLiteral("show"), &folder);
    const QString path = folder + QStringLiteral("shown.xml");
    if (file == u"invoice")
        eschf::test::writeInvoice(path, eschf::test::InvoiceXml());
    else if (file == u"code comment")
        eschf::test::writeText(path, eschf::test::documentCodeWithComment().toUtf8());
    else if (file == u"broken")
        eschf::test::writeText(path, "<issuance");
    else if (file == u"folder")
        QVERIFY(QDir().mkpath(path));

    const Run r = run({QStringLiteral("--config"), settings, QStringLiteral("--show"), path}, m_elsewhere);
    QCOMPARE(r.status, status);
    if (status == 0) {
        // The first stdout line is the verdict. The "Файл:" line repeats the path exactly as it
        // was given on the command line.
        QVERIFY2(r.out.startsWith(verdict + u'\n'), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\nФайл: ") + path + u'\n'), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\nДокумент для сверки\n")), qPrintable(r.out));
        // An empty field is written all the same, with its colon.
        QVERIFY2(r.out.contains(QStringLiteral("\n  Дата аннулирования:\n")), qPrintable(r.out));
        QCOMPARE(r.err, QString());
    } else {
        QCOMPARE(r.out, QString());
        const QString plain =
            file == u"broken"
                ? QStringLiteral("Файл повреждён или обрезан: загрузите ЭСЧФ заново. Подробности: ")
                : QString();
        // On failure, stderr holds exactly one line: the path in native separators, a colon, and
        // for broken XML the damaged-file sentence before the details.
        QVERIFY2(r.err.startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ") + plain) &&
                     r.err.count(u'\n') == 1,
                 qPrintable(r.err));
    }
}

void TestConsole::showDemoBeforeRun_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // how stdout (status 0) or stderr begins

    // Files come from the source tree's demo/invoices folder. Each row's said holds the start of
    // stdout for status 0, or the stderr text after "path: " for status 1.
    QTest::newRow("06: no initial invoice")
        << "06-additional-without-initial.xml" << 0
        << "Итог: Не найдена исходная ЭСЧФ\nПричина: Исходная ЭСЧФ не найдена в базе\n";
    QTest::newRow("07: no supplier")
        << "07-unknown-supplier.xml" << 0
        << "Итог: Не найден поставщик\nПричина: В справочнике нет организации с УНП «190555099» — "
           "добавьте её в справочник\n";
    QTest::newRow("10: item's cost missing")
        << "10-item-refused.xml" << 0
        << "Итог: Не будет загружен, файл останется\nПричина: Позиция 2: поле «Стоимость» не заполнено\n"
           "Подробности: Позиция 2, roster/rosterItem/cost: значение «» — не десятичное число. "
           "RosterInsert: ";
    QTest::newRow("11: cut short") << "11-cut-short.xml" << 1
                                   << "Файл повреждён или обрезан: загрузите ЭСЧФ заново. Подробности: ";
}

// A demo file no run has handled: --show says why it would stay, as a check of it would, and
// changes nothing.
void TestConsole::showDemoBeforeRun()
{
    QFETCH(QString, file);
    QFETCH(int, status);
    QFETCH(QString, said);
    // The demo's directory is seeded as the demo script seeds it; the words are the same on a server.
    skipOnServer();
    QString folder;
    const QString settings = prepareImport(QStringLiteral("demo-show"), &folder);
    // The directory is emptied first, so it holds exactly what seed.sql inserts and none of
    // prepareImport's rows.
    m_database->exec(QStringLiteral("DELETE FROM tbNastrPredpr; DELETE FROM tbPredpr;"));
    QFile seed(QStringLiteral(ESCHF_SOURCE_DIR "/demo/seed.sql"));
    QVERIFY(seed.open(QIODevice::ReadOnly));
    m_database->exec(QString::fromUtf8(seed.readAll()));
    const QString path = folder + file;
    QVERIFY(QFile::copy(QStringLiteral(ESCHF_SOURCE_DIR "/demo/invoices/") + file, path));
    // This snapshot is compared after the run, to show that --show left the database as it was.
    // The file's continued existence shows the folder was not touched.
    const QString before = m_database->contents();

    const Run r = run({QStringLiteral("--config"), settings, QStringLiteral("--show"), path}, m_elsewhere);
    QCOMPARE(r.status, status);
    if (status == 0)
        QVERIFY2(r.out.startsWith(said), qPrintable(r.out));
    else
        QVERIFY2(r.err.startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ") + said),
                 qPrintable(r.err));
    QCOMPARE(m_database->contents(), before);
    QVERIFY(QFile::exists(path));
}

// Builds a new folder under m_dir named name, holding a database, an MdbConnect.ini and an empty
// invoice folder. It returns the settings path.
QString TestConsole::prepareImport(const QString& name, QString* folder)
{
    const QString root = m_dir.filePath(name);
    // The previous database is released before its folder is removed. This matters when a test's
    // rows reuse the same name.
    m_database.reset();
    QDir(root).removeRecursively();
    *folder = QDir(root).filePath(QStringLiteral("Счета за июнь")) + u'/';
    QDir().mkpath(*folder);
    TestDatabase& db = freshDatabase(QDir(root).filePath(QStringLiteral("buh.db")));
    // Organisation 1 (190000001) is the own organisation. Organisation 2 (290000002) is the
    // supplier that every test invoice number starts with.
    db.exec(QStringLiteral("INSERT INTO tbPredpr (idPredpr, UNN) VALUES (1, '190000001'), "
                           "(2, '290000002'); INSERT INTO tbNastrPredpr VALUES (1);"));
    const QString settings = QDir(root).filePath(QStringLiteral("MdbConnect.ini"));
    // These settings point the invoice folder at *folder, not at the shared "invoices" folder.
    eschf::test::writeSettings(settings, db.connectionString(), *folder);
    return settings;
}

void TestConsole::importsFolder_data()
{
    QTest::addColumn<QStringList>("files"); // E: an invoice, F: the same again, C: no document, I: broken
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("lines"); // what stdout says for each file, "PATH" for its own path
    QTest::addColumn<QString>("summary");
    // These are counted after splitting stderr with empty lines skipped.
    QTest::addColumn<int>("reasons"); // lines on stderr after the start-up's two

    const QString loaded = QStringLiteral("Загружен в базу - удалён");
    // Two E files still differ, because each number ends in its index. File 0 gets …0000000100 and
    // file 1 gets …0000000101.
    QTest::newRow("all loaded") << QStringList{"E", "E"} << 0 << QStringList{loaded, loaded}
                                << "Загружено: 2\nОшибки: 0\nПропущено: 0\n"
                                << 0;
    // F reuses the previous index: at i = 1 it gets i - 1 = 0, which is …0000000100 again. So it
    // is already in the database, is deleted, and counts as skipped.
    QTest::newRow("loaded and already there")
        << QStringList{"E", "F"} << 0 << QStringList{loaded, "Уже существует - удалён"}
        << "Загружено: 1\nОшибки: 0\nПропущено: 1\n"
        << 0;
    // C leaves its file in place and counts as an error, but it adds no stderr line, so reasons is
    // 0.
    QTest::newRow("no document to match")
        << QStringList{"C", "E"} << 1
        << QStringList{"У ЭСЧФ - 290000002-2024-0000000100 - нет документа для сверки.", loaded}
        << "Загружено: 1\nОшибки: 1\nПропущено: 0\n"
        << 0;
    // For broken XML, the stdout text after the tab is the file's own path. One reason line
    // follows on stderr, and the file stays.
    QTest::newRow("not an invoice") << QStringList{"I", "E"} << 1 << QStringList{"PATH", loaded}
                                    << "Загружено: 1\nОшибки: 1\nПропущено: 0\n"
                                    << 1;
}

void TestConsole::importsFolder()
{
    QFETCH(QStringList, files);
    QFETCH(int, status);
    QFETCH(QStringList, lines);
    QFETCH(QString, summary);
    QFETCH(int, reasons);

    QString folder;
    const QString settings = prepareImport(QStringLiteral("import"), &folder);
    QStringList paths;
    for (int i = 0; i < files.size(); ++i) {
        const QString path = folder + QStringLiteral("%1.xml").arg(i);
        eschf::test::InvoiceXml invoice;
        // arg with width 2, base 10 and a '0' fill pads the index: 0 becomes "00", so the number
        // ends in …0000000100.
        invoice.number = QStringLiteral("290000002-2024-00000001%1")
                             .arg(files.at(i) == u"F" ? i - 1 : i, 2, 10, QLatin1Char('0'));
        if (files.at(i) == u"C")
            invoice.deliveryCondition = false;
        if (files.at(i) == u"I")
            eschf::test::writeText(path, "<issuance sender=\"290000002\">");
        else
            eschf::test::writeInvoice(path, invoice);
        paths << path;
    }

    // A C locale: the output is UTF-8 all the same, the Cyrillic folder name included.
    const Run r = run({QStringLiteral("--config"), settings}, m_elsewhere, true);
    QCOMPARE(r.status, status);
    QString expected;
    // Each expected stdout line is the path as written, a tab, and the row's text, followed by the
    // closing line and the summary.
    for (int i = 0; i < paths.size(); ++i)
        expected += paths.at(i) + u'\t' + (lines.at(i) == u"PATH" ? paths.at(i) : lines.at(i)) + u'\n';
    expected += QStringLiteral("Загрузка закончена.\n") + summary;
    QCOMPARE(r.out, expected);

    QStringList err = r.err.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(err.size() == 2 + reasons, qPrintable(r.err));
    for (int i = 0; i < paths.size(); ++i) {
        const bool stays = lines.at(i) == u"PATH";
        // Only files left in place still exist: broken ones and C ones. Loaded or skipped files
        // are deleted.
        QCOMPARE(QFile::exists(paths.at(i)), stays || files.at(i) == u"C");
        if (stays)
            QVERIFY2(err.at(2).startsWith(paths.at(i) + QStringLiteral(": ")) &&
                         err.at(2).size() > paths.at(i).size() + 2,
                     qPrintable(r.err));
    }
}

void TestConsole::emptyFolder()
{
    QString folder;
    const QString settings = prepareImport(QStringLiteral("empty"), &folder);
    // A .txt file alone still leaves the folder reported as having no files, with nothing on
    // stdout and status 0.
    eschf::test::writeText(folder + QStringLiteral("notes.txt"), "not an invoice");
    const Run r = run({QStringLiteral("--config"), settings}, m_elsewhere);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.endsWith(QStringLiteral("\nВ папке нет файлов.\n")), qPrintable(r.err));
}

void TestConsole::updateOldFromCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");
    QTest::newRow("without --update-old") << QStringList() << "Уже существует - удалён";
    QTest::newRow("with --update-old") << QStringList{"--update-old"} << "Загружен в базу - удалён";
}

void TestConsole::updateOldFromCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);

    QString folder;
    const QString settings = prepareImport(QStringLiteral("update-old"), &folder);
    const QString path = folder + QStringLiteral("invoice.xml");
    eschf::test::writeInvoice(path, eschf::test::InvoiceXml());
    // The first run loads the invoice and deletes its file. The file is then written again with
    // the same number, so the second run meets an invoice that is already in the database.
    QCOMPARE(run({QStringLiteral("--config"), settings}, m_elsewhere).status, 0);

    eschf::test::writeInvoice(path, eschf::test::InvoiceXml());
    // arguments is the fetched local copy, so appending to it touches no other row.
    const Run r = run(arguments << QStringLiteral("--config") << settings, m_elsewhere);
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.startsWith(path + u'\t' + line + u'\n'), qPrintable(r.out));
}

void TestConsole::undeletableFile()
{
    QString folder;
    const QString settings = prepareImport(QStringLiteral("undeletable"), &folder);
    const QString path = folder + QStringLiteral("invoice.xml");
    eschf::test::writeInvoice(path, eschf::test::InvoiceXml());
    // The lock must keep the invoice from being deleted. Where the file system cannot do that, the
    // test is skipped.
    eschf::test::FolderLock lock(folder);
    if (!lock.locked())
        QSKIP("this file system lets every file be deleted");

    const Run r = run({QStringLiteral("--config"), settings}, m_elsewhere);
    QCOMPARE(r.status, 1);
    // The file's stdout text is its own path, and all three counts stay at zero. Its reason
    // appears as a later stderr line.
    QCOMPARE(r.out, path + u'\t' + path +
                        QStringLiteral("\nЗагрузка закончена.\nЗагружено: 0\nОшибки: 0\nПропущено: 0\n"));
    QVERIFY2(r.err.contains(u'\n' + path + QStringLiteral(": ")), qPrintable(r.err));
    QVERIFY(QFile::exists(path));
}

// --check changes neither the database nor the folder, skips the purge and says what it would
// remove; --report writes a row per file, and one that cannot be written stops it all first.
void TestConsole::checkWithReport()
{
    QString folder;
    const QString settings = prepareImport(QStringLiteral("check"), &folder);
    // This zero-total invoice of supplier 2 is what the check reports as the one unfinished ESCHF
    // a load would remove. It must still be in the database afterwards.
    m_database->exec(QStringLiteral("INSERT INTO invoices (idSender, compilingYear, number, documentType, "
                                    "idProvider, totalCostVat, totalExcise, totalVat, totalCost) "
                                    "VALUES (2, 2023, 1, 1, 2, '0', '0', '0', '0')"));
    const QString before = m_database->contents();
    const QString loads = folder + QStringLiteral("1.xml");
    eschf::test::writeInvoice(loads, eschf::test::InvoiceXml());
    const QString broken = folder + QStringLiteral("2.xml");
    eschf::test::writeText(broken, "<issuance");

    // The report's folder does not exist. The run must stop with status 2 before handling any
    // file, which the still-present 1.xml shows.
    const QString unwritable = m_dir.filePath(QStringLiteral("no-such-folder/report.csv"));
    Run r = run({QStringLiteral("--config"), settings, QStringLiteral("--report"), unwritable}, m_elsewhere);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(QStringLiteral("Не удалось записать отчёт")), qPrintable(r.err));
    QVERIFY(QFile::exists(loads));

    const QString report = m_dir.filePath(QStringLiteral("check-report.csv"));
    r = run(
        {QStringLiteral("--config"), settings, QStringLiteral("--check"), QStringLiteral("--report"), report},
        m_elsewhere);
    // Status 1 comes from the broken file. The invoice line gives the number and file name, and
    // the broken line repeats its path after the tab.
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out,
             loads + QStringLiteral("\tБудет загружен - 290000002-2024-0000000101 - 1.xml\n") + broken +
                 u'\t' + broken +
                 QStringLiteral("\nПроверка закончена.\nБудет загружено: 1\nОшибки: 1\nУже в базе: 0\n"));
    QVERIFY2(r.err.contains(QStringLiteral("Незавершённых ЭСЧФ, которые загрузка удалит: 1")),
             qPrintable(r.err));
    QVERIFY(QFile::exists(loads) && QFile::exists(broken));
    QCOMPARE(m_database->contents(), before);
    QFile csv(report);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // Splitting on '\n' yields the header, one row per file, and an empty part after the final
    // line ending. Fields are quoted and separated by ';', starting with file name, number and
    // verdict.
    const QList<QByteArray> rows = csv.readAll().split('\n');
    QCOMPARE(rows.size(), 4); // header, two files, nothing after the last CRLF
    QVERIFY(rows.at(1).startsWith(
        "\"1.xml\";\"290000002-2024-0000000101\";\"Будет загружен, файл будет удалён\";"));
}

// The run's rows are on stdout, but the report is not: a status of its own, not "files stayed".
void TestConsole::reportNotWrittenAfterRun()
{
    QString folder;
    const QString settings = prepareImport(QStringLiteral("report-lost"), &folder);
    eschf::test::writeInvoice(folder + QStringLiteral("a.xml"), eschf::test::InvoiceXml());
    // A folder takes the report's name while the run lasts: the report cannot be put in place.
    const QString target = m_dir.filePath(QStringLiteral("report-lost/report.csv"));
    // The report is opened before its target is blocked. It is handed to runInProcess because a
    // child process could not share it.
    eschf::ReportFile report(target);
    report.open();
    QVERIFY(QDir().mkpath(target + QStringLiteral("/in the way")));

    const Run r = runInProcess(settings, false, &report);
    // The import's own result is set aside in favour of ExitReportFailed, while stdout still
    // carries the summary.
    QCOMPARE(r.status, int(eschf::ExitReportFailed));
    QVERIFY(r.out.contains(QStringLiteral("Загружено: 1\n")));
    QVERIFY2(r.err.startsWith(QStringLiteral("Не удалось записать отчёт")), qPrintable(r.err));
}

// Through ODBC a refused statement makes Qt's driver warn; stderr still holds the program's lines
// alone, the driver's text once, inside the file's reason. The server is reached through ODBC
// anyway; on the SQLite row the file is, through the SQLite ODBC driver.
void TestConsole::driverWarningsStayOffStderr()
{
    const QString driver = eschf::test::sqliteOdbcDriver();
    if (m_backend == Backend::Sqlite && driver.isEmpty())
        QSKIP("the SQLite ODBC driver is not installed");
    QString folder;
    const QString settings = prepareImport(QStringLiteral("driver-warnings"), &folder);
    if (!m_database->isServer()) {
        // On the SQLite row, the settings are rewritten to reach the same buh.db through the
        // SQLite ODBC driver, with the file named by its host path.
        const QString db = QFileInfo(settings).dir().filePath(QStringLiteral("buh.db"));
        eschf::test::writeSettings(
            settings, QStringLiteral("Driver=%1;Database=%2").arg(driver, eschf::test::hostPath(db)), folder);
    }
    eschf::test::InvoiceXml refused;
    refused.items.front().name = QString(600, u'Я'); // wider than its column
    const QString path = eschf::test::writeInvoice(folder + QStringLiteral("invoice.xml"), refused);

    const Run r = run({QStringLiteral("--config"), settings}, m_elsewhere);
    QCOMPARE(r.status, 1);
    const QStringList err = r.err.split(u'\n', Qt::SkipEmptyParts);
    // Exactly three lines must appear: the two start-up lines and one reason. That reason starts
    // with the path and the item's name field, with no separate driver warning line.
    QVERIFY2(err.size() == 3, qPrintable(r.err));
    QVERIFY2(err.at(2).startsWith(path + QStringLiteral(": Позиция 1, roster/rosterItem/name")),
             qPrintable(r.err));
}

// Only the driver's statement lines are held back: what else Qt says (here its plugin loading)
// reaches stderr.
void TestConsole::otherQtMessagesReachStderr()
{
    skipOnServer();
    QString folder;
    const QString settings = prepareImport(QStringLiteral("qt-messages"), &folder);
    // QT_DEBUG_PLUGINS=1 makes Qt log its plugin loading under the qt.core.plugin category. The
    // empty folder still gives status 0.
    const Run r = run({QStringLiteral("--config"), settings}, m_elsewhere, false,
                      {QStringLiteral("QT_DEBUG_PLUGINS=1")});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.contains(QStringLiteral("qt.core.plugin")), qPrintable(r.err));
}

void TestConsole::progressOnTerminal()
{
    QString folder;
    const QString settings = prepareImport(QStringLiteral("progress"), &folder);
    eschf::test::InvoiceXml invoice;
    // The second file gets its own number, …0000000102, so both are loaded and the run ends clean.
    eschf::test::writeInvoice(folder + QStringLiteral("a.xml"), invoice);
    invoice.number = QStringLiteral("290000002-2024-0000000102");
    eschf::test::writeInvoice(folder + QStringLiteral("b.xml"), invoice);

    // The run goes in-process so that the progress text written for a terminal can be compared
    // byte for byte.
    const Run r = runInProcess(settings, true);
    QCOMPARE(r.status, int(eschf::ExitClean));

    // Each progress line is wiped before a file's line, so nothing of it stays on the screen.
    const QString blank = u'\r' + QString(QStringLiteral("Загрузка: 1 из 2").size(), u' ') + u'\r';
    QCOMPARE(r.err,
             QStringLiteral("\rЗагрузка: 1 из 2") + blank + QStringLiteral("\rЗагрузка: 2 из 2") + blank);
    QVERIFY(r.out.endsWith(QStringLiteral("Пропущено: 0\n")));
}

// The tests run inside a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestConsole)
#include "tst_console.moc"
