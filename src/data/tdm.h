#pragma once

#include "data/connection.h"
#include "data/error.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace eschf {

class TDM;
class WriteBatch;
class LookupBatch;

enum class ParamType
{
    SmallInt, // 16-bit signed
    Int,      // 32-bit signed
    BigInt,   // 64-bit signed
    TinyInt,  // 0 to 255
    Bit,
    DateTime,
    Decimal, // exact, precision and scale as declared
    VarChar, // width as declared; never cut here: the database refuses what its column cannot hold
    Untyped, // takes the value as given
};

struct ParamDecl
{
    QString name; // the name callers set it by: "idSender", "[name]"
    ParamType type = ParamType::Untyped;
    int precision = 0; // decimal: digits in all; varchar: width
    int scale = 0;     // decimal: digits after the point
    bool nullable = false;
    // Takes the identity of a row inserted before it: held in a batch, its value is that row's.
    bool takesIdentity = false;
};

enum class Dialect
{
    MsSql,
    Sqlite,
};

// One named, reusable statement of the data module: a fixed text for each dialect, declared
// parameters set by name, prepared once per connection and reused.
//
// Setting a parameter converts the value to its declared type at once. A value that does not fit is
// kept as a refusal of the parameter and thrown as Error marked refused (naming the parameter and the value)
// when the statement runs: the statement is refused, not the assignment. Setting the parameter
// again, or to NULL, drops the refusal.
//   whole numbers  qint64 or a text of digits with an optional sign (blanks around it allowed);
//                  out of range is refused
//   decimals       a text with a point or a comma as separator, or a number; rounded half away
//                  from zero to the declared scale; too many digits before the point are refused
//   datetime       QDate, QDateTime, or a text "YYYY-MM-DD" optionally followed by a time
//                  ("THH:MM[:SS[.fff]]" or with a space for T) and a zone (Z or +HH:MM: dropped,
//                  the time kept as written); places past the thousandths are cut
//   bit            bool, 0 or 1, or the texts "true", "false", "1", "0"
//   varchar        any text, whole
//   untyped        the value as given
// A null QVariant (or setNull) gives a typed NULL. Values persist until set again.
//
// The rows of a query are read whole when it is opened, and the cursor is closed at once.
//
// Every failure of the database is thrown as Error carrying the database layer's text; marked
// refused when a text the statement was given is wider than its column.
class Statement
{
public:
    Statement(TDM& owner, QString name, std::vector<ParamDecl> params, QStringList msSqlLines,
              QStringList sqliteLines);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const QString& name() const { return m_name; }

    // Returns the parameter's position among the declared ones.
    std::size_t setParam(QStringView name, const QVariant& value);
    void setNull(QStringView name);
    void setAllNull();
    // The converted value: a typed null QVariant when NULL.
    QVariant param(QStringView name) const;
    // A parameter's position among the declared ones; throws Error for a name not declared.
    std::size_t indexOf(QStringView name) const;
    std::size_t parameterCount() const { return m_params.size(); }
    // How a parameter is declared: what a value must be to be taken.
    const ParamDecl& declaration(QStringView name) const { return m_params[indexOf(name)]; }
    const std::vector<ParamDecl>& declarations() const { return m_params; }
    // Every parameter's converted value, in declaration order, and the same put back: to run the
    // statement again later exactly as it ran. Put back, values carry no refusal.
    const std::vector<QVariant>& values() const { return m_values; }
    void setValues(std::vector<QVariant> values);

    // A failure of the statement said in its caller's words (where in the invoice its values came
    // from): a held statement fails only when its batch is sent.
    using Placer = std::function<Error(const Error&)>;

    // Runs a statement that returns no rows; a held one is kept for the batch instead.
    void exec(const Placer& placer = {});
    // Runs a query and stands on its first row (eof() when it returned none). Closes first. A held
    // insert stands on a row whose identity column names the new row for the statements after it.
    void open(const Placer& placer = {});
    // Whether exec() and open() would keep the statement's values for the connection's batch now.
    bool isHeld() const;
    // Held: the next statement held runs only when this query finds no row.
    void holdAsGuard();
    void close();
    bool isOpen() const;
    bool eof() const;
    bool next();
    // A column of the current row, found without regard to case. Throws Error on no current row.
    QVariant field(QStringView column) const;
    int numRowsAffected() const;

