// The branch redirection window on a real database: the SQLite file through QSQLITE, the same file
// through QODBC and the SQLite ODBC driver, and the SQL Server that ESCHF_TEST_MSSQL names.
#include "app/program.h"
#include "app/tfrmmain.h"
#include "data/error.h"
#include "data/query.h"
#include "data/tdm.h"
#include "settings/invpredprsgrid.h"
#include "settings/invpredprsmessages.h"
#include "settings/invpredprsmodel.h"
#include "settings/tfrminvpredprs.h"
#include "testdatabase.h"
#include "testsupport.h"
#include "widgets/messages.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace eschf;
using namespace Qt::Literals::StringLiterals;

namespace {

// A row the window writes cannot be read back under Wine through the other SQLite.
const char* const kWineOdbcWrites =
    "Wine: the ODBC driver here is the host's SQLite (unix locking) inside a process whose checks read the "
    "same WAL database with the Windows SQLite (LockFileEx locking)";

// The three configurations every test runs against. initTestCase_data makes them a global data
// column, so each test function runs once per value, and init skips a value whose driver or server
// is not available.
enum class Backend
{
    // The SQLite file in m_dir, opened directly through the QSQLITE driver.
    Sqlite,
    // The same SQLite file, reached through QODBC with the driver that odbcSqliteDriver finds.
    OdbcSqlite,
    // The server that test::serverConnectionString names; TestDatabase is then built with
    // test::Backend::MsSql.
    MsSql,
};

// Returns the ODBC driver name that connection() puts after Driver=. It returns an empty string
// when /etc/odbcinst.ini cannot be opened or does not contain the text [SQLite3], and init uses
// the empty result to skip the OdbcSqlite backend.
QString odbcSqliteDriver()
{
    QFile ini(u"/etc/odbcinst.ini"_s);
    // The open is checked first, so an unreadable file never reaches readAll; the check is a plain
    // substring search over the whole file.
    if (ini.open(QIODevice::ReadOnly) && ini.readAll().contains("[SQLite3]"))
        return u"SQLite3"_s;
    return {};
}

// Key presses for every character, Cyrillic included.
void typeText(QWidget* widget, const QString& text)
{
    // Characters are sent one QChar at a time. Code points below 0x80 go through keyClick with
    // their Latin-1 char, so Qt maps them to key codes. Anything else, such as the Cyrillic letter
    // in "12а", is sent with Key_unknown and the character only as event text, which the line edit
    // inserts.
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(widget, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// One call of the ask handler installed in initTestCase, kept so that tests can check how many
// messages came, their kind, their text and what was highlighted while each was up.
struct Message
{
    invpredprs::Ask kind;
    QString text;
    // Filled inside the handler at the moment the message appears, so refusals can be checked to
    // point at the cell they name. It is empty when no form exists.
    QModelIndexList highlighted; // the grid's selection while the message is up
};

} // namespace

// Registering Backend as a metatype lets it serve as a QTest data column, read with QFETCH_GLOBAL.
Q_DECLARE_METATYPE(Backend)

class TestInvPredprsWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of window.db inside m_dir. Both SQLite backends open this one file, only through
    // different drivers.
    QString m_file;
    // Backend of the current global data row. init sets it before anything calls connection().
    Backend m_backend = Backend::Sqlite;
    // Owned for one test row. cleanup resets m_form, then m_dm, then m_database, so the window
    // goes before the TDM it reads through and the TDM before the database.
    std::unique_ptr<test::TestDatabase> m_database;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<TfrmInvPredprs> m_form;
    // Every message the handler received since init cleared the list.
    QList<Message> m_messages;
    // The handler returns this for questions only; errors always get true. init resets it to
    // false, so a question is answered No unless the test sets it first.
    bool m_answer = false; // to every question

    ConnectionParams connection() const;
    TfrmInvPredprs& openWindow();
    // Valid only while m_form holds a form.
    InvPredprsGrid* grid() { return m_form->InvPredprsDBGridEh; }
    InvPredprsModel* model() { return m_form->model(); }
    // values is raw SQL text spliced after VALUES, for example "('100', 1, 2)" or several tuples
    // separated by commas.
    void seed(const QString& values);
    void seedDirectory();
    QString table() const;
    QString gridRows();
    QLineEdit* openCell(int row, int column);
    void typeCell(int row, int column, const QString& text);
    int rowOf(const QString& unn, int dopUnn);
    QMenu* openPopup(int row);

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void menuCommandOpensFreshModalWindow();
    void showsCurrentRowsEachTimeItOpens();
    void ordersUnnAsTextThenDopUnnAsNumber();
    void newRowPostedWhenLeavingIt_data();
    void newRowPostedWhenLeavingIt();
    void insertAndAppendKeys();
    void popupAddsAndDeletesAsTheKeys();
    void changesHitOnlyTheKeyedRow_data();
    void changesHitOnlyTheKeyedRow();
    void refusedRowStaysInEditing_data();
    void refusedRowStaysInEditing();
    void changeOfVanishedRowReported();
    void keyThatIsNotUniqueChangesNothing();
    void writeWaitsForTheImportAndKeepsTheRow();
    void closingPostsTheRow();
    void noConnectionGivesMessageAndEmptyGrid();
    void columnsFitTheGrid_data();
    void columnsFitTheGrid();
    void warnsButWritesTheRow_data();
    void warnsButWritesTheRow();
    void listsTheDirectorysBranches_data();
    void listsTheDirectorysBranches();
    void ctrlDeleteFromAnOpenCellDeletesTheRow_data();
    void ctrlDeleteFromAnOpenCellDeletesTheRow();
};

// Row names are the drivers. Each test function runs once per row, and init reads the row with
// QFETCH_GLOBAL.
void TestInvPredprsWindow::initTestCase_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("QSQLITE") << Backend::Sqlite;
    QTest::newRow("QODBC-SQLite3") << Backend::OdbcSqlite;
    QTest::newRow("SQL Server") << Backend::MsSql;
}

void TestInvPredprsWindow::initTestCase()
{
    // Every SQLite file and the settings file of menuCommandOpensFreshModalWindow live in m_dir,
    // so nothing can run without it.
    QVERIFY(m_dir.isValid());
    prepareApplication(*qApp);
    // The handler takes the place of the window's dialogs. Errors return true, and questions
    // return m_answer, so tests choose Yes or No by setting m_answer before the action that asks.
    invpredprs::setAskHandler([this](invpredprs::Ask kind, const QString& text) {
        m_messages.append(
            {kind, text, m_form ? grid()->selectionModel()->selectedIndexes() : QModelIndexList()});
        return kind == invpredprs::Ask::Error || m_answer;
    });
}

