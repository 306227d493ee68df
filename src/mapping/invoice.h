#pragma once

#include "data/error.h"

#include <QList>
#include <QString>
#include <QStringView>


namespace eschf {

class XmlElement;

// One value of the invoice file as written, with where it stands. A value that cannot be read (an
// element that holds an element or a comment, a missing attribute) keeps why: only the step that
// uses it fails, so that a file still ends where the import reaches the value, not where it was read.
class InvoiceValue
{
public:
    InvoiceValue() = default;
    // An element's presence and text (the reading rules).
    InvoiceValue(const XmlElement& element, ValuePlace place);
    // An attribute of owner, which must be there; missing, it is a failure of that kind.
    static InvoiceValue attribute(const XmlElement& owner, QStringView name, ValuePlace place,
                                  FailureKind missing);

    bool present() const { return m_present; }
    bool readable() const { return m_readable; }
    // The text as written, empty when absent; throws the reading's Error, at its place, when it
    // cannot be read.
    const QString& text() const;
    // The text, or nothing when it cannot be read.
    QString textOr(const QString& unreadable = QString()) const { return m_readable ? m_text : unreadable; }
    // Why the text cannot be read; empty when it can.
    QString failure() const { return m_readable ? QString() : m_text; }
    const ValuePlace& place() const { return m_place; }

private:
    bool m_present = false;
    bool m_readable = true;
    QString m_text;    // or, when it cannot be read, why
    ValuePlace m_place;
    FailureKind m_failure = FailureKind::Other;
};

// A party as the invoice names it.
struct InvoiceParty
{
    bool present = false;
    InvoiceValue unp;
    InvoiceValue branchCode;
    InvoiceValue name;
    InvoiceValue address;
};

// A principal or a vendor of the provider: the invoice of theirs this one is issued on.
struct InvoiceAgent
{
    bool present = false;
    InvoiceValue number;
    InvoiceValue date;
};

struct InvoiceTaxes
{
    bool present = false;
    InvoiceValue number;
    InvoiceValue date;
};

struct InvoiceItem
{
    int position = 0; // in the roster, from 1
    InvoiceValue number;
    InvoiceValue name;
    InvoiceValue code;
    InvoiceValue codeOced;
    InvoiceValue units;
    InvoiceValue count;
    InvoiceValue price;
    InvoiceValue cost;
    InvoiceValue summaExcise;
    InvoiceValue rate;
    InvoiceValue rateType;
    InvoiceValue summaVat;
    InvoiceValue costVat;
    bool hasDescriptions = false;
    QList<InvoiceValue> descriptions;
};

// A document of the contract; the first one is the document to match.
struct InvoiceDocumentRef
{
    InvoiceValue code; // docType/code
    InvoiceValue date;
    InvoiceValue blankCode;
    InvoiceValue seria;
    InvoiceValue number;
};

// An invoice file read once: every value the import writes, checks or looks up with, and the view
// shows.
struct Invoice
{
    InvoiceValue sender; // the root's sender attribute

    InvoiceValue number; // general/number
    InvoiceValue documentType;
    InvoiceValue initialInvoice; // general/invoice
    InvoiceValue dateIssuance;
    InvoiceValue dateTransaction;
    InvoiceValue dateCancelled;

    bool hasDeliveryCondition = false;
    InvoiceValue contractNumber;
    InvoiceValue contractDate;
    InvoiceValue description;
    bool hasDocuments = false; // deliveryCondition/contract/documents has content
    QList<InvoiceDocumentRef> documents;

    InvoiceParty provider;
    InvoiceValue providerStatus;
    InvoiceValue specialDealGoods;
    InvoiceAgent principal;
    InvoiceAgent vendor;
    InvoiceValue providerDeclaration;
    InvoiceValue dateRelease;
    InvoiceValue dateActualExport;
    InvoiceTaxes providerTaxes;

    InvoiceParty recipient;
    InvoiceValue recipientStatus;
    InvoiceValue recipientDeclaration;
    InvoiceTaxes recipientTaxes;
    InvoiceValue dateImport;

    QList<InvoiceParty> consignors;
    QList<InvoiceParty> consignees;

    InvoiceValue totalCostVat; // attributes of roster
    InvoiceValue totalExcise;
    InvoiceValue totalVat;
    InvoiceValue totalCost;
    QList<InvoiceItem> items;

    // general/documentType says ADDITIONAL (an unreadable type is not).
    bool additional() const { return documentType.textOr() == u"ADDITIONAL"; }
    // The document check of an ordinary invoice: false when there is no document to match.
    bool hasDocumentToMatch() const;
};

// Reads every value of the invoice the root element stands for. Never throws: what cannot be read
// stays with its value.
Invoice readInvoice(const XmlElement& root);

} // namespace eschf
