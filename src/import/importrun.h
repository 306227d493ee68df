#pragma once

#include "data/connection.h"
#include "import/fileimport.h"

#include <QFileInfoList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace eschf {

class TDM;
class InvoiceDocument;

struct RunCounters
{
    int loaded = 0;
    int error = 0;
    int skip = 0;

    void count(Outcome outcome);
};

// The message that closes a run (or a check); its lines are separated by LF CR, as operators have
// always seen it.
QString summaryText(const RunCounters& counters, RunMode mode = RunMode::Load);

// Every entry of the folder a wildcard path names whose name matches its last part (* and ?,
// everything else literal, case ignored): folders and hidden entries included, sorted by name.
QFileInfoList matchingEntries(const QString& wildcardPath);

// The entries of folderText + mask (no separator put in between), folders included, the mask
// matched without regard to case, sorted by name. Each line is the entry's name, or with namesOnly
// clear the folder text followed by the name.
QStringList listFolder(const QString& folderText, const QString& mask, bool namesOnly);

// What a run tells whoever shows it. Called on the run's own thread.
class ImportObserver
{
public:
    virtual ~ImportObserver() = default;
    virtual void fileStarted(int index) = 0;
    virtual void fileFinished(int index, const FileResult& result) = 0;
    // The connection is gone and the run waits for the database before file index; fileStarted
    // comes again when it goes on.
    virtual void waitingForDatabase(int /*index*/) {}
};

// Why a run ended before its last file: the database did not come back in time.
struct LostDatabase
{
    QString database;   // as its users know it
    int notReached = 0; // files left untouched in the folder, not counted
    int waitedMs = 0;   // from the first attempt to open it again to the last
    QString reason;     // the last attempt's failure
};

// The one message for a run that lost its database.
QString lostDatabaseText(const LostDatabase& lost, RunMode mode);

// One import run over the listed files, in list order, on the calling thread's connection.
class ImportRun
{
public:
    // connection: what dm is (re)opened from when its connection is not open.
    ImportRun(TDM& dm, ConnectionParams connection, InvoiceDocument& doc, QString ownUnn, bool updateOld,
              RunMode mode = RunMode::Load);

    void setCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    // Checked before each file and while waiting for the database: the file in progress ends as it
    // would, and the run returns false before the next one.
    void setStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
    // How long a lost connection is tried again before the run gives up (a server's restart or
    // failover takes seconds), from the first attempt to the last, logging in included.
    static constexpr int ReconnectWindowMs = 30000;
    void setReconnectWindow(int milliseconds) { m_reconnectWindowMs = milliseconds; }
    // For a check: what FileImporter::setRemovedAtStartup says.
    void setRemovedAtStartup(InvoiceKeys keys) { m_removedAtStartup = std::move(keys); }

    // Handles every path. Returns false when the run was cut short: by the cancel flag, or by the
    // database, which lostDatabase() then says.
    bool run(const QStringList& paths, ImportObserver& observer);
    const RunCounters& counters() const { return m_counters; }
    const std::optional<LostDatabase>& lostDatabase() const { return m_lost; }

private:
    enum class Reconnected
    {
        Yes,
        Cancelled,
        TimedOut,
    };
    enum class Attempt
    {
        Opened,
        Failed,
        Cancelled,
    };
    Attempt attemptOpen(qint64 leftMs, QString* failure);
    // Opens the connection when it is closed, trying again with growing pauses while the window lasts.
    Reconnected reconnect(ImportObserver& observer, int index, QString* failure, qint64* waitedMs);
    // Cut short, or asked to stop before the next file.
    bool stopping() const;
    FileResult importOne(FileImporter& importer, const QString& path);

    TDM& m_dm;
    ConnectionParams m_connection;
    InvoiceDocument& m_doc;
    QString m_ownUnn;
    bool m_updateOld;
    RunMode m_mode;
    InvoiceKeys m_removedAtStartup;
    const std::atomic<bool>* m_cancel = nullptr;
    const std::atomic<bool>* m_stop = nullptr;
    int m_reconnectWindowMs = ReconnectWindowMs;
    RunCounters m_counters;
    std::optional<LostDatabase> m_lost;
};

} // namespace eschf