void TestInvPredprsWindow::init()
{
    QFETCH_GLOBAL(Backend, backend);
    m_backend = backend;
    // The backend is skipped here, before any database object is made, so cleanup has nothing of
    // it to release.
    if (backend == Backend::OdbcSqlite && odbcSqliteDriver().isEmpty())
        QSKIP("the SQLite3 ODBC driver is not installed");
    if (backend == Backend::MsSql && test::serverConnectionString().isEmpty())
        QSKIP("ESCHF_TEST_MSSQL names no SQL Server");
    // The path is the same for every test; a new test::TestDatabase is built on it each time.
    m_file = m_dir.filePath(u"window.db"_s);
    // Both SQLite backends use test::Backend::Sqlite on m_file, so QSQLITE and ODBC differ only in
    // the connection that connection() builds.
    m_database = std::make_unique<test::TestDatabase>(
        backend == Backend::MsSql ? test::Backend::MsSql : test::Backend::Sqlite, m_file);
    // Each TDM in this file gets its own name, "window", "worker" or "MDBConnection", and several
    // are open together in some tests.
    m_dm = std::make_unique<TDM>(u"window"_s);
    m_dm->open(connection());
    // Cleared per test row, so message counts start at zero and questions default to No.
    m_messages.clear();
    m_answer = false;
}

void TestInvPredprsWindow::cleanup()
{
    // Reverse order of creation: form, then data module, then database.
    m_form.reset();
    m_dm.reset();
    m_database.reset();
}

ConnectionParams TestInvPredprsWindow::connection() const
{
    // The server backend takes its parameters as the TestDatabase built them.
    if (m_backend == Backend::MsSql)
        return m_database->connectionParams();
    // The ODBC connection string names the driver from odbcinst.ini, and the database is the same
    // m_file, given as the path that test::hostPath returns.
    if (m_backend == Backend::OdbcSqlite)
        return {
            u"QODBC"_s,
            u"Driver=%1;Database=%2;Timeout=5000"_s.arg(odbcSqliteDriver(), eschf::test::hostPath(m_file)),
            {},
            {}};
    // QSQLITE takes the file path as the database name, with no user or password.
    return {u"QSQLITE"_s, m_file, {}, {}};
}

TfrmInvPredprs& TestInvPredprsWindow::openWindow()
{
    // The old form is destroyed before the new one is built. Tests call openWindow twice, and
    // showsCurrentRowsEachTimeItOpens shows that the new form reads the table anew.
    m_form.reset();
    m_form = std::make_unique<TfrmInvPredprs>(*m_dm);
    m_form->show();
    // A window that is not exposed in time only logs a warning; the test goes on.
    if (!QTest::qWaitForWindowExposed(m_form.get()))
        qWarning("window not exposed");
    return *m_form;
}

void TestInvPredprsWindow::seed(const QString& values)
{
    // The column list fixes the order, so each tuple is unn, dopUnn, newDopUnn.
    m_database->exec(u"INSERT INTO invPredprs(unn, dopUnn, newDopUnn) VALUES "_s + values);
}

// A head office with branches 1 and 2, and branch 7 that pays through it; an organisation without
// branch codes.
void TestInvPredprsWindow::seedDirectory()
{
    // warnsButWritesTheRow and listsTheDirectorysBranches depend on these exact rows. Branch 99 is
    // warned with "есть: 1, 2", which leaves out branch 7, the one whose idPlat points at row 3.
    m_database->exec(u"INSERT INTO tbPredpr(idPredpr, UNN, DopUNN, idPlat) VALUES "
                     u"(2, '190555002', NULL, NULL), (3, '190555003', 1, NULL), (4, '190555003', 2, NULL), "
                     u"(5, '190555003', 7, 3)"_s);
}

// The table as "unn/dopUnn/newDopUnn" rows in key order.
QString TestInvPredprsWindow::table() const
{
    // Reads through m_database, not the window's TDM, so it shows what is stored in the database
    // rather than what the grid shows. The seed ('100', 1, 2) reads as "100/1/2".
    QStringList rows;
    for (const QStringList& row :
         m_database->select(u"SELECT unn, dopUnn, newDopUnn FROM invPredprs ORDER BY unn, dopUnn"_s).rows)
        rows << row.join(u'/');
    // Rows come in the SELECT's order, with unn compared as text, so '1000' comes before '200'.
    return rows.join(u' ');
}

// The model's display text for every row and column in model order, in the same "a/b/c" form as
// table(). A row still being edited appears here but not in table().
QString TestInvPredprsWindow::gridRows()
{
    QStringList rows;
    for (int row = 0; row < model()->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model()->columnCount(); ++column)
            cells << model()->index(row, column).data().toString();
        rows << cells.join(u'/');
    }
    return rows.join(u' ');
}

// Makes the cell current, then asks the grid to edit it. Only a QLineEdit under the viewport that
// is not hidden counts as the open editor; nullptr when there is none.
QLineEdit* TestInvPredprsWindow::openCell(int row, int column)
{
    const QModelIndex index = model()->index(row, column);
    grid()->setCurrentIndex(index);
    grid()->edit(index);
    for (QLineEdit* editor : grid()->viewport()->findChildren<QLineEdit*>()) {
        if (!editor->isHidden())
            return editor;
    }
    return nullptr;
}

// Types into a cell as the operator does and ends the cell with Enter, staying in the row.
void TestInvPredprsWindow::typeCell(int row, int column, const QString& text)
{
    QLineEdit* editor = openCell(row, column);
    QVERIFY(editor);
    // Selecting all makes the typed text replace the cell's content instead of adding to it.
    editor->selectAll();
    // Empty text is typed as Delete over the selection, leaving the cell empty, as in the "no new
    // code" case.
    if (text.isEmpty())
        QTest::keyClick(editor, Qt::Key_Delete);
    else
        typeText(editor, text);
    // Enter ends the cell but stays in the row, so the row is not left and nothing is posted yet.
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the delegate commits an Enter queued
}

int TestInvPredprsWindow::rowOf(const QString& unn, int dopUnn)
{
    // A linear search over the model rows, comparing display text. dopUnn is compared as
    // QString::number, so 2 matches "2". It returns -1 when no row matches.
    for (int row = 0; row < model()->rowCount(); ++row) {
        if (model()->index(row, 0).data().toString() == unn &&
            model()->index(row, 1).data().toString() == QString::number(dopUnn))
            return row;
    }
    return -1;
}

