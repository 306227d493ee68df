/*
 * Runs OrganisationResolver's organisation lookups against a fresh database for each backend row.
 * It checks both the id each lookup returns and the exact SELECT text the lookup leaves in the
 * data module's SelectVariousPredprs statement. Each test seeds tbPredpr, and sometimes invPredprs
 * or invoices, with INSERT text built by the helpers below. It then builds an invoice XML in
 * memory or loads one from the test data folder, reads it through InvoiceDocument and readInvoice,
 * and calls one lookup. init and cleanup build and tear down the temporary directory, database and
 * TDM around every test function and data row, so seeded rows never carry over. Refusal tests
 * catch Error and compare its message.
 */
#include "data/error.h"
#include "data/tdm.h"
#include "import/resolution.h"
#include "mapping/invoice.h"
#include "mapping/invoicedocument.h"
#include "testdatabase.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>

using namespace eschf;

namespace {

// Sender UNN for most rows; it equals the UNN hard-coded into kW1, w2 and the provider element of
// every generated invoice, so these stay consistent only while they agree.
const QString kSender = QStringLiteral("190000001");
const QString kRecipient = QStringLiteral("290000001");

// Marks "write NULL" in the int parameters of predpr; no seeded value equals int's minimum, so
// negative codes such as -3 still reach the table as numbers.
constexpr int kNull = std::numeric_limits<int>::min();

// A directory row: id, UNN, DopUNN and idPlat.
QString predpr(int id, const QString& unn, int dopUnn = kNull, int idPlat = kNull)
{
    const auto orNull = [](int value) {
        return value == kNull ? QStringLiteral("NULL") : QString::number(value);
    };
    // Only the UNN is quoted, with each single quote doubled, so a UNN like 19000'0001 is stored
    // verbatim; predpr(13, kSender, 7) yields VALUES (13, '190000001', 7, NULL);.
    return QStringLiteral("INSERT INTO tbPredpr(idPredpr, UNN, DopUNN, idPlat) VALUES (%1, '%2', %3, %4);")
        .arg(QString::number(id), QString(unn).replace(u'\'', QStringLiteral("''")), orNull(dopUnn),
             orNull(idPlat));
}

// newDopUnn goes in unquoted, so callers pass digits or the literal NULL, which
// redirectionWithoutNewCode uses to store a missing new code; unn is not escaped, so callers pass
// plain digits.
QString redirection(const QString& unn, int dopUnn, const QString& newDopUnn)
{
    return QStringLiteral("INSERT INTO invPredprs(unn, dopUnn, newDopUnn) VALUES ('%1', %2, %3);")
        .arg(unn, QString::number(dopUnn), newDopUnn);
}

QString escapedXml(QString text)
{
    // The ampersand is replaced first so the entities added by the later replacements are not
    // escaped a second time; these three characters cover element text and the double-quoted
    // sender attribute.
    return text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'"', QStringLiteral("&quot;"));
}

// An invoice with the parts the lookups read. A null branch code leaves the element out.
QByteArray invoiceXml(const QString& sender, const QString& providerBranch, const QString& recipientUnp,
                      const QString& recipientBranch,
                      const QString& documentType = QStringLiteral("ORIGINAL"),
                      const QString& initial = QString(), const QString& consigneeUnp = QString())
{
    // A null code yields no element, while an empty or blank one yields an element with that text;
    // the tests expect these to be handled alike for the sender but read through separate rows.
    const auto branch = [](const QString& code) {
        return code.isNull() ? QString()
                             : QStringLiteral("<branchCode>%1</branchCode>").arg(escapedXml(code));
    };
    // documentType is inserted unescaped, the invoice element appears only when an initial number
    // is given, and a consignee UNN adds two consignees, the second always 390000002, so consignee
    // tests can tell that only the first is read.
    QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<issuance xmlns=\"http://www.w3schools.com\" sender=\"%1\">\n"
                       "<general><number>190000001-2022-0000000005</number>"
                       "<documentType>%2</documentType>%3</general>\n"
                       "<provider><unp>190000001</unp>%4</provider>\n"
                       "<recipient><unp>%5</unp>%6</recipient>\n"
                       "<senderReceiver><consignees>%7</consignees></senderReceiver>\n"
                       "</issuance>\n")
            .arg(escapedXml(sender), documentType,
                 initial.isNull() ? QString()
                                  : QStringLiteral("<invoice>%1</invoice>").arg(escapedXml(initial)),
                 branch(providerBranch), escapedXml(recipientUnp), branch(recipientBranch),
                 consigneeUnp.isNull() ? QString()
                                       : QStringLiteral("<consignee><unp>%1</unp></consignee>"
                                                        "<consignee><unp>390000002</unp></consignee>")
                                             .arg(escapedXml(consigneeUnp)));
    return xml.toUtf8();
}