    // For SelectVariousPredprs alone: the text of its next use, the same for both dialects.
    void setText(const QStringList& lines);
    // The text for the connection's dialect (or the one given): every line followed by CR LF.
    // SQLite takes the parts between empty lines one after the other.
    QString text() const;
    QString text(Dialect dialect) const;

    // The SQL Server text as a batch of several statements takes it: every placeholder a "?", and
    // the parameters they stand for in text order. A statement that reads its new row's identity
    // gives its insert alone.
    struct BatchText
    {
        QString text;
        std::vector<std::size_t> params;
    };
    const BatchText& batchText() const;
    const QString& identityColumn() const { return m_identityColumn; }

private:
    friend class TDM;
    friend class WriteBatch;
    friend class LookupBatch;
    // SQLite prepares one statement at a time: its text is sent in parts, split at empty lines.
    struct PartText
    {
        QString text;
        std::vector<std::size_t> params; // the parameters whose placeholders stand in this part
    };
    struct Part
    {
        QSqlQuery query;
        std::vector<std::size_t> params;
    };

    struct Refusal
    {
        QString message;
        QString value;
        QString problem;
        FailureCause cause;
    };

    const std::vector<PartText>& partTexts(Dialect dialect);
    void prepare();
    void throwIfRefused() const;
    void clear(std::size_t param);
    std::optional<std::size_t> widerThanItsColumn() const;
    void runParts();
    void fetchAll(QSqlQuery& query);
    void releaseQueries();
    void afterFailure(QSqlQuery& query);
    void hold(const Placer& placer);
    void standOn(std::vector<QVariant> row);
    void detach();
    Error failure(const QSqlError& error, const QSqlQuery* query = nullptr) const;

    TDM& m_owner;
    QString m_name;
    std::vector<ParamDecl> m_params;
    QStringList m_placeholders; // ":name" as it stands in the text, per parameter
    QStringList m_msSqlLines;
    QStringList m_sqliteLines;
    std::vector<QVariant> m_values;
    std::vector<std::optional<Refusal>> m_refusals;
    QString m_identityColumn; // read as a whole number, whatever type the server gives it
    bool m_holdable = false;  // a write of the import, which a batch may hold
    bool m_writes = false;    // answers read ahead do not outlive it
    mutable std::optional<BatchText> m_batchText;
    // The text split for the dialect it was split for: found once, not at every prepare.
    std::vector<PartText> m_partTexts;
    std::optional<Dialect> m_partTextsDialect;
    std::vector<Part> m_parts;
    bool m_prepared = false;
    // setText's earlier texts, still prepared, by their text.
    struct PreparedText
    {
        std::vector<Part> parts;
        quint64 lastUse = 0;
    };
    static constexpr std::size_t kPreparedTextsKept = 256;
    std::unordered_map<QString, PreparedText> m_preparedTexts;
    quint64 m_textUses = 0;
    // A result set is read whole and its cursor closed at once: a SQLite statement left stepping
    // would hold its transaction open, and SQL Server serves one open result set per connection.
    bool m_open = false;
    QStringList m_columns;
    std::vector<std::vector<QVariant>> m_rows;
    std::size_t m_row = 0;
    int m_rowsAffected = -1;
};

// The data module: one connection and every statement the program runs. One TDM per thread, each
// with its own connection name (a Qt connection belongs to the thread that opened it).
class TDM
{
public:
    explicit TDM(QString connectionName = QStringLiteral("MDBConnection"));
    ~TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    // Opens the connection, replacing an open one. SQLite: WAL, synchronous=FULL, foreign keys on,
    // a busy timeout; a missing file is an error. Throws Error (no password in its text).
    void open(const ConnectionParams& connection);
    void close();
    bool isOpen() const;
    Dialect dialect() const;
    QSqlDatabase database() const;
    const QString& connectionName() const { return m_connectionName; }

    // The file's one transaction. It is never nested: one open already is refused, and so is a
    // connection whose transaction was left in a state nobody knows (a commit or rollback that
    // failed, a batch that found one open), which must be opened again first.
    void transaction();
    void commit();
    void rollback();
    bool inTransaction() const { return m_transaction == TransactionState::Open; }
    bool transactionStateUnknown() const { return m_transaction == TransactionState::Unknown; }
    void markTransactionUnknown() { m_transaction = TransactionState::Unknown; }
    // Opens the connection afresh with what it was opened with: the server ends whatever the old
    // session left open.
    void reopen();

