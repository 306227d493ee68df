/*
 * Runs one console import and reports it as it goes. ConsoleImport::run lists the folder's XML
 * files and hands them to an ImportRun together with a ConsoleObserver. When the run ends it
 * prints either the message for a cut-short run or the summary, then writes the optional report.
 * The observer gets each file's start, wait and end: it prints a path-and-log line per finished
 * file on the output stream, adds the reason on the error stream for some outcomes, and keeps a
 * report row and an all-clean flag. The free functions make stdout and stderr take UTF-8 or
 * Windows console text, filter ODBC driver lines out of Qt's log, and turn SIGINT and SIGTERM into
 * the run's cancel flag.
 */
#include "cli/consoleimport.h"

#include "data/error.h"
#include "data/tdm.h"
#include "import/importrun.h"
#include "import/report.h"
#include "import/startup.h"
#include "mapping/invoicedocument.h"

#include <QFileInfo>
#include <QTextStream>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace eschf {

namespace {

// Shown on stderr when the listing finds no XML file; the run still writes an empty report if one
// was asked for, and exits ExitClean.
const QString kEmptyFolder = QStringLiteral("В папке нет файлов.");

// Files that end like this leave nothing for the operator to do.
bool isClean(Outcome outcome)
{
    return outcome == Outcome::E || outcome == Outcome::F;
}

// A file whose log line keeps its path: the operator needs the reason to act on it.
bool keepsPath(Outcome outcome)
{
    return outcome == Outcome::G || outcome == Outcome::H || outcome == Outcome::I;
}

// Every callback indexes m_paths by the file's position, so it must be the very list the ImportRun
// was given; m_shownWidth ties the progress line on stderr to the clearing done before each output
// line.
class ConsoleObserver : public ImportObserver
{
public:
    ConsoleObserver(QTextStream& out, QTextStream& err, bool showProgress, const QStringList& paths,
                    RunMode mode)
        : m_out(out), m_err(err), m_showProgress(showProgress), m_paths(paths), m_mode(mode)
    {
    }

    // index is zero-based: index 0 of 12 paths is shown as 1 of 12.
    void fileStarted(int index) override
    {
        if (!m_showProgress)
            return;
        const QString doing =
            m_mode == RunMode::Check ? QStringLiteral("Проверка") : QStringLiteral("Загрузка");
        showProgress(QStringLiteral("%1: %2 из %3").arg(doing).arg(index + 1).arg(m_paths.size()));
    }

    // Called when the run pauses before a file to wait for the database; like fileStarted, it
    // prints only when progress is on.
    void waitingForDatabase(int index) override
    {
        if (m_showProgress)
            showProgress(QStringLiteral("Ожидание базы данных перед файлом %1 из %2…")
                             .arg(index + 1)
                             .arg(m_paths.size()));
    }

    // The progress line is wiped first, so on a terminal where both streams share the screen the
    // stdout line does not land inside a half-drawn progress line.
    void fileFinished(int index, const FileResult& result) override
    {
        clearProgress();
        const QString& path = m_paths.at(index);
        m_out << path << '\t' << result.lineText << '\n';
        m_out.flush();
        if (keepsPath(result.outcome)) {
            m_err << path << ": " << result.reason << '\n';
            m_err.flush();
        }
        if (!isClean(result.outcome))
            m_allClean = false;
        // The report row keeps only the file name, not the full path printed on stdout; rows come
        // in the order files finish.
        m_rows.append({QFileInfo(path).fileName(), result.lineText, result});
    }

    const QList<ReportRow>& rows() const { return m_rows; }

    // Public because run calls it once more after ImportRun returns, so a last progress line does
    // not sit in front of the summary or the interrupt message.
    void clearProgress()
    {
        if (m_shownWidth == 0)
            return;
        m_err << '\r' << QString(m_shownWidth, u' ') << '\r';
        m_err.flush();
        m_shownWidth = 0;
    }

    bool allClean() const { return m_allClean; }

private:
    // Example: with 18 characters shown, a 16-character text is padded to 18 so the last two old
    // characters are blanked; the shown width then becomes 16.
    void showProgress(const QString& text)
    {
        // Padded over whatever the previous line left, without relying on terminal escapes.
        m_err << '\r' << text.leftJustified(m_shownWidth);
        m_err.flush();
        m_shownWidth = text.size();
    }