// Every lookup's expected statement text: a fixed first line, then the where line, each ended with
// CRLF, compared character for character.
QString selectText(const QString& whereLine)
{
    return QStringLiteral("Select idPredpr from tbPredpr\r\n") + whereLine + QStringLiteral("\r\n");
}

// Lenient where line the sender lookup is expected to build for no code, an empty or blank code,
// the exact text "1", or a redirection to "1": it accepts rows of branch 1 and rows without a
// branch.
const QString kW1 = QStringLiteral(
    "where (idPredpr=idPlat or idPlat is NULL) and (DopUNN=1 or DopUNN is NULL) and UNN='190000001'");

// Strict where line for any other sender code: only an exact DopUNN matches, so rows without a
// branch drop out; the code is printed as a number, so "+7" and " 12 " appear as 7 and 12.
QString w2(int code)
{
    return QStringLiteral("where (idPredpr=idPlat or idPlat is NULL) and DopUNN=%1 and UNN='190000001'")
        .arg(code);
}

// A lookup's answer as one value for data rows: the id, 0 for nothing found.
int idOrZero(const std::optional<int>& id)
{
    // Every seeded id is nonzero, so 0 can stand for "nothing found" without ambiguity.
    return id.value_or(0);
}

} // namespace

// One fixture serves all backends; every member below is rebuilt per test row by init.
class TestResolution : public QObject
{
    Q_OBJECT

private slots:
    // Adds the backend rows every test function is repeated over; init fetches the current one
    // with ESCHF_FETCH_BACKEND.
    void initTestCase_data();
    void init();
    void cleanup();

    void quoting_data();
    void quoting();

    void ordinarySender_data();
    void ordinarySender();
    void senderBranchRefused_data();
    void senderBranchRefused();
    void redirectionWithoutNewCode();

    void additionalSender_data();
    void additionalSender();
    void additionalWithoutInitialNumber();

    void recipient_data();
    void recipient();
    void recipientBranchRefused_data();
    void recipientBranchRefused();

    void organisationByUnn();
    void consignee_data();
    void consignee();

    void databaseFailureNamesParty();
    void badFiles_data();
    void badFiles();

private:
    // Several INSERTs are often joined into one string and passed in a single call.
    void seed(const QString& sql) { m_database->exec(sql); }
    Invoice load(const QByteArray& xml);

    // Holds the database file's folder, so it must outlive m_database; cleanup resets in the
    // reverse order of init.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::TestDatabase> m_database;
    std::unique_ptr<TDM> m_dm;
    // Kept across tests and reused; each load replaces what it holds.
    InvoiceDocument m_doc;
};

void TestResolution::initTestCase_data()
{
    test::addBackendRows();
}

void TestResolution::init()
{
    ESCHF_FETCH_BACKEND(backend);
    // The quoting test touches no database, so on the MsSql row it is skipped before any
    // connection is set up, and it runs on the other backend rows.
    if (backend == test::Backend::MsSql && QByteArray(QTest::currentTestFunction()) == "quoting")
        QSKIP("quotes text: no database involved");
    // Order matters: the folder gives the file path for the database, and the database gives the
    // connection parameters TDM opens with.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_database = std::make_unique<test::TestDatabase>(backend, m_dir->filePath(QStringLiteral("eschf.db")));
    m_dm = std::make_unique<TDM>(QStringLiteral("resolution"));
    m_dm->open(m_database->connectionParams());
}