// Right-clicks the row's first cell as the operator does; the popup is left open.
QMenu* TestInvPredprsWindow::openPopup(int row)
{
    // Centre of the row's first cell, in viewport coordinates.
    const QPoint pos = grid()->visualRect(model()->index(row, 0)).center();
    // The left-button-free right click makes the row current first, which posts a row being
    // edited, as popupAddsAndDeletesAsTheKeys relies on.
    QTest::mouseClick(grid()->viewport(), Qt::RightButton, {}, pos);
    // An explicit QContextMenuEvent with the same local point and its global position follows the
    // click, so the grid opens its popup.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, grid()->viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(grid()->viewport(), &event);
    // nullptr when no popup opened; the caller closes the menu it gets.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Opens the window twice through the main form's menu command and checks each time that a new
// modal child window was built and was destroyed after closing.
void TestInvPredprsWindow::menuCommandOpensFreshModalWindow()
{
    seed(u"('100', 1, 2)"_s);
    const QString settings = m_dir.filePath(u"MdbConnect.ini"_s);
    // The settings file points the main form at this test's database, so the window shows the
    // seeded row.
    test::writeSettings(settings, m_database->connectionString(), m_dir.path() + u"/"_s);
    setMessageHandler([](MessageKind, const QString&) {});
    TDM mainDm(u"MDBConnection"_s);
    TfrmMain owner(mainDm, settings);
    owner.show();
    QList<QPointer<QWidget>> seen;
    for (int use = 0; use < 2; ++use) {
        bool checked = false;
        // trigger() returns only after the form closes, so the checks are queued to run inside the
        // window's modal loop. A failed QVERIFY there leaves only the lambda, so checked is
        // verified after trigger returns, and form->close() is what lets trigger return.
        QTimer::singleShot(0, this, [&] {
            auto* form = qobject_cast<TfrmInvPredprs*>(QApplication::activeModalWidget());
            QVERIFY(form);
            checked = true;
            seen << form;
            QCOMPARE(form->parentWidget(), static_cast<QWidget*>(&owner));
            QCOMPARE(form->windowTitle(), u"Настройка перенаправления филиалов"_s);
            QVERIFY(form->windowFlags().testFlags(Qt::WindowMinMaxButtonsHint));
            QCOMPARE(form->font().family(), u"Tahoma"_s);
            QCOMPARE(form->model()->rowCount(), 1);
            const QStringList titles{u"УНП"_s, u"Код филиала"_s, u"Новый код филиала"_s};
            for (int column = 0; column < titles.size(); ++column)
                QCOMPARE(form->model()->headerData(column, Qt::Horizontal).toString(), titles[column]);
            form->close();
        });
        owner.FilialSettingsMMBtn->trigger();
        QVERIFY(checked);
        // No form is left among the owner's children, so the second use cannot reuse the first
        // form.
        QVERIFY(owner.findChildren<TfrmInvPredprs*>().isEmpty());
    }
    setMessageHandler({});
    QCOMPARE(seen.size(), 2);
    // Both forms were deleted, not just hidden.
    QVERIFY(seen[0].isNull() && seen[1].isNull());
}

void TestInvPredprsWindow::showsCurrentRowsEachTimeItOpens()
{
    seed(u"('100', 1, 2), ('200', 3, 4)"_s);
    openWindow();
    QCOMPARE(gridRows(), u"100/1/2 200/3/4"_s);
    // Only the form goes; m_dm, the window's connection, stays open between the two openings.
    m_form.reset();

    // Changed by someone else between the two openings, the window's connection staying open.
    m_database->exec(u"UPDATE invPredprs SET newDopUnn = 5 WHERE unn = '200';"
                     u"DELETE FROM invPredprs WHERE unn = '100';"
                     u"INSERT INTO invPredprs VALUES ('300', 6, 7)"_s);
    openWindow();
    // Row '100' deleted, '200' updated to 5 and '300' added, all shown on the second opening
    // without any message.
    QCOMPARE(gridRows(), u"200/3/5 300/6/7"_s);
    QVERIFY(m_messages.isEmpty());
}

void TestInvPredprsWindow::ordersUnnAsTextThenDopUnnAsNumber()
{
    // The expected order treats unn as text, so '10' < '100200300' < '9', and dopUnn as a number
    // within '10': 2, 9, 10, where text order would put 10 first.
    seed(u"('9', 1, 1), ('10', 10, 1), ('10', 9, 1), ('100200300', 1, 1), ('10', 2, 1)"_s);
    openWindow();
    QCOMPARE(gridRows(), u"10/2/1 10/9/1 10/10/1 100200300/1/1 9/1/1"_s);
}

void TestInvPredprsWindow::newRowPostedWhenLeavingIt_data()
{
    // Each row names one way of leaving a new row while its last cell's editor is still open.
    QTest::addColumn<QString>("leaving");
    QTest::newRow("Up from the cell editor") << u"up"_s;
    QTest::newRow("Tab past the last cell") << u"tab"_s;
    QTest::newRow("click on another row") << u"click"_s;
    QTest::newRow("current row set by program") << u"program"_s;
    QTest::newRow("Insert of another row") << u"insert"_s;
}

void TestInvPredprsWindow::newRowPostedWhenLeavingIt()
{
    QFETCH(QString, leaving);
    if (m_backend == Backend::OdbcSqlite && test::underWine())
        QSKIP(kWineOdbcWrites);
    seed(u"('100', 1, 2)"_s);
    openWindow();
    // The import worker's own connection, as organisation resolution reads the redirection.
    TDM worker(u"worker"_s);
    worker.open(connection());
    // Looks up unn 100200300 with dopUnn 7 and gives newDopUnn, or a null QVariant when no row is
    // found. The query is closed each time, so the next call reads the table again.
    const auto redirection = [&worker]() -> QVariant {
        worker.qSelectInvPredpr.setParam(u"unn", u"100200300"_s);
        worker.qSelectInvPredpr.setParam(u"dopUnn", 7);
        worker.qSelectInvPredpr.open();
        const QVariant value =
            worker.qSelectInvPredpr.eof() ? QVariant() : worker.qSelectInvPredpr.field(u"newDopUnn");
        worker.qSelectInvPredpr.close();
        return value;
    };

    // Down from the last row appends a new row in inserting mode.
    QTest::keyClick(grid(), Qt::Key_Down); // past the last row: a new row
    QCOMPARE(model()->rowCount(), 2);
    QVERIFY(model()->isInserting());
    typeCell(1, 0, u"100200300"_s);
    typeCell(1, 1, u"7"_s);
    // The last cell is typed without Enter, so its editor is still open when the row is left.
    QLineEdit* editor = openCell(1, 2);
    QVERIFY(editor);
    typeText(editor, u"12"_s);

    // Still in editing: nothing is in the table, the resolution does not see it.
    QCOMPARE(table(), u"100/1/2"_s);
    // Before leaving, the worker's connection sees no redirection.
    QVERIFY(redirection().isNull());

    if (leaving == u"up"_s) {
        QTest::keyClick(editor, Qt::Key_Up);
    } else if (leaving == u"tab"_s) {
        QTest::keyClick(editor, Qt::Key_Tab);
    } else if (leaving == u"click"_s) {
        const QRect cell = grid()->visualRect(model()->index(0, 1));
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
    } else if (leaving == u"program"_s) {
        // Enter first ends the open cell, then the program moves the current row.
        QTest::keyClick(editor, Qt::Key_Return);
        grid()->setCurrentIndex(model()->index(0, 0));
    } else {
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClick(grid(), Qt::Key_Insert);
    }

    // value(0) gives an empty Message when the list is empty, so the diagnostic is safe to build
    // either way.
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).text));
    QCOMPARE(table(), u"100/1/2 100200300/7/12"_s);
    // The posted row is stored where the worker's separate connection reads 12.
    QCOMPARE(redirection().toInt(), 12);
    if (leaving == u"insert"_s) {
        QCOMPARE(model()->editRow(), 1); // the new one, before the posted row
        QCOMPARE(model()->index(2, 0).data().toString(), u"100200300"_s);
    } else {
        // editRow -1 means no row is being edited.
        QCOMPARE(model()->editRow(), -1);
        QCOMPARE(gridRows(), u"100/1/2 100200300/7/12"_s);
    }
}

