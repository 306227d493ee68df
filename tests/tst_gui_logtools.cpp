// The commands on the log list: key filter, search, sort, copies, popup, mouse selection.
#include "app/logline.h"
#include "widgets/messages.h"
#include "app/tfrmmain.h"
#include "data/error.h"
#include "data/tdm.h"
#include "invoiceview/tfrminvoiceview.h"
#include "testsupport.h"

#include <QAction>
#include <QClipboard>
#include <QCommandLinkButton>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using eschf::MessageKind;
using KeyScript = std::function<void(QWidget*)>;
// Registering the std::function type lets QTest::addColumn and QFETCH carry key scripts in the
// data table, so keyFilter_data can store a different sequence of key presses for each row.
Q_DECLARE_METATYPE(KeyScript)

namespace {

// Text that marks a line about a missing organisation; the sort and popup cases build lines around
// it.
const QString kOrgMarker = QStringLiteral("Не найдено организации с УНП");
// Text that marks a line whose initial invoice was not found; sort_data expects such lines to
// follow those carrying kOrgMarker.
const QString kInitialMarker = QStringLiteral("Не найдена исходная ЭСЧФ");

// Builds a line as number, marker, taxpayer number and a fixed tail, each part joined by " - ".
// For example, ("D", "100000001") gives "D - " + kOrgMarker + " - 100000001 - Код филиала(доп УНП)
// - 1".
QString orgNotFoundLine(const QString& number, const QString& unp)
{
    return number + QStringLiteral(" - ") + kOrgMarker + QStringLiteral(" - ") + unp +
           QStringLiteral(" - Код филиала(доп УНП) - 1");
}

// Returns the rows' texts in list order, so a whole list can be compared with one expected
// QStringList.
QStringList lines(const QListWidget* list)
{
    QStringList result;
    for (int row = 0; row < list->count(); ++row)
        result.append(list->item(row)->text());
    return result;
}

QString clipboardText()
{
    // The clipboard is shared by all cases, so each case that reads it first puts a known value
    // there or expects a value it has just caused.
    return QGuiApplication::clipboard()->text();
}

// What a tooltip shows: Qt renders it as rich text when it looks like markup.
QString shownToolTip(const QString& tip)
{
    QTextDocument shown;
    shown.setHtml(tip);
    // Mirrors the rendering choice: markup is parsed and flattened, so "<b>x</b>" comes back as
    // "x", while text that does not look like markup is returned unchanged.
    return Qt::mightBeRichText(tip) ? shown.toPlainText() : tip;
}

// Receives the address the shell was asked to open instead of a browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every address handed to open, in the order the requests came.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this slot by name, so it must stay a slot and keep the name passed to
    // setUrlHandler in registerPage.
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace

// Each private slot is a case that QtTest runs in declaration order; a slot ending in _data
// supplies the rows of the case with the same name, and init and cleanup run around every case.
class TestLogTools : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void keyFilter_data();
    void keyFilter();
    void pasteFromMenuIsNotFiltered();
    void search_data();
    void search();
    void searchScrollsLineIntoView();
    void enterInSearchBoxSearches();
    void sort_data();
    void sort();
    void copyAll_data();
    void copyAll();
    void popupState_data();
    void popupState();
    void popupCommandsOfALine_data();
    void popupCommandsOfALine();
    void copyFromLine_data();
    void copyFromLine();
    void copyWithoutSelectionDoesNothing();
    void mouseSelects_data();
    void mouseSelects();
    void rightClickOpensPopupOnClickedLine();
    void registerPage();
    void textFromDataShownAsWritten();
    void invoiceViewFitsALaptop_data();
    void invoiceViewFitsALaptop();
    void failedCommandSaysWhy();

private:
    // Replaces every row of the log list with plain text items that have no file or result
    // attached.
    void fill(const QStringList& lines);

    // A fresh temporary directory, so the window reads and writes its ini file away from any real
    // settings.
    QTemporaryDir m_dir;
    // Every text the message handler received since init; cases compare it with the messages they
    // expect.
    QList<QString> m_messages;
    // The window is built from this data module, so cleanup destroys the window first.
    std::unique_ptr<eschf::TDM> m_dm;
    std::unique_ptr<TfrmMain> m_window;
};

