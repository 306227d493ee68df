// The statement texts: SQL Server's must reach the server exactly as the department's database has
// always received them, and a typo there would show only on a real server.
#include "data/tdm.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace eschf;
using namespace Qt::Literals::StringLiterals;

using StatementOf = Statement TDM::*;
// Registering the pointer-to-member type lets a QTest data column hold a TDM member. Each row
// names one statement, and the test applies it to a fresh TDM through dm.*statement.
Q_DECLARE_METATYPE(StatementOf)

namespace {

// Rebuilds an expected text by putting CRLF after every line, the last one included. For example,
// {"a", "b"} gives "a\r\nb\r\n", and an empty element adds a bare "\r\n". Statement::text must
// therefore end each line, the final one too, with CRLF.
QString joined(const QStringList& lines)
{
    QString text;
    for (const QString& line : lines)
        text += line + u"\r\n"_s;
    return text;
}

// The placeholders of a text, outside quoted literals.
QSet<QString> placeholders(QString text)
{
    // Quoted literals are removed before matching so that a colon inside one is never taken for a
    // placeholder. Because "[^']*" cannot cross a quote, two literals on one line are removed
    // separately rather than swallowing the text between them.
    text.remove(QRegularExpression(u"'[^']*'"_s));
    // Because this is a set, a name used twice counts once here. The test checks each name's
    // single use separately.
    QSet<QString> names;
    // A name runs from the colon to the first character outside letters, digits and underscore. In
    // ":vendorYear,:vendorNumber" the comma ends the first match, so the missing space still
    // yields two names. The capture leaves out the colon, and matching is case-sensitive.
    static const QRegularExpression placeholder(u":([A-Za-z0-9_]+)"_s);
    for (auto it = placeholder.globalMatch(text); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

} // namespace

// Each slot builds its own TDM, so no state passes between rows or slots.
class TestStatements : public QObject
{
    Q_OBJECT

private slots:
    void msSqlTextsExact_data();
    void msSqlTextsExact();
    void placeholdersDeclared_data();
    void placeholdersDeclared();
    void sqliteTextsDifferOnlyWhereNeeded();
};

// Each row gives the SQL Server text line by line, exactly as stored. Trailing spaces, missing
// spaces after commas and empty lines are part of what is compared, so any whitespace change in a
// statement fails its row.
void TestStatements::msSqlTextsExact_data()
{
    QTest::addColumn<StatementOf>("statement");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("InvoicesInsert")
        << &TDM::InvoicesInsert
        << QStringList{
               u"INSERT INTO invoices( idSender, compilingYear, number, invoice, dateCancelled, documentType, dateTransaction, idProvider, providerStatus, specialDealGoods, principalId, principalYear, "_s,
               u"principalNumber, principalDate, vendorId, vendorYear, vendorNumber, vendorDate, pDeclaration, dateRelease, dateActualExport, pTaxesNumber, pTaxesDate, idRecipient, "_s,
               u"recipientStatus, rDeclaration, rTaxesNumber, rTaxesDate, dateImport, contractNumber, contractDate, description, totalCostVat, totalExcise, totalVat, totalCost) "_s,
               u"VALUES (:idSender, :compilingYear, :number, :invoice, :dateCancelled, :documentType, :dateTransaction, :idProvider, :providerStatus, :specialDealGoods, :principalId, :principalYear, "_s,
               u":principalNumber, :principalDate, :vendorId, :vendorYear,:vendorNumber, :vendorDate, :pDeclaration, :dateRelease, :dateActualExport, :pTaxesNumber, :pTaxesDate, "_s,
               u":idRecipient, :recipientStatus, :rDeclaration,:rTaxesNumber, :rTaxesDate, :dateImport, :contractNumber, :contractDate, :description, :totalCostVat, :totalExcise, :totalVat, :totalCost)"_s,
           };
    // The bracketed columns [name] and [count] are bound as :name_ and :count_. After an empty
    // line, the same text selects Scope_Identity(), so one execution inserts the row and returns
    // its identity.
    QTest::newRow("RosterInsert")
        << &TDM::RosterInsert
        << QStringList{
               u"INSERT INTO roster(idSender, compilingYear, number, pnt, itemNumber, [name], code, code_oced, units, [count], price, cost, summaExcise, rate, idRateType, summaVat, costVat)"_s,
               u"VALUES (:idSender, :compilingYear, :number, :pnt, :itemNumber, :name_, :code, :code_oced, :units, :count_, :price, :cost, :summaExcise, :rate, :idRateType, :summaVat, :costVat)"_s,
               u""_s,
               u"Select Scope_Identity() as 'IdentValue'"_s,
           };
    QTest::newRow("DescriptionsInsert") << &TDM::DescriptionsInsert
                                        << QStringList{
                                               u"INSERT INTO descriptions(idDesc, idStr)"_s,
                                               u"VALUES (:idDesc, :idStr)"_s,
                                           };
    QTest::newRow("DocumentsInsert")
        << &TDM::DocumentsInsert
        << QStringList{
               u"INSERT INTO documents(idSender, compilingYear, number, code, docDate, blankCode, seria, docNumber,vidDoc,kodSkl,idPredpr)"_s,
               u"VALUES (:idSender, :compilingYear, :number, :code, :docDate, :blankCode, :seria, :docNumber,:vidDoc,:kodSkl,:idPredpr)"_s,
           };
    QTest::newRow("DocCheck")
        << &TDM::DocCheck
        << QStringList{
               u"Select * from documents where idSender=:idSen and compilingYear=:Year and number=:numb"_s,
           };
    QTest::newRow("FindSkl")
        << &TDM::FindSkl
        << QStringList{
               u"SELECT kodSkl "_s,
               u"FROM docCaption "_s,
               u"WHERE RIGHT('0000000000'+:DocNumber,10) = RIGHT('0000000000' + CAST(docCaption.NumDoc AS varchar), 10) and docCaption.vidDoc=:VidDoc AND docCaption.DateDoc=:DocDate"_s,
           };
    QTest::newRow("SelPredprByUnn") << &TDM::SelPredprByUnn
                                    << QStringList{
                                           u"Select TOP 1 idPredpr "_s,
                                           u"from tbPredpr "_s,
                                           u"WHERE UNN=:UNN"_s,
                                       };
    QTest::newRow("qSelectInvPredpr") << &TDM::qSelectInvPredpr
                                      << QStringList{
                                             u"SELECT newDopUnn"_s,
                                             u"FROM invPredprs"_s,
                                             u"WHERE unn=:unn and dopUnn=:dopUnn"_s,
                                         };
    QTest::newRow("FindOriginal")
        << &TDM::FindOriginal
        << QStringList{
               u"SELECT idSender "_s,
               u"FROM invoices "_s,
               u"WHERE idSender=:idSender and compilingYear=:compilingYear and Number=:Number"_s,
           };
    // The trailing empty element makes this text end in two CRLFs.
    QTest::newRow("UpdateAsComplete")
        << &TDM::UpdateAsComplete
        << QStringList{
               u"Update invoices "_s,
               u"set completed=1 "_s,
               u"where idSender=:idSender and compilingYear=:compilingYear and number=:number"_s,
               u""_s,
           };
    QTest::newRow("DeleteInvoice")
        << &TDM::DeleteInvoice
        << QStringList{
               u"DELETE FROM invoices "_s,
               u"WHERE idSender=:idSender AND compilingyear=:compilingyear AND number=:number AND Sv=0"_s,
           };
    QTest::newRow("Check")
        << &TDM::Check
        << QStringList{
               u"Select completed from invoices where idSender=:idSen and compilingYear=:Year and number=:numb"_s,
           };
    QTest::newRow("SelNastr") << &TDM::SelNastr
                              << QStringList{
                                     u"Select UNN"_s,
                                     u"from tbPredpr "_s,
                                     u"WHERE idPredpr=(SELECT idPredpr FROM tbNastrPredpr)"_s,
                                 };
    QTest::newRow("DelZero") << &TDM::DelZero
                             << QStringList{
                                    u"DELETE FROM invoices"_s,
                                    u"WHERE completed is null"_s,
                                };
    QTest::newRow("qSelectInvPredprs") << &TDM::qSelectInvPredprs
                                       << QStringList{
                                              u"SELECT *"_s,
                                              u"FROM invPredprs"_s,
                                              u"ORDER BY unn, dopUnn"_s,
                                          };
}

// The comparison is against the whole joined text for Dialect::MsSql, so a missing or extra line
// break fails as surely as a changed word.
void TestStatements::msSqlTextsExact()
{
    QFETCH(StatementOf, statement);
    QFETCH(QStringList, lines);
    TDM dm;
    QCOMPARE((dm.*statement).text(Dialect::MsSql), joined(lines));
}

// The count is the number of distinct placeholder names outside literals, and the same number is
// required in both dialects. For example, DocCheck has :idSen, :Year and :numb, which gives 3.
// Rows with 0 take no parameters. Some statements, such as SelBranchesByUnn and DelZeroInvoice,
// are checked here but have no exact-text row.
void TestStatements::placeholdersDeclared_data()
{
    QTest::addColumn<StatementOf>("statement");
    QTest::addColumn<int>("count");
    QTest::newRow("InvoicesInsert") << &TDM::InvoicesInsert << 36;
    QTest::newRow("RosterInsert") << &TDM::RosterInsert << 17;
    QTest::newRow("DescriptionsInsert") << &TDM::DescriptionsInsert << 2;
    QTest::newRow("DocumentsInsert") << &TDM::DocumentsInsert << 11;
    QTest::newRow("DocCheck") << &TDM::DocCheck << 3;
    QTest::newRow("FindSkl") << &TDM::FindSkl << 3;
    QTest::newRow("SelPredprByUnn") << &TDM::SelPredprByUnn << 1;
    QTest::newRow("qSelectInvPredpr") << &TDM::qSelectInvPredpr << 2;
    QTest::newRow("FindOriginal") << &TDM::FindOriginal << 3;
    QTest::newRow("SelBranchesByUnn") << &TDM::SelBranchesByUnn << 1;
    QTest::newRow("SelBranchOfPredpr") << &TDM::SelBranchOfPredpr << 1;
    QTest::newRow("UpdateAsComplete") << &TDM::UpdateAsComplete << 3;
    QTest::newRow("DeleteInvoice") << &TDM::DeleteInvoice << 3;
    QTest::newRow("Check") << &TDM::Check << 3;
    QTest::newRow("SelNastr") << &TDM::SelNastr << 0;
    QTest::newRow("DelZero") << &TDM::DelZero << 0;
    QTest::newRow("SelZero") << &TDM::SelZero << 0;
    QTest::newRow("DelZeroInvoice") << &TDM::DelZeroInvoice << 3;
    QTest::newRow("qSelectInvPredprs") << &TDM::qSelectInvPredprs << 0;
}

// Every placeholder names a declared parameter, in both dialects, and each stands once.
void TestStatements::placeholdersDeclared()
{
    QFETCH(StatementOf, statement);
    QFETCH(int, count);
    TDM dm;
    Statement& s = dm.*statement;
    // Checking both dialects keeps the SQLite rewrite from dropping or adding a parameter that the
    // SQL Server text binds.
    for (const Dialect dialect : {Dialect::MsSql, Dialect::Sqlite}) {
        const QString text = s.text(dialect);
        const QSet<QString> names = placeholders(text);
        // A name that appears twice would still count once here, so this check alone cannot catch
        // a repeated placeholder; the next check does that.
        QCOMPARE(names.size(), count);
        for (const QString& placeholder : names) {
            // The lookahead stops a shorter name from matching inside a longer one, so counting
            // ":number" does not also count ":numberX". Unlike placeholders(), this runs on the
            // full text, so a ":name" inside a literal would also raise the count above 1.
            QCOMPARE(text.count(QRegularExpression(u":%1(?![A-Za-z0-9_])"_s.arg(placeholder))), 1);
            // "[name]" stands as :name_, since Qt binds only letters, digits and _.
            const QString name =
                placeholder.endsWith(u'_') ? u'[' + placeholder.chopped(1) + u']' : placeholder;
            s.setNull(name); // throws for an undeclared one
        }
    }
}

// The two dialects may differ only where SQLite lacks the SQL Server construct. InvoicesInsert and
// DelZero must match the SQL Server text exactly. The other checks only require the SQLite form to
// be present, for example LIMIT 1 and substr(, and for SelPredprByUnn that TOP is gone.
void TestStatements::sqliteTextsDifferOnlyWhereNeeded()
{
    TDM dm;
    QCOMPARE(dm.InvoicesInsert.text(Dialect::Sqlite), dm.InvoicesInsert.text(Dialect::MsSql));
    QCOMPARE(dm.DelZero.text(Dialect::Sqlite), dm.DelZero.text(Dialect::MsSql));
    QVERIFY(dm.SelPredprByUnn.text(Dialect::Sqlite).contains(u"LIMIT 1"_s));
    // This checks a case-sensitive substring anywhere in the text, so any uppercase "TOP" in the
    // SQLite SelPredprByUnn fails, not only the keyword.
    QVERIFY(!dm.SelPredprByUnn.text(Dialect::Sqlite).contains(u"TOP"_s));
    QVERIFY(dm.FindSkl.text(Dialect::Sqlite).contains(u"substr("_s));
    // This only requires that the SQLite RosterInsert reads the new row's id with
    // last_insert_rowid(); it does not check what else that text contains.
    QVERIFY(dm.RosterInsert.text(Dialect::Sqlite).contains(u"last_insert_rowid()"_s));
    // The default dialect of a module not yet open is SQLite.
    QCOMPARE(dm.FindSkl.text(), dm.FindSkl.text(Dialect::Sqlite));
}

// No application object is created, so TDM and its statement texts are built and read here without
// one.
QTEST_APPLESS_MAIN(TestStatements)
#include "tst_statements.moc"
