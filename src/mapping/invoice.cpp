/*
 * Reads an invoice document into an Invoice made of InvoiceValues, each holding an element's text
 * and its place: a path from the root plus, for roster items, the item's position from 1. A
 * reading failure is not thrown at once: the value keeps the message and throws it from text()
 * with its place, so whichever stage uses the value reports where it lies. The sender and the four
 * roster totals are attributes and carry a failure kind for when they cannot be read; for the
 * sender that kind marks the document as no invoice.
 */
#include "mapping/invoice.h"

#include "mapping/invoicedocument.h"

namespace eschf {

namespace {

// Every place is a literal: reading a file makes no text of its own for them.
InvoiceValue read(const XmlElement& parent, QStringView child, const QString& place, int item = 0)
{
    return InvoiceValue(parent.at(child), ValuePlace{place, item});
}

// The four place paths of one kind of party; each kind has a single static set.
struct PartyPlaces
{
    QString unp;
    QString branchCode;
    QString name;
    QString address;
};

// present records whether the party element exists; its four values are read whatever that answer.
InvoiceParty readParty(const XmlElement& party, const PartyPlaces& places)
{
    return {party.present(), read(party, u"unp", places.unp), read(party, u"branchCode", places.branchCode),
            read(party, u"name", places.name), read(party, u"address", places.address)};
}

// Agents and taxes share one shape: a present flag, then a number and a date with their own
// places.
InvoiceAgent readAgent(const XmlElement& agent, const QString& number, const QString& date)
{
    return {agent.present(), read(agent, u"number", number), read(agent, u"date", date)};
}

InvoiceTaxes readTaxes(const XmlElement& taxes, const QString& number, const QString& date)
{
    return {taxes.present(), read(taxes, u"number", number), read(taxes, u"date", date)};
}

InvoiceItem readItem(const XmlElement& element, int position)
{
    // position counts from 1 and goes into every place, so formNameOf names the second item's
    // price "Цена" in "Позиция 2".
    InvoiceItem item;
    item.position = position;
    item.number = read(element, u"number", QStringLiteral("roster/rosterItem/number"), position);
    item.name = read(element, u"name", QStringLiteral("roster/rosterItem/name"), position);
    item.code = read(element, u"code", QStringLiteral("roster/rosterItem/code"), position);
    item.codeOced = read(element, u"code_oced", QStringLiteral("roster/rosterItem/code_oced"), position);
    item.units = read(element, u"units", QStringLiteral("roster/rosterItem/units"), position);
    item.count = read(element, u"count", QStringLiteral("roster/rosterItem/count"), position);
    item.price = read(element, u"price", QStringLiteral("roster/rosterItem/price"), position);
    item.cost = read(element, u"cost", QStringLiteral("roster/rosterItem/cost"), position);
    item.summaExcise =
        read(element, u"summaExcise", QStringLiteral("roster/rosterItem/summaExcise"), position);
    // The vat child is taken once and its three values read from it, with places under
    // roster/rosterItem/vat.
    const XmlElement vat = element.child(u"vat");
    item.rate = read(vat, u"rate", QStringLiteral("roster/rosterItem/vat/rate"), position);
    item.rateType = read(vat, u"rateType", QStringLiteral("roster/rosterItem/vat/rateType"), position);
    item.summaVat = read(vat, u"summaVat", QStringLiteral("roster/rosterItem/vat/summaVat"), position);
    item.costVat = read(element, u"costVat", QStringLiteral("roster/rosterItem/costVat"), position);
    const XmlElement descriptions = element.child(u"descriptions");
    // Kept apart from the list: a descriptions element with no description children is present yet
    // gives an empty list.
    item.hasDescriptions = descriptions.present();
    // Every description of one item shares one place, so a failure names the item but not which
    // description.
    for (const XmlElement& description : descriptions.children(u"description"))
        item.descriptions.append(InvoiceValue(
            description, ValuePlace{QStringLiteral("roster/rosterItem/descriptions/description"), position}));
    return item;
}

InvoiceDocumentRef readDocumentRef(const XmlElement& document)
{
    // Document places carry no item, so failures in different documents share one place.
    return {
        read(document, u"docType/code",
             QStringLiteral("deliveryCondition/contract/documents/document/docType/code")),
        read(document, u"date", QStringLiteral("deliveryCondition/contract/documents/document/date")),
        read(document, u"blankCode",
             QStringLiteral("deliveryCondition/contract/documents/document/blankCode")),
        read(document, u"seria", QStringLiteral("deliveryCondition/contract/documents/document/seria")),
        read(document, u"number", QStringLiteral("deliveryCondition/contract/documents/document/number"))};
}

} // namespace

InvoiceValue::InvoiceValue(const XmlElement& element, ValuePlace place)
    : m_present(element.present()), m_place(std::move(place))
{
    // The error is caught rather than passed on, so the whole file can be read first and the
    // failure surfaces from text() with the place.
    try {
        m_text = element.text();
    } catch (const Error& e) {
        // What the reading rules throw is a message and nothing else.
        m_readable = false;
        m_text = e.message();
    }
}

InvoiceValue InvoiceValue::attribute(const XmlElement& owner, QStringView name, ValuePlace place,
                                     FailureKind missing)
{
    InvoiceValue value;
    value.m_place = std::move(place);
    // Any Error from owner.attribute leaves the value unreadable, with missing as the kind its
    // text() later throws with.
    try {
        value.m_text = owner.attribute(name);
        // present is set only when the read succeeded.
        value.m_present = true;
    } catch (const Error& e) {
        value.m_readable = false;
        value.m_text = e.message();
        value.m_failure = missing;
    }
    return value;
}

const QString& InvoiceValue::text() const
{
    // The kept message becomes an Error carrying the value's place and failure kind.
    if (!m_readable)
        throw Error(m_text, m_place).markCause({m_failure});
    return m_text;
}

bool Invoice::hasDocumentToMatch() const
{
    // Without a documents element there is nothing to match.
    if (!hasDocuments)
        return false;
    // QList::value returns a default-constructed entry when the list is empty, so no index check
    // is needed.
    const InvoiceDocumentRef first = documents.value(0);
    // Only one case is excluded: a first document with code "600" and an empty number. Either
    // text() throws if that value could not be read.
    return !(first.code.text() == u"600" && first.number.text().isEmpty());
}

Invoice readInvoice(const XmlElement& root)
{
    // Filled section by section; each section's parent element is taken once and its children read
    // from it.
    Invoice invoice;
    // Every invoice names its sender: a document without one is something else.
    invoice.sender = InvoiceValue::attribute(root, u"sender", ValuePlace{QStringLiteral("@sender")},
                                             FailureKind::NotInvoice);

    const XmlElement general = root.child(u"general");
    invoice.number = read(general, u"number", QStringLiteral("general/number"));
    invoice.documentType = read(general, u"documentType", QStringLiteral("general/documentType"));
    invoice.initialInvoice = read(general, u"invoice", QStringLiteral("general/invoice"));
    invoice.dateIssuance = read(general, u"dateIssuance", QStringLiteral("general/dateIssuance"));
    invoice.dateTransaction = read(general, u"dateTransaction", QStringLiteral("general/dateTransaction"));
    invoice.dateCancelled = read(general, u"dateCancelled", QStringLiteral("general/dateCancelled"));

    const XmlElement delivery = root.child(u"deliveryCondition");
    // fillGeneral skips the contract values and description when this is false.
    invoice.hasDeliveryCondition = delivery.present();
    const XmlElement contract = delivery.child(u"contract");
    invoice.contractNumber = read(contract, u"number", QStringLiteral("deliveryCondition/contract/number"));
    invoice.contractDate = read(contract, u"date", QStringLiteral("deliveryCondition/contract/date"));
    invoice.description = read(delivery, u"description", QStringLiteral("deliveryCondition/description"));
    const XmlElement documents = contract.child(u"documents");
    // Kept apart from the list so an absent documents element can be told from an empty one.
    invoice.hasDocuments = documents.present();
    for (const XmlElement& document : documents.children(u"document"))
        invoice.documents.append(readDocumentRef(document));

    const XmlElement provider = root.child(u"provider");
    static const PartyPlaces providerPlaces{
        QStringLiteral("provider/unp"), QStringLiteral("provider/branchCode"),
        QStringLiteral("provider/name"), QStringLiteral("provider/address")};
    invoice.provider = readParty(provider, providerPlaces);
    invoice.providerStatus = read(provider, u"providerStatus", QStringLiteral("provider/providerStatus"));
    invoice.specialDealGoods =
        read(provider, u"specialDealGoods", QStringLiteral("provider/specialDealGoods"));
    // Principal and vendor are children of provider; their present flag decides whether
    // fillProvider looks them up.
    invoice.principal = readAgent(provider.child(u"principal"), QStringLiteral("provider/principal/number"),
                                  QStringLiteral("provider/principal/date"));
    invoice.vendor = readAgent(provider.child(u"vendor"), QStringLiteral("provider/vendor/number"),
                               QStringLiteral("provider/vendor/date"));
    invoice.providerDeclaration = read(provider, u"declaration", QStringLiteral("provider/declaration"));
    invoice.dateRelease = read(provider, u"dateRelease", QStringLiteral("provider/dateRelease"));
    invoice.dateActualExport =
        read(provider, u"dateActualExport", QStringLiteral("provider/dateActualExport"));
    invoice.providerTaxes = readTaxes(provider.child(u"taxes"), QStringLiteral("provider/taxes/number"),
                                      QStringLiteral("provider/taxes/date"));

    const XmlElement recipient = root.child(u"recipient");
    static const PartyPlaces recipientPlaces{
        QStringLiteral("recipient/unp"), QStringLiteral("recipient/branchCode"),
        QStringLiteral("recipient/name"), QStringLiteral("recipient/address")};
    invoice.recipient = readParty(recipient, recipientPlaces);
    invoice.recipientStatus =
        read(recipient, u"recipientStatus", QStringLiteral("recipient/recipientStatus"));
    invoice.recipientDeclaration = read(recipient, u"declaration", QStringLiteral("recipient/declaration"));
    invoice.recipientTaxes = readTaxes(recipient.child(u"taxes"), QStringLiteral("recipient/taxes/number"),
                                       QStringLiteral("recipient/taxes/date"));
    invoice.dateImport = read(recipient, u"dateImport", QStringLiteral("recipient/dateImport"));

    const XmlElement senderReceiver = root.child(u"senderReceiver");
    static const PartyPlaces consignorPlaces{QStringLiteral("senderReceiver/consignors/consignor/unp"),
                                             QStringLiteral("senderReceiver/consignors/consignor/branchCode"),
                                             QStringLiteral("senderReceiver/consignors/consignor/name"),
                                             QStringLiteral("senderReceiver/consignors/consignor/address")};
    static const PartyPlaces consigneePlaces{QStringLiteral("senderReceiver/consignees/consignee/unp"),
                                             QStringLiteral("senderReceiver/consignees/consignee/branchCode"),
                                             QStringLiteral("senderReceiver/consignees/consignee/name"),
                                             QStringLiteral("senderReceiver/consignees/consignee/address")};
    // Consignors and consignees can repeat, each with the same places and no item number.
    for (const XmlElement& party : senderReceiver.child(u"consignors").children(u"consignor"))
        invoice.consignors.append(readParty(party, consignorPlaces));
    for (const XmlElement& party : senderReceiver.child(u"consignees").children(u"consignee"))
        invoice.consignees.append(readParty(party, consigneePlaces));

    const XmlElement roster = root.child(u"roster");
    // A missing total is kept as a ValueMissing failure and only throws when fillTotals reads it.
    invoice.totalCostVat =
        InvoiceValue::attribute(roster, u"totalCostVat", ValuePlace{QStringLiteral("roster/@totalCostVat")},
                                FailureKind::ValueMissing);
    invoice.totalExcise = InvoiceValue::attribute(
        roster, u"totalExcise", ValuePlace{QStringLiteral("roster/@totalExcise")}, FailureKind::ValueMissing);
    invoice.totalVat = InvoiceValue::attribute(
        roster, u"totalVat", ValuePlace{QStringLiteral("roster/@totalVat")}, FailureKind::ValueMissing);
    invoice.totalCost = InvoiceValue::attribute(
        roster, u"totalCost", ValuePlace{QStringLiteral("roster/@totalCost")}, FailureKind::ValueMissing);
    // Pre-increment numbers the items 1, 2, 3 in file order, leaving 0 for values outside the
    // roster.
    int position = 0;
    for (const XmlElement& item : roster.children(u"rosterItem"))
        invoice.items.append(readItem(item, ++position));
    return invoice;
}

} // namespace eschf