void TestInvPredprsWindow::insertAndAppendKeys()
{
    seed(u"('100', 1, 2), ('200', 3, 4)"_s);
    openWindow();

    // Insert puts the new row before the current one and keeps it there after the post.
    grid()->setCurrentIndex(model()->index(1, 0));
    QTest::keyClick(grid(), Qt::Key_Insert);
    // The inserted row takes row 1, and the cursor stays on it.
    QCOMPARE(model()->editRow(), 1);
    QCOMPARE(grid()->currentIndex().row(), 1);
    QTest::keyClick(grid(), Qt::Key_Insert); // already on an empty new row: nothing more
    QCOMPARE(model()->rowCount(), 3);
    typeCell(1, 0, u"300"_s);
    typeCell(1, 1, u"5"_s);
    typeCell(1, 2, u"6"_s);
    // Down leaves the new row and posts it, and the row keeps its place rather than moving to key
    // order.
    QTest::keyClick(grid(), Qt::Key_Down);
    QCOMPARE(gridRows(), u"100/1/2 300/5/6 200/3/4"_s);
    QCOMPARE(grid()->currentIndex().row(), 2);

    // A new row nothing was typed into goes away when left, and is never written.
    QTest::keyClick(grid(), Qt::Key_Down);
    QCOMPARE(model()->rowCount(), 4);
    QTest::keyClick(grid(), Qt::Key_Down); // on the empty new row: no second one
    QCOMPARE(model()->rowCount(), 4);
    // Leaving the untouched new row removes it, and the cursor lands back on row 2.
    QTest::keyClick(grid(), Qt::Key_Up);
    QCOMPARE(model()->rowCount(), 3);
    QCOMPARE(grid()->currentIndex().row(), 2);

    // Esc drops a new row and returns to the row it was inserted before.
    grid()->setCurrentIndex(model()->index(0, 0));
    QTest::keyClick(grid(), Qt::Key_Insert);
    // Insert on row 0 puts the new row at row 0, so the text is typed there.
    typeCell(0, 0, u"400"_s);
    QTest::keyClick(grid(), Qt::Key_Escape);
    QCOMPARE(gridRows(), u"100/1/2 300/5/6 200/3/4"_s);
    QCOMPARE(grid()->currentIndex().row(), 0);
    QVERIFY(m_form->isVisible()); // Esc does not close the window
    // 300 was written by the earlier post; 400 never reached the table.
    QCOMPARE(table(), u"100/1/2 200/3/4 300/5/6"_s);
    QVERIFY(m_messages.isEmpty());
}

void TestInvPredprsWindow::popupAddsAndDeletesAsTheKeys()
{
    seed(u"('100', 1, 2), ('200', 3, 4)"_s);
    openWindow();
    // Returns the action at index when the menu has exactly two actions, otherwise nullptr.
    const auto command = [](QMenu* menu, int index) {
        const QList<QAction*> actions = menu->actions();
        return actions.size() == 2 ? actions[index] : nullptr;
    };

    QMenu* menu = openPopup(1);
    QVERIFY(menu);
    QCOMPARE(command(menu, 0)->text(), u"Добавить строку"_s);
    QCOMPARE(command(menu, 1)->text(), u"Удалить строку"_s);
    QVERIFY(command(menu, 0)->isEnabled() && command(menu, 1)->isEnabled());
    // "Add row" behaves as Insert: a new row before row 1.
    command(menu, 0)->trigger();
    menu->close();
    QCOMPARE(model()->editRow(), 1);
    QCOMPARE(model()->rowCount(), 3);

    menu = openPopup(1);
    QVERIFY(!command(menu, 0)->isEnabled()); // already on an empty new row, as the key
    menu->close();
    typeCell(1, 0, u"300"_s);
    typeCell(1, 1, u"5"_s);
    typeCell(1, 2, u"6"_s);

    // The right click posts the new row before the popup opens on the row clicked.
    m_answer = true;
    // Right-clicking row 0 leaves new row 1, which posts it, so only one message, the delete
    // question for row 0, is expected.
    menu = openPopup(0);
    command(menu, 1)->trigger();
    menu->close();
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].text, u"Удалить перенаправление: УНП 100, код филиала 1 → 2?"_s);
    // The grid keeps 300 where it was entered; the table lists it after 200.
    QCOMPARE(gridRows(), u"300/5/6 200/3/4"_s);
    QCOMPARE(table(), u"200/3/4 300/5/6"_s);
}

