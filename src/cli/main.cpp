// eschf-import: loads the invoice folder into the database without a window. Start-up is the
// same as the main window's; what it finds and what stops it go to stderr, so that stdout holds
// the files' outcomes and the summary alone.
#include "cli/consoleimport.h"
#include "cli/invoicetext.h"
#include "data/error.h"
#include "data/settingsfile.h"
#include "data/tdm.h"
#include "import/importrun.h"
#include "import/plainreason.h"
#include "import/report.h"
#include "import/startup.h"
#include "invoiceview/invoiceviewmodel.h"
#include "mapping/invoicedocument.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <atomic>
#include <cstdio>
#include <memory>
#include <variant>

namespace {

// Filled by parseOptions; a non-empty showPath selects the show mode instead of an import run.
struct Options
{
    // Always absolute: either the --config value resolved against the working directory or the
    // default settings path.
    QString settingsPath;
    bool updateOld = false; // rewrite stored invoices that are not reconciled yet
    eschf::RunMode mode = eschf::RunMode::Load;
    QString reportPath; // empty: no report
    QString showPath;   // an invoice to show instead of a run
};

// Every console line of main goes through writeConsole, so the text reaches the console in UTF-8
// or as UTF-16 on Windows.
void write(FILE* stream, const QString& text)
{
    eschf::writeConsole(stream, text);
}

void writeLine(FILE* stream, const QString& text)
{
    write(stream, text + u'\n');
}

// The options, or the exit status when there is nothing more to do (help, version, a mistake).
std::variant<Options, int> parseOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    // The exit codes named here must match ExitStatus and showInvoice's returns.
    parser.setApplicationDescription(QStringLiteral(
        "Загрузка ЭСЧФ из папки в базу, без окна.\n"
        "Код завершения: 0 - все файлы загружены или уже были в базе, 1 - часть файлов осталась в "
        "папке, 2 - ошибка в аргументах или при запуске, 3 - не удалось записать отчёт.\n"
        "С --show: 0 - ЭСЧФ показана, 1 - её не удалось показать, 2 - ошибка в аргументах или при "
        "запуске."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Файл настроек (по умолчанию %1).")
                                        .arg(QDir::toNativeSeparators(eschf::defaultSettingsPath())),
                                    QStringLiteral("ФАЙЛ"));
    const QCommandLineOption updateOld(QStringLiteral("update-old"),
                                       QStringLiteral("Перезаписывать в базе не сверенные ЭСЧФ."));
    const QCommandLineOption check(
        QStringLiteral("check"),
        QStringLiteral("Проверить без загрузки: каждый файл проходит все шаги загрузки, но база данных "
                       "и папка не меняются."));
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral("Записать отчёт о загрузке (проверке) в файл CSV для Excel."), QStringLiteral("ФАЙЛ"));
    const QCommandLineOption show(
        QStringLiteral("show"),
        QStringLiteral("Показать ЭСЧФ из файла: что в ней и кого из её сторон знает справочник. База данных "
                       "и папка не меняются."),
        QStringLiteral("ФАЙЛ"));
    // The options appear in the help text in this order, after the help and version options.
    parser.addOption(config);
    parser.addOption(show);
    parser.addOption(updateOld);
    parser.addOption(check);
    parser.addOption(report);

    // parse, not process: Qt would print errors itself and exit, whereas here each message goes
    // through writeLine and the status is returned.
    if (!parser.parse(arguments)) {
        writeLine(stderr, parser.errorText());
        writeLine(stderr, QStringLiteral("Справка: eschf-import --help"));
        return eschf::ExitStartupFailed;
    }
    // Help is checked before the positional and --show checks, so "--help extra" still prints help
    // and exits with 0.
    if (parser.isSet(help)) {
        write(stdout, parser.helpText());
        return eschf::ExitClean;
    }
    if (parser.isSet(version)) {
        writeLine(stdout,
                  QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion());
        return eschf::ExitClean;
    }
    // Any positional argument is refused; only the first is named.
    if (!parser.positionalArguments().isEmpty()) {
        writeLine(stderr,
                  QStringLiteral("Лишний аргумент: %1").arg(parser.positionalArguments().constFirst()));
        writeLine(stderr, QStringLiteral("Справка: eschf-import --help"));
        return eschf::ExitStartupFailed;
    }

    // Only --config may go with --show. Example: "--show a.xml --check" exits with 2 and names
    // check.
    if (parser.isSet(show)) {
        for (const QCommandLineOption* other : {&updateOld, &check, &report}) {
            if (parser.isSet(*other)) {
                writeLine(stderr, QStringLiteral("Параметр --%1 не применяется вместе с --show.")
                                      .arg(other->names().constFirst()));
                writeLine(stderr, QStringLiteral("Справка: eschf-import --help"));
                return eschf::ExitStartupFailed;
            }
        }
    }

    Options options;
    // Relative paths are made absolute against the working directory as it is at parse time.
    options.settingsPath = parser.isSet(config) ? QFileInfo(parser.value(config)).absoluteFilePath()
                                                : eschf::defaultSettingsPath();
    options.updateOld = parser.isSet(updateOld);
    if (parser.isSet(check))
        options.mode = eschf::RunMode::Check;
    if (parser.isSet(report))
        options.reportPath = QFileInfo(parser.value(report)).absoluteFilePath();
    if (parser.isSet(show))
        options.showPath = QFileInfo(parser.value(show)).absoluteFilePath();
    return options;
}

