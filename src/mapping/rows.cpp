#include "mapping/rows.h"

#include "data/error.h"
#include "data/tdm.h"
#include "mapping/codes.h"
#include "mapping/header.h"
#include "mapping/invoice.h"
#include "mapping/partylookup.h"
#include "mapping/valueplaces.h"

#include <QMetaType>

namespace eschf {

namespace {

const QString kIdSender = QStringLiteral("idSender");
const QString kCompilingYear = QStringLiteral("compilingYear");
const QString kNumber = QStringLiteral("number");

// Every later row of an invoice carries the key exactly as the header got it.
void copyInvoiceKey(TDM& dm, Statement& to)
{
    for (const QString& name : {kIdSender, kCompilingYear, kNumber})
        to.setParam(name, dm.InvoicesInsert.param(name));
}

QVariant textOrNull(const InvoiceValue& value)
{
    return value.present() ? QVariant(value.text()) : QVariant();
}

QVariant decimalOrNull(const InvoiceValue& value)
{
    return value.present() ? QVariant(decimalText(value.text())) : QVariant();
}

// Every parameter but the invoice key, which writeItems sets once for all the rows of an invoice.
void fillItem(ValuePlaces& roster, const InvoiceItem& item)
{
    const auto set = [&roster](QStringView name, const QVariant& value, const InvoiceValue& from) {
        roster.set(name, value, from.place());
    };
    roster.setNull(u"pnt");
    set(u"itemNumber", textOrNull(item.number), item.number);
    set(u"[name]", item.name.text().trimmed(), item.name);
    set(u"code", item.code.text(), item.code);
    set(u"code_oced", item.codeOced.text(), item.codeOced);
    roster.setNull(u"units");
    set(u"[count]", decimalOrNull(item.count), item.count);
    set(u"price", decimalOrNull(item.price), item.price);
    set(u"cost", decimalText(item.cost.text()), item.cost);
    set(u"summaExcise", decimalOrNull(item.summaExcise), item.summaExcise);
    set(u"rate", decimalText(item.rate.text()), item.rate);
    set(u"idRateType", codes::RateTypeCode(item.rateType.text()), item.rateType);
    set(u"summaVat", decimalText(item.summaVat.text()), item.summaVat);
    set(u"costVat", decimalText(item.costVat.text()), item.costVat);
}

int insertedItemId(const Statement& roster)
{
    bool ok = false;
    const int id = roster.field(u"IdentValue").toString().toInt(&ok);
    if (!ok)
        throw Error(QStringLiteral("База данных не вернула номер строки товара."));
    return id;
}

void writeDescriptions(TDM& dm, const InvoiceItem& item, int itemId)
{
    if (!item.hasDescriptions)
        return;
    for (const InvoiceValue& description : item.descriptions) {
        dm.DescriptionsInsert.setParam(u"idDesc", codes::DescriptionCode(description.text()));
        dm.DescriptionsInsert.setParam(u"idStr", itemId);
        dm.DescriptionsInsert.exec();
    }
}

void setDocCheckKey(TDM& dm)
{
    Statement& check = dm.DocCheck;
    check.close();
    check.setParam(u"idSen", dm.InvoicesInsert.param(kIdSender));
    check.setParam(u"Year", dm.InvoicesInsert.param(kCompilingYear));
    check.setParam(u"numb", dm.InvoicesInsert.param(kNumber));
}

bool invoiceHasDocumentRows(TDM& dm)
{
    Statement& check = dm.DocCheck;
    setDocCheckKey(dm);
    check.open();
    const bool found = !check.eof();
    check.close();
    return found;
}

// The accounting system's document that matches, and the consignee, for an invoice we issued.
void linkOwnDocument(TDM& dm, PartyLookup& parties, const Invoice& invoice)
{
    Statement& row = dm.DocumentsInsert;
    row.setParam(u"vidDoc", ownDocumentKind(dm.InvoicesInsert.param(u"documentType").toInt()));
    const std::optional<QVariant> kodSkl =
        findAccountingDocument(dm, row.param(u"docNumber"), row.param(u"vidDoc"), row.param(u"docDate"));
    row.setParam(u"kodSkl", kodSkl.value_or(QVariant()));
    row.setParam(u"idPredpr", parties.consignee(invoice));
}

} // namespace

int ownDocumentKind(int documentTypeCode)
{
    return documentTypeCode == 1 ? 2 : 1;
}

std::optional<QVariant> findAccountingDocument(TDM& dm, const QVariant& docNumber, const QVariant& vidDoc,
                                               const QVariant& docDate)
{
    Statement& skl = dm.FindSkl;
    skl.close();
    skl.setParam(u"DocNumber", docNumber);
    skl.setParam(u"VidDoc", vidDoc);
    skl.setParam(u"DocDate", docDate);
    skl.open();
    std::optional<QVariant> kodSkl;
    if (!skl.eof())
        kodSkl = skl.field(u"KodSkl");
    skl.close();
    return kodSkl;
}

bool setAccountingDocumentLookup(TDM& dm, const Invoice& invoice)
{
    if (!invoice.hasDeliveryCondition || invoice.documents.isEmpty())
        return false;
    const InvoiceDocumentRef& document = invoice.documents.front();
    Statement& skl = dm.FindSkl;
    skl.close();
    skl.setParam(u"DocNumber", normalisedDocNumber(document.number.text()));
    skl.setParam(u"VidDoc", ownDocumentKind(codes::DocumentTypeCode(invoice.documentType.text())));
    skl.setParam(u"DocDate",
                 document.date.present() ? QVariant(shortDate(document.date.text())) : QVariant());
    return true;
}

QString normalisedDocNumber(const QString& number)
{
    QStringView kept(number);
    if (kept.size() > 25)
        kept = kept.right(25);
    qsizetype zeros = 0;
    while (zeros < kept.size() && kept[zeros] == u'0')
        ++zeros;
    return kept.mid(zeros).toString();
}

void writeItems(TDM& dm, const Invoice& invoice)
{
    // The key is the same for every row of the invoice and a parameter keeps its value.
    copyInvoiceKey(dm, dm.RosterInsert);
    ValuePlaces roster(dm.RosterInsert);
    for (const InvoiceItem& item : invoice.items) {
        dm.RosterInsert.close();
        fillItem(roster, item);
        roster.setRowPlace({QStringLiteral("roster/rosterItem"), item.position});
        roster.open();
        const int itemId = insertedItemId(dm.RosterInsert);
        dm.RosterInsert.close();
        writeDescriptions(dm, item, itemId);
    }
}

namespace {

// The document row, when the invoice gives one; guarded: held after the check the batch asks.
void writeDocumentRow(TDM& dm, PartyLookup& parties, const Invoice& invoice, bool own, bool additional,
                      bool guarded)
{
    if (!invoice.hasDeliveryCondition || invoice.documents.isEmpty())
        return;
    const InvoiceDocumentRef& document = invoice.documents.front();
    if (additional && (!document.number.present() || document.code.text() == u"600"))
        return;

    Statement& row = dm.DocumentsInsert;
    copyInvoiceKey(dm, row);
    ValuePlaces placed(row);
    placed.set(u"code", document.code.text(), document.code.place());
    if (document.date.present())
        placed.set(u"docDate", shortDate(document.date.text()), document.date.place());
    placed.set(u"blankCode", document.blankCode.text().trimmed(), document.blankCode.place());
    placed.set(u"seria", document.seria.text().trimmed(), document.seria.place());
    placed.set(u"docNumber", normalisedDocNumber(document.number.text()), document.number.place());
    if (own) {
        linkOwnDocument(dm, parties, invoice);
    } else {
        row.setParam(u"vidDoc", 1);
        row.setNull(u"kodSkl");
        row.setNull(u"idPredpr");
    }
    if (guarded) {
        setDocCheckKey(dm);
        dm.DocCheck.holdAsGuard();
    }
    placed.exec();
}

} // namespace

void writeDocument(TDM& dm, PartyLookup& parties, const Invoice& invoice, bool own, bool additional)
{
    if (!dm.DocumentsInsert.isHeld()) {
        if (!invoiceHasDocumentRows(dm))
            writeDocumentRow(dm, parties, invoice, own, additional, false);
        return;
    }
    // Held writes have not reached the database yet: the batch asks, right before the row. A row
    // that cannot be formed asks here first, since statement by statement a row the check skips is
    // never formed, nor its lookups asked.
    try {
        writeDocumentRow(dm, parties, invoice, own, additional, true);
    } catch (const Error&) {
        dm.dropHeldGuard();
        if (invoiceHasDocumentRows(dm))
            return;
        throw;
    }
}

} // namespace eschf