    // Statements run on this connection since it was opened (for the benchmark).
    quint64 statementsRun() const { return m_statementsRun; }

    // How long a statement waits for a lock another connection holds before it fails with
    // Error::lockTimedOut(): SQLite's busy timeout, and SQL Server's lock timeout from open() on.
    static constexpr int LockWaitMs = 5000;
    // Another lock wait for SQL Server's statements from now on (-1: as long as it takes). A SQLite
    // reader in WAL never waits for a writer.
    void setLockWait(int milliseconds);

    // SQL Server: every write of a file from here on (header, items, descriptions, document,
    // completion) is held and sent with sendHeld() as few batches, one round trip each. The
    // transaction is the caller's when one is open at sendHeld(); otherwise the batch opens the
    // file's transaction on the server and ends it.
    void holdWrites();
    bool holdingWrites() const;
    // Sends what is held and stops holding. Throws Error as the first statement the database
    // refused would have thrown it, the transaction rolled back when the batch owned it.
    void sendHeld();
    // The same, but whatever went in is rolled back: to learn whether the database would have refused
    // a held statement before a failure found after it.
    void sendHeldToFindRefusal();
    void dropHeld();
    // A guard held for a row that then could not be held guards nothing.
    void dropHeldGuard();

    // A lookup a file is about to run: the statement, its text when it is given one at run time
    // (SelectVariousPredprs), and its parameters' values in declaration order.
    struct Lookup
    {
        Statement* statement = nullptr;
        QStringList lines;
        std::vector<QVariant> values;
    };
    // SQL Server: the lookups read in one round trip; each answers its statement's next open() with
    // the same text and values, until a write runs or the transaction begins or ends. A request that
    // fails is forgotten: each lookup then runs when asked, as it always has.
    void readTogether(const std::vector<Lookup>& lookups);
    void forgetReadAhead();

    // A failure the connection reported, as the operator reads it: no password in it, and a lock
    // waited for in vain said as such (marked lockTimedOut), whichever of the failure's diagnostic
    // records says so: those the error names and, for a query, those its driver still holds.
    Error failure(const QSqlError& error, const QSqlQuery* query = nullptr) const;

    // False when the embedded database's file is no longer the one that was opened (deleted,
    // renamed or replaced): SQLite would go on committing into a file nobody sees. Always true
    // for a server.
    bool databaseStillThere() const;

    // Whether the open connection still answers (a server that dropped the link, a database file
    // that went away). Costs a round trip: meant for after a failure, not before every file.
    bool connectionAnswers();

    // Statements of the invoice import.
    Statement InvoicesInsert;
    Statement RosterInsert;
    Statement DescriptionsInsert;
    Statement DocumentsInsert;
    Statement DocCheck;
    Statement FindSkl;
    // Organisation resolution.
    Statement SelectVariousPredprs;
    Statement SelPredprByUnn;
    Statement qSelectInvPredpr;
    Statement FindOriginal;
    // The branch codes the directory holds for a taxpayer number, each with whether the supplier
    // lookup may pick its row (one that pays through another row is never picked): what the view
    // says of a party not found, and what the branch window lists beside a row.
    Statement SelBranchesByUnn;
    // The branch code of one directory row: where the view says a party was found.
    Statement SelBranchOfPredpr;
    // The import run.
    Statement UpdateAsComplete;
    Statement DeleteInvoice;
    Statement Check;
    // Start-up.
    Statement SelNastr;
    Statement DelZero;
    // For a check, which changes nothing: what DelZero would remove, and one of those invoices
    // removed inside a file's transaction that is rolled back.
    Statement SelZero;
    Statement DelZeroInvoice;
    // The branch redirection window's query.
    Statement qSelectInvPredprs;

private:
    friend class Statement;
    friend class WriteBatch;
    std::vector<Statement*> statements();
    bool answeredAhead(Statement& statement);
    bool serverTransactionOpen();
    void configureSqlite();

    enum class TransactionState
    {
        None,
        Open,
        Unknown,
    };

    QString m_connectionName;
    QSqlDatabase m_db;
    TransactionState m_transaction = TransactionState::None;
    ConnectionParams m_connection;
    Dialect m_dialect = Dialect::Sqlite;
    quint64 m_statementsRun = 0;
    QString m_fileIdentity; // the SQLite file as opened, empty for a server
    std::unique_ptr<WriteBatch> m_batch;
    std::unique_ptr<LookupBatch> m_lookups;
};

} // namespace eschf