void TestInvPredprsWindow::changesHitOnlyTheKeyedRow_data()
{
    // The column edited, or -1 to delete the row.
    QTest::addColumn<int>("column"); // -1: delete the row
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The seed has look-alike keys: the same unn with dopUnn 1, a longer unn '1000' and another
    // unn '200', both with dopUnn 2. A change that used a partial key, or unn alone, would touch
    // them too.
    const QString others = u"100/1/5 1000/2/7 200/2/8"_s;
    // Changing 100/2 from 6 to 9 touches that row alone.
    QTest::newRow("new code") << 2 << u"9"_s << u"100/1/5 100/2/9 1000/2/7 200/2/8"_s;
    // Changing the branch code moves the row to key 100/3 and leaves 100/1 alone.
    QTest::newRow("branch code, part of the key") << 1 << u"3"_s << u"100/1/5 100/3/6 1000/2/7 200/2/8"_s;
    QTest::newRow("taxpayer number, part of the key")
        << 0 << u"300"_s << u"100/1/5 1000/2/7 200/2/8 300/2/6"_s;
    // The blanks are trimmed, so the stored unn is '300'.
    QTest::newRow("blanks around are not kept") << 0 << u" 300 "_s << u"100/1/5 1000/2/7 200/2/8 300/2/6"_s;
    // Typing the stored value back leaves the table as it was and gives no message.
    QTest::newRow("typed back as it was") << 2 << u"6"_s << u"100/1/5 100/2/6 1000/2/7 200/2/8"_s;
    QTest::newRow("deleted") << -1 << QString() << others;
}

void TestInvPredprsWindow::changesHitOnlyTheKeyedRow()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    seed(u"('100', 1, 5), ('100', 2, 6), ('1000', 2, 7), ('200', 2, 8)"_s);
    openWindow();
    // Found by content, because the grid's row order is the model's.
    const int row = rowOf(u"100"_s, 2);
    QVERIFY(row >= 0);
    if (column < 0) {
        grid()->setCurrentIndex(model()->index(row, 0));
        // First Ctrl+Delete is answered No, then Yes, so two questions come and only the second
        // removes the row.
        m_answer = false;
        QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, u"Удалить перенаправление: УНП 100, код филиала 2 → 6?"_s);
        QCOMPARE(model()->rowCount(), 4); // answered No
        m_answer = true;
        QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(model()->rowCount(), 3);
        QCOMPARE(m_messages.size(), 2);
    } else {
        typeCell(row, column, text);
        // Moving to another row posts the edit; that row is 1 when the edited row is 0, otherwise
        // 0.
        grid()->setCurrentIndex(model()->index(row == 0 ? 1 : 0, 0));
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).text));
    }
    QCOMPARE(table(), expected);
    QCOMPARE(model()->editRow(), -1);
}

void TestInvPredprsWindow::refusedRowStaysInEditing_data()
{
    // The stored row to edit, or -1 for a new row appended after the seed.
    QTest::addColumn<int>("row"); // -1: a new row
    // Text for columns 0, 1, 2 in order.
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<int>("column"); // the cell the cursor is put on
    QTest::addColumn<QString>("message");
    QTest::newRow("letters in a branch code") << -1 << QStringList{u"300"_s, u"12а"_s, u"1"_s} << 1
                                              << u"Код филиала «12а» не является целым числом"_s;
    QTest::newRow("letters in the new code")
        << -1 << QStringList{u"300"_s, u"1"_s, u"x"_s} << 2 << u"Новый код филиала «x» не является целым"_s;
    // 2147483648 is one past the largest 32-bit signed int.
    QTest::newRow("branch code beyond 32 bits")
        << -1 << QStringList{u"300"_s, u"2147483648"_s, u"1"_s} << 1 << u"вне допустимых пределов"_s;
    // Twenty-one characters, one more than the 20 allowed.
    QTest::newRow("taxpayer number of 21 characters")
        << -1 << QStringList{u"123456789012345678901"_s, u"1"_s, u"1"_s} << 0 << u"длиннее 20 знаков"_s;
    // Blanks only, which trimming turns into nothing.
    QTest::newRow("no taxpayer number")
        << -1 << QStringList{u"  "_s, u"1"_s, u"1"_s} << 0 << u"Не задан УНП"_s;
    QTest::newRow("no new code") << -1 << QStringList{u"300"_s, u"1"_s, QString()} << 2
                                 << u"Не задан новый код филиала"_s;
    // A new row with the key of stored row 100/1.
    QTest::newRow("new row with a key already there")
        << -1 << QStringList{u"100"_s, u"1"_s, u"9"_s} << 1 << u"УНП 100 с кодом филиала 1 уже есть"_s;
    // Stored row 100/2 moved onto key 100/1.
    QTest::newRow("stored row moved onto another's key")
        << 1 << QStringList{u"100"_s, u"1"_s, u"6"_s} << 1 << u"УНП 100 с кодом филиала 1 уже есть"_s;
    QTest::newRow("stored row with letters") << 0 << QStringList{u"100"_s, u"1"_s, u"пять"_s} << 2
                                             << u"Новый код филиала «пять» не является целым"_s;
}

