#include "mapping/header.h"

#include "data/error.h"
#include "data/tdm.h"
#include "mapping/codes.h"
#include "mapping/invoice.h"
#include "mapping/partylookup.h"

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

void setIdOrNull(Statement& statement, QStringView name, const std::optional<int>& id)
{
    if (id)
        statement.setParam(name, *id);
    else
        statement.setNull(name);
}

void setTextIfPresent(Statement& statement, QStringView name, const InvoiceValue& value)
{
    if (value.present())
        statement.setParam(name, value.text(), value.place());
}

} // namespace

QString cutChars(const QString& text, int first, int last)
{
    const qsizetype from = std::max(first, 1) - 1;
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

HeaderMapping::HeaderMapping(TDM& dm, PartyLookup& parties) : m_dm(dm), m_parties(parties) {}

void HeaderMapping::fillGeneral(const Invoice& invoice, int senderId, const QString& year,
                                const QString& sequence)
{
    Statement& insert = m_dm.InvoicesInsert;
    insert.setParam(u"idSender", senderId);
    insert.setParam(u"compilingYear", nonNull(year), invoice.number.place());
    insert.setParam(u"number", nonNull(sequence), invoice.number.place());
    insert.setParam(u"idProvider", senderId);
    insert.setParam(u"invoice", nonNull(invoice.initialInvoice.text()), invoice.initialInvoice.place());
    setTextIfPresent(insert, u"dateCancelled", invoice.dateCancelled);
    insert.setParam(u"documentType", codes::DocumentTypeCode(invoice.documentType.text()),
                    invoice.documentType.place());
    insert.setParam(u"dateTransaction", shortDate(invoice.dateTransaction.text()),
                    invoice.dateTransaction.place());

    if (!invoice.hasDeliveryCondition)
        return;
    if (invoice.contractNumber.present())
        insert.setParam(u"contractNumber", invoice.contractNumber.text().trimmed(),
                        invoice.contractNumber.place());
    if (invoice.contractDate.present())
        insert.setParam(u"contractDate", shortDate(invoice.contractDate.text()),
                        invoice.contractDate.place());
    setTextIfPresent(insert, u"description", invoice.description);
}

void HeaderMapping::fillProvider(const Invoice& invoice)
{
    Statement& insert = m_dm.InvoicesInsert;
    insert.setParam(u"providerStatus", codes::ProviderStatusCode(invoice.providerStatus.text()),
                    invoice.providerStatus.place());
    insert.setParam(u"specialDealGoods", invoice.specialDealGoods.text() == u"true");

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
        const QString number = party.agent.number.text();
        std::optional<int> id;
        try {
            id = m_parties.organisationByUnn(taxpayerText(number));
        } catch (const Error& e) {
            throw Error(QStringLiteral("Поиск %1: %2").arg(party.role, e.message()));
        }
        setIdOrNull(insert, party.id, id);
        insert.setParam(party.year, yearText(number), party.agent.number.place());
        insert.setParam(party.number, sequenceText(number), party.agent.number.place());
        setTextIfPresent(insert, party.date, party.agent.date);
    }

    setTextIfPresent(insert, u"pDeclaration", invoice.providerDeclaration);
    setTextIfPresent(insert, u"dateRelease", invoice.dateRelease);
    setTextIfPresent(insert, u"dateActualExport", invoice.dateActualExport);
    if (invoice.providerTaxes.present) {
        insert.setParam(u"pTaxesNumber", nonNull(invoice.providerTaxes.number.text()),
                        invoice.providerTaxes.number.place());
        setTextIfPresent(insert, u"pTaxesDate", invoice.providerTaxes.date);
    }
}

bool HeaderMapping::fillRecipient(const Invoice& invoice)
{
    const std::optional<int> id = m_parties.recipient(invoice);
    if (!id)
        return false;
    Statement& insert = m_dm.InvoicesInsert;
    insert.setParam(u"idRecipient", *id);
    insert.setParam(u"recipientStatus", codes::RecipientStatusCode(invoice.recipientStatus.text()),
                    invoice.recipientStatus.place());
    setTextIfPresent(insert, u"rDeclaration", invoice.recipientDeclaration);
    if (invoice.recipientTaxes.present) {
        insert.setParam(u"rTaxesNumber", nonNull(invoice.recipientTaxes.number.text()),
                        invoice.recipientTaxes.number.place());
        setTextIfPresent(insert, u"rTaxesDate", invoice.recipientTaxes.date);
    }
    setTextIfPresent(insert, u"dateImport", invoice.dateImport);
    return true;
}

void HeaderMapping::fillTotals(const Invoice& invoice)
{
    Statement& insert = m_dm.InvoicesInsert;
    const std::pair<const char16_t*, const InvoiceValue&> totals[] = {{u"totalCostVat", invoice.totalCostVat},
                                                                      {u"totalExcise", invoice.totalExcise},
                                                                      {u"totalVat", invoice.totalVat},
                                                                      {u"totalCost", invoice.totalCost}};
    for (const auto& [name, value] : totals)
        insert.setParam(name, decimalText(value.text()), value.place());
}

} // namespace eschf