void TestResolution::cleanup()
{
    // TDM goes first so its connection closes before the database and its folder disappear.
    m_dm.reset();
    m_database.reset();
    m_dir.reset();
}

Invoice TestResolution::load(const QByteArray& xml)
{
    // The invoice is read straight after loading, since the next load replaces m_doc's contents.
    m_doc.loadBytes(xml, QStringLiteral("test.xml"));
    return readInvoice(m_doc.root());
}

// quoted wraps text in single quotes and doubles each inner one; "''" has two inner quotes that
// become four, plus the two outer, giving six.
void TestResolution::quoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("digits") << "190000001"
                            << "'190000001'";
    QTest::newRow("empty") << ""
                           << "''";
    QTest::newRow("inner quote") << "19'0"
                                 << "'19''0'";
    QTest::newRow("only quotes") << "''"
                                 << "''''''";
    // The unquoted text would change a WHERE clause's meaning; quoted turns it into one string
    // literal.
    QTest::newRow("injection") << "1' OR '1'='1"
                               << "'1'' OR ''1''=''1'";
}

void TestResolution::quoting()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(quoted(text), expected);
}

// directory is the seed SQL, branchCode's null means no branchCode element, expected is the id or
// 0, and whereLine is the where line expected in the statement.
void TestResolution::ordinarySender_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("branchCode"); // null: no element
    QTest::addColumn<QString>("sender");
    QTest::addColumn<int>("expected"); // 0: none found
    QTest::addColumn<QString>("whereLine");

    const QString noBranch = predpr(10, kSender);
    const QString branch1 = predpr(11, kSender, 1);
    const QString branch7 = predpr(13, kSender, 7);
    const QString branch12 = predpr(14, kSender, 12);
    const QString other = predpr(30, QStringLiteral("190000002"));

    QTest::newRow("none given, row without branch")
        << noBranch + branch7 << QString() << kSender << 10 << kW1;
    QTest::newRow("none given, branch 1") << branch1 + branch7 << QString() << kSender << 11 << kW1;
    QTest::newRow("1 matches a row without branch") << noBranch + branch7 << "1" << kSender << 10 << kW1;
    QTest::newRow("1 matches branch 1") << branch1 + branch7 << "1" << kSender << 11 << kW1;
    QTest::newRow("7") << noBranch + branch1 + branch7 << "7" << kSender << 13 << w2(7);
    QTest::newRow("7 trimmed") << noBranch + branch7 << "  7\t" << kSender << 13 << w2(7);
    QTest::newRow("12 trimmed") << noBranch + branch12 << " 12 " << kSender << 14 << w2(12);
    // "01" parses to 1 but is not the text "1", so it gets the strict form and a row without a
    // branch no longer matches.
    QTest::newRow("01 is branch 1 only") << noBranch + branch1 << "01" << kSender << 11 << w2(1);
    QTest::newRow("01 misses a row without branch") << noBranch << "01" << kSender << 0 << w2(1);
    QTest::newRow("+7") << branch7 << "+7" << kSender << 13 << w2(7);
    QTest::newRow("-3") << predpr(15, kSender, -3) << "-3" << kSender << 15 << w2(-3);
    QTest::newRow("7 not in directory") << noBranch + branch1 << "7" << kSender << 0 << w2(7);
    QTest::newRow("empty element") << noBranch << "" << kSender << 10 << kW1;
    QTest::newRow("blanks only") << noBranch << "   " << kSender << 10 << kW1;
    // The redirection is looked up by sender UNN and written code; the new code "1" then takes the
    // lenient form, so row 10 without a branch is found.
    QTest::newRow("redirected 7 to 1")
        << noBranch + branch7 + redirection(kSender, 7, QStringLiteral("1")) << "7" << kSender << 10 << kW1;
    QTest::newRow("redirected 7 to 12") << branch7 + branch12 + redirection(kSender, 7, QStringLiteral("12"))
                                        << " 7 " << kSender << 14 << w2(12);
    // A redirection of another UNN or of another code is ignored, and 7 is searched as written.
    QTest::newRow("redirection of another taxpayer")
        << branch7 + branch12 + redirection(QStringLiteral("190000002"), 7, QStringLiteral("12")) << "7"
        << kSender << 13 << w2(7);
    QTest::newRow("redirection of another branch")
        << branch7 + branch12 + redirection(kSender, 8, QStringLiteral("12")) << "7" << kSender << 13
        << w2(7);
    QTest::newRow("another taxpayer") << other << QString() << kSender << 0 << kW1;
    // Row 20 names a payer id other than its own, so the idPlat condition excludes it; idPlat
    // equal to its own id, as in row 21, passes.
    QTest::newRow("idPlat of another row")
        << predpr(20, kSender, kNull, 5) << QString() << kSender << 0 << kW1;
    QTest::newRow("idPlat of its own") << predpr(21, kSender, kNull, 21) << QString() << kSender << 21 << kW1;
    QTest::newRow("branch row of another payer")
        << predpr(22, kSender, 7, 10) + noBranch << "7" << kSender << 0 << w2(7);
    QTest::newRow("quote in sender, row of that text")
        << predpr(40, QStringLiteral("19000'0001")) + noBranch << QString() << "19000'0001" << 40
        << QStringLiteral("where (idPredpr=idPlat or idPlat is NULL) and (DopUNN=1 or DopUNN is NULL) and "
                          "UNN='19000''0001'");
    // The text is quoted whole, so no row matches and the statement shows the doubled quotes.
    QTest::newRow("sender trying to widen the search")
        << noBranch + other << QString() << "1' OR '1'='1" << 0
        << QStringLiteral("where (idPredpr=idPlat or idPlat is NULL) and (DopUNN=1 or DopUNN is NULL) and "
                          "UNN='1'' OR ''1''=''1'");
}

