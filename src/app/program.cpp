/*
 * Sets the application-wide font and Qt translations, then runs the loader. It parses the command
 * line, picks the settings file, builds the data module and the main window, and enters the event
 * loop. Exit code 2 means a bad command line, 1 means missing settings, and otherwise the event
 * loop's code is returned.
 */
#include "app/program.h"

#include "widgets/messages.h"
#include "app/tfrmmain.h"
#include "data/settingsfile.h"
#include "data/tdm.h"
#include "import/startup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace eschf {

void prepareApplication(QApplication& app)
{
    // Starting from the current font keeps its size; only the family changes.
    QFont tahoma = QApplication::font();
    tahoma.setFamilies({QStringLiteral("Tahoma")});
    // Where Tahoma is not installed the font system picks a close sans-serif.
    tahoma.setStyleHint(QFont::SansSerif);
    QApplication::setFont(tahoma);
    loadQtTranslations(app);
}

int runLoader(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Загрузка ЭСЧФ в базу"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(
        QStringLiteral("config"),
        QStringLiteral("Файл настроек вместо %1.").arg(QDir::toNativeSeparators(defaultSettingsPath())),
        QStringLiteral("PATH"));
    parser.addOption(configOption);
    if (!parser.parse(arguments)) {
        showMessage(nullptr, MessageKind::Error, parser.errorText());
        return 2;
    }
    // Both Qt calls print their text and end the process, so neither returns here.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    // A relative --config path is resolved against the working directory.
    const QString settingsPath = parser.isSet(configOption)
                                     ? QFileInfo(parser.value(configOption)).absoluteFilePath()
                                     : defaultSettingsPath();
    // dm is declared before window, so it outlives the window built on it.
    TDM dm(QStringLiteral("MDBConnection"));
    TfrmMain window(dm, settingsPath);
    if (window.settingsMissing())
        return 1;
    window.show();
    return QApplication::exec();
}

} // namespace eschf
