/*
 * Runs start-up on dm in a fixed order and records each step's result in StartupState: check the
 * settings file, read it, translate its connection string, open the connection, read the own
 * taxpayer number, then purge or only list incomplete invoices. A missing settings file returns at
 * once with settingsFound false. Any exception from a later step stops the remaining steps. Its
 * text is kept in failure, with the connection's secrets masked. loadQtTranslations installs Qt's
 * Russian texts from the first folder that has them.
 */
#include "import/startup.h"

#include "data/error.h"
#include "data/tdm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace eschf {

namespace {

// The own organisation that must not start the download script.
const QString noDownloadUnn = QStringLiteral("100200300");

bool settingsFileExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

void readOwnUnn(TDM& dm, StartupState& state)
{
    // Left open: the import reads the own taxpayer number from it for every invoice.
    dm.SelNastr.close();
    // Closing first makes the open re-run the query even if the statement was left open before.
    // With no row, ownUnn is set to an empty QString rather than left unset.
    dm.SelNastr.open();
    state.ownUnn = dm.SelNastr.eof() ? QString() : dm.SelNastr.field(u"UNN").toString();
}

// A failure must say something, or start-up would pass for a success.
QString failureText(const QString& message, const QStringList& secrets)
{
    if (message.trimmed().isEmpty())
        return QStringLiteral("Запуск прерван неизвестной ошибкой.");
    return maskSecrets(message, secrets);
}

void purgeIncomplete(TDM& dm, StartupState& state)
{
    dm.DelZero.exec();
    // The count of deleted rows is recorded so the caller can report how many were removed.
    state.purged = dm.DelZero.numRowsAffected();
}

void listIncomplete(TDM& dm, StartupState& state)
{
    InvoiceKeys keys;
    Statement& incomplete = dm.SelZero;
    // Each row yields one key of sender, year and number. The statement is closed after the last
    // row.
    for (incomplete.open(); !incomplete.eof(); incomplete.next())
        keys.push_back({incomplete.field(u"idSender").toLongLong(),
                        incomplete.field(u"compilingYear").toLongLong(),
                        incomplete.field(u"number").toLongLong()});
    incomplete.close();
    state.incomplete = std::move(keys);
}

} // namespace

QString settingsMissingMessage()
{
    return QStringLiteral("Файл MdbConnect.ini не найден.");
}

StartupState runStartup(TDM& dm, const QString& settingsPath, bool purge)
{
    StartupState state;
    state.settingsPath = settingsPath;
    if (!settingsFileExists(settingsPath))
        return state;
    state.settingsFound = true;

    QStringList secrets;
    try {
        state.settings = readSettingsFile(settingsPath);
        state.path = invoiceFolderPrefix(state.settings->invoiceFolder);
        state.connection = translateConnectionString(state.settings->connectionString,
                                                     state.settings->directory, installedOdbcDrivers());
        // The secrets are taken before dm.open, so a failed connection is masked too. A failure
        // while reading the settings has no secrets to mask.
        secrets = state.connection->secrets;
        dm.open(*state.connection);
        readOwnUnn(dm, state);
        // The dereference holds because readOwnUnn always sets ownUnn once it returns.
        state.downloadEnabled = *state.ownUnn != noDownloadUnn;
        if (purge)
            purgeIncomplete(dm, state);
        else
            listIncomplete(dm, state);
    } catch (const Error& e) {
        state.failure = failureText(e.message(), secrets);
    } catch (const std::exception& e) {
        state.failure = failureText(QString::fromLocal8Bit(e.what()), secrets);
    } catch (...) {
        // An unknown exception has no text, so failureText falls back to its fixed message.
        state.failure = failureText(QString(), secrets);
    }
    return state;
}

void loadQtTranslations(QCoreApplication& app)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QStringList folders{
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    auto translator = std::make_unique<QTranslator>();
    for (const QString& folder : folders) {
        // The folder beside the program is tried first. On the first successful load, the app
        // takes ownership and the search stops. If no folder loads, the translator is destroyed
        // unused.
        if (translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            translator->setParent(&app);
            QCoreApplication::installTranslator(translator.release());
            return;
        }
    }
}

} // namespace eschf