void TestResolution::ordinarySender()
{
    QFETCH(QString, directory);
    QFETCH(QString, branchCode);
    QFETCH(QString, sender);
    QFETCH(int, expected);
    QFETCH(QString, whereLine);
    seed(directory);

    OrganisationResolver resolver(*m_dm, QString());
    const Invoice root = load(invoiceXml(sender, branchCode, kRecipient, QString()));
    // The lookup takes the sender attribute's text as the UNN, and its branch code from the
    // invoice.
    QCOMPARE(idOrZero(resolver.ordinarySender(root, root.sender.text())), expected);
    QCOMPARE(m_dm->SelectVariousPredprs.text(), selectText(whereLine));
}

// Every code here is refused before any statement is built; only a code too large for int gives
// the second reason, since 99999999999 exceeds 2147483647.
void TestResolution::senderBranchRefused_data()
{
    const QString notWhole = QStringLiteral("не является целым числом");
    QTest::addColumn<QString>("branchCode");
    QTest::addColumn<QString>("reason");
    QTest::newRow("SQL after the code") << "7 OR 1=1" << notWhole;
    QTest::newRow("hex") << "$1F" << notWhole;
    QTest::newRow("C hex") << "0x1F" << notWhole;
    QTest::newRow("letters") << "A7" << notWhole;
    QTest::newRow("blank inside") << "1 2" << notWhole;
    QTest::newRow("sign alone") << "-" << notWhole;
    QTest::newRow("decimal point") << "7.0" << notWhole;
    // A digit outside ASCII is still refused as not a whole number.
    QTest::newRow("other digits") << QStringLiteral("\u0663") << notWhole;
    QTest::newRow("beyond int") << "99999999999" << QStringLiteral("вне допустимого диапазона");
}

void TestResolution::senderBranchRefused()
{
    QFETCH(QString, branchCode);
    QFETCH(QString, reason);
    seed(predpr(10, kSender) + predpr(13, kSender, 7));
    OrganisationResolver resolver(*m_dm, QString());
    const Invoice root = load(invoiceXml(kSender, branchCode, kRecipient, QString()));
    try {
        resolver.ordinarySender(root, kSender);
        QFAIL("a branch code that is not a whole number was used");
    } catch (const Error& e) {
        QCOMPARE(e.message(), QStringLiteral("Код филиала поставщика \"%1\" %2").arg(branchCode, reason));
    }
    // Nothing of the file's making reached a statement.
    QVERIFY(m_dm->SelectVariousPredprs.text().isEmpty());
}

