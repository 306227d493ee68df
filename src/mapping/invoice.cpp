#include "mapping/invoice.h"

#include "mapping/invoicedocument.h"

namespace eschf {

namespace {

ValuePlace at(const QString& element, int item = 0)
{
    return ValuePlace{element, item};
}

// Children of element named child, each read with its place below path.
InvoiceValue read(const XmlElement& parent, QStringView child, const QString& path, int item = 0)
{
    return InvoiceValue(parent.at(child), at(path, item));
}

InvoiceParty readParty(const XmlElement& party, const QString& path)
{
    return {party.present(), read(party, u"unp", path + QStringLiteral("/unp")),
            read(party, u"branchCode", path + QStringLiteral("/branchCode")),
            read(party, u"name", path + QStringLiteral("/name")),
            read(party, u"address", path + QStringLiteral("/address"))};
}

InvoiceAgent readAgent(const XmlElement& agent, const QString& path)
{
    return {agent.present(), read(agent, u"number", path + QStringLiteral("/number")),
            read(agent, u"date", path + QStringLiteral("/date"))};
}

InvoiceTaxes readTaxes(const XmlElement& taxes, const QString& path)
{
    return {taxes.present(), read(taxes, u"number", path + QStringLiteral("/number")),
            read(taxes, u"date", path + QStringLiteral("/date"))};
}

InvoiceItem readItem(const XmlElement& element, int position)
{
    const QString path = QStringLiteral("roster/rosterItem/");
    const auto value = [&](QStringView child) {
        return read(element, child, path + child.toString(), position);
    };
    InvoiceItem item;
    item.position = position;
    item.number = value(u"number");
    item.name = value(u"name");
    item.code = value(u"code");
    item.codeOced = value(u"code_oced");
    item.units = value(u"units");
    item.count = value(u"count");
    item.price = value(u"price");
    item.cost = value(u"cost");
    item.summaExcise = value(u"summaExcise");
    item.rate = value(u"vat/rate");
    item.rateType = value(u"vat/rateType");
    item.summaVat = value(u"vat/summaVat");
    item.costVat = value(u"costVat");
    const XmlElement descriptions = element.child(u"descriptions");
    item.hasDescriptions = descriptions.present();
    for (const XmlElement& description : descriptions.children(u"description"))
        item.descriptions.append(
            InvoiceValue(description, at(path + QStringLiteral("descriptions/description"), position)));
    return item;
}

InvoiceDocumentRef readDocumentRef(const XmlElement& document)
{
    const QString path = QStringLiteral("deliveryCondition/contract/documents/document/");
    return {read(document, u"docType/code", path + QStringLiteral("docType/code")),
            read(document, u"date", path + QStringLiteral("date")),
            read(document, u"blankCode", path + QStringLiteral("blankCode")),
            read(document, u"seria", path + QStringLiteral("seria")),
            read(document, u"number", path + QStringLiteral("number"))};
}

} // namespace

InvoiceValue::InvoiceValue(const XmlElement& element, ValuePlace place)
    : m_present(element.present()), m_place(std::move(place))
{
    try {
        m_text = element.text();
    } catch (const Error& e) {
        m_failure = e;
    }
}

InvoiceValue InvoiceValue::attribute(const XmlElement& owner, QStringView name, ValuePlace place)
{
    InvoiceValue value;
    value.m_place = std::move(place);
    try {
        value.m_text = owner.attribute(name);
        value.m_present = true;
    } catch (const Error& e) {
        value.m_failure = e;
    }
    return value;
}

const QString& InvoiceValue::text() const
{
    if (m_failure)
        throw *m_failure;
    return m_text;
}

bool Invoice::hasDocumentToMatch() const
{
    if (!hasDocuments)
        return false;
    const InvoiceDocumentRef first = documents.value(0);
    return !(first.code.text() == u"600" && first.number.text().isEmpty());
}

Invoice readInvoice(const XmlElement& root)
{
    Invoice invoice;
    invoice.sender = InvoiceValue::attribute(root, u"sender", at(QStringLiteral("@sender")));

    const XmlElement general = root.child(u"general");
    const QString g = QStringLiteral("general/");
    invoice.number = read(general, u"number", g + QStringLiteral("number"));
    invoice.documentType = read(general, u"documentType", g + QStringLiteral("documentType"));
    invoice.initialInvoice = read(general, u"invoice", g + QStringLiteral("invoice"));
    invoice.dateIssuance = read(general, u"dateIssuance", g + QStringLiteral("dateIssuance"));
    invoice.dateTransaction = read(general, u"dateTransaction", g + QStringLiteral("dateTransaction"));
    invoice.dateCancelled = read(general, u"dateCancelled", g + QStringLiteral("dateCancelled"));

    const XmlElement delivery = root.child(u"deliveryCondition");
    const QString d = QStringLiteral("deliveryCondition/");
    invoice.hasDeliveryCondition = delivery.present();
    invoice.contractNumber = read(delivery, u"contract/number", d + QStringLiteral("contract/number"));
    invoice.contractDate = read(delivery, u"contract/date", d + QStringLiteral("contract/date"));
    invoice.description = read(delivery, u"description", d + QStringLiteral("description"));
    const XmlElement documents = delivery.at(u"contract/documents");
    invoice.hasDocuments = documents.present();
    for (const XmlElement& document : documents.children(u"document"))
        invoice.documents.append(readDocumentRef(document));

    const XmlElement provider = root.child(u"provider");
    const QString p = QStringLiteral("provider/");
    invoice.provider = readParty(provider, QStringLiteral("provider"));
    invoice.providerStatus = read(provider, u"providerStatus", p + QStringLiteral("providerStatus"));
    invoice.specialDealGoods = read(provider, u"specialDealGoods", p + QStringLiteral("specialDealGoods"));
    invoice.principal = readAgent(provider.child(u"principal"), p + QStringLiteral("principal"));
    invoice.vendor = readAgent(provider.child(u"vendor"), p + QStringLiteral("vendor"));
    invoice.providerDeclaration = read(provider, u"declaration", p + QStringLiteral("declaration"));
    invoice.dateRelease = read(provider, u"dateRelease", p + QStringLiteral("dateRelease"));
    invoice.dateActualExport = read(provider, u"dateActualExport", p + QStringLiteral("dateActualExport"));
    invoice.providerTaxes = readTaxes(provider.child(u"taxes"), p + QStringLiteral("taxes"));

    const XmlElement recipient = root.child(u"recipient");
    const QString r = QStringLiteral("recipient/");
    invoice.recipient = readParty(recipient, QStringLiteral("recipient"));
    invoice.recipientStatus = read(recipient, u"recipientStatus", r + QStringLiteral("recipientStatus"));
    invoice.recipientDeclaration = read(recipient, u"declaration", r + QStringLiteral("declaration"));
    invoice.recipientTaxes = readTaxes(recipient.child(u"taxes"), r + QStringLiteral("taxes"));
    invoice.dateImport = read(recipient, u"dateImport", r + QStringLiteral("dateImport"));

    const XmlElement senderReceiver = root.child(u"senderReceiver");
    for (const XmlElement& party : senderReceiver.at(u"consignors").children(u"consignor"))
        invoice.consignors.append(readParty(party, QStringLiteral("senderReceiver/consignors/consignor")));
    for (const XmlElement& party : senderReceiver.at(u"consignees").children(u"consignee"))
        invoice.consignees.append(readParty(party, QStringLiteral("senderReceiver/consignees/consignee")));

    const XmlElement roster = root.child(u"roster");
    const auto total = [&roster](QStringView name) {
        return InvoiceValue::attribute(roster, name, at(QStringLiteral("roster/@") + name.toString()));
    };
    invoice.totalCostVat = total(u"totalCostVat");
    invoice.totalExcise = total(u"totalExcise");
    invoice.totalVat = total(u"totalVat");
    invoice.totalCost = total(u"totalCost");
    int position = 0;
    for (const XmlElement& item : roster.children(u"rosterItem"))
        invoice.items.append(readItem(item, ++position));
    return invoice;
}

} // namespace eschf
