// The invoice file commands: listing, deleting by mask, update mode, replacing files for sending,
// and starting the download script.
#include "widgets/messages.h"
#include "app/tfrmmain.h"
#include "data/tdm.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using eschf::MessageKind;

namespace {

#ifdef Q_OS_WIN
// The script name differs by platform; each script copy that `writeScript` makes carries this
// name, and the warning for a missing script must name it.
const QString kScriptName = QStringLiteral("receive2Dir.bat");
#else
const QString kScriptName = QStringLiteral("receive2Dir.sh");
#endif

// Copies the list's item texts in row order, so a whole list compares in one `QCOMPARE`; an empty
// list gives an empty `QStringList`.
QStringList lines(const QListWidget* list)
{
    QStringList result;
    for (int row = 0; row < list->count(); ++row)
        result.append(list->item(row)->text());
    return result;
}

// Makes the entries under root: "a/b.xml=text" a file with that content, "a/c.xml/" a folder.
void makeEntries(const QString& root, const QStringList& entries)
{
    for (const QString& entry : entries) {
        // A trailing separator marks a folder; `mkpath` makes it and any parents under root, with
        // no file written.
        if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(root).mkpath(entry));
            continue;
        }
        // Without '=' the file is created empty: "recv/a.xml=new a" gives name "recv/a.xml" and
        // content "new a", while "in/b.xml" gives a zero-byte file.
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? entry : entry.left(equals);
        const QString filePath = root + QLatin1Char('/') + name;
        // Parent folders come first, so "recv/sub.xml/inside.xml" turns sub.xml into a folder
        // holding a file; a failed `QVERIFY` here ends only this helper, but it still fails the
        // test.
        QVERIFY(QDir().mkpath(QFileInfo(filePath).path()));
        QFile file(filePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // An empty entry writes no bytes, which `entriesUnder` turns back into a name without '=',
        // so both helpers use the same notation.
        file.write(equals < 0 ? QByteArray() : entry.mid(equals + 1).toUtf8());
    }
}

// What is under root, in the same notation; a folder's own content is not shown.
QStringList entriesUnder(const QString& root)
{
    QStringList result;
    const QDir base(root);
    // Only recv and recv3 are read, recv first, each sorted by name; a missing folder adds
    // nothing, and `QDir::Hidden` keeps dot-files like ".h.xml" visible.
    for (const QString& sub : {QStringLiteral("recv"), QStringLiteral("recv3")}) {
        const QDir folder(base.filePath(sub));
        for (const QFileInfo& entry :
             folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
            // Only a folder's name is reported, with its trailing separator, so "recv/sub.xml/"
            // hides what is inside it.
            if (entry.isDir()) {
                result.append(sub + QLatin1Char('/') + entry.fileName() + QLatin1Char('/'));
                continue;
            }
            QFile file(entry.filePath());
            // A file that cannot be opened is left out of the result rather than failing the
            // comparison.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray content = file.readAll();
            result.append(sub + QLatin1Char('/') + entry.fileName() +
                          (content.isEmpty() ? QString() : QLatin1Char('=') + QString::fromUtf8(content)));
        }
    }
    return result;
}

// A download script that notes where it was found and the directory it runs in.
void writeScript(const QString& folder, const QString& origin)
{
    // The script appends its origin word and its current directory to the file that
    // `ESCHF_TEST_MARK` names, so a test can tell which copy ran and where.
    QVERIFY(QDir().mkpath(folder));
    QFile script(QDir(folder).filePath(kScriptName));
    QVERIFY(script.open(QIODevice::WriteOnly));
#ifdef Q_OS_WIN
    script.write(QStringLiteral("@echo %1 %cd%>> \"%ESCHF_TEST_MARK%\"\r\n").arg(origin).toLocal8Bit());
#else
    script.write(QStringLiteral("echo %1 \"$(pwd)\" >> \"$ESCHF_TEST_MARK\"\n").arg(origin).toUtf8());
#endif
}