// A redirection stored with a NULL new code makes the lookup fail with an error naming the code
// and UNN, instead of falling back to the written code.
void TestResolution::redirectionWithoutNewCode()
{
    seed(predpr(10, kSender) + predpr(13, kSender, 7) + redirection(kSender, 7, QStringLiteral("NULL")));
    OrganisationResolver resolver(*m_dm, QString());
    const Invoice root = load(invoiceXml(kSender, QStringLiteral("7"), kRecipient, QString()));
    try {
        resolver.ordinarySender(root, kSender);
        QFAIL("a redirection without a new code was followed");
    } catch (const Error& e) {
        QCOMPARE(e.message(), QStringLiteral("Для кода филиала поставщика \"7\" (УНП \"190000001\") в "
                                             "перенаправлениях не задан новый код"));
    }
}

// stored fills idSender, compilingYear and number of one invoices row; the lookup is expected to
// find the initial invoice 190000001-2021-0000000077 by year 2021 and number 77 and return its
// idSender, but only if that id is among the sender's candidate rows.
void TestResolution::additionalSender_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("stored"); // where the initial invoice lies: idSender, year, number
    QTest::addColumn<int>("expected");

    const QString three = predpr(50, kSender, 1) + predpr(51, kSender, 7) + predpr(52, kSender);
    QTest::newRow("second of three") << three << "51, 2021, 77" << 51;
    QTest::newRow("third of three") << three << "52, 2021, 77" << 52;
    QTest::newRow("other year") << three << "51, 2020, 77" << 0;
    QTest::newRow("other number") << three << "51, 2021, 78" << 0;
    QTest::newRow("under no candidate") << three << "53, 2021, 77" << 0;
    QTest::newRow("no candidate") << predpr(60, QStringLiteral("190000002")) << "60, 2021, 77" << 0;
    // Row 54 has UNN and branch right but idPlat 50, so the idPlat condition drops it and its
    // stored invoice is not found.
    QTest::newRow("candidate of another payer") << predpr(54, kSender, 7, 50) << "54, 2021, 77" << 0;
}

void TestResolution::additionalSender()
{
    QFETCH(QString, directory);
    QFETCH(QString, stored);
    QFETCH(int, expected);
    seed(directory);
    // The remaining columns are fixed: documentType 1, idProvider 0, zero totals and completed 1.
    seed(QStringLiteral("INSERT INTO invoices(idSender, compilingYear, number, documentType, idProvider, "
                        "totalCostVat, totalExcise, totalVat, totalCost, completed) "
                        "VALUES (%1, 1, 0, '0.000', '0.000', '0.000', '0.000', 1);")
             .arg(stored));

    OrganisationResolver resolver(*m_dm, QString());
    // The branch code 7 is ignored here: the expected where line has no DopUNN condition, so every
    // branch of the UNN is a candidate.
    const Invoice root =
        load(invoiceXml(kSender, QStringLiteral("7"), kRecipient, QString(), QStringLiteral("ADDITIONAL"),
                        QStringLiteral("190000001-2021-0000000077")));
    QCOMPARE(idOrZero(resolver.additionalSender(root, kSender)), expected);
    QCOMPARE(m_dm->SelectVariousPredprs.text(),
             selectText(QStringLiteral("where (idPredpr=idPlat or idPlat is NULL) and UNN='190000001'")));
}

void TestResolution::additionalWithoutInitialNumber()
{
    seed(predpr(50, kSender));
    OrganisationResolver resolver(*m_dm, QString());
    const Invoice root =
        load(invoiceXml(kSender, QString(), kRecipient, QString(), QStringLiteral("ADDITIONAL")));
    try {
        resolver.additionalSender(root, kSender);
        QFAIL("an initial invoice without a number was searched");
    } catch (const Error& e) {
        // With no initial number the search still fails; the message starts with an empty number
        // in quotes and must mention compilingYear.
        QVERIFY2(e.message().startsWith(
                     QStringLiteral("Поиск исходной ЭСЧФ \"\" поставщика с УНП \"190000001\": ")),
                 qPrintable(e.message()));
        QVERIFY2(e.message().contains(u"compilingYear"), qPrintable(e.message()));
    }
}

