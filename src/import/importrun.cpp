#include "import/importrun.h"

#include "data/error.h"
#include "data/tdm.h"
#include "import/readahead.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace eschf {

void RunCounters::count(Outcome outcome)
{
    switch (counterOf(outcome)) {
    case Counter::Loaded:
        ++loaded;
        break;
    case Counter::Skipped:
        ++skip;
        break;
    case Counter::Error:
        ++error;
        break;
    case Counter::None:
        break;
    }
}

QString summaryText(const RunCounters& counters, RunMode mode)
{
    const QString separator = QStringLiteral("\n\r");
    const bool check = mode == RunMode::Check;
    return (check ? QStringLiteral("Проверка закончена.") : QStringLiteral("Загрузка закончена.")) +
           separator + (check ? QStringLiteral("Будет загружено: ") : QStringLiteral("Загружено: ")) +
           QString::number(counters.loaded) + separator + QStringLiteral("Ошибки: ") +
           QString::number(counters.error) + separator +
           (check ? QStringLiteral("Уже в базе: ") : QStringLiteral("Пропущено: ")) +
           QString::number(counters.skip);
}

namespace {

bool isSeparator(QChar c)
{
#ifdef Q_OS_WIN
    return c == u'/' || c == u'\\';
#else
    return c == u'/';
#endif
}

// The last part of a wildcard path as a matcher: * any run of characters, ? one character,
// everything else literal (a QDir name filter would read [...] as a set), case ignored.
QRegularExpression wildcardMatcher(QStringView mask)
{
    QString pattern;
    for (const QChar c : mask) {
        if (c == u'*')
            pattern += QStringLiteral(".*");
        else if (c == u'?')
            pattern += u'.';
        else
            pattern += QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                              QRegularExpression::CaseInsensitiveOption |
                                  QRegularExpression::DotMatchesEverythingOption);
}

// Outcomes a failing database can cause; the others come from what the file holds.
bool mayHaveLostConnection(Outcome outcome)
{
    return outcome == Outcome::H || outcome == Outcome::I;
}

} // namespace

QFileInfoList matchingEntries(const QString& wildcardPath)
{
    qsizetype split = wildcardPath.size();
    while (split > 0 && !isSeparator(wildcardPath.at(split - 1)))
        --split;
    const QString folder = wildcardPath.left(split);
    const QRegularExpression mask = wildcardMatcher(QStringView(wildcardPath).mid(split));
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    QFileInfoList matching;
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (mask.match(entry.fileName()).hasMatch())
            matching.append(entry);
    }
    return matching;
}

QStringList listFolder(const QString& folderText, const QString& mask, bool namesOnly)
{
    QStringList lines;
    for (const QFileInfo& entry : matchingEntries(folderText + mask))
        lines.append(namesOnly ? entry.fileName() : folderText + entry.fileName());
    return lines;
}

ImportRun::ImportRun(TDM& dm, ConnectionParams connection, InvoiceDocument& doc, QString ownUnn,
                     bool updateOld, RunMode mode)
    : m_dm(dm), m_connection(std::move(connection)), m_doc(doc), m_ownUnn(std::move(ownUnn)),
      m_updateOld(updateOld), m_mode(mode)
{
}

QString lostDatabaseText(const LostDatabase& lost, RunMode mode)
{
    const bool check = mode == RunMode::Check;
    return QStringLiteral("База данных %1 не отвечает %2 с: %3 прервана. Не %4 файлов: %5, они остались в "
                          "папке. Подробности: %6")
        .arg(lost.database)
        .arg((lost.waitedMs + 500) / 1000)
        .arg(check ? QStringLiteral("проверка") : QStringLiteral("загрузка"),
             check ? QStringLiteral("проверено") : QStringLiteral("загружено"))
        .arg(lost.notReached)
        .arg(lost.reason);
}

bool ImportRun::stopping() const
{
    return (m_cancel && m_cancel->load()) || (m_stop && m_stop->load());
}

