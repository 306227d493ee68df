// The invoice view of a file: what the directory makes of its parties and which cell its failure
// selects, with the outcome taken from a real check of the same file.
#include "cli/invoicetext.h"
#include "data/connection.h"
#include "data/tdm.h"
#include "import/fileimport.h"
#include "invoiceview/invoiceviewmodel.h"
#include "invoicexml.h"
#include "mapping/invoicedocument.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace eschf;
using namespace eschf::test;

// Registers InvoiceXml as a meta-type so that formats_data can use it as a column type and formats
// can read it back with QFETCH.
Q_DECLARE_METATYPE(InvoiceXml)

namespace {

// The own taxpayer number, passed to both FileImporter and readInvoiceView, so the check and the
// view read each file as the same organisation.
const QString kOwnUnn = QStringLiteral("190000001");

// The row of a table whose first cell is label.
const QList<ViewCell>* rowOf(const ViewTable& table, const QString& label)
{
    // Goes through the rows in order and returns the first one whose leading cell equals label
    // exactly, so with a duplicate label the earlier row wins. Empty rows are skipped, so front()
    // is never called on them.
    for (const QList<ViewCell>& row : table.rows) {
        if (!row.isEmpty() && row.front().text == label)
            return &row;
    }
    // Null when no row matches; every caller checks the pointer with QVERIFY before using it.
    return nullptr;
}

} // namespace

// init runs before each test function and each data row, and cleanup runs after, so every row gets
// its own temporary directory and database; rows inserted by one file's check cannot reach the
// next.
class TestInvoiceView : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void viewOfOneFile_data();
    void viewOfOneFile();
    void formats_data();
    void formats();

private:
    // Owns the temporary directory; the database file and the written invoice both live inside it,
    // so resetting the pointer removes them.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Path of the SQLite file. querySqlite reads it directly at the end of viewOfOneFile,
    // bypassing TDM.
    QString m_db;
    // Built once in init; each test opens its own TDM with it.
    ConnectionParams m_connection;
};

void TestInvoiceView::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_db = m_dir->filePath(QStringLiteral("eschf.db"));
    // The schema has to exist before seedDirectory and the INSERT below can write into it, so
    // these three steps keep this order.
    createSqliteDatabase(m_db);
    seedDirectory(m_db);
    // An initial invoice of 590000005, stored under its branch 2.
    execSqlite(m_db,
               QStringLiteral("INSERT INTO invoices (idSender, compilingYear, number, invoice, documentType, "
                              "dateTransaction, idProvider, totalCostVat, totalExcise, totalVat, totalCost, "
                              "completed) VALUES (11, 2024, 999, '', 1, '2024-03-04', 11, 0, 0, 0, 0, 1);"));
    // Connection parameters come from the SQLite connection string, with the temporary directory
    // as the second argument and an empty third.
    m_connection = translateConnectionString(sqliteConnectionString(m_db), m_dir->path(), {});
}

void TestInvoiceView::cleanup()
{
    // Destroying the QTemporaryDir deletes the directory with everything written into it.
    m_dir.reset();
}