void TestInvPredprsWindow::refusedRowStaysInEditing()
{
    QFETCH(int, row);
    QFETCH(QStringList, typed);
    QFETCH(int, column);
    QFETCH(QString, message);
    seed(u"('100', 1, 5), ('100', 2, 6)"_s);
    const QString before = table();
    openWindow();
    if (row < 0) {
        // From row 1, the last seeded row, Down appends the new row as row 2.
        grid()->setCurrentIndex(model()->index(1, 0));
        QTest::keyClick(grid(), Qt::Key_Down);
        row = 2;
    }
    for (int c = 0; c < typed.size(); ++c)
        typeCell(row, c, typed[c]);

    // The program moves the cursor to another row, which tries to post the row.
    grid()->setCurrentIndex(model()->index(row == 0 ? 1 : 0, 0));
    QCOMPARE(m_messages.size(), 1);
    // The refusal is an error. The row stays in editing, the cursor sits on the named cell, and
    // that cell alone is selected, also while the message was up.
    QCOMPARE(m_messages[0].kind, invpredprs::Ask::Error);
    QVERIFY2(m_messages[0].text.contains(message), qPrintable(m_messages[0].text));
    QCOMPARE(model()->editRow(), row);
    QCOMPARE(grid()->currentIndex(), model()->index(row, column));
    QCOMPARE(m_messages[0].highlighted, QModelIndexList{grid()->currentIndex()});
    QCOMPARE(grid()->selectionModel()->selectedIndexes(), QModelIndexList{grid()->currentIndex()});
    for (int c = 0; c < typed.size(); ++c)
        QCOMPARE(model()->index(row, c).data().toString(), typed[c]);
    // The refusal wrote nothing.
    QCOMPARE(table(), before);

    // Leaving again by the keys is refused the same way; Esc gives the stored row back.
    QTest::keyClick(grid(), row == 0 ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(m_messages.size(), 2);
    QCOMPARE(model()->editRow(), row);
    QCOMPARE(grid()->selectionModel()->selectedIndexes(), QModelIndexList{model()->index(row, column)});
    // And by the mouse, from an open cell.
    openCell(row, 1);
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {},
                      grid()->visualRect(model()->index(row == 0 ? 1 : 0, 2)).center());
    QCOMPARE(m_messages.size(), 3);
    QCOMPARE(grid()->currentIndex().row(), row);
    QCOMPARE(grid()->selectionModel()->selectedIndexes(), QModelIndexList{grid()->currentIndex()});
    // Every one of the three refusals highlighted only the refused row.
    for (const Message& refusal : std::as_const(m_messages))
        QVERIFY(refusal.highlighted.size() == 1 && refusal.highlighted[0].row() == row);
    // Esc gives back the stored values, or drops the new row.
    QTest::keyClick(grid(), Qt::Key_Escape);
    QCOMPARE(model()->editRow(), -1);
    QCOMPARE(gridRows(), u"100/1/5 100/2/6"_s);
    QCOMPARE(table(), before);
}

void TestInvPredprsWindow::changeOfVanishedRowReported()
{
    seed(u"('100', 1, 5), ('100', 2, 6)"_s);
    openWindow();
    // Another connection deletes the row after the window has read it.
    m_database->exec(u"DELETE FROM invPredprs WHERE dopUnn = 2"_s);
    typeCell(1, 2, u"9"_s);
    // Posting the change finds no row to update.
    grid()->setCurrentIndex(model()->index(0, 0));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].text.contains(u"не найдена в таблице"_s), qPrintable(m_messages[0].text));
    QCOMPARE(model()->editRow(), 1);
    QCOMPARE(model()->index(1, 2).data().toString(), u"9"_s);
    QCOMPARE(table(), u"100/1/5"_s); // not inserted in its place either

    // Yes to the coming question. Esc first returns row 1 to its stored values.
    m_answer = true;
    QTest::keyClick(grid(), Qt::Key_Escape);
    // Ctrl+Delete asks (message 2) and then reports that the delete failed (message 3); the grid
    // keeps both rows.
    QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_messages.size(), 3);
    QVERIFY2(m_messages[2].text.startsWith(u"Запись не удалена"_s), qPrintable(m_messages[2].text));
    QCOMPARE(model()->rowCount(), 2);
}

// A database whose table has no key: an update or delete that would hit two rows is not done.
void TestInvPredprsWindow::keyThatIsNotUniqueChangesNothing()
{
    // m_dm is closed while the table is replaced and opened again afterwards, so the window's
    // connection sees only the new table.
    m_dm->close();
    // The new table has no key, and two rows are identical.
    m_database->exec(u"DROP TABLE invPredprs;"
                     u"CREATE TABLE invPredprs (unn varchar(20), dopUnn int, newDopUnn int);"
                     u"INSERT INTO invPredprs VALUES ('100', 1, 5), ('100', 1, 5), ('200', 1, 7)"_s);
    m_dm->open(connection());
    openWindow();
    typeCell(0, 2, u"9"_s);
    // Leaving the row tries an update whose key matches both copies; the message names 2 rows and
    // nothing is changed.
    grid()->setCurrentIndex(model()->index(2, 0));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].text.contains(u"2 строк"_s), qPrintable(m_messages[0].text));
    QCOMPARE(model()->editRow(), 0);
    QTest::keyClick(grid(), Qt::Key_Escape);

    m_answer = true;
    // The delete matches the same two rows, so it is refused as well.
    QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_messages.size(), 3);
    QVERIFY2(m_messages[2].text.contains(u"2 строк"_s), qPrintable(m_messages[2].text));
    QCOMPARE(table(), u"100/1/5 100/1/5 200/1/7"_s);
}

// The import worker writes each file in a transaction of its own connection: the window waits for
// it at most the lock wait, says why, and a row it could not write stays in editing.
void TestInvPredprsWindow::writeWaitsForTheImportAndKeepsTheRow()
{
    seed(u"('100', 1, 5)"_s);
    openWindow();
    TDM worker(u"worker"_s);
    worker.open(connection());
    worker.transaction();
    QSqlQuery write = newQuery(worker.database());
    // SQLite's writer locks the whole database, the server's only the rows written: the worker holds
    // the very row the window writes.
    QVERIFY(write.exec(u"UPDATE invPredprs SET newDopUnn = 5 WHERE unn = '100'"_s));
    // Only for QSQLITE, a form opened while the worker's transaction is open still reads the
    // table.
    if (m_backend == Backend::Sqlite) {
        // Reading goes on while the worker writes.
        m_form.reset();
        openWindow();
        QCOMPARE(gridRows(), u"100/1/5"_s);
    }

    typeCell(0, 2, u"6"_s);
    // The refused post must come back in under 30 seconds, so a lock wait that never ends fails
    // the test.
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(grid(), Qt::Key_Down);
    QVERIFY(clock.elapsed() < 30000);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].text.startsWith(u"База данных не приняла строку"_s) &&
                 m_messages[0].text.contains(u"База данных занята другой программой"_s),
             qPrintable(m_messages[0].text));
    // The row stays in editing with the typed 6.
    QCOMPARE(model()->editRow(), 0);
    QCOMPARE(model()->index(0, 2).data().toString(), u"6"_s);

    // With the lock released, the next Down posts without any new message.
    worker.commit();
    QTest::keyClick(grid(), Qt::Key_Down);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(table(), u"100/1/6"_s);
}