void TestLogTools::init()
{
    // The handler is installed before the window is built, so messages from construction go here
    // rather than to a dialog.
    eschf::setMessageHandler([this](MessageKind, const QString& text) { m_messages.append(text); });
    m_dm = std::make_unique<eschf::TDM>();
    m_window = std::make_unique<TfrmMain>(*m_dm, m_dir.filePath(QStringLiteral("MdbConnect.ini")));
    // Messages raised while the window was being built are dropped, so each case compares only
    // what it triggered itself.
    m_messages.clear();
    m_window->show();
    // Mouse clicks and popups need a shown window; the case fails here if it never appears.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestLogTools::cleanup()
{
    m_window.reset();
    m_dm.reset();
    // Removing the handler keeps later messages from reaching a lambda that captures this finished
    // test object.
    eschf::setMessageHandler({});
}

void TestLogTools::fill(const QStringList& newLines)
{
    m_window->LogLB->clear();
    m_window->LogLB->addItems(newLines);
}

// Each row gives the box's text before, a script of key presses and the text the box must hold
// afterwards.
void TestLogTools::keyFilter_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<KeyScript>("keys");
    QTest::addColumn<QString>("after");

    // keyClicks sends one key event per character of the text.
    const auto typed = [](const char* text) {
        return KeyScript([text](QWidget* edit) { QTest::keyClicks(edit, QString::fromUtf8(text)); });
    };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return KeyScript([k, modifiers](QWidget* edit) { QTest::keyClick(edit, k, modifiers); });
    };
    // Sends the press and release with their text given explicitly, for a character that typed()
    // cannot produce from a plain Latin string.
    const auto character = [](Qt::Key k, const QString& text) {
        return KeyScript([k, text](QWidget* edit) {
            QTest::sendKeyEvent(QTest::Press, edit, k, text, Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, edit, k, text, Qt::NoModifier);
        });
    };

    // Ten digits are typed but only the first nine stay, so the box holds at most nine characters.
    QTest::newRow("digits") << QString() << typed("0123456789") << QStringLiteral("012345678");
    // Letters, hyphens and spaces typed from the keyboard are dropped, leaving the digits as they
    // were.
    QTest::newRow("latin letter") << QStringLiteral("12") << typed("a") << QStringLiteral("12");
    QTest::newRow("cyrillic letter") << QStringLiteral("12")
                                     << character(static_cast<Qt::Key>(0x0410), QStringLiteral("А"))
                                     << QStringLiteral("12");
    QTest::newRow("hyphen and space") << QStringLiteral("12") << typed("- ") << QStringLiteral("12");
    // Once nine digits are in the box, another typed digit is rejected.
    QTest::newRow("tenth digit") << QStringLiteral("123456789") << typed("0") << QStringLiteral("123456789");
    QTest::newRow("backspace") << QStringLiteral("123") << key(Qt::Key_Backspace) << QStringLiteral("12");
    QTest::newRow("delete after home") << QStringLiteral("123") << KeyScript([](QWidget* edit) {
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_Delete);
    }) << QStringLiteral("23");
    // keyFilter puts "ab" on the clipboard first; Ctrl+V must not paste it.
    QTest::newRow("keyboard paste") << QStringLiteral("1") << key(Qt::Key_V, Qt::ControlModifier)
                                    << QStringLiteral("1");
    // The keys that type nothing work as the box's own commands; a paste still stops at nine.
    QTest::newRow("shift insert pastes")
        << QStringLiteral("1") << key(Qt::Key_Insert, Qt::ShiftModifier) << QStringLiteral("1ab");
    // "1234567" plus the pasted "ab" is exactly nine characters, so the whole paste is kept.
    QTest::newRow("shift insert paste stops at nine")
        << QStringLiteral("1234567") << key(Qt::Key_Insert, Qt::ShiftModifier) << QStringLiteral("1234567ab");
    // "12345678" leaves room for one character, so only "a" of "ab" gets in.
    QTest::newRow("shift insert over a full box")
        << QStringLiteral("12345678") << key(Qt::Key_Insert, Qt::ShiftModifier)
        << QStringLiteral("12345678a");
    // Selects "123", copies it with Ctrl+Insert, then pastes it at the end: the expected text is 3
    // + 3 = 6 characters, within the limit.
    QTest::newRow("ctrl insert copies") << QStringLiteral("123") << KeyScript([](QWidget* edit) {
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_End, Qt::ShiftModifier);
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    }) << QStringLiteral("123123");
    // Cuts the last "3" with Shift+Delete and pastes it at the start, so "12" becomes "312".
    QTest::newRow("shift delete cuts") << QStringLiteral("123") << KeyScript([](QWidget* edit) {
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(edit, Qt::Key_Delete, Qt::ShiftModifier);
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    }) << QStringLiteral("312");
    QTest::newRow("ctrl c types no character")
        << QStringLiteral("1") << key(Qt::Key_C, Qt::ControlModifier) << QStringLiteral("1");
    // After Ctrl+A the typed "4" is expected to be added to the end, giving "1234", rather than to
    // replace the text.
    QTest::newRow("select all then digit") << QStringLiteral("123") << KeyScript([](QWidget* edit) {
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QStringLiteral("4"));
    }) << QStringLiteral("1234");
}

