#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace eschf {

// Where in the invoice a failure lies: the element's path from the root as the file writes it and,
// for a value of the roster, the item's position (from 1).
struct ValuePlace
{
    QString element;
    int item = 0;

    bool operator==(const ValuePlace&) const = default;
};

// What kind of failure it was, for the words the operator is told before the detail. Decided where
// the failure is known, never read back out of a message.
enum class FailureKind
{
    Other,
    ValueMissing,
    NotNumber,
    NotDate,
    OutOfRange,
    TooLong,         // a text wider than its column
    FileDamaged,     // not well-formed XML: cut short, or not XML at all
    NotInvoice,      // XML, but no invoice: no sender
    EncodingRefused, // bytes that do not read in the file's encoding, or an encoding not known
    OrganisationNotFound,
    InitialInvoiceNotFound,
    DocumentNotFound,
    DatabaseBusy, // a lock another connection holds outlasted the wait
};

struct FailureCause
{
    FailureKind kind = FailureKind::Other;
    int columnWidth = 0; // for TooLong
};

// The one exception of the program. Its message is meant for the operator: it never carries a
// password, and the import keeps it as the reason a file failed. The place, when the thrower knows
// it, travels beside the message so that nobody has to read it back out of the text.
class Error : public std::exception
{
public:
    explicit Error(QString message, std::optional<ValuePlace> place = std::nullopt);

    const QString& message() const noexcept { return m_message; }
    const std::optional<ValuePlace>& place() const noexcept { return m_place; }
    // Where the failure lies, when the thrower knew only the statement and the catcher knows more.
    Error& placeAt(ValuePlace place)
    {
        m_place = std::move(place);
        return *this;
    }
    // A statement refused one of its values: one that does not convert to its parameter's type, or a
    // text wider than its column. The parameter is named, and what is wrong with the value; whoever
    // set it knows where in the invoice it came from. The message is the data module's detail.
    struct Refusal
    {
        QString parameter;
        QString what; // the value and what is wrong with it
    };
    const std::optional<Refusal>& refusal() const noexcept { return m_refusal; }
    Error& markRefused(QString parameter, QString what)
    {
        m_refusal = Refusal{std::move(parameter), std::move(what)};
        return *this;
    }
    const FailureCause& cause() const noexcept { return m_cause; }
    Error& markCause(FailureCause cause)
    {
        m_cause = cause;
        return *this;
    }
    // The database gave up waiting for a lock another connection holds (SQL Server's lock timeout).
    bool lockTimedOut() const noexcept { return m_cause.kind == FailureKind::DatabaseBusy; }
    Error& markLockTimedOut() { return markCause({FailureKind::DatabaseBusy}); }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
    std::optional<ValuePlace> m_place;
    std::optional<Refusal> m_refusal;
    FailureCause m_cause;
};

} // namespace eschf
