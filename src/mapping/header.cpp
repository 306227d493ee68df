/*
 * Fills the parameters of the header-row insert from a read invoice. The free helpers cut and
 * normalise texts: positions of an invoice number, the start of a date, decimal commas, and empty
 * text in place of a null one. HeaderMapping holds the InvoicesInsert parameters and the party
 * lookup; reset() nulls every parameter, the fill stages set only what the invoice carries, each
 * value with its place in the invoice, and insert() runs the statement. A value the file could not
 * read throws from text() in the stage that uses it.
 */
#include "mapping/header.h"

#include "data/error.h"
#include "data/tdm.h"
#include "mapping/codes.h"
#include "mapping/invoice.h"
#include "mapping/partylookup.h"
#include "mapping/valueplaces.h"

#include <algorithm>
#include <utility>

namespace eschf {

namespace {

// A text column that takes the empty text must never get a null QString: drivers may bind that
// as NULL.
QString nonNull(QString text)
{
    if (text.isNull())
        return QStringLiteral("");
    return text;
}

void setIdOrNull(ValuePlaces& statement, QStringView name, const std::optional<int>& id)
{
    if (id)
        statement.set(name, *id);
    else
        statement.setNull(name);
}

// An absent element leaves the parameter as it is, NULL after reset(); a present one that could
// not be read throws from text() with its place.
void setTextIfPresent(ValuePlaces& statement, QStringView name, const InvoiceValue& value)
{
    if (value.present())
        statement.set(name, value.text(), value.place());
}

} // namespace

QString cutChars(const QString& text, int first, int last)
{
    // A start below 1 counts as 1. Example: yearText is cutChars(number, 11, 14): from is 10 and
    // the length last - from is 4, so characters 11 to 14. A 12-character text gives characters 11
    // and 12, since mid() stops at the end; one of 10 or fewer gives the empty text.
    const qsizetype from = std::max(first, 1) - 1;
    // The empty result is "" rather than a null QString, as nonNull requires for text parameters.
    if (last < first || from >= text.size())
        return QStringLiteral("");
    return text.mid(from, last - from);
}

QString yearText(const QString& invoiceNumber)
{
    return cutChars(invoiceNumber, 11, 14);
}

QString sequenceText(const QString& invoiceNumber)
{
    return cutChars(invoiceNumber, 16, 25);
}

QString taxpayerText(const QString& invoiceNumber)
{
    return cutChars(invoiceNumber, 1, 9);
}

QString shortDate(const QString& text)
{
    return nonNull(text.trimmed().left(10));
}

QString decimalText(const QString& text)
{
    QString result = nonNull(text);
    result.replace(u'.', u',');
    return result;
}

HeaderMapping::HeaderMapping(TDM& dm, PartyLookup& parties) : m_insert(dm.InvoicesInsert), m_parties(parties)
{
}

void HeaderMapping::reset()
{
    // Must run before each file's fill stages: they set only what the invoice holds and leave the
    // rest as it stands.
    m_insert.setAllNull();
}

void HeaderMapping::insert()
{
    m_insert.exec();
}

void HeaderMapping::fillGeneral(const Invoice& invoice, int senderId, const QString& year,
                                const QString& sequence)
{
    ValuePlaces& insert = m_insert;
    // The sender is the provider too: idSender and idProvider both get senderId.
    insert.set(u"idSender", senderId);
    // Year and sequence are cut from the invoice number, so both carry its place and a refused one
    // is reported at general/number.
    insert.set(u"compilingYear", nonNull(year), invoice.number.place());
    insert.set(u"number", nonNull(sequence), invoice.number.place());
    insert.set(u"idProvider", senderId);
    // Unlike dateCancelled this is always set; a null text goes in as "".
    insert.set(u"invoice", nonNull(invoice.initialInvoice.text()), invoice.initialInvoice.place());
    setTextIfPresent(insert, u"dateCancelled", invoice.dateCancelled);
    insert.set(u"documentType", codes::DocumentTypeCode(invoice.documentType.text()),
               invoice.documentType.place());
    insert.set(u"dateTransaction", shortDate(invoice.dateTransaction.text()),
               invoice.dateTransaction.place());

    // Without deliveryCondition, contractNumber, contractDate and description keep their NULL.
    if (!invoice.hasDeliveryCondition)
        return;
    if (invoice.contractNumber.present())
        insert.set(u"contractNumber", invoice.contractNumber.text().trimmed(),
                   invoice.contractNumber.place());
    if (invoice.contractDate.present())
        insert.set(u"contractDate", shortDate(invoice.contractDate.text()), invoice.contractDate.place());
    setTextIfPresent(insert, u"description", invoice.description);
}

void HeaderMapping::fillProvider(const Invoice& invoice)
{
    ValuePlaces& insert = m_insert;
    insert.set(u"providerStatus", codes::ProviderStatusCode(invoice.providerStatus.text()),
               invoice.providerStatus.place());
    // True only for the exact text "true"; any other text binds false, and no place goes with it.
    insert.set(u"specialDealGoods", invoice.specialDealGoods.text() == u"true");

    struct Party
    {
        const InvoiceAgent& agent;
        const char16_t* id;
        const char16_t* year;
        const char16_t* number;
        const char16_t* date;
        QString role; // for the operator, in a failed lookup's message
    };
    const Party parties[] = {
        {invoice.principal, u"principalId", u"principalYear", u"principalNumber", u"principalDate",
         QStringLiteral("комитента")},
        {invoice.vendor, u"vendorId", u"vendorYear", u"vendorNumber", u"vendorDate",
         QStringLiteral("продавца")},
    };
    for (const Party& party : parties) {
        if (!party.agent.present)
            continue;
        // One number gives the lookup key (characters 1 to 9) and the year and sequence stored
        // with the id.
        const QString number = party.agent.number.text();
        std::optional<int> id;
        try {
            id = m_parties.organisationByUnn(taxpayerText(number));
        } catch (const Error& e) {
            // The lookup's message is prefixed with the role, as "Поиск комитента: …", and its
            // cause kept, so the operator sees which agent failed.
            throw Error(QStringLiteral("Поиск %1: %2").arg(party.role, e.message())).markCause(e.cause());
        }
        setIdOrNull(insert, party.id, id);
        insert.set(party.year, yearText(number), party.agent.number.place());
        insert.set(party.number, sequenceText(number), party.agent.number.place());
        setTextIfPresent(insert, party.date, party.agent.date);
    }

    setTextIfPresent(insert, u"pDeclaration", invoice.providerDeclaration);
    setTextIfPresent(insert, u"dateRelease", invoice.dateRelease);
    setTextIfPresent(insert, u"dateActualExport", invoice.dateActualExport);
    // The taxes number is set whenever the taxes element exists, as "" when its text is null; its
    // date only when present.
    if (invoice.providerTaxes.present) {
        insert.set(u"pTaxesNumber", nonNull(invoice.providerTaxes.number.text()),
                   invoice.providerTaxes.number.place());
        setTextIfPresent(insert, u"pTaxesDate", invoice.providerTaxes.date);
    }
}

bool HeaderMapping::fillRecipient(const Invoice& invoice)
{
    // Nothing is set before the lookup answers, so a false return leaves every recipient parameter
    // NULL.
    const std::optional<int> id = m_parties.recipient(invoice);
    if (!id)
        return false;
    ValuePlaces& insert = m_insert;
    insert.set(u"idRecipient", *id);
    insert.set(u"recipientStatus", codes::RecipientStatusCode(invoice.recipientStatus.text()),
               invoice.recipientStatus.place());
    setTextIfPresent(insert, u"rDeclaration", invoice.recipientDeclaration);
    if (invoice.recipientTaxes.present) {
        insert.set(u"rTaxesNumber", nonNull(invoice.recipientTaxes.number.text()),
                   invoice.recipientTaxes.number.place());
        setTextIfPresent(insert, u"rTaxesDate", invoice.recipientTaxes.date);
    }
    setTextIfPresent(insert, u"dateImport", invoice.dateImport);
    return true;
}

void HeaderMapping::fillTotals(const Invoice& invoice)
{
    ValuePlaces& insert = m_insert;
    // Each pair refers to the invoice's own value; a total whose attribute was missing throws from
    // text() with its ValueMissing kind and roster place.
    const std::pair<const char16_t*, const InvoiceValue&> totals[] = {{u"totalCostVat", invoice.totalCostVat},
                                                                      {u"totalExcise", invoice.totalExcise},
                                                                      {u"totalVat", invoice.totalVat},
                                                                      {u"totalCost", invoice.totalCost}};
    for (const auto& [name, value] : totals)
        insert.set(name, decimalText(value.text()), value.place());
}

} // namespace eschf