void TestLogTools::keyFilter()
{
    QFETCH(QString, before);
    QFETCH(KeyScript, keys);
    QFETCH(QString, after);

    // Gives every paste row the same known clipboard content, "ab".
    QGuiApplication::clipboard()->setText(QStringLiteral("ab"));
    QLineEdit* const edit = m_window->SearchEdit;
    edit->setText(before);
    // The box gets focus as it would when a user types into it.
    edit->setFocus();
    keys(edit);
    QCOMPARE(edit->text(), after);
}

// The box's own menu pastes whatever is on the clipboard, cut at nine characters.
void TestLogTools::pasteFromMenuIsNotFiltered()
{
    // Eleven characters, letters among them; the menu's paste is expected to keep the letters and
    // stop after the ninth character.
    QGuiApplication::clipboard()->setText(QStringLiteral("12ab5678901"));
    // The standard menu is created fresh for this call, and the unique_ptr deletes it at the end
    // of the case.
    const std::unique_ptr<QMenu> menu(m_window->SearchEdit->createStandardContextMenu());
    const QList<QAction*> actions = menu->actions();
    // The paste action is found by its visible text, which starts with "&Paste" only when Qt's own
    // menu texts are untranslated.
    const auto paste = std::find_if(actions.cbegin(), actions.cend(), [](const QAction* action) {
        return action->text().startsWith(QStringLiteral("&Paste"));
    });
    QVERIFY(paste != actions.cend());
    QVERIFY((*paste)->isEnabled());
    (*paste)->trigger();
    QCOMPARE(m_window->SearchEdit->text(), QStringLiteral("12ab56789"));
}

void TestLogTools::search_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("selectedBefore");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<QStringList>("messages");

    const QStringList none;
    // "x123" contains "12", so the first line matches even though its number is longer; the search
    // matches any part of a line.
    QTest::newRow("inside a longer number first")
        << QStringList{QStringLiteral("x123"), QStringLiteral("y12")} << -1 << QStringLiteral("12") << 0
        << none;
    QTest::newRow("later line") << QStringList{QStringLiteral("x1"), QStringLiteral("y12"),
                                               QStringLiteral("z12")}
                                << 2 << QStringLiteral("12") << 1 << none;
    // When nothing matches, the earlier selection stays as it was and no message is shown.
    QTest::newRow("not found keeps selection")
        << QStringList{QStringLiteral("a1"), QStringLiteral("b2")} << 1 << QStringLiteral("3") << 1 << none;
    // An empty search text selects nothing and raises no message.
    QTest::newRow("empty text matches nothing")
        << QStringList{QStringLiteral("a1"), QStringLiteral("b2")} << -1 << QString() << -1 << none;
    // Searching an empty list reports this one message on each press.
    QTest::newRow("empty list") << QStringList() << -1 << QStringLiteral("1") << -1
                                << QStringList{QStringLiteral("Список ЭСЧФ пуст.")};
}