// ownUnn is the resolver's own UNN. With no code, own 100200300 or 200300400 default to 8000 and
// anything else to 1, in the lenient form w4. A given code, even "1", takes the strict form w3,
// unlike the sender's "1".
void TestResolution::recipient_data()
{
    QTest::addColumn<QString>("ownUnn");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("unp");
    QTest::addColumn<QString>("branchCode");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("whereLine");

    const QString rows =
        predpr(60, kRecipient, 8000) + predpr(61, kRecipient, 1) + predpr(63, kRecipient, 12);
    const QString noBranch = predpr(62, kRecipient);
    const QString w3 =
        QStringLiteral("where (idPredpr=idPlat or idPlat is NULL) and DopUNN=%1 and UNN='290000001'");
    const QString w4 = QStringLiteral(
        "where (idPredpr=idPlat or idPlat is NULL) and (DopUNN=%1 or DopUNN is NULL) and UNN='290000001'");

    QTest::newRow("own 100200300: 8000")
        << "100200300" << rows << kRecipient << QString() << 60 << w4.arg(8000);
    QTest::newRow("own 200300400: 8000")
        << "200300400" << rows << kRecipient << QString() << 60 << w4.arg(8000);
    QTest::newRow("other own: 1") << "300400500" << rows << kRecipient << QString() << 61 << w4.arg(1);
    QTest::newRow("no own: 1") << "" << rows << kRecipient << QString() << 61 << w4.arg(1);
    QTest::newRow("8000 or no branch")
        << "100200300" << noBranch << kRecipient << QString() << 62 << w4.arg(8000);
    // An empty element takes the same default as no element.
    QTest::newRow("empty element: default") << "" << noBranch << kRecipient << "" << 62 << w4.arg(1);
    QTest::newRow("1 given") << "" << rows + noBranch << kRecipient << "1" << 61 << w3.arg(1);
    QTest::newRow("1 given misses no branch") << "" << noBranch << kRecipient << "1" << 0 << w3.arg(1);
    QTest::newRow("12 given") << "100200300" << rows << kRecipient << "12" << 63 << w3.arg(12);
    QTest::newRow("12 with blanks") << "" << rows << kRecipient << " 12 " << 63 << w3.arg(12);
    QTest::newRow("7 given, none") << "" << rows + noBranch << kRecipient << "7" << 0 << w3.arg(7);
    QTest::newRow("searched by unp") << "" << predpr(64, QStringLiteral("290000002")) << kRecipient
                                     << QString() << 0 << w4.arg(1);
    // Row 65 names payer 60 in idPlat, so it is excluded even though nothing else matches.
    QTest::newRow("idPlat of another row")
        << "" << predpr(65, kRecipient, kNull, 60) << kRecipient << QString() << 0 << w4.arg(1);
    QTest::newRow("quote in unp")
        << "" << noBranch + predpr(66, QStringLiteral("29'0")) << "29'0" << QString() << 66
        << QStringLiteral(
               "where (idPredpr=idPlat or idPlat is NULL) and (DopUNN=1 or DopUNN is NULL) and UNN='29''0'");
    QTest::newRow("unp trying to widen the search")
        << "" << noBranch << "x' OR 'a'='a" << QString() << 0
        << QStringLiteral("where (idPredpr=idPlat or idPlat is NULL) and (DopUNN=1 or DopUNN is NULL) and "
                          "UNN='x'' OR ''a''=''a'");
}

void TestResolution::recipient()
{
    QFETCH(QString, ownUnn);
    QFETCH(QString, directory);
    QFETCH(QString, unp);
    QFETCH(QString, branchCode);
    QFETCH(int, expected);
    QFETCH(QString, whereLine);
    seed(directory);

    OrganisationResolver resolver(*m_dm, ownUnn);
    const Invoice root = load(invoiceXml(kSender, QString(), unp, branchCode));
    // The recipient lookup reads both UNN and branch code from the invoice alone.
    QCOMPARE(idOrZero(resolver.recipient(root)), expected);
    QCOMPARE(m_dm->SelectVariousPredprs.text(), selectText(whereLine));
}