QString readMark(const QString& mark)
{
    QFile file(mark);
    // A missing mark file yields an empty string, so the `QTRY` checks keep polling until a
    // started script has written it.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // `trimmed()` drops the line ending and the Windows echo's trailing text so the comparison
    // sees only "origin directory".
    return QString::fromLocal8Bit(file.readAll()).trimmed();
}

} // namespace

class TestFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void listFiles_data();
    void listFiles();
    void listFilesKeepsLines();
    void deleteFilesLeavesFolders();
    void updateMode();
    void replaceSendingFiles_data();
    void replaceSendingFiles();
    void replaceWithoutFiles_data();
    void replaceWithoutFiles();
    void downloadScriptSearch_data();
    void downloadScriptSearch();
    void refreshOldFiles_data();
    void refreshOldFiles();

private:
    QString programFolder() const { return m_dir->path() + QStringLiteral("/program"); }
    QString markFile() const { return m_dir->filePath(QStringLiteral("mark.txt")); }

    // A fresh temporary folder per test function: `init` makes it and `cleanup` destroys it last,
    // after everything that used it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Every message the window raises, recorded in order by the handler installed in `init`; tests
    // check it stays empty or holds exactly one warning.
    QList<QPair<MessageKind, QString>> m_messages;
    std::unique_ptr<eschf::TDM> m_dm;
    std::unique_ptr<TfrmMain> m_window;
    // The process's working directory and PATH as found in `init`; `downloadScriptSearch` changes
    // both, and `cleanup` puts them back.
    QString m_workingDir;
    QByteArray m_path;
};

void TestFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The program folder exists before the window is built and before `setProgramFolder` points it
    // there.
    QVERIFY(QDir().mkpath(programFolder()));
    eschf::setMessageHandler([this](MessageKind kind, const QString& text) {
        m_messages.append({kind, text});
    });
    m_dm = std::make_unique<eschf::TDM>();
    m_window = std::make_unique<TfrmMain>(*m_dm, programFolder() + QStringLiteral("/MdbConnect.ini"));
    m_window->setProgramFolder(programFolder());
    // Messages raised while the window was being constructed are dropped, so tests only see what
    // their own actions caused.
    m_messages.clear();
    m_workingDir = QDir::currentPath();
    m_path = qgetenv("PATH");
    // Each test script writes its mark to this path, inside the temporary folder.
    qputenv("ESCHF_TEST_MARK", QDir::toNativeSeparators(markFile()).toLocal8Bit());
}

void TestFiles::cleanup()
{
    // The working directory and PATH are restored first, so a later test starts from the runner's
    // own settings.
    QDir::setCurrent(m_workingDir);
    qputenv("PATH", m_path);
    // The window is destroyed before `m_dm` because it was built on a reference to `*m_dm`; the
    // message handler is still set, so messages raised during teardown land in `m_messages`.
    m_window.reset();
    m_dm.reset();
    eschf::setMessageHandler({});
    m_dir.reset();
}

void TestFiles::listFiles_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("folder"); // under the temporary folder
    QTest::addColumn<bool>("namesOnly");
    QTest::addColumn<QStringList>("expected"); // "~" stands for the temporary folder

    // The entries cover an upper-case extension, a hidden file, a folder named like an invoice,
    // brackets in a name and non-matching extensions (.txt, .xmlx).
    const QStringList entries{QStringLiteral("in/b.xml"),       QStringLiteral("in/A.XML"),
                              QStringLiteral("in/c.txt"),       QStringLiteral("in/d.xmlx"),
                              QStringLiteral("in/.hidden.xml"), QStringLiteral("in/sub.xml/"),
                              QStringLiteral("in/[1].xml"),     QStringLiteral("in/x1.xml")};
    const QStringList names{QStringLiteral(".hidden.xml"), QStringLiteral("[1].xml"),
                            QStringLiteral("A.XML"),       QStringLiteral("b.xml"),
                            QStringLiteral("sub.xml"),     QStringLiteral("x1.xml")};
    // All six names matching *.xml are listed, the folder sub.xml and the hidden file included.
    QTest::newRow("names only") << entries << QStringLiteral("in/") << true << names;
    QStringList paths;
    for (const QString& name : names)
        paths.append(QStringLiteral("~/in/") + name);
    QTest::newRow("with the folder") << entries << QStringLiteral("in/") << false << paths;
    // A folder text without its separator is a prefix of the names.
    QTest::newRow("prefix") << entries << QStringLiteral("in/x") << false
                            << QStringList{QStringLiteral("~/in/xx1.xml")};
    // A folder that does not exist adds no lines at all.
    QTest::newRow("missing folder") << entries << QStringLiteral("none/") << true << QStringList();
}