void TestInvPredprsWindow::closingPostsTheRow()
{
    seed(u"('100', 1, 5)"_s);
    openWindow();
    typeCell(0, 2, u"6"_s);
    // Closing posts the row in editing without asking.
    m_form->close();
    QVERIFY(!m_form->isVisible());
    QCOMPARE(table(), u"100/1/6"_s);

    // A row that cannot be written: the operator decides.
    openWindow();
    // Text that is not a number cannot be written, so closing asks a question.
    typeCell(0, 2, u"шесть"_s);
    // No keeps the window open with the row still in editing.
    m_answer = false;
    m_form->close();
    QVERIFY(m_form->isVisible());
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].kind, invpredprs::Ask::Question);
    QVERIFY(m_messages[0].text.contains(u"не является целым числом"_s));
    QCOMPARE(model()->editRow(), 0);
    // Yes closes the window and discards the row, so the stored 6 stays.
    m_answer = true;
    m_form->close();
    QVERIFY(!m_form->isVisible());
    QCOMPARE(table(), u"100/1/6"_s);
}

void TestInvPredprsWindow::noConnectionGivesMessageAndEmptyGrid()
{
    seed(u"('100', 1, 5)"_s);
    // m_dm is closed before the window opens, so the window has no connection.
    m_dm->close();
    openWindow();
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].kind, invpredprs::Ask::Error);
    QVERIFY2(m_messages[0].text.contains(u"нет соединения"_s), qPrintable(m_messages[0].text));
    QCOMPARE(model()->rowCount(), 0);
    // The model is read-only, so the grid offers no editing at all.
    QVERIFY(model()->isReadOnly());
    // Neither key adds a row or another message.
    QTest::keyClick(grid(), Qt::Key_Down);
    QTest::keyClick(grid(), Qt::Key_Insert);
    QCOMPARE(model()->rowCount(), 0);
    QCOMPARE(m_messages.size(), 1);
    QMenu* menu = openPopup(0);
    QVERIFY(menu);
    // Every command of the popup is disabled.
    for (const QAction* action : menu->actions())
        QVERIFY(!action->isEnabled());
    menu->close();
}

void TestInvPredprsWindow::columnsFitTheGrid_data()
{
    // Width of the grid itself, not the window.
    QTest::addColumn<int>("width");
    QTest::newRow("narrow") << 260;
    QTest::newRow("designed") << 420;
    QTest::newRow("wide") << 1000;
}

void TestInvPredprsWindow::columnsFitTheGrid()
{
    QFETCH(int, width);
    seed(u"('100', 1, 5)"_s);
    openWindow();
    const auto widths = [this] {
        const QHeaderView* columns = grid()->horizontalHeader();
        // The three column widths in header order.
        return std::array<int, 3>{columns->sectionSize(0), columns->sectionSize(1), columns->sectionSize(2)};
    };
    const auto sum = [&] {
        const auto w = widths();
        return w[0] + w[1] + w[2];
    };
    const double designed = 156.0 / grid()->horizontalHeader()->defaultSectionSize();

    // The width is the grid's: the branch list beside it keeps its own.
    const int besideGrid = m_form->width() - grid()->width();
    m_form->resize(width + besideGrid, 300);
    // Layout settles asynchronously, so QTRY waits until the columns fill the viewport exactly,
    // with no gap and no horizontal scroll bar.
    QTRY_COMPARE(sum(), grid()->viewport()->width());
    QVERIFY(qAbs(double(widths()[2]) / widths()[0] - designed) < 0.03);
    // The first two columns are equal, with at most one pixel of rounding.
    QVERIFY(qAbs(widths()[0] - widths()[1]) <= 1);

    // A row per line beyond the window's height brings the scroll bar: fitted again.
    for (int i = 0; i < 40; ++i)
        seed(u"('%1', 1, 1)"_s.arg(200 + i));
    // Reopened so that the new rows are read.
    openWindow();
    m_form->resize(width + besideGrid, 300);
    QTRY_VERIFY(grid()->verticalScrollBar()->isVisible());
    QTRY_COMPARE(sum(), grid()->viewport()->width());

    // A column the operator drags takes from the last; that proportion is kept on resizing.
    grid()->horizontalHeader()->resizeSection(0, widths()[0] + 20);
    // The sum is unchanged, so the last column gave up the 20 pixels.
    QCOMPARE(sum(), grid()->viewport()->width());
    const double ratio = double(widths()[0]) / widths()[1];
    // 200 more pixels: the first two columns keep the dragged proportion within 0.03.
    m_form->resize(width + besideGrid + 200, 300);
    QTRY_COMPARE(sum(), grid()->viewport()->width());
    QVERIFY(qAbs(double(widths()[0]) / widths()[1] - ratio) < 0.03);
}

void TestInvPredprsWindow::warnsButWritesTheRow_data()
{
    QTest::addColumn<QString>("unn");
    QTest::addColumn<QString>("newCode");
    // The column whose cell is warned of, or -1 when no warning is expected.
    QTest::addColumn<int>("column"); // the cell warned of; -1: no warning
    QTest::addColumn<QString>("warning");
    // Branch 2 exists for that unn in the directory, so no warning.
    QTest::newRow("a branch of the directory") << u"190555003"_s << u"2"_s << -1 << QString();
    // Code 1 is accepted for the organisation stored without a branch code.
    QTest::newRow("1 found as the row without code") << u"190555002"_s << u"1"_s << -1 << QString();
    QTest::newRow("a letter in the taxpayer number")
        << u"19055500x"_s << u"1"_s << 0 << u"УНП «19055500x» не из девяти цифр"_s;
    QTest::newRow("ten digits") << u"1905550030"_s << u"2"_s << 0 << u"УНП «1905550030» не из девяти цифр"_s;
    QTest::newRow("a branch the directory does not have")
        << u"190555003"_s << u"99"_s << 2 << u"в справочнике у УНП 190555003 нет филиала 99 (есть: 1, 2)"_s;
    QTest::newRow("a branch paying through another")
        << u"190555003"_s << u"7"_s << 2
        << u"у филиала 7 УНП 190555003 в справочнике плательщик — другая строка"_s;
    QTest::newRow("an organisation the directory does not have")
        << u"190555099"_s << u"1"_s << 0 << u"в справочнике нет организации с УНП 190555099"_s;
}