    QTextStream& m_out;
    QTextStream& m_err;
    bool m_showProgress;
    const QStringList& m_paths;
    RunMode m_mode;
    // Width of the progress line now on stderr; 0 means none is shown, and clearProgress then
    // writes nothing.
    qsizetype m_shownWidth = 0;
    // Starts true, so a run in which no file finishes counts as clean.
    bool m_allClean = true;
    QList<ReportRow> m_rows;
};

// Touched from a signal handler: only a lock-free atomic may be.
static_assert(std::atomic<bool>::is_always_lock_free);
// Null until cancelOnInterrupt sets it; until then the handler does nothing.
std::atomic<bool>* g_interruptFlag = nullptr;

// C linkage as std::signal expects; it only stores into the atomic.
extern "C" void onInterrupt(int)
{
    if (g_interruptFlag)
        g_interruptFlag->store(true);
}

} // namespace

ConsoleImport::ConsoleImport(QTextStream& out, QTextStream& err, bool showProgress)
    : m_out(out), m_err(err), m_showProgress(showProgress)
{
}

// An empty folder gives ExitClean. A run that did not finish returns ExitFilesLeft before the
// summary and before the report, so a cut-short run never writes report rows.
int ConsoleImport::run(TDM& dm, const StartupState& state, bool updateOld, RunMode mode, ReportFile* report)
{
    const QStringList paths = listFolder(state.path, QStringLiteral("*.xml"), false);
    ConsoleObserver observer(m_out, m_err, m_showProgress, paths, mode);
    int status = ExitClean;
    if (paths.isEmpty()) {
        m_err << kEmptyFolder << '\n';
        m_err.flush();
    } else {
        InvoiceDocument document;
        // Missing connection parameters or own UNN fall back to empty defaults.
        ImportRun run(dm, state.connection.value_or(ConnectionParams{}), document,
                      state.ownUnn.value_or(QString()), updateOld, mode);
        run.setCancelFlag(m_cancel);
        if (state.incomplete)
            run.setRemovedAtStartup(*state.incomplete);
        // false means the run was cut short, by the cancel flag or by losing the database.
        const bool finished = run.run(paths, observer);
        observer.clearProgress();
        if (!finished) {
            if (run.lostDatabase())
                m_err << lostDatabaseText(*run.lostDatabase(), mode) << '\n';
            else
                m_err << (mode == RunMode::Check
                              ? QStringLiteral("Проверка прервана.")
                              : QStringLiteral("Загрузка прервана; незагруженные файлы остались в папке."))
                      << '\n';
            m_err.flush();
            return ExitFilesLeft;
        }
        // The window's message separates its lines by LF CR; on the console each is a line of its own.
        const QStringList lines = summaryText(run.counters(), mode).split(QStringLiteral("\n\r"));
        for (const QString& line : lines)
            m_out << line << '\n';
        m_out.flush();
        status = observer.allClean() ? ExitClean : ExitFilesLeft;
    }
    // A report write error overrides ExitFilesLeft as well as ExitClean.
    if (report) {
        try {
            report->write(observer.rows());
        } catch (const Error& e) {
            m_err << e.message() << '\n';
            m_err.flush();
            status = ExitReportFailed;
        }
    }
    return status;
}

bool stderrIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// On a Windows console the text goes out as UTF-16 through WriteConsoleW; on pipes, files and
// other platforms it goes out as UTF-8 bytes.
void writeConsole(FILE* stream, const QString& text)
{
#ifdef Q_OS_WIN
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // Bytes already buffered in the C stream are flushed first, so they show before this text.
        std::fflush(stream);
        DWORD written = 0;
        // The count is in UTF-16 code units, which is what QString::size gives.
        WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.utf16()), DWORD(text.size()), &written,
                      nullptr);
        return;
    }
    // Text mode would turn each LF into CR LF in pipes and files; the bytes are UTF-8 as they stand.
    _setmode(_fileno(stream), _O_BINARY);
#endif
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

namespace {

QtMessageHandler g_qtHandler = nullptr;

// Fatal messages always go through, whatever their text.
void dropDriverMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg && (message.startsWith(u"QODBCResult::") || message.startsWith(u"QODBCDriver::")))
        return;
    g_qtHandler(type, context, message);
}

} // namespace

void keepDriverMessagesOffStderr()
{
    // Must be installed before the first database use, or earlier driver lines reach stderr.
    g_qtHandler = qInstallMessageHandler(dropDriverMessages);
}

ConsoleDevice::ConsoleDevice(FILE* stream) : m_stream(stream)
{
    // Unbuffered, so every write from QTextStream goes straight to writeData and on to
    // writeConsole.
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 ConsoleDevice::writeData(const char* data, qint64 size)
{
    // QTextStream hands over whole characters, so a chunk always decodes.
    writeConsole(m_stream, QString::fromUtf8(data, size));
    // The whole chunk is reported as written, so QTextStream never retries a part of it.
    return size;
}

// The flag must outlive every signal that may arrive; main passes a static.
void cancelOnInterrupt(std::atomic<bool>* flag)
{
    g_interruptFlag = flag;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

} // namespace eschf