void TestFiles::listFiles()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, folder);
    QFETCH(bool, namesOnly);
    QFETCH(QStringList, expected);

    makeEntries(m_dir->path(), entries);
    m_window->ListFiles(m_dir->path() + QLatin1Char('/') + folder, QStringLiteral("*.xml"), namesOnly);
    // "~" in the expected lines becomes the real temporary path only now, since the path is known
    // only at run time.
    expected.replaceInStrings(QStringLiteral("~"), m_dir->path());
    QCOMPARE(lines(m_window->LogLB), expected);
}

void TestFiles::listFilesKeepsLines()
{
    makeEntries(m_dir->path(), {QStringLiteral("in/a.xml")});
    m_window->LogLB->addItem(QStringLiteral("before"));
    // `ListFiles` appends to the list instead of clearing it.
    m_window->ListFiles(m_dir->path() + QStringLiteral("/in/"), QStringLiteral("*.xml"), true);
    QCOMPARE(lines(m_window->LogLB), (QStringList{QStringLiteral("before"), QStringLiteral("a.xml")}));
}

// A folder whose name matches the mask keeps itself and everything in it.
void TestFiles::deleteFilesLeavesFolders()
{
    const QString root = programFolder();
    makeEntries(root,
                {QStringLiteral("recv/a.xml"), QStringLiteral("recv/B.XML"), QStringLiteral("recv/.h.xml"),
                 QStringLiteral("recv/keep.txt"), QStringLiteral("recv/sub.xml/inside.xml")});
    // A file the owner may only read is made after the others; the expected result shows the mask
    // deletes it too.
    QFile readOnly(root + QStringLiteral("/recv/ro.xml"));
    QVERIFY(readOnly.open(QIODevice::WriteOnly));
    readOnly.close();
    readOnly.setPermissions(QFileDevice::ReadOwner);

    // The mask also takes the upper-case B.XML and the hidden .h.xml; keep.txt stays, and so does
    // the folder sub.xml with its content.
    TfrmMain::DeleteFiles(root + QStringLiteral("/recv/*.xml"));
    QCOMPARE(entriesUnder(root),
             (QStringList{QStringLiteral("recv/keep.txt"), QStringLiteral("recv/sub.xml/")}));
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/recv/sub.xml/inside.xml")));
}

void TestFiles::updateMode()
{
    const QList<QWidget*> controls{m_window->UpdateOldFiles, m_window->UpdateSendingFiles,
                                   m_window->UpdateOldInDBCB};
    // The window must be exposed before the synthetic click, or the click would not reach the
    // check box.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCheckBox* const mode = m_window->EnableUpdateOldCB;
    // The click lands 5 pixels in, halfway down, where the box's indicator sits, so it goes
    // through the real mouse path rather than `setChecked`.
    QTest::mouseClick(mode, Qt::LeftButton, Qt::NoModifier, QPoint(5, mode->height() / 2));
    QVERIFY(mode->isChecked());
    for (const QWidget* control : controls)
        QVERIFY(control->isEnabled());

    // The inner box is ticked while the mode is on; turning the mode off must disable it without
    // clearing the tick.
    m_window->UpdateOldInDBCB->setChecked(true);
    QTest::mouseClick(mode, Qt::LeftButton, Qt::NoModifier, QPoint(5, mode->height() / 2));
    QVERIFY(!mode->isChecked());
    for (const QWidget* control : controls)
        QVERIFY(!control->isEnabled());
    // Switched off, the box keeps its tick: the import reads it.
    QVERIFY(m_window->UpdateOldInDBCB->isChecked());
}