void TestInvPredprsWindow::warnsButWritesTheRow()
{
    QFETCH(QString, unn);
    QFETCH(QString, newCode);
    QFETCH(int, column);
    QFETCH(QString, warning);
    if (m_backend == Backend::OdbcSqlite && test::underWine())
        QSKIP(kWineOdbcWrites);
    seedDirectory();
    // The stored row is row 0; its tooltips must stay null.
    seed(u"('190555002', 3, 1)"_s);
    openWindow();
    // Down appends the new row as row 1.
    QTest::keyClick(grid(), Qt::Key_Down);
    typeCell(1, 0, unn);
    typeCell(1, 1, u"5"_s);
    typeCell(1, 2, newCode);
    // The cell warned of says it in its tooltip, as a sentence of its own; no other cell says anything.
    QString sentence = warning;
    // The tooltip carries the warning as a sentence, so its first letter is made upper case.
    if (!sentence.isEmpty())
        sentence[0] = sentence[0].toUpper();
    // The warned cell's tooltip starts with that sentence. The other cells of row 1 have empty
    // tooltips, and no cell of row 0 has any.
    const auto checkCells = [&] {
        for (int c = 0; c < model()->columnCount(); ++c) {
            const QString tip = model()->index(1, c).data(Qt::ToolTipRole).toString();
            QVERIFY2(c == column ? tip.startsWith(sentence) : tip.isEmpty(), qPrintable(tip));
            QVERIFY(model()->index(0, c).data(Qt::ToolTipRole).isNull());
        }
    };
    const QLabel* line = m_form->WarningsLbl;
    checkCells();
    QCOMPARE(line->isVisible(), column >= 0);
    // Before posting, the label speaks of "this row".
    if (column >= 0)
        QVERIFY2(line->text().startsWith(u"Эта строка: "_s + warning), qPrintable(line->text()));

    // Leaving posts the row despite the warning; no message and the row is stored.
    QTest::keyClick(grid(), Qt::Key_Up);
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).text));
    QVERIFY2(table().contains(u"%1/5/%2"_s.arg(unn, newCode)), qPrintable(table()));
    checkCells();
    QCOMPARE(line->isVisible(), column >= 0);
    // After posting, the label names the written row and repeats the warning.
    if (column >= 0)
        QVERIFY2(line->text().startsWith(u"Строка «УНП %1, код филиала 5 → %2» записана в базу, но %3"_s.arg(
                     unn, newCode, warning)),
                 qPrintable(line->text()));
}

void TestInvPredprsWindow::listsTheDirectorysBranches_data()
{
    QTest::addColumn<QString>("unn");
    QTest::addColumn<QStringList>("branches");
    QTest::newRow("head office and branches")
        << u"190555003"_s
        << QStringList{u"филиал 1"_s, u"филиал 2"_s,
                       u"филиал 7 — плательщик в другой строке, поставщиком не выбирается"_s};
    QTest::newRow("no branch codes") << u"190555002"_s
                                     << QStringList{u"без кода филиала (подходит и для кода 1)"_s};
    QTest::newRow("not in the directory") << u"190555099"_s << QStringList{u"нет организации с этим УНП"_s};
    QTest::newRow("not a taxpayer number")
        << u"1905550"_s << QStringList{u"не ищутся: УНП не из девяти цифр"_s};
}

// Opened from a line, the new row's organisation; then the row the cursor goes to.
void TestInvPredprsWindow::listsTheDirectorysBranches()
{
    QFETCH(QString, unn);
    QFETCH(QStringList, branches);
    seedDirectory();
    seed(u"('190555002', 3, 1)"_s);
    openWindow();
    const auto listed = [this] {
        QStringList items;
        for (int i = 0; i < m_form->BranchesLB->count(); ++i)
            items << m_form->BranchesLB->item(i)->text();
        return items;
    };
    // Opens on a new row with the given unn and branch code 5, so the branch list shows that unn.
    m_form->openOnRedirection(unn, u"5"_s);
    QCOMPARE(m_form->BranchesLbl->text(), u"Филиалы УНП %1 в справочнике:"_s.arg(unn));
    QCOMPARE(listed(), branches);
    // Esc drops the new row, and the list follows the cursor back to row 0, unn 190555002.
    QTest::keyClick(grid(), Qt::Key_Escape);
    QCOMPARE(m_form->BranchesLbl->text(), u"Филиалы УНП 190555002 в справочнике:"_s);
    QCOMPARE(listed(), QStringList{u"без кода филиала (подходит и для кода 1)"_s});
}

void TestInvPredprsWindow::ctrlDeleteFromAnOpenCellDeletesTheRow_data()
{
    // Whether a new row is edited instead of stored row 2 of the seed.
    QTest::addColumn<bool>("newRow");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("question");
    // Expected grid rows after the answer.
    QTest::addColumn<QString>("rows"); // the grid's afterwards
    QTest::addColumn<QString>("stored");
    const QString question = u"Удалить перенаправление: УНП 100, код филиала 2 → 6?"_s;
    const QString both = u"100/1/5 100/2/6"_s;
    // Yes deletes stored row 100/2 from both the grid and the table.
    QTest::newRow("stored row, Yes") << false << true << question << u"100/1/5"_s << u"100/1/5"_s;
    // No keeps the row in editing with the 9 typed into its open editor, while the table is
    // unchanged.
    QTest::newRow("stored row, No: the typed text kept")
        << false << false << question << u"100/1/5 100/2/9"_s << both;
    // The question shows an empty new code after the arrow, because the new row has none yet. Yes
    // drops the unsaved row, leaving both stored rows.
    QTest::newRow("new row, Yes") << true << true << u"Удалить перенаправление: УНП 300, код филиала 9 → ?"_s
                                  << both << both;
}

void TestInvPredprsWindow::ctrlDeleteFromAnOpenCellDeletesTheRow()
{
    QFETCH(bool, newRow);
    QFETCH(bool, answer);
    QFETCH(QString, question);
    QFETCH(QString, rows);
    QFETCH(QString, stored);
    seed(u"('100', 1, 5), ('100', 2, 6)"_s);
    openWindow();
    int row = 1;
    int column = 2;
    // A new row is appended as row 2 with unn 300, and its branch cell is the one opened.
    if (newRow) {
        grid()->setCurrentIndex(model()->index(1, 0));
        QTest::keyClick(grid(), Qt::Key_Down);
        row = 2;
        typeCell(row, 0, u"300"_s);
        column = 1;
    }
    QLineEdit* editor = openCell(row, column);
    QVERIFY(editor);
    // 9 replaces the open cell's text without Enter, so the editor is still open.
    editor->selectAll();
    typeText(editor, u"9"_s);
    m_answer = answer;
    // Ctrl+Delete goes to the editor itself, not the grid.
    QTest::keyClick(editor, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages[0].text, question);
    QCOMPARE(gridRows(), rows);
    QCOMPARE(table(), stored);
}

// QTEST_MAIN builds the QApplication that the widgets need and runs every row of every test slot.
QTEST_MAIN(TestInvPredprsWindow)
#include "tst_gui_invpredprs.moc"