void TestInvoiceView::viewOfOneFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("provider");  // what the provider's row says of the directory
    QTest::addColumn<QString>("recipient"); // the same for the recipient
    QTest::addColumn<QString>("selected");  // "table: row label / column", empty: nothing selected
    QTest::addColumn<QString>("verdict");   // the verdict, a line break and how the reason starts

    // Serialises the InvoiceXml to XML and then to UTF-8 bytes, so built rows feed the same
    // content column as the raw rows added with newRow further down. The outcome is one ASCII
    // letter and goes through Latin-1; the Russian texts go through UTF-8.
    const auto row = [](const char* name, const InvoiceXml& invoice, const char* outcome,
                        const char* provider, const char* recipient, const char* selected,
                        const char* verdict) {
        QTest::newRow(name) << invoice.toXml().toUtf8() << QString::fromLatin1(outcome)
                            << QString::fromUtf8(provider) << QString::fromUtf8(recipient)
                            << QString::fromUtf8(selected) << QString::fromUtf8(verdict);
    };
    // The recipient cell that most rows expect, kept in one place so those expectations stay
    // identical.
    const char* const recipientFound = "найдена в справочнике, без кода филиала";

    // Found: at which branch, in the accountant's words; the directory's id only beside the search.
    InvoiceXml redirected;
    // The provider's branch is given with blanks around it. The expected text shows it read as 5
    // and then redirected to 7.
    redirected.sender = redirected.providerUnp = QStringLiteral("390000003");
    redirected.providerBranch = QStringLiteral(" 5 ");
    // The verdict expectation ends at the line break, so this row fixes the verdict but leaves the
    // reason open.
    row("ordinary, branch 5 redirected to 7", redirected, "E",
        "найдена в справочнике, филиал 7 (код филиала 5 перенаправлен на 7)", recipientFound, "",
        "Итог: Будет загружен, файл будет удалён\n");

    InvoiceXml additional;
    additional.sender = additional.providerUnp = QStringLiteral("590000005");
    additional.number = QStringLiteral("590000005-2024-0000000060");
    additional.documentType = QStringLiteral("ADDITIONAL");
    // Points at number 999 of 2024, which matches the row init inserts (compilingYear 2024, number
    // 999, completed). That is why this additional invoice passes as E.
    additional.invoice = QStringLiteral("590000005-2024-0000000999");
    row("additional, initial stored under branch 2", additional, "E", "найдена в справочнике, филиал 2",
        "не ищется у дополнительной ЭСЧФ", "", "Итог: Будет загружен, файл будет удалён\n");
    // With 998 no stored invoice matches, so the same file becomes outcome A and the selection
    // moves to the row for the initial invoice.
    additional.invoice = QStringLiteral("590000005-2024-0000000998");
    row("additional, initial not stored", additional, "A",
        "не найден: ни у одной организации с этим УНП нет исходной ЭСЧФ", "не ищется у дополнительной ЭСЧФ",
        "ЭСЧФ: Исходная ЭСЧФ в базе / Значение",
        "Итог: Не найдена исходная ЭСЧФ\nИсходная ЭСЧФ не найдена в базе");

    // A taxpayer number the directory lacks wants the organisation added; a branch it lacks, a redirection.
    InvoiceXml unknownRecipient;
    // Only the recipient's number changes; the provider is left at the value the seeded directory
    // finds without a branch code.
    unknownRecipient.recipientUnp = QStringLiteral("490000004");
    row("unknown recipient", unknownRecipient, "D", "найдена в справочнике, без кода филиала",
        "не найден: в справочнике нет организации с УНП «490000004» — добавьте её в справочник",
        "Стороны: Получатель / В справочнике",
        "Итог: Не найден получатель\nВ справочнике нет организации с УНП «490000004» — добавьте её");
    InvoiceXml unknownBranch;
    unknownBranch.sender = unknownBranch.providerUnp = QStringLiteral("390000003");
    // The expected text lists branches 1 and 7 for this number, so branch 9 fails on the provider
    // side and the provider cell is selected.
    unknownBranch.providerBranch = QStringLiteral("9");
    row("supplier known, branch 9 not", unknownBranch, "B",
        "не найден: у УНП «390000003» в справочнике есть филиалы 1, 7, но нет филиала 9 — поможет "
        "перенаправление кода филиала",
        recipientFound, "Стороны: Поставщик / В справочнике",
        "Итог: Не найден филиал поставщика\nУ УНП «390000003» в справочнике есть филиалы 1, 7, но нет "
        "филиала 9");
    InvoiceXml unknownSupplier;
    unknownSupplier.sender = unknownSupplier.providerUnp = QStringLiteral("990000009");
    row("supplier unknown", unknownSupplier, "B",
        "не найден: в справочнике нет организации с УНП «990000009»", recipientFound,
        "Стороны: Поставщик / В справочнике",
        "Итог: Не найден поставщик\nВ справочнике нет организации с УНП «990000009»");

    // "Подробности" once, though the reason carries a detail of its own.
    InvoiceXml refused;
    // Adds a second item and clears its cost, so the failure lands in row 2 of the items table.
    // The expected text stops right after "RosterInsert: ", which fixes the start of the details
    // but not their end.
    refused.items.push_back(ItemXml{});
    refused.items.back().cost = QString();
    row("second item's cost refused", refused, "H", "найдена в справочнике, без кода филиала", recipientFound,
        "Позиции: 2 / Стоимость",
        "Итог: Не будет загружен, файл останется\nПозиция 2: поле «Стоимость» не заполнено\nПодробности: "
        "Позиция 2, roster/rosterItem/cost: значение «» — не десятичное число. RosterInsert: ");

    InvoiceXml badBranch;
    badBranch.providerBranch = QStringLiteral("7a");
    row("provider branch code not a number", badBranch, "I", "не проверено:", recipientFound,
        "Стороны: Поставщик / Код филиала",
        "Итог: Не будет загружен, файл останется\nПоставщик: поле «Код филиала» содержит не число");

    // Shown whole all the same: only the cells that read the code say why, the failure at the code.
    const QString codeComment = documentCodeWithComment();
    // The content comes from documentCodeWithComment rather than from an InvoiceXml, so this row
    // is added with newRow directly instead of through row.
    QTest::newRow("document code holding a comment")
        << codeComment.toUtf8() << "H" << QStringLiteral("найдена в справочнике, без кода филиала")
        << QString::fromUtf8(recipientFound)
        << QStringLiteral("Документ для сверки: Код вида документа / Значение")
        << QStringLiteral("Итог: Не будет загружен, файл останется\n");

    // Nothing but the reason the import gives.
    QTest::newRow("not an XML document")
        << QByteArray("<issuance sender=\"290000002\"><general>") << "I" << QString() << QString()
        << QString() << QStringLiteral("Итог: Не будет загружен, файл останется\nФайл повреждён");
}