void TestLogTools::search()
{
    QFETCH(QStringList, list);
    QFETCH(int, selectedBefore);
    QFETCH(QString, text);
    QFETCH(int, selectedAfter);
    QFETCH(QStringList, messages);

    fill(list);
    if (selectedBefore >= 0)
        m_window->selectLogLine(selectedBefore);
    m_window->SearchEdit->setText(text);
    // A second search starts again from the first line.
    for (int press = 0; press < 2; ++press) {
        QTest::mouseClick(m_window->SearchBtn, Qt::LeftButton);
        const QList<QListWidgetItem*> selected = m_window->LogLB->selectedItems();
        // Both presses must select the same row; -1 stands for no selection.
        QCOMPARE(selected.isEmpty() ? -1 : m_window->LogLB->row(selected.first()), selectedAfter);
    }
    if (!messages.isEmpty())
        messages.append(messages.first());
    QCOMPARE(m_messages, messages);
}

void TestLogTools::searchScrollsLineIntoView()
{
    QStringList many;
    for (int i = 0; i < 500; ++i)
        many.append(QStringLiteral("line %1").arg(i, 3, 10, QLatin1Char('0')));
    fill(many);
    m_window->SearchEdit->setText(QStringLiteral("456"));
    m_window->SearchBtnClick();
    QListWidget* const list = m_window->LogLB;
    QCOMPARE(list->currentRow(), 456);
    // The found row must lie wholly inside the visible viewport, which shows that the search
    // scrolled to it.
    QVERIFY(list->viewport()->rect().contains(list->visualItemRect(list->item(456))));
}

// Enter runs the search, as the button does.
void TestLogTools::enterInSearchBoxSearches()
{
    fill({QStringLiteral("a1"), QStringLiteral("b12")});
    m_window->SearchEdit->setFocus();
    // The text is typed through the key filter rather than set directly, so the digits pass the
    // same checks as a user's typing.
    QTest::keyClicks(m_window->SearchEdit, QStringLiteral("12"));
    QTest::keyClick(m_window->SearchEdit, Qt::Key_Return);
    QCOMPARE(m_window->LogLB->currentRow(), 1);
    QCOMPARE(m_window->SearchEdit->text(), QStringLiteral("12"));
}

void TestLogTools::sort_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");

    // Carries neither marker, so it is expected to end up in the last group.
    const QString a = QStringLiteral("A Загружен в базу - удалён");
    const QString b = QStringLiteral("B - ") + kInitialMarker + QStringLiteral(" - 1");
    const QString d = orgNotFoundLine(QStringLiteral("D"), QStringLiteral("100000001"));
    const QString f = orgNotFoundLine(QStringLiteral("F"), QStringLiteral("100000002"));
    // Carries both markers; the "both markers go first" row expects it in the first group, ahead
    // of a line with only kInitialMarker.
    const QString both = QStringLiteral("C - ") + kInitialMarker + QStringLiteral(" ") + kOrgMarker;
    // Expected order: lines with kOrgMarker, then lines with kInitialMarker, then the rest, each
    // group keeping its order from before the sort (d before f, for example).
    QTest::newRow("groups keep their order") << QStringList{a, b, d, f} << QStringList{d, f, b, a};
    QTest::newRow("both markers go first") << QStringList{b, both, a} << QStringList{both, b, a};
    QTest::newRow("already sorted") << QStringList{d, f, b, a} << QStringList{d, f, b, a};
    // Without markers the order stays as it was; the sort is not alphabetical.
    QTest::newRow("no marker") << QStringList{QStringLiteral("z"), QStringLiteral("a")}
                               << QStringList{QStringLiteral("z"), QStringLiteral("a")};
    QTest::newRow("empty") << QStringList() << QStringList();
}