// 2147483648 is one past int's maximum, so it gets the range reason, not the not-a-number one.
void TestResolution::recipientBranchRefused_data()
{
    const QString notWhole = QStringLiteral("не является целым числом");
    QTest::addColumn<QString>("branchCode");
    QTest::addColumn<QString>("reason");
    QTest::newRow("SQL after the code") << "7 OR 1=1" << notWhole;
    QTest::newRow("hex") << "$1F" << notWhole;
    QTest::newRow("blank inside") << "1 2" << notWhole;
    QTest::newRow("comment") << "1--" << notWhole;
    QTest::newRow("beyond int") << "2147483648" << QStringLiteral("вне допустимого диапазона");
}

void TestResolution::recipientBranchRefused()
{
    QFETCH(QString, branchCode);
    QFETCH(QString, reason);
    seed(predpr(61, kRecipient, 1));
    OrganisationResolver resolver(*m_dm, QString());
    const Invoice root = load(invoiceXml(kSender, QString(), kRecipient, branchCode));
    try {
        resolver.recipient(root);
        QFAIL("a branch code that is not a whole number was used");
    } catch (const Error& e) {
        QCOMPARE(e.message(), QStringLiteral("Код филиала получателя \"%1\" %2").arg(branchCode, reason));
    }
    // As for the sender, a refused code leaves the statement text empty.
    QVERIFY(m_dm->SelectVariousPredprs.text().isEmpty());
}

// Exact UNN match regardless of branch and idPlat: row 70 has branch 7 and payer 5 and is still
// found, the eight-digit prefix matches nothing, and a null UNN returns nothing.
void TestResolution::organisationByUnn()
{
    // Neither branch nor idPlat matters here.
    seed(predpr(70, QStringLiteral("390000001"), 7, 5) + predpr(71, QStringLiteral("390000002")));
    OrganisationResolver resolver(*m_dm, QString());
    QCOMPARE(idOrZero(resolver.organisationByUnn(QStringLiteral("390000001"))), 70);
    QCOMPARE(idOrZero(resolver.organisationByUnn(QStringLiteral("390000002"))), 71);
    QCOMPARE(idOrZero(resolver.organisationByUnn(QStringLiteral("390000003"))), 0);
    QCOMPARE(idOrZero(resolver.organisationByUnn(QStringLiteral("39000000"))), 0);
    QCOMPARE(idOrZero(resolver.organisationByUnn(QStringLiteral("3' OR '1'='1"))), 0);
    QCOMPARE(idOrZero(resolver.organisationByUnn(QString())), 0);
}

// Rows with a null unp have no consignee element at all.
void TestResolution::consignee_data()
{
    QTest::addColumn<QString>("unp"); // null: no consignee at all
    QTest::addColumn<int>("expected");
    QTest::newRow("found, any branch and payer") << "390000001" << 70;
    QTest::newRow("not in the directory") << "390000009" << 0;
    QTest::newRow("no consignee") << QString() << 0;
    QTest::newRow("quote") << "39'0" << 0;
}

void TestResolution::consignee()
{
    QFETCH(QString, unp);
    QFETCH(int, expected);
    // The second consignee of every test file, 390000002, is never the one read.
    seed(predpr(70, QStringLiteral("390000001"), 7, 5) + predpr(71, QStringLiteral("390000002")));
    OrganisationResolver resolver(*m_dm, QString());
    const Invoice root = load(
        invoiceXml(kSender, QString(), kRecipient, QString(), QStringLiteral("ORIGINAL"), QString(), unp));
    // consignee returns a plain int, 0 when nothing is found, so no idOrZero here.
    QCOMPARE(resolver.consignee(root), expected);
    // The expected where line is built with quoted itself, so it holds for the quote row and the
    // null row alike.
    QCOMPARE(m_dm->SelectVariousPredprs.text(), selectText(QStringLiteral("where UNN=") + quoted(unp)));
}