void TestFiles::replaceSendingFiles_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("after");

    // Traced: a.xml is in both folders, so recv3 gets "new a"; b.xml is only in recv3 and keeps
    // "old b"; c.xml stays in recv, which is copied from and not emptied.
    QTest::newRow("replaced and missing")
        << QStringList{QStringLiteral("recv3/a.xml=old a"), QStringLiteral("recv3/b.xml=old b"),
                       QStringLiteral("recv/a.xml=new a"), QStringLiteral("recv/c.xml=new c")}
        << QStringList{QStringLiteral("a.xml - Заменён"), QStringLiteral("b.xml - Не найден")}
        << QStringList{QStringLiteral("recv/c.xml=new c"), QStringLiteral("recv3/a.xml=new a"),
                       QStringLiteral("recv3/b.xml=old b")};
    // An empty recv folder is created so the lookup finds the folder but no file; the recv3 folder
    // x.xml is reported as not found.
    QTest::newRow("sub-folder named like a file")
        << QStringList{QStringLiteral("recv3/x.xml/"), QStringLiteral("recv/")}
        << QStringList{QStringLiteral("x.xml - Не найден")} << QStringList{QStringLiteral("recv3/x.xml/")};
    // Nothing can be copied onto a folder: both sides stay as they were.
    QTest::newRow("sub-folder with a namesake file")
        << QStringList{QStringLiteral("recv3/y.xml/"), QStringLiteral("recv/y.xml=new y")}
        << QStringList{QStringLiteral("y.xml - Ошибка замены")}
        << QStringList{QStringLiteral("recv/y.xml=new y"), QStringLiteral("recv3/y.xml/")};
    // A folder in recv is treated as no file at all, so recv3's z.xml keeps its old content.
    QTest::newRow("namesake in recv is a folder")
        << QStringList{QStringLiteral("recv3/z.xml=old z"), QStringLiteral("recv/z.xml/")}
        << QStringList{QStringLiteral("z.xml - Не найден")}
        << QStringList{QStringLiteral("recv/z.xml/"), QStringLiteral("recv3/z.xml=old z")};
    // Both names are Q.XML, so the upper-case extension must still match the mask for the file to
    // be replaced.
    QTest::newRow("names matched without case")
        << QStringList{QStringLiteral("recv3/Q.XML=old"), QStringLiteral("recv/Q.XML=new")}
        << QStringList{QStringLiteral("Q.XML - Заменён")} << QStringList{QStringLiteral("recv3/Q.XML=new")};
}

void TestFiles::replaceSendingFiles()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, after);

    makeEntries(programFolder(), before);
    // The earlier line is absent from the expected lines, so the command clears the list before
    // reporting.
    m_window->LogLB->addItem(QStringLiteral("an earlier line"));
    m_window->UpdateSendingFilesClick();
    QCOMPARE(::lines(m_window->LogLB), lines);
    QCOMPARE(entriesUnder(programFolder()), after);
    // The bar runs from 0 to the last line's index: with two lines, the maximum and the final
    // value are both 1.
    QCOMPARE(m_window->MainProgressBar->maximum(), lines.size() - 1);
    QCOMPARE(m_window->MainProgressBar->value(), lines.size() - 1);
    QVERIFY(m_messages.isEmpty());
}

void TestFiles::replaceWithoutFiles_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::newRow("no recv3") << QStringList();
    // recv holds an invoice, but only recv3 counts: a text file alone there means no files.
    QTest::newRow("recv3 without invoices")
        << QStringList{QStringLiteral("recv3/readme.txt"), QStringLiteral("recv/a.xml")};
}

void TestFiles::replaceWithoutFiles()
{
    QFETCH(QStringList, before);

    makeEntries(programFolder(), before);
    m_window->LogLB->addItem(QStringLiteral("an earlier line"));
    m_window->UpdateSendingFilesClick();
    // Even with no files, the earlier line is removed before the warning is shown.
    QCOMPARE(m_window->LogLB->count(), 0);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().first, MessageKind::Warning);
    QCOMPARE(m_messages.first().second, QStringLiteral("В папке нет файлов."));
}