void TestLogTools::sort()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);

    fill(before);
    // A line's reason and file travel with it.
    for (int row = 0; row < m_window->LogLB->count(); ++row) {
        // A file and a tooltip derived from each line's text let the case check afterwards that
        // both moved with their line.
        eschf::logline::setFile(*m_window->LogLB->item(row), QStringLiteral("/in/") + before.at(row));
        m_window->LogLB->item(row)->setToolTip(QStringLiteral("why ") + before.at(row));
    }
    if (!before.isEmpty())
        m_window->selectLogLine(before.size() - 1);
    m_window->SortBtnClick();
    QCOMPARE(lines(m_window->LogLB), after);
    QVERIFY(m_window->LogLB->selectedItems().isEmpty());
    for (int row = 0; row < m_window->LogLB->count(); ++row) {
        QCOMPARE(m_window->LogLB->item(row)->toolTip(), QStringLiteral("why ") + after.at(row));
        QCOMPARE(eschf::logline::fileOf(*m_window->LogLB->item(row)), QStringLiteral("/in/") + after.at(row));
    }
    // Sorting an already sorted list changes nothing.
    m_window->SortBtnClick();
    QCOMPARE(lines(m_window->LogLB), after);
}

void TestLogTools::copyAll_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("copied");

    QTest::newRow("two lines") << QStringList{QStringLiteral("первая"), QStringLiteral("second")}
                               << QStringLiteral("первая\r\nsecond\r\n");
    // An empty list replaces the "old" clipboard text with nothing; QCOMPARE treats a null QString
    // and an empty one as equal.
    QTest::newRow("empty list") << QStringList() << QString();
}

void TestLogTools::copyAll()
{
    QFETCH(QStringList, list);
    QFETCH(QString, copied);

    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    fill(list);
    m_window->CopyErrorsBtnClick();
    QCOMPARE(clipboardText(), copied);
}

void TestLogTools::popupState_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("invNumber");
    QTest::addColumn<bool>("unn");

    const QStringList list{
        QStringLiteral("190000001-2024-0000000001 - ok"),
        orgNotFoundLine(QStringLiteral("190000001-2024-0000000002"), QStringLiteral("191234567"))};
    QTest::newRow("empty list") << QStringList() << -1 << false << false;
    QTest::newRow("no selected line") << list << -1 << false << false;
    // Lines no run has handled: their files' numbers are not known.
    QTest::newRow("line without marker") << list << 0 << false << false;
    // The taxpayer number can be copied from the text alone; the invoice number stays disabled
    // because no result is attached to the line.
    QTest::newRow("line of a missing organisation") << list << 1 << false << true;
}

void TestLogTools::popupState()
{
    QFETCH(QStringList, list);
    QFETCH(int, selected);
    QFETCH(bool, invNumber);
    QFETCH(bool, unn);

    fill(list);
    if (selected >= 0)
        m_window->selectLogLine(selected);
    // The state is worked out on each opening, whatever it was before.
    m_window->CopyInvNumberPBtn->setEnabled(!invNumber);
    m_window->CopyUNNPBtn->setEnabled(!unn);
    // Opens the popup 10 pixels in from the list's top left, mapped to screen coordinates.
    m_window->ListPopup->popup(m_window->LogLB->mapToGlobal(QPoint(10, 10)));
    QCOMPARE(m_window->CopyInvNumberPBtn->isEnabled(), invNumber);
    QCOMPARE(m_window->CopyUNNPBtn->isEnabled(), unn);
    m_window->ListPopup->close();
}

void TestLogTools::popupCommandsOfALine_data()
{
    QTest::addColumn<QString>("outcome"); // of the line's file; "" for a line without a result
    QTest::addColumn<QString>("branch");  // the party's branch code as written
    QTest::addColumn<bool>("redirect");

    QTest::newRow("no organisation for the sender, a branch code") << "B"
                                                                   << " 0005" << true;
    QTest::newRow("no organisation for the sender, no branch code") << "B"
                                                                    << "" << false;
    QTest::newRow("no organisation for the sender, a blank branch code") << "B"
                                                                         << "  " << false;
    QTest::newRow("no organisation for the recipient") << "D"
                                                       << "5" << false;
    QTest::newRow("no initial invoice") << "A"
                                        << "5" << false;
    QTest::newRow("file not handled") << ""
                                      << "" << false;
}