// Dropping tbPredpr makes every query fail, and each message must start by naming the party and
// the values searched: the sender's branch " 7 " appears untrimmed, and the additional lookup's
// number is empty since the invoice has none.
void TestResolution::databaseFailureNamesParty()
{
    // A directory the database cannot read: every lookup says whom it was looking for.
    seed(QStringLiteral("DROP TABLE tbPredpr;"));
    OrganisationResolver resolver(*m_dm, QString());
    const Invoice root = load(invoiceXml(kSender, QStringLiteral(" 7 "), kRecipient, QStringLiteral("3"),
                                         QStringLiteral("ORIGINAL"), QString(), QStringLiteral("390000001")));
    // Returns the caught message, or an empty string when the lookup did not throw, which then
    // fails the startsWith check.
    const auto messageOf = [](const auto& lookup) {
        try {
            lookup();
        } catch (const Error& e) {
            return e.message();
        }
        return QString();
    };
    QVERIFY(messageOf([&] {
                resolver.ordinarySender(root, kSender);
            }).startsWith(QStringLiteral("Поиск поставщика с УНП \"190000001\", код филиала \" 7 \": ")));
    QVERIFY(messageOf([&] {
                resolver.additionalSender(root, kSender);
            }).startsWith(QStringLiteral("Поиск исходной ЭСЧФ \"\" поставщика с УНП \"190000001\": ")));
    QVERIFY(messageOf([&] {
                resolver.recipient(root);
            }).startsWith(QStringLiteral("Поиск получателя с УНП \"290000001\", код филиала \"3\": ")));
    QVERIFY(messageOf([&] {
                resolver.organisationByUnn(QStringLiteral("390000001"));
            }).startsWith(QStringLiteral("Поиск организации с УНП \"390000001\": ")));
    QVERIFY(messageOf([&] {
                resolver.consignee(root);
            }).startsWith(QStringLiteral("Поиск грузополучателя с УНП \"390000001\": ")));
}

// Files come from the bad folder of the test data; recipientSide picks the lookup, and an empty
// error means the lookup must succeed with expected.
void TestResolution::badFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("recipientSide");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("error");
    QTest::newRow("sender and unp with quotes") << "sender-quotes.xml" << false << 0 << QString();
    QTest::newRow("branch with SQL") << "branch-or.xml" << false << 0
                                     << "Код филиала поставщика \"7 OR 1=1\" не является целым числом";
    QTest::newRow("branch in hex") << "branch-hex.xml" << false << 0
                                   << "Код филиала поставщика \"$1F\" не является целым числом";
    // These match ordinarySender's rows: a padded code is trimmed to branch 12, and an empty
    // element finds row 10 without a branch.
    QTest::newRow("branch with blanks") << "branch-spaces.xml" << false << 12 << QString();
    QTest::newRow("branch empty") << "branch-empty.xml" << false << 10 << QString();
    QTest::newRow("recipient branch with SQL")
        << "recipient-branch-or.xml" << true << 0
        << "Код филиала получателя \"1 OR 1=1\" не является целым числом";
}

void TestResolution::badFiles()
{
    QFETCH(QString, file);
    QFETCH(bool, recipientSide);
    QFETCH(int, expected);
    QFETCH(QString, error);
    seed(predpr(10, kSender) + predpr(12, kSender, 12) + predpr(13, kSender, 7) +
         predpr(20, QStringLiteral("190555555"), 1));
    m_doc.load(test::testDataPath(QStringLiteral("bad/") + file));
    const Invoice root = readInvoice(m_doc.root());
    OrganisationResolver resolver(*m_dm, QString());
    try {
        // A throw where error is empty fails the QCOMPARE in the catch, and success where error is
        // set fails QVERIFY2, so both directions are checked.
        const std::optional<int> id =
            recipientSide ? resolver.recipient(root) : resolver.ordinarySender(root, root.sender.text());
        QVERIFY2(error.isEmpty(), "the lookup should have failed");
        QCOMPARE(idOrZero(id), expected);
    } catch (const Error& e) {
        QCOMPARE(e.message(), error);
    }
}

// A QCoreApplication is enough, since the tests use no widgets.
QTEST_GUILESS_MAIN(TestResolution)
#include "tst_resolution.moc"
