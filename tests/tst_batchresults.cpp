// How a batch's results are read, as SQL Server drivers deliver them around what triggers do: a
// PRINT as an empty first result, a trigger's own rows before the verdict, an error after it.
#include "data/verdict.h"

#include <QtTest>

using namespace eschf;

namespace {

// One result of a batch as a driver hands it over.
struct Result
{
    QStringList columns; // empty: a row count or a message
    QList<QVariantList> rows;
    QString error; // reported once the result is read
};

class Scripted : public ResultStream
{
public:
    explicit Scripted(QList<Result> results) : m_results(std::move(results)) {}
    bool isSelect() const override { return !current().columns.isEmpty(); }
    QStringList columns() const override { return current().columns; }
    bool next() override { return ++m_row < current().rows.size(); }
    QVariant value(int column) const override { return current().rows.at(m_row).at(column); }
    bool nextResult() override
    {
        if (m_error.isValid() || m_index + 1 >= m_results.size())
            return false;
        ++m_index;
        m_row = -1;
        if (!current().error.isEmpty())
            m_error =
                QSqlError(QString(), current().error, QSqlError::StatementError, QStringLiteral("1222"));
        return !m_error.isValid();
    }
    QSqlError lastError() const override { return m_error; }

private:
    const Result& current() const { return m_results.at(m_index); }
    QList<Result> m_results;
    int m_index = 0;
    int m_row = -1;
    QSqlError m_error;
};

const QStringList kVerdict{QStringLiteral("eschf_verdict"), QStringLiteral("step"), QStringLiteral("error"),
                           QStringLiteral("message"), QStringLiteral("transactions")};

Result verdictOf(int step, int error, int transactions = 0)
{
    return {kVerdict, {{1, step, error, error ? QStringLiteral("refused") : QString(), transactions}}, {}};
}

const Result kPrint{{}, {}, {}};
const Result kTriggerRows{{QStringLiteral("")}, {{3}}, {}};

} // namespace

class TestBatchResults : public QObject
{
    Q_OBJECT

private slots:
    void readToTheEnd_data();
    void readToTheEnd();
};

void TestBatchResults::readToTheEnd_data()
{
    QTest::addColumn<QList<Result>>("results");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("rowSets"); // before the verdict

    QTest::newRow("verdict alone") << QList<Result>{verdictOf(4, 0)} << false << 4 << 0;
    // The verdict comes after what a trigger said: the first result is not the batch's.
    QTest::newRow("print first, then success") << QList<Result>{kPrint, verdictOf(4, 0)} << false << 4 << 0;
    QTest::newRow("print first, then a refusal")
        << QList<Result>{kPrint, kPrint, verdictOf(3, 515)} << true << 3 << 0;
    QTest::newRow("trigger rows, then success")
        << QList<Result>{kTriggerRows, verdictOf(4, 0)} << false << 4 << 1;
    QTest::newRow("trigger rows, then a refusal")
        << QList<Result>{kTriggerRows, kTriggerRows, verdictOf(3, 547)} << true << 3 << 2;
    // Nothing says the batch went through: a failure, whatever came before.
    QTest::newRow("no verdict") << QList<Result>{kPrint, kTriggerRows} << true << 0 << 1;
    QTest::newRow("nothing at all") << QList<Result>{kPrint} << true << 0 << 0;
    QTest::newRow("an error after the verdict")
        << QList<Result>{verdictOf(4, 0), Result{{}, {}, QStringLiteral("cut")}} << true << 4 << 0;
    QTest::newRow("an error before any verdict")
        << QList<Result>{kPrint, Result{{}, {}, QStringLiteral("cut")}, verdictOf(4, 0)} << true << 0 << 0;
}

void TestBatchResults::readToTheEnd()
{
    QFETCH(QList<Result>, results);
    QFETCH(bool, failed);
    QFETCH(int, step);
    QFETCH(int, rowSets);

    Scripted stream(results);
    const BatchResults read = readBatchResults(stream);
    QCOMPARE(read.failed(), failed);
    QCOMPARE(read.step, step);
    QCOMPARE(int(read.rowSets.size()), rowSets);
    // A refusal is told by the database's own number, not by its words.
    if (read.hasVerdict && read.error != 0)
        QCOMPARE(read.failure().nativeErrorCode(), QString::number(read.error));
}

QTEST_APPLESS_MAIN(TestBatchResults)
#include "tst_batchresults.moc"
