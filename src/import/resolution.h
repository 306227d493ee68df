#pragma once

#include "mapping/partylookup.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace eschf {

class TDM;
struct Invoice;

// What a lookup searched the directory for.
struct Search
{
    enum class Branches
    {
        Code,         // the rows of one branch code
        CodeOrNone,   // the rows of one branch code or of none (the head office)
        Any,          // every row of the taxpayer number
        HoldsInitial, // any row under which the initial invoice is stored
    };
    QString unn;
    Branches branches = Branches::Any;
    int code = 0;           // Code, CodeOrNone
    QString initialInvoice; // HoldsInitial: general/invoice as written

    bool operator==(const Search&) const = default;
};

// What one lookup searched the directory for and what it found.
struct Resolution
{
    std::optional<int> id;
    Search search;
    // The branch code as the invoice gives it and the one a branch redirection put instead.
    std::optional<std::pair<int, int>> redirected;
};

// Finds an invoice's parties in the organisation directory. Every failure (a statement the
// database refuses, a branch code that is not a whole number, a redirection without a new code)
// throws Error saying which party and which value failed.
class OrganisationResolver : public PartyLookup
{
public:
    // ownUnn: the own organisation's taxpayer number from start-up (empty when none).
    OrganisationResolver(TDM& dm, QString ownUnn);

    const QString& ownUnn() const { return m_ownUnn; }

    // The sender of an ordinary invoice, by the root's sender text and provider/branchCode,
    // branch redirection included.
    std::optional<int> ordinarySender(const Invoice& invoice, const QString& sender)
    {
        return resolveOrdinarySender(invoice, sender).id;
    }
    // The sender of an additional invoice: the first candidate organisation of the sender text
    // under which the initial invoice (general/invoice) is stored.
    std::optional<int> additionalSender(const Invoice& invoice, const QString& sender)
    {
        return resolveAdditionalSender(invoice, sender).id;
    }

    std::optional<int> organisationByUnn(const QString& unn) override { return resolveByUnn(unn).id; }
    std::optional<int> recipient(const Invoice& invoice) override { return resolveRecipient(invoice).id; }
    int consignee(const Invoice& invoice) override { return resolveConsignee(invoice).id.value_or(0); }

    // The same lookups, saying what they searched for.
    Resolution resolveOrdinarySender(const Invoice& invoice, const QString& sender);
    Resolution resolveAdditionalSender(const Invoice& invoice, const QString& sender);
    Resolution resolveByUnn(const QString& unn);
    Resolution resolveRecipient(const Invoice& invoice);
    // Nothing found reads as 0 where the import writes it.
    Resolution resolveConsignee(const Invoice& invoice);

    // SQL Server: the lookups of an invoice that the invoice alone tells, read together before they
    // are asked for one by one.
    void readAhead(const Invoice& invoice, const QString& sender, bool additional);

    // The branch codes the directory holds for a taxpayer number, in order; a row without a code
    // is an empty value. Not a lookup of the import's: it explains one that found nothing.
    QList<std::optional<int>> branchesOf(const QString& unn);
    // The branch code of a directory row; none for a row without one.
    std::optional<int> branchOf(int id);

private:
    TDM& m_dm;
    QString m_ownUnn;
};

// Q(x): x in single quotes with every inner quote doubled.
QString quoted(const QString& text);

} // namespace eschf