void TestInvoiceView::viewOfOneFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, outcome);
    QFETCH(QString, provider);
    QFETCH(QString, recipient);
    QFETCH(QString, selected);
    QFETCH(QString, verdict);

    const QString path = m_dir->filePath(QStringLiteral("invoice.xml"));
    // Each row writes to the same file name; init gives each row a fresh directory, so nothing
    // from an earlier row remains.
    writeText(path, content);

    TDM dm(QStringLiteral("tst_invoiceview"));
    dm.open(m_connection);
    // The outcome a check gives the file, with the place of its failure.
    InvoiceDocument document;
    // Only in RunMode::Check; outcomeLetter turns the outcome into the single letter the data
    // column holds.
    const FileResult result = FileImporter(dm, document, kOwnUnn, false, RunMode::Check).importFile(path);
    QCOMPARE(outcomeLetter(result.outcome), outcome);

    // The view gets the check's result along with the file, which is where the selected cell comes
    // from.
    const InvoiceView view = readInvoiceView(dm, kOwnUnn, path, result);
    // Verdict and reason joined by a line break, in the same shape as the verdict column.
    // startsWith lets a row pin only the beginning.
    const QString said = verdictText(view) + u'\n' + reasonText(view);
    QVERIFY2(said.startsWith(verdict), qPrintable(said));
    QVERIFY2(said.count(QStringLiteral("Подробности")) <= 1, qPrintable(said));
    // An empty provider column marks an unreadable file. The view then carries the import's reason
    // as it is and no tables.
    if (provider.isEmpty()) {
        QCOMPARE(view.unreadable, result.reason);
        // Said once, in the reason.
        QVERIFY(unreadableText(view).isEmpty());
        QVERIFY(view.head.rows.isEmpty() && view.parties.rows.isEmpty() && view.items.rows.isEmpty());
        return;
    }
    QVERIFY(view.unreadable.isEmpty());
    const QList<ViewCell>* const providerRow = rowOf(view.parties, QStringLiteral("Поставщик"));
    const QList<ViewCell>* const recipientRow = rowOf(view.parties, QStringLiteral("Получатель"));
    QVERIFY(providerRow && recipientRow);
    // Column 5 holds the directory search text and column 6 the text checked below. The provider
    // cell must be marked exactly when its text does not start with "найдена".
    QVERIFY2(providerRow->at(5).text.startsWith(provider), qPrintable(providerRow->at(5).text));
    QCOMPARE(providerRow->at(5).marked, !provider.startsWith(u"найдена"));
    QCOMPARE(recipientRow->at(5).text, recipient);
    // The directory's id stands with the search alone.
    if (recipient.startsWith(u"найдена"))
        QVERIFY2(recipientRow->at(6).text.endsWith(QStringLiteral("; id в справочнике: 1")),
                 qPrintable(recipientRow->at(6).text));

    QString shown;
    if (view.selected) {
        const ViewTable& table = view.table(view.selected->section);
        // Rebuilds the "table: row label / column" form of the selected column from the section,
        // row and column indices. The cell it points at must itself be marked.
        shown = QStringLiteral("%1: %2 / %3")
                    .arg(table.title, table.rows.at(view.selected->row).front().text,
                         table.columns.at(view.selected->column));
        QVERIFY(table.rows.at(view.selected->row).at(view.selected->column).marked);
    }
    QCOMPARE(shown, selected);
    // The plain-text rendering contains a line starting with "» " exactly when some cell is
    // selected.
    QCOMPARE(invoiceViewText(view).contains(QStringLiteral("\n» ")), view.selected.has_value());
    // The view changed nothing.
    QCOMPARE(querySqlite(m_db, QStringLiteral("SELECT count(*) FROM invoices")), QStringLiteral("1"));
    QVERIFY(QFile::exists(path));
}