// Start-up findings go to stderr so that stdout keeps only file lines and the summary.
void reportStartup(const eschf::StartupState& state)
{
    const QString unn = state.ownUnn.value_or(QString());
    writeLine(stderr, unn.isEmpty()
                          ? QStringLiteral("УНП своей организации не задан (в tbNastrPredpr нет строки).")
                          : QStringLiteral("УНП своей организации: %1").arg(unn));
    // With incomplete invoices kept for the run, the count of those it will remove is shown;
    // otherwise the number purged, 0 when none was reported.
    if (state.incomplete) {
        writeLine(
            stderr,
            QStringLiteral("Незавершённых ЭСЧФ, которые загрузка удалит: %1").arg(state.incomplete->size()));
    } else {
        writeLine(stderr, QStringLiteral("Удалено незавершённых ЭСЧФ: %1").arg(state.purged.value_or(0)));
    }
}

// What a check of this one file says: no run has handled it here, and the accountant asks why it
// would stay. Rolled back like every check, as after a run's start-up.
eschf::FileResult checkOneFile(eschf::TDM& dm, const eschf::StartupState& state, const QString& path)
{
    // A lone FileImporter in Check mode with updateOld off; the invoices removed at start-up are
    // passed on, or an empty set when there are none.
    eschf::InvoiceDocument doc;
    eschf::FileImporter importer(dm, doc, state.ownUnn.value_or(QString()), false, eschf::RunMode::Check);
    importer.setRemovedAtStartup(state.incomplete.value_or(eschf::InvoiceKeys{}));
    return importer.importFile(path);
}

// The invoice as the import would see it, on stdout, with the verdict of its check; a file that
// cannot be shown gives its reason on stderr and ExitFilesLeft.
int showInvoice(eschf::TDM& dm, const eschf::StartupState& state, const QString& path)
{
    QString failure;
    try {
        // checkOneFile runs first and its result is handed to readInvoiceView as the view's
        // verdict.
        const eschf::InvoiceView view =
            eschf::readInvoiceView(dm, state.ownUnn.value_or(QString()), path, checkOneFile(dm, state, path));
        // An empty unreadable list means the view can be shown; otherwise the file's reason is
        // built instead.
        if (view.unreadable.isEmpty()) {
            write(stdout, eschf::invoiceViewText(view));
            return eschf::ExitClean;
        }
        // One line, as every reason on stderr.
        failure = eschf::explainedReason(view.unreadableCause, std::nullopt, view.unreadable)
                      .replace(u'\n', QStringLiteral(". "));
    } catch (const eschf::Error& e) {
        // An Error raised while reading or checking becomes the one-line failure too.
        failure = e.message();
    } catch (const std::exception& e) {
        // Other exceptions carry text in the local 8-bit encoding.
        failure = QString::fromLocal8Bit(e.what());
    }
    // Every failure ends here as "path: reason" on stderr with ExitFilesLeft.
    writeLine(stderr, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), failure));
    return eschf::ExitFilesLeft;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("eschf-import"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ESCHF_VERSION));
    eschf::loadQtTranslations(app);

    // Help, version and argument errors end here with their status.
    const auto parsed = parseOptions(QCoreApplication::arguments());
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options& options = std::get<Options>(parsed);
    // Installed after argument parsing and before any database work.
    eschf::keepDriverMessagesOffStderr();

    // A report that cannot be written is refused before anything is loaded.
    std::unique_ptr<eschf::ReportFile> report;
    // The report is opened before start-up, so a bad report path stops the program before the
    // database is touched.
    if (!options.reportPath.isEmpty()) {
        report = std::make_unique<eschf::ReportFile>(options.reportPath);
        try {
            report->open();
        } catch (const eschf::Error& e) {
            writeLine(stderr, e.message());
            return eschf::ExitStartupFailed;
        }
    }

    eschf::TDM dm;
    // Only a load run without --show may let start-up change the database; check runs and show use
    // false.
    const bool changesDatabase = options.mode == eschf::RunMode::Load && options.showPath.isEmpty();
    const eschf::StartupState state = eschf::runStartup(dm, options.settingsPath, changesDatabase);
    // A missing settings file is told apart from other start-up failures and names the path that
    // was searched.
    if (!state.settingsFound) {
        writeLine(stderr, eschf::settingsMissingMessage());
        writeLine(stderr, QStringLiteral("Искали: %1").arg(QDir::toNativeSeparators(options.settingsPath)));
        return eschf::ExitStartupFailed;
    }
    if (!state.succeeded()) {
        writeLine(stderr, state.failure);
        return eschf::ExitStartupFailed;
    }
    // Show mode returns before the start-up report and before the signal handlers are installed,
    // so SIGINT still ends it the default way.
    if (!options.showPath.isEmpty())
        return showInvoice(dm, state, options.showPath);
    reportStartup(state);

    // The devices are declared before the streams, so the streams are destroyed first and flush
    // into devices that still exist.
    eschf::ConsoleDevice outDevice(stdout);
    eschf::ConsoleDevice errDevice(stderr);
    QTextStream out(&outDevice);
    QTextStream err(&errDevice);
    // Static, so the flag stays valid for the handler even while main's locals are torn down.
    static std::atomic<bool> interrupted{false};
    eschf::cancelOnInterrupt(&interrupted);
    // The progress line is drawn only when stderr is a terminal.
    eschf::ConsoleImport import(out, err, eschf::stderrIsTerminal());
    import.setCancelFlag(&interrupted);
    return import.run(dm, state, options.updateOld, options.mode, report.get());
}