// The report is offered for any list, the redirection only for a sender's missing branch.
void TestLogTools::popupCommandsOfALine()
{
    QFETCH(QString, outcome);
    QFETCH(QString, branch);
    QFETCH(bool, redirect);

    fill({QStringLiteral("/in/1.xml")});
    if (!outcome.isEmpty()) {
        // "A" and "B" map to their own outcomes, and anything else becomes Outcome::D.
        eschf::FileResult result(
            outcome == u"A"   ? eschf::Outcome::A
            : outcome == u"B" ? eschf::Outcome::B
                              : eschf::Outcome::D,
            orgNotFoundLine(QStringLiteral("190000001-2024-0000000007"), QStringLiteral("191234567")));
        result.party = eschf::MissingParty{QStringLiteral("поставщик"), QStringLiteral("191234567"), branch,
                                           QString(), QString()};
        eschf::logline::setResult(*m_window->LogLB->item(0), result, eschf::logline::LineMarks(16));
    }
    m_window->selectLogLine(0);
    // Calls the popup's handler directly, which recomputes which commands are enabled without
    // showing a menu.
    m_window->ListPopupPopup();
    QVERIFY(m_window->SaveReportPBtn->isEnabled());
    QCOMPARE(m_window->RedirectBranchPBtn->isEnabled(), redirect);

    // After the list is emptied, the same handler must disable both commands.
    m_window->LogLB->clear();
    m_window->ListPopupPopup();
    QVERIFY(!m_window->SaveReportPBtn->isEnabled());
    QVERIFY(!m_window->RedirectBranchPBtn->isEnabled());
}

void TestLogTools::copyFromLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("invNumber"); // kept with the line's result
    QTest::addColumn<QString>("unn");

    const QString number = QStringLiteral("190000001-2024-0000000007");
    QTest::newRow("missing organisation")
        << orgNotFoundLine(number, QStringLiteral("191234567")) << number << QStringLiteral("191234567");
    // The expected copy is the nine characters following the marker and separator, "19123 - К", so
    // a short taxpayer number brings part of the tail with it.
    QTest::newRow("short taxpayer number")
        << orgNotFoundLine(number, QStringLiteral("19123")) << number << QStringLiteral("19123 - К");
    // When the line ends sooner, only what is there, "12", is copied.
    QTest::newRow("line ends early") << number + QStringLiteral(" - ") + kOrgMarker + QStringLiteral(" - 12")
                                     << number << QStringLiteral("12");
}

void TestLogTools::copyFromLine()
{
    QFETCH(QString, line);
    QFETCH(QString, invNumber);
    QFETCH(QString, unn);

    // The line under test is in row 1 behind another line, so the copies must come from the
    // selected row and not from the first.
    fill({QStringLiteral("другая"), line});
    eschf::FileResult result(eschf::Outcome::B, line);
    // The invoice number copied is the one stored in the line's result, not one read from the
    // line's text.
    result.invoiceNumber = invNumber;
    eschf::logline::setResult(*m_window->LogLB->item(1), result, eschf::logline::LineMarks(16));
    m_window->selectLogLine(1);
    m_window->ListPopupPopup();
    m_window->CopyInvNumberPBtn->trigger();
    QCOMPARE(clipboardText(), invNumber);
    // A disabled copy of the taxpayer number is only allowed when the row expects nothing to be
    // copied.
    if (!m_window->CopyUNNPBtn->isEnabled()) {
        QVERIFY(unn.isEmpty());
        return;
    }
    m_window->CopyUNNPBtn->trigger();
    QCOMPARE(clipboardText(), unn);
}

void TestLogTools::copyWithoutSelectionDoesNothing()
{
    fill({orgNotFoundLine(QStringLiteral("190000001-2024-0000000007"), QStringLiteral("191234567"))});
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    // Nothing is selected, so both commands must leave the clipboard as it was.
    m_window->CopyInvNumberPBtnClick();
    m_window->CopyUNNPBtnClick();
    QCOMPARE(clipboardText(), QStringLiteral("kept"));
}