void TestFiles::downloadScriptSearch_data()
{
    QTest::addColumn<QStringList>("placed"); // where scripts lie: program, cwd, path
    QTest::addColumn<QString>("started");    // whose script ran; empty: none

    // Each row drops the place that would win, proving the search order: program folder, then
    // working directory, then PATH.
    QTest::newRow("program folder first")
        << QStringList{QStringLiteral("program"), QStringLiteral("cwd"), QStringLiteral("path")}
        << QStringLiteral("program");
    QTest::newRow("working directory next")
        << QStringList{QStringLiteral("cwd"), QStringLiteral("path")} << QStringLiteral("cwd");
    QTest::newRow("then PATH") << QStringList{QStringLiteral("path")} << QStringLiteral("path");
    QTest::newRow("nowhere") << QStringList() << QString();
}

void TestFiles::downloadScriptSearch()
{
    QFETCH(QStringList, placed);
    QFETCH(QString, started);

    const QString cwd = m_dir->filePath(QStringLiteral("cwd"));
    const QString onPath = m_dir->filePath(QStringLiteral("path"));
    QVERIFY(QDir().mkpath(cwd));
    for (const QString& place : placed)
        writeScript(place == QStringLiteral("program") ? programFolder() : m_dir->filePath(place), place);
    QVERIFY(QDir::setCurrent(cwd));
    // The test folder goes ahead of the saved PATH, so its script is found before any real one on
    // the system.
    qputenv("PATH", (QDir::toNativeSeparators(onPath) + QDir::listSeparator()).toLocal8Bit() + m_path);

    m_window->GetInvoicesBtnClick();
    if (started.isEmpty()) {
        // The 300 ms wait gives a wrongly started script time to write its mark before its absence
        // is checked.
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(markFile()));
        // Which script, and where it was looked for.
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.first().first, MessageKind::Warning);
        const QString text = m_messages.first().second;
        // The warning must name the script, the program folder with its trailing separator, the
        // working directory and PATH.
        for (const QString& named : {kScriptName, QDir::toNativeSeparators(programFolder() + u'/'),
                                     QDir::toNativeSeparators(cwd), QStringLiteral("PATH")})
            QVERIFY2(text.contains(named), qPrintable(text));
        return;
    }
    // The script runs in the program's working directory.
    QTRY_COMPARE_WITH_TIMEOUT(readMark(markFile()),
                              started + QLatin1Char(' ') + QDir::toNativeSeparators(cwd), 10000);
    QVERIFY(m_messages.isEmpty());
}

void TestFiles::refreshOldFiles_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("invoices deleted")
        << QStringList{QStringLiteral("recv/a.xml"), QStringLiteral("recv/B.XML"),
                       QStringLiteral("recv/keep.txt"), QStringLiteral("recv/sub.xml/inside.xml"),
                       QStringLiteral("recv3/a.xml")}
        << QStringList{QStringLiteral("recv/keep.txt"), QStringLiteral("recv/sub.xml/"),
                       QStringLiteral("recv3/a.xml")};
    // An empty recv still lists nothing, since `entriesUnder` does not show recv itself.
    QTest::newRow("empty recv") << QStringList{QStringLiteral("recv/")} << QStringList();
    // A missing recv must pass silently; the empty `m_messages` check below covers this case too.
    QTest::newRow("no recv") << QStringList() << QStringList();
}

// The download starts afterwards in every case, even with its own button disabled.
void TestFiles::refreshOldFiles()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);

    makeEntries(programFolder(), before);
    writeScript(programFolder(), QStringLiteral("program"));
    // With the download button disabled, `UpdateOldFilesClick` must start the script by itself,
    // not through that button.
    m_window->GetInvoicesBtn->setEnabled(false);
    m_window->UpdateOldFilesClick();
    QCOMPARE(entriesUnder(programFolder()), after);
    // The old files are already gone when checked, while the script's mark is polled, since it
    // runs as a separate process.
    QTRY_VERIFY_WITH_TIMEOUT(readMark(markFile()).startsWith(QStringLiteral("program")), 10000);
    QVERIFY(m_messages.isEmpty());
}

// Builds the application object that the widget tests need and runs every private slot of
// `TestFiles` in turn.
QTEST_MAIN(TestFiles)
#include "tst_gui_files.moc"