namespace {

int loginSeconds(qint64 leftMs)
{
    return int(qMax<qint64>(1, (leftMs + 999) / 1000));
}

// The connection to open with a login that gives up when the window closes: a server that does not
// answer would otherwise hold each attempt for its whole login timeout.
ConnectionParams withLoginWithin(ConnectionParams connection, qint64 leftMs)
{
    if (connection.driver != u"QODBC")
        return connection;
    const int left = loginSeconds(leftMs);
    static const QRegularExpression loginTimeout(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=(\\d+)"));
    const QRegularExpressionMatch given = loginTimeout.match(connection.connectOptions);
    const QString option = QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1");
    if (!given.hasMatch()) {
        if (!connection.connectOptions.isEmpty())
            connection.connectOptions += u';';
        connection.connectOptions += option.arg(left);
    } else if (given.captured(1).toInt() == 0 || given.captured(1).toInt() > left) {
        connection.connectOptions.replace(given.capturedStart(), given.capturedLength(), option.arg(left));
    }
    return connection;
}

} // namespace

// A server that does not answer holds a login for its whole timeout: the login is tried first on a
// thread of its own, through the driver manager alone, so that a cancel does not wait for it.
ImportRun::Attempt ImportRun::attemptOpen(qint64 leftMs, QString* failure)
{
    const ConnectionParams connection = withLoginWithin(m_connection, leftMs);
    if (connection.driver == u"QODBC") {
        struct Probe
        {
            std::atomic<int> state{0}; // 1 answered, 2 refused
            QString failure;
        };
        const auto probe = std::make_shared<Probe>();
        std::thread([probe, text = connection.databaseName, seconds = loginSeconds(leftMs)] {
            QString why;
            const bool answered = odbcLoginWorks(text, seconds, &why);
            probe->failure = why;
            probe->state.store(answered ? 1 : 2);
        }).detach();
        while (probe->state.load() == 0) {
            if (stopping())
                return Attempt::Cancelled;
            QThread::msleep(50);
        }
        if (probe->state.load() == 2) {
            *failure = maskSecrets(probe->failure, connection.secrets);
            return Attempt::Failed;
        }
    }
    try {
        m_dm.open(connection);
        return Attempt::Opened;
    } catch (const Error& e) {
        *failure = e.message();
        return Attempt::Failed;
    }
}

ImportRun::Reconnected ImportRun::reconnect(ImportObserver& observer, int index, QString* failure,
                                            qint64* waitedMs)
{
    // With no connection string from start-up there is nothing to open: importOne says so per file.
    if (m_dm.isOpen() || m_connection.driver.isEmpty())
        return Reconnected::Yes;
    QElapsedTimer waited;
    waited.start();
    for (int pauseMs = 250;; pauseMs = qMin(pauseMs * 2, 4000)) {
        const bool waitedBefore = !failure->isEmpty();
        switch (attemptOpen(m_reconnectWindowMs - waited.elapsed(), failure)) {
        case Attempt::Opened:
            if (waitedBefore)
                observer.fileStarted(index); // the wait is over
            return Reconnected::Yes;
        case Attempt::Cancelled:
            return Reconnected::Cancelled;
        case Attempt::Failed:
            break;
        }
        *waitedMs = waited.elapsed();
        if (stopping())
            return Reconnected::Cancelled;
        if (waited.hasExpired(m_reconnectWindowMs))
            return Reconnected::TimedOut;
        if (pauseMs == 250)
            observer.waitingForDatabase(index);
        const qint64 until = qMin<qint64>(waited.elapsed() + pauseMs, m_reconnectWindowMs);
        while (waited.elapsed() < until) {
            if (stopping())
                return Reconnected::Cancelled;
            QThread::msleep(50);
        }
    }
}

FileResult ImportRun::importOne(FileImporter& importer, const QString& path)
{
    // Start-up stopped before it read the connection string.
    if (!m_dm.isOpen())
        return {Outcome::I, path,
                QStringLiteral("Нет подключения к базе данных: при запуске программы "
                               "не прочитана строка подключения")};
    return importer.importFile(path);
}

bool ImportRun::run(const QStringList& paths, ImportObserver& observer)
{
    m_counters = {};
    m_lost.reset();
    FileImporter importer(m_dm, m_doc, m_ownUnn, m_updateOld, m_mode);
    importer.setCancelFlag(m_cancel);
    importer.setRemovedAtStartup(m_removedAtStartup);
    ReadAhead readAhead;
    importer.setDocumentSource(&readAhead);
    for (int i = 0; i < paths.size(); ++i) {
        if (stopping())
            return false;
        observer.fileStarted(i);
        QString failure;
        qint64 waitedMs = 0;
        switch (reconnect(observer, i, &failure, &waitedMs)) {
        case Reconnected::Yes:
            break;
        case Reconnected::Cancelled:
            return false;
        case Reconnected::TimedOut:
            m_lost = LostDatabase{databaseLabel(m_connection), int(paths.size()) - i, int(waitedMs), failure};
            return false;
        }
        readAhead.setNext(paths.value(i + 1));
        FileResult result;
        try {
            result = importOne(importer, paths.at(i));
        } catch (const ImportCancelled&) {
            return false;
        }
        // A dropped link or a database file that went away must not fail the rest of the run:
        // the next file opens the connection afresh.
        if (mayHaveLostConnection(result.outcome) && !m_dm.connectionAnswers())
            m_dm.close();
        // No transaction is carried into the next file: a session whose state nobody knows goes.
        if (m_dm.transactionStateUnknown())
            m_dm.close();
        m_counters.count(result.outcome);
        observer.fileFinished(i, result);
    }
    return true;
}

} // namespace eschf