void TestLogTools::mouseSelects_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("belowLastLine");
    QTest::addColumn<int>("selectedAfter");

    // Left, right and middle presses on a line all select it.
    QTest::newRow("left") << Qt::LeftButton << false << 2;
    QTest::newRow("right") << Qt::RightButton << false << 2;
    QTest::newRow("middle") << Qt::MiddleButton << false << 2;
    QTest::newRow("right below last line") << Qt::RightButton << true << 0;
    QTest::newRow("left below last line") << Qt::LeftButton << true << 0;
}

void TestLogTools::mouseSelects()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, belowLastLine);
    QFETCH(int, selectedAfter);

    fill({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    m_window->selectLogLine(0);
    QListWidget* const list = m_window->LogLB;
    const QRect last = list->visualItemRect(list->item(2));
    // Either the centre of the last row or a point two row heights below that row's bottom edge.
    const QPoint where =
        belowLastLine ? QPoint(last.center().x(), last.bottom() + last.height() * 2) : last.center();
    QTest::mousePress(list->viewport(), button, Qt::NoModifier, where);
    // Exactly one line is selected after the press, so the press never adds to the earlier
    // selection.
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->row(list->selectedItems().first()), selectedAfter);
    QTest::mouseRelease(list->viewport(), button, Qt::NoModifier, where);
    m_window->ListPopup->close();
}

// The popup opened by a right click works on the line clicked, not on the one selected before.
void TestLogTools::rightClickOpensPopupOnClickedLine()
{
    const QString number = QStringLiteral("190000001-2024-0000000009");
    fill({QStringLiteral("190000001-2024-0000000001 - ok"),
          orgNotFoundLine(number, QStringLiteral("191234567"))});
    m_window->selectLogLine(0);
    QListWidget* const list = m_window->LogLB;
    const QPoint where = list->visualItemRect(list->item(1)).center();
    QTest::mousePress(list->viewport(), Qt::RightButton, Qt::NoModifier, where);
    // Sends the request a right click produces, with both the viewport and the screen position of
    // the click.
    QContextMenuEvent request(QContextMenuEvent::Mouse, where, list->viewport()->mapToGlobal(where));
    QCoreApplication::sendEvent(list->viewport(), &request);
    // The popup may show after the event returns, so the check waits for it.
    QTRY_VERIFY(m_window->ListPopup->isVisible());
    QVERIFY(m_window->CopyUNNPBtn->isEnabled());
    m_window->ListPopup->close();
    m_window->CopyUNNPBtn->trigger();
    QCOMPARE(clipboardText(), QStringLiteral("191234567"));
}

// The register page opens as it is: nothing from the search box goes with it.
void TestLogTools::registerPage()
{
    UrlCatcher catcher;
    // Sends https requests to the catcher instead of a browser; the slot is named by the string
    // "open".
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    m_window->SearchEdit->setText(QStringLiteral("191234567"));
    QTest::mouseClick(m_window->SearchOrganizationBtn, Qt::LeftButton);
    // The catcher is a local object, so the handler is removed before the case can leave.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Exactly one request, for the page alone, with none of the search box text added.
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("https://www.portal.nalog.gov.by/grp/"))});
}

// A line's reason, and the invoice view's labels and cells, show what the file or database holds.
void TestLogTools::textFromDataShownAsWritten()
{
    // Holds a tag, an entity, the start of an HTML comment, a line break and a double space, each
    // of which would change if rendered as markup.
    const QString text = QStringLiteral("<b>x</b>  &amp; <!-- y\nz");
    const eschf::FileResult result(eschf::Outcome::H, text, text);
    fill({text});
    eschf::logline::setFile(*m_window->LogLB->item(0), text);
    eschf::logline::setResult(*m_window->LogLB->item(0), result, eschf::logline::LineMarks(16));
    const QString shown = shownToolTip(m_window->LogLB->item(0)->toolTip());
    // The tooltip must start with the part of the path after its last '/'. Here that '/' is the
    // one in "</b>", so the expected start is "Файл: b>  &amp; <!-- y\nz".
    QVERIFY2(shown.startsWith(QStringLiteral("Файл: ") + text.section(u'/', -1)) && shown.endsWith(text),
             qPrintable(shown));

    eschf::InvoiceView view;
    view.filePath = text;
    view.result = result;
    view.head.columns = QStringList{text};
    view.head.rows = {{eschf::ViewCell{text, false}}};
    const TfrmInvoiceView form(view);
    // Every label of the view must be plain text, so data is never read as markup.
    for (const QLabel* label : form.findChildren<QLabel*>())
        QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(shownToolTip(form.HeadGrid->item(0, 0)->toolTip()), text);
}