void TestInvoiceView::formats_data()
{
    QTest::addColumn<InvoiceXml>("invoice");
    QTest::addColumn<QString>("cell"); // "table: row label / column"
    QTest::addColumn<QString>("text"); // what the cell starts with; "!" first: marked

    // plain is the default invoice. item carries a cost that is not a number, a short-form date
    // and three description codes, so one object serves several rows.
    const InvoiceXml plain;
    InvoiceXml item;
    item.items.front().cost = QStringLiteral("12a");
    item.items.front().rateType = QStringLiteral("NO_VAT");
    item.items.front().descriptions = QStringList{"DEDUCTION_IN_FULL", "IDENTIFIED_MARK", "OTHER"};
    // Month and day without leading zeros; the "date not a date" row expects this text shown as
    // written.
    item.dateTransaction = QStringLiteral("2024-3-4");
    // A valid date shows in day.month.year form with dots.
    QTest::newRow("date") << plain << "ЭСЧФ: Дата выставления / Значение"
                          << "05.03.2024";
    QTest::newRow("date not a date") << item << "ЭСЧФ: Дата совершения операции / Значение"
                                     << "2024-3-4";
    QTest::newRow("amount") << plain << "Позиции: 1 / Цена"
                            << "12,50";
    // A leading "!" means the cell must be marked; the text after it is only the start of what the
    // cell shows.
    QTest::newRow("amount not a number") << item << "Позиции: 1 / Стоимость"
                                         << "!«12a» — ";
    InvoiceXml empty;
    empty.items.front().cost = QString();
    QTest::newRow("amount not filled in") << empty << "Позиции: 1 / Стоимость"
                                          << "!не заполнено";
    QTest::newRow("total") << plain << "Итоги: НДС / В ЭСЧФ"
                           << "25,00";
    // The same VAT total shows with two decimals in the invoice column and with three as the sum
    // of the items.
    QTest::newRow("sum of items") << plain << "Итоги: НДС / Сумма позиций"
                                  << "25,000";
    QTest::newRow("document type") << plain << "ЭСЧФ: Вид / Значение"
                                   << "исходная (код 1)";
    QTest::newRow("rate type") << item << "Позиции: 1 / Вид ставки"
                               << "без НДС (код 3)";
    QTest::newRow("unit") << plain << "Позиции: 1 / Ед. изм."
                          << "шт (796)";
    // Each known code shows its name with the code in brackets; the expectation shows OTHER on its
    // own.
    QTest::newRow("descriptions") << item << "Позиции: 1 / Описания"
                                  << "вычет в полном объёме (код 1), IDENTIFIED_MARK (код 8), OTHER";
}

void TestInvoiceView::formats()
{
    QFETCH(InvoiceXml, invoice);
    QFETCH(QString, cell);
    QFETCH(QString, text);

    // writeInvoice returns the path it wrote, which is then handed to readInvoiceView.
    const QString path = writeInvoice(m_dir->filePath(QStringLiteral("invoice.xml")), invoice);
    TDM dm(QStringLiteral("tst_invoiceview"));
    dm.open(m_connection);
    // Read without a FileResult, so no check outcome is given; the "amount not a number" row
    // expects the cell marked all the same.
    const InvoiceView view = readInvoiceView(dm, kOwnUnn, path);
    // Splits on ": " or " / ", for example "Позиции: 1 / Стоимость" into {"Позиции", "1",
    // "Стоимость"}: table title, row label, column.
    const QStringList at = cell.split(QRegularExpression(QStringLiteral(": | / ")));
    // Only these three sections are searched by title, so a data row naming the parties table
    // would fail the QVERIFY below.
    const ViewSection sections[] = {ViewSection::Head, ViewSection::Items, ViewSection::Totals};
    const auto table = std::find_if(std::begin(sections), std::end(sections),
                                    [&](ViewSection s) { return view.table(s).title == at[0]; });
    QVERIFY(table != std::end(sections));
    const QList<ViewCell>* const row = rowOf(view.table(*table), at[1]);
    QVERIFY(row);
    const ViewCell shown = row->at(view.table(*table).columns.indexOf(at[2]));
    QCOMPARE(shown.marked, text.startsWith(u'!'));
    // The "!" is dropped before comparing the start of the text.
    QVERIFY2(shown.text.startsWith(text.mid(shown.marked ? 1 : 0)), qPrintable(shown.text));
}

QTEST_GUILESS_MAIN(TestInvoiceView)
#include "tst_invoiceview.moc"