void TestLogTools::invoiceViewFitsALaptop_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("invoice") << "invoices/original.xml";
    QTest::newRow("not XML") << "bad/not-well-formed.xml";
    // Its items were wider than the screen by a column's worth.
    QTest::newRow("the demo's refused item") << ESCHF_SOURCE_DIR "/demo/invoices/10-item-refused.xml";
}

// On 1366×768 with a task bar the view opens whole, eight items in sight, and can be made smaller;
// a file that cannot be read gets a window its title and reason can be read in.
void TestLogTools::invoiceViewFitsALaptop()
{
    QFETCH(QString, file);
    // The database is never opened, so the view is built from a data module with nothing to read.
    eschf::TDM dm(QStringLiteral("laptop")); // never opened: the lookups say so in their cells
    const eschf::FileResult failed(eschf::Outcome::I, file,
                                   QStringLiteral("Позиция 2: не указана стоимость"));
    const QString path = QFileInfo(file).isAbsolute() ? file : eschf::test::testDataPath(file);
    TfrmInvoiceView form(eschf::readInvoiceView(dm, QString(), path, failed));
    // 1366 wide and 728 high, which leaves 40 of the screen's 768 for the task bar.
    const QRect laptop(0, 0, 1366, 728);
    // The view is placed before it is shown, so the first frame geometry is already the one being
    // checked.
    form.placeWithin(laptop);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY2(laptop.contains(form.frameGeometry()), qPrintable(QDebug::toString(form.frameGeometry())));
    // A file that cannot be read yields no items grid; its window must then be at least 60 average
    // characters wide.
    if (!form.ItemsGrid) {
        QVERIFY(form.width() >= 60 * form.fontMetrics().averageCharWidth());
        return;
    }
    // The items viewport must hold at least eight rows as tall as the first one.
    QVERIFY(form.ItemsGrid->viewport()->height() >= 8 * form.ItemsGrid->rowHeight(0));
    // Every column in sight, the name giving way first.
    QTRY_COMPARE(form.ItemsGrid->horizontalScrollBar()->maximum(), 0);
    // The view can shrink to two thirds of the height (485 of 728) and half the width (683 of
    // 1366).
    QVERIFY(form.minimumSizeHint().height() <= laptop.height() * 2 / 3);
    QVERIFY(form.minimumSizeHint().width() <= laptop.width() / 2);
}

// A command that fails says why, and the window goes on.
void TestLogTools::failedCommandSaysWhy()
{
    const QString reason = QStringLiteral("Окно выбора файла не открылось.");
    // A file dialog that fails is simulated by a handler that throws instead of returning a name.
    eschf::setSaveFileNameHandler(
        [&](const QString&) -> std::optional<QString> { throw eschf::Error(reason); });
    // Saving a report is only enabled for a list that is not empty, so one line is added.
    fill({QStringLiteral("/in/1.xml")});
    m_window->ListPopupPopup();
    m_window->SaveReportPBtn->trigger();
    // The default handler is restored before the comparison, so a failed check does not leave the
    // throwing handler in place.
    eschf::setSaveFileNameHandler({});
    // The reason is reported exactly once, as written, and the case continues with the same
    // window.
    QCOMPARE(m_messages, QList<QString>{reason});
}

// Creates the application and runs the cases; the .moc include below is needed because the
// Q_OBJECT classes are declared in this .cpp file.
QTEST_MAIN(TestLogTools)
#include "tst_gui_logtools.moc"
