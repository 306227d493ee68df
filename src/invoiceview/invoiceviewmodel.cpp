/*
 * Builds a read-only view of one invoice file as five tables: head, parties, items, totals and
 * document. readInvoiceView loads the file, then ViewBuilder fills the tables under a short lock
 * wait and asks the directory and accounting lookups what the import would find. A cell is marked
 * when its value cannot be read, would be refused, was not found or differs. Every row and column
 * records the element path it shows, which viewPlaceOf uses to turn a run result's place into one
 * selected cell. verdictText, reasonText and unreadableText then phrase the run's result,
 * preferring a missing-branch explanation the view found.
 */
#include "invoiceview/invoiceviewmodel.h"

#include "data/error.h"
#include "data/paramconvert.h"
#include "data/tdm.h"
#include "import/plainreason.h"
#include "import/resolution.h"
#include "mapping/codes.h"
#include "mapping/formfields.h"
#include "mapping/header.h"
#include "mapping/invoice.h"
#include "mapping/invoicedocument.h"
#include "mapping/rows.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>

#include <functional>

namespace eschf {

namespace {

const QString kNotLookedUp = QStringLiteral("не ищется");
const QString kItemElement = QStringLiteral("roster/rosterItem");

ViewCell plain(QString text)
{
    return {std::move(text), false};
}

ViewCell marked(QString text)
{
    return {std::move(text), true};
}

// A read of the invoice that fails shows its reason in its cell instead of stopping the view.
ViewCell readCell(const std::function<QString()>& read)
{
    try {
        return plain(read());
    } catch (const Error& e) {
        return marked(e.message());
    }
}

ViewCell textCell(const InvoiceValue& value)
{
    return value.readable() ? plain(value.text()) : marked(value.failure());
}

ViewCell trimmedCell(const InvoiceValue& value)
{
    return value.readable() ? plain(value.text().trimmed()) : marked(value.failure());
}

// The accountant's formats; a value that is not what its field holds stays as written, so that
// what is wrong with it can be seen.
QString dateWords(const QString& text)
{
    // Only a full ten-character ISO date is reformatted from yyyy-MM-dd to dd.MM.yyyy. Any other
    // text, including one QDate would parse at another length, is shown unchanged.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    return date.isValid() && text.size() == 10 ? date.toString(QStringLiteral("dd.MM.yyyy")) : text;
}

QString amountWords(const QString& text)
{
    // Only plain decimals with a point get a comma: "1234.50" becomes "1234,50", while "1,5",
    // "1e3" or "12." stay as written.
    static const QRegularExpression number(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    return number.match(text).hasMatch() ? QString(text).replace(u'.', u',') : text;
}

ViewCell dateCell(const InvoiceValue& value)
{
    return value.readable() ? plain(dateWords(value.text())) : marked(value.failure());
}

ViewCell amountCell(const InvoiceValue& value)
{
    return value.readable() ? plain(amountWords(value.text())) : marked(value.failure());
}

// A keyword in the words of the invoice form with its code; one without words keeps the keyword.
QString codeWords(const QString& words, const QString& keyword, int code)
{
    // Code 0 means the keyword is unknown, so it stands bare. Otherwise words "без НДС" with code
    // 3 give "без НДС (код 3)", and empty words fall back to the keyword.
    if (code == 0)
        return keyword;
    return QStringLiteral("%1 (код %2)").arg(words.isEmpty() ? keyword : words).arg(code);
}

QString rateTypeWords(const QString& keyword)
{
    static const QStringList words = {QStringLiteral("процентная"), QStringLiteral("0%"),
                                      QStringLiteral("без НДС"), QStringLiteral("расчётная")};
    // The list is indexed by code minus one. A code beyond the list gets an empty value from
    // value() and so keeps its keyword.
    const int code = codes::RateTypeCode(keyword);
    return codeWords(code > 0 ? words.value(code - 1) : QString(), keyword, code);
}

QString descriptionWords(const QString& keyword)
{
    // Customs excise and identified marks have no settled wording here: their keywords stay.
    static const QStringList words = {QStringLiteral("вычет в полном объёме"),
                                      QStringLiteral("освобождение от НДС"),
                                      QStringLiteral("реализация за пределами Республики Беларусь"),
                                      QStringLiteral("ввозной НДС"),
                                      QStringLiteral("акцизные марки"),
                                      QStringLiteral("контрольные (идентификационные) знаки"),
                                      QString(),
                                      QString(),
                                      QStringLiteral("анализируемая сделка")};
    // Codes 7 and 8 land on the empty entries, so their keywords are shown with the code.
    const int code = codes::DescriptionCode(keyword);
    return codeWords(code > 0 ? words.value(code - 1) : QString(), keyword, code);
}

// The common units of the classifier by name; any other code as written.
QString unitWords(const QString& code)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("796"), QStringLiteral("шт")},    {QStringLiteral("166"), QStringLiteral("кг")},
        {QStringLiteral("163"), QStringLiteral("г")},     {QStringLiteral("168"), QStringLiteral("т")},
        {QStringLiteral("112"), QStringLiteral("л")},     {QStringLiteral("006"), QStringLiteral("м")},
        {QStringLiteral("055"), QStringLiteral("м2")},    {QStringLiteral("113"), QStringLiteral("м3")},
        {QStringLiteral("839"), QStringLiteral("компл")}, {QStringLiteral("778"), QStringLiteral("упак")},
        {QStringLiteral("715"), QStringLiteral("пар")},   {QStringLiteral("356"), QStringLiteral("ч")}};
    // The lookup is on the exact code text, so "796" becomes "шт (796)". A code written
    // differently, such as "6" instead of "006", is not matched and is shown as is.
    const QString name = names.value(code);
    return name.isEmpty() ? code : QStringLiteral("%1 (%2)").arg(name, code);
}

// A lookup of the directory that could not run: a run's uncommitted rows it would have had to wait
// for are said as such.
ViewCell lookupFailure(const Error& e)
{
    // A timed-out lock wait, bounded by ShortLockWait, gets its own advice. Every other failure
    // keeps the connection's message after the prefix.
    if (e.lockTimedOut())
        return marked(QStringLiteral("не проверено: идёт загрузка, база занята ею; откройте ещё раз после "
                                     "загрузки"));
    return marked(QStringLiteral("не проверено: ") + e.message());
}

// How a lookup searched the directory, as the operator reads it.
QString searchWords(const Search& search)
{
    const QString unn = QStringLiteral("УНП «%1»").arg(search.unn);
    // Each case names the taxpayer number and the branch scope. Any leaves the switch to share the
    // final return, so a value outside the enum also reads as any branch.
    switch (search.branches) {
    case Search::Branches::Code:
        return unn + QStringLiteral(", код филиала %1").arg(search.code);
    case Search::Branches::CodeOrNone:
        return unn + QStringLiteral(", филиал %1 или без кода филиала").arg(search.code);
    case Search::Branches::HoldsInitial:
        return unn + QStringLiteral(", любой филиал, у которого хранится исходная ЭСЧФ «%1»")
                         .arg(search.initialInvoice);
    case Search::Branches::Any:
        break;
    }
    return unn + QStringLiteral(", любой филиал");
}

QString redirectionWords(const Resolution& found)
{
    if (!found.redirected)
        return QString();
    // The pair holds the invoice's code first and the code used second, giving e.g. " (код филиала
    // 2 перенаправлен на 5)". The result is appended to the outcome cell's text.
    return QStringLiteral(" (код филиала %1 перенаправлен на %2)")
        .arg(found.redirected->first)
        .arg(found.redirected->second);
}

// Why a party searched by its branch was not found, from what the directory holds for its taxpayer
// number: no organisation at all (add it), or other branches (a redirection would help).
DirectoryLack missingBranchWords(const Search& search, const QList<std::optional<int>>& branches)
{
    // No rows at all for the number is reported with branchOnly false, so the verdict stays the
    // general one.
    if (branches.isEmpty())
        return {false, QStringLiteral("в справочнике нет организации с УНП «%1» — добавьте её в справочник")
                           .arg(search.unn)};
    QStringList codes;
    bool withoutCode = false;
    // Codes are deduplicated in first-seen order, and rows without a code collapse into one flag.
    // For example, branches {3, none, 3, 7} give "филиалы 3, 7 и строка без кода филиала".
    for (const std::optional<int>& code : branches) {
        if (!code)
            withoutCode = true;
        else if (!codes.contains(QString::number(*code)))
            codes.append(QString::number(*code));
    }
    QStringList held;
    if (!codes.isEmpty())
        held.append((codes.size() == 1 ? QStringLiteral("филиал ") : QStringLiteral("филиалы ")) +
                    codes.join(QStringLiteral(", ")));
    if (withoutCode)
        held.append(QStringLiteral("строка без кода филиала"));
    // CodeOrNone also accepts the row without a code, so both are named as missing. Every other
    // kind names only the code.
    const QString wanted = search.branches == Search::Branches::CodeOrNone
                               ? QStringLiteral("ни филиала %1, ни строки без кода").arg(search.code)
                               : QStringLiteral("филиала %1").arg(search.code);
    return {true, QStringLiteral("у УНП «%1» в справочнике есть %2, но нет %3 — поможет перенаправление "
                                 "кода филиала")
                      .arg(search.unn, held.join(QStringLiteral(" и ")), wanted)};
}

// Where the directory row found stands, as the accountant knows it: the branch, not its id.
QString branchWords(const std::optional<int>& branch)
{
    return branch ? QStringLiteral("филиал %1").arg(*branch) : QStringLiteral("без кода филиала");
}

void appendColumns(ViewTable& table, const QList<formfields::Field>& fields)
{
    for (const formfields::Field& field : fields) {
        table.columns.append(field.name);
        table.columnElements.append(field.element);
    }
}

// The view's lookups wait briefly for a run's locks, then say so; the connection waits as before
// afterwards (the branch redirection window shares it).
class ShortLockWait
{
public:
    explicit ShortLockWait(TDM& dm) : m_dm(dm)
    {
        try {
            // A failure here is swallowed, so the constructor never throws and the view still
            // builds.
            m_dm.setLockWait(kViewLockWaitMs);
        } catch (const Error&) {
            // The lookups then fail with the connection's own message, each in its cell.
        }
    }
    ~ShortLockWait()
    {
        // This runs on scope exit in readInvoiceView, even when building threw, so later users of
        // the connection get the normal wait back. Copying is deleted so the restore happens once.
        try {
            m_dm.setLockWait(TDM::LockWaitMs);
        } catch (const Error&) {
            // A connection that fails here fails the next statement with its own message.
        }
    }
    ShortLockWait(const ShortLockWait&) = delete;
    ShortLockWait& operator=(const ShortLockWait&) = delete;

private:
    TDM& m_dm;
};

QString documentTypeWords(const QString& keyword)
{
    // Codes 1 to 4 get words. Any other code gets an empty text, which codeWords replaces with the
    // keyword.
    switch (codes::DocumentTypeCode(keyword)) {
    case 1:
        return QStringLiteral("исходная");
    case 2:
        return QStringLiteral("дополнительная");
    case 3:
        return QStringLiteral("исправленная");
    case 4:
        return QStringLiteral("дополнительная без ссылки на ЭСЧФ");
    default:
        return QString();
    }
}

// A decimal as the import hands it to the parameter it goes to (all of them decimal(18,3)), in
// thousandths; nothing when the parameter would refuse it.
std::optional<qint64> thousandths(const Statement& statement, QStringView param, const QString& written,
                                  QString* problem)
{
    // The text goes through the same conversion as the statement's parameter, so the view refuses
    // exactly what the insert would. With three decimals in the canonical text, dropping the point
    // yields thousandths, e.g. "12.500" gives 12500. A ParamRefused fills problem. A result that
    // still does not parse returns nothing and leaves problem untouched.
    const ParamDecl& decl = statement.declaration(param);
    try {
        const QString canonical = convertParam(statement.name(), decl, decimalText(written)).toString();
        bool ok = false;
        const qint64 value = QString(canonical).remove(u'.').toLongLong(&ok);
        if (ok)
            return value;
    } catch (const ParamRefused& e) {
        *problem = e.problem();
    }
    return std::nullopt;
}

// A value the database would refuse, and why; an empty one is simply not filled in.
QString refusedWords(const QString& written, const QString& problem)
{
    // A blank value gets "не заполнено" instead of the converter's problem.
    if (written.trimmed().isEmpty())
        return QStringLiteral("не заполнено");
    return QStringLiteral("«%1» — %2").arg(written, problem);
}

QString decimalWords(qint64 value)
{
    // Sign and magnitude are split so the remainder is never negative: -1500 gives "-1,500", 5
    // gives "0,005" and 12345 gives "12,345".
    const QString sign = value < 0 ? QStringLiteral("-") : QString();
    const qint64 magnitude = value < 0 ? -value : value;
    return sign + QString::number(magnitude / 1000) + u',' +
           QStringLiteral("%1").arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
}

class ViewBuilder
{
public:
    ViewBuilder(TDM& dm, const QString& ownUnn, InvoiceView& view, const Invoice& invoice)
        : m_resolver(dm, ownUnn), m_dm(dm), m_view(view), m_invoice(invoice)
    {
        // The sender is read once. m_own is set only when its text is readable and equals the own
        // taxpayer number. It gates the consignee lookup and the accounting document match.
        m_sender = textCell(m_invoice.sender);
        m_additional = m_invoice.additional();
        m_own = !m_sender.marked && m_sender.text == m_resolver.ownUnn();
    }

    void build()
    {
        // Order matters: buildHead may call additionalSender first, and buildParties then reuses
        // its cached cells and holder branch without a second lookup.
        buildHead();
        buildParties();
        buildItems();
        buildDocument();
    }

private:
    void addRow(ViewTable& table, const QString& element, QList<ViewCell> cells)
    {
        // rowElements and rows grow together, so row i of rows shows element i. placeIn and the
        // selection in readInvoiceView rely on this.
        table.rowElements.append(element);
        table.rows.append(std::move(cells));
    }
    void addField(ViewTable& table, const QString& label, const QString& element, ViewCell value)
    {
        addRow(table, element, {plain(label), std::move(value)});
    }
    // A field of the invoice, labelled as its form names it.
    void addField(ViewTable& table, const QString& element, ViewCell value)
    {
        addField(table, formfields::fieldName(element), element, std::move(value));
    }

    QList<ViewCell> resolutionCells(const std::function<Resolution()>& resolve, const QString& whenMissing,
                                    const std::function<QString(const Resolution&)>& explain = {},
                                    QString* foundAt = nullptr);

    // Asked once: the initial invoice's row and the provider's both show it.
    const QList<ViewCell>& additionalSender()
    {
        // The first call runs the lookup and fills m_additionalHolder with the branch found. Later
        // calls return the cached cells, including a cached failure.
        if (!m_additionalSender)
            m_additionalSender = resolutionCells(
                [this] { return m_resolver.resolveAdditionalSender(m_invoice, m_sender.text); },
                QStringLiteral("не найден: ни у одной организации с этим УНП нет исходной ЭСЧФ"), {},
                &m_additionalHolder);
        return *m_additionalSender;
    }

    // Says what the directory holds for a party not found by its branch, and keeps it as lack.
    std::function<QString(const Resolution&)> missingBranch(std::optional<DirectoryLack>& lack)
    {
        // The lambda keeps lack by reference, so its target must outlive the call; here it is a
        // member of the view. branchesOf may throw Error, which resolutionCells turns into a
        // lookup-failure cell.
        return [this, &lack](const Resolution& found) {
            lack = missingBranchWords(found.search, m_resolver.branchesOf(found.search.unn));
            return QStringLiteral("не найден: ") + lack->words;
        };
    }

    void buildHead();
    void buildInitialInvoice();
    void buildParties();
    void addParty(const QString& element, const InvoiceParty& party, QList<ViewCell> found);
    void buildItems();
    void buildTotals(const QList<std::optional<qint64>>& sums);
    void buildDocument();
    void buildAccountingDocument(const InvoiceDocumentRef& document);

    OrganisationResolver m_resolver;
    TDM& m_dm;
    InvoiceView& m_view;
    const Invoice& m_invoice;
    ViewCell m_sender;
    bool m_additional = false;
    bool m_own = false;
    // Empty until additionalSender is first asked. m_additionalHolder then holds the holder's
    // branch words, or stays empty when nothing was found or the branch could not be read.
    std::optional<QList<ViewCell>> m_additionalSender;
    QString m_additionalHolder;
};

// The directory's answer for a party: found, at which branch, the redirection applied; or "не
// найден" and why, where explain says it. The row's id is for whoever looks into the directory: it
// stands with the search. foundAt: set to the branch found.
QList<ViewCell> ViewBuilder::resolutionCells(const std::function<Resolution()>& resolve,
                                             const QString& whenMissing,
                                             const std::function<QString(const Resolution&)>& explain,
                                             QString* foundAt)
{
    // Always returns two cells: the outcome, then how the directory was searched. Not found gives
    // a marked cell with explain's text when one is given, else whenMissing. Found gives unmarked
    // cells with the branch and the row id. An Error from resolve or explain gives a lookup
    // failure and an empty search cell.
    try {
        const Resolution found = resolve();
        if (!found.id)
            return {marked((explain ? explain(found) : whenMissing) + redirectionWords(found)),
                    plain(searchWords(found.search))};
        QString branch;
        // If reading the branch fails, the cell says only "найдена в справочнике", and foundAt
        // receives an empty text.
        try {
            branch = branchWords(m_resolver.branchOf(*found.id));
        } catch (const Error&) {
            // Found all the same: only where is not told.
        }
        if (foundAt)
            *foundAt = branch;
        const QString at = branch.isEmpty() ? QString() : QStringLiteral(", ") + branch;
        return {plain(QStringLiteral("найдена в справочнике") + at + redirectionWords(found)),
                plain(searchWords(found.search) + QStringLiteral("; id в справочнике: %1").arg(*found.id))};
    } catch (const Error& e) {
        return {lookupFailure(e), plain(QString())};
    }
}

void ViewBuilder::buildHead()
{
    ViewTable& head = m_view.head;
    head.title = QStringLiteral("ЭСЧФ");
    head.columns = {QStringLiteral("Поле"), QStringLiteral("Значение")};
    addField(head, QStringLiteral("general/number"), textCell(m_invoice.number));
    // The keyword is read inside readCell because text() may throw. An unknown keyword is shown
    // with a prefix saying so.
    addField(head, QStringLiteral("general/documentType"), readCell([this] {
                 const QString keyword = m_invoice.documentType.text();
                 const int code = codes::DocumentTypeCode(keyword);
                 return code ? codeWords(documentTypeWords(keyword), keyword, code)
                             : QStringLiteral("неизвестный вид: ") + keyword;
             }));
    addField(head, QStringLiteral("general/dateIssuance"), dateCell(m_invoice.dateIssuance));
    addField(head, QStringLiteral("general/dateTransaction"), dateCell(m_invoice.dateTransaction));
    addField(head, QStringLiteral("general/dateCancelled"), dateCell(m_invoice.dateCancelled));
    // The initial invoice rows appear for every additional invoice, and for any other invoice that
    // carries general/invoice.
    if (m_additional || m_invoice.initialInvoice.present())
        buildInitialInvoice();
    // A row with an empty element never takes a selection, since underElement rejects an empty
    // ancestor.
    addField(head, QStringLiteral("Своя ЭСЧФ"), QString(),
             plain(m_own ? QStringLiteral("да: отправитель — своя организация") : QStringLiteral("нет")));
    addField(head, QStringLiteral("deliveryCondition/contract/number"),
             trimmedCell(m_invoice.contractNumber));
    addField(head, QStringLiteral("deliveryCondition/contract/date"), dateCell(m_invoice.contractDate));
}

// Both rows stand for general/invoice; the one that says whether it is stored comes last, so that
// a failure about the initial invoice selects it.
void ViewBuilder::buildInitialInvoice()
{
    const QString element = QStringLiteral("general/invoice");
    addField(m_view.head, element, textCell(m_invoice.initialInvoice));
    if (!m_additional)
        return;
    ViewCell stored;
    // Without a readable sender, no lookup is tried. Otherwise the first cell of the shared
    // provider result is rephrased: a failure keeps its "не проверено" text, not found becomes "не
    // найдена в базе", and found names the holder's branch when known.
    if (m_sender.marked) {
        stored = marked(QStringLiteral("не проверено: нет УНП отправителя"));
    } else {
        stored = additionalSender().front();
        if (stored.marked && !stored.text.startsWith(QStringLiteral("не проверено")))
            stored.text = QStringLiteral("не найдена в базе");
        else if (!stored.marked)
            stored.text =
                QStringLiteral("хранится в базе у поставщика") +
                (m_additionalHolder.isEmpty() ? QString() : QStringLiteral(", ") + m_additionalHolder);
    }
    addField(m_view.head, QStringLiteral("Исходная ЭСЧФ в базе"), element, stored);
}

void ViewBuilder::addParty(const QString& element, const InvoiceParty& party, QList<ViewCell> found)
{
    QList<ViewCell> cells{plain(formfields::partName(element)), textCell(party.unp),
                          textCell(party.branchCode), textCell(party.name), textCell(party.address)};
    cells.append(std::move(found));
    addRow(m_view.parties, element, std::move(cells));
}

void ViewBuilder::buildParties()
{
    ViewTable& parties = m_view.parties;
    parties.title = QStringLiteral("Стороны");
    parties.columns = {QStringLiteral("Сторона")};
    parties.columnElements = {QString()};
    appendColumns(parties, formfields::partyFields());
    parties.columns += {QStringLiteral("В справочнике"), QStringLiteral("Как искали")};
    // Rows from addParty hold the label, four party values, the directory outcome at index 5 and
    // the search at index 6. A place with no column of its own therefore points at the outcome.
    parties.explainingColumn = 5;
    const QString notForAdditional = QStringLiteral("не ищется у дополнительной ЭСЧФ");

    // The sender's taxpayer number sits in the taxpayer column; the sender itself is not looked
    // up, only used to find the provider.
    addRow(parties, QString(),
           {plain(QStringLiteral("Отправитель")), m_sender, plain(QString()), plain(QString()),
            plain(QString()), plain(QStringLiteral("—")),
            plain(QStringLiteral("по этому УНП ищется поставщик"))});

    QList<ViewCell> providerFound;
    // With no readable sender, the provider is not checked. An additional invoice reuses the
    // shared cells. An ordinary one is resolved with missingBranch, which records providerLack for
    // verdictText and reasonText.
    if (m_sender.marked) {
        providerFound = {marked(QStringLiteral("не проверено: нет УНП отправителя")), plain(QString())};
    } else if (m_additional) {
        providerFound = additionalSender();
    } else {
        providerFound =
            resolutionCells([this] { return m_resolver.resolveOrdinarySender(m_invoice, m_sender.text); },
                            QStringLiteral("не найден"), missingBranch(m_view.providerLack));
    }
    addParty(QStringLiteral("provider"), m_invoice.provider, providerFound);

    const struct
    {
        const char16_t* element;
        const InvoiceAgent& party;
    } agents[] = {{u"provider/principal", m_invoice.principal}, {u"provider/vendor", m_invoice.vendor}};
    for (const auto& agent : agents) {
        const InvoiceAgent& party = agent.party;
        // Only agents that are present get a row. The taxpayer column shows the taxpayerText form
        // that resolveByUnn searches, and the number cell shows the number as written. Additional
        // invoices skip the lookup.
        if (!party.present)
            continue;
        const QString unn = taxpayerText(party.number.textOr());
        QList<ViewCell> found{plain(notForAdditional), plain(QString())};
        if (!m_additional)
            found = resolutionCells([this, &unn] { return m_resolver.resolveByUnn(unn); },
                                    QStringLiteral("не найден: в ЭСЧФ будет пусто"));
        const QString element = QString::fromUtf16(agent.element);
        addRow(parties, element,
               QList<ViewCell>{plain(formfields::partName(element)), plain(unn), plain(QString()),
                               textCell(party.number), plain(QString())} +
                   found);
    }

    QList<ViewCell> recipientFound{plain(notForAdditional), plain(QString())};
    if (!m_additional)
        recipientFound = resolutionCells([this] { return m_resolver.resolveRecipient(m_invoice); },
                                         QStringLiteral("не найден"), missingBranch(m_view.recipientLack));
    addParty(QStringLiteral("recipient"), m_invoice.recipient, recipientFound);

    const QString notLookedUp = kNotLookedUp + QStringLiteral(" при загрузке");
    // Consignors are listed but never looked up.
    for (const InvoiceParty& consignor : m_invoice.consignors)
        addParty(QStringLiteral("senderReceiver/consignors/consignor"), consignor,
                 {plain(notLookedUp), plain(QString())});
    bool first = true;
    for (const InvoiceParty& consignee : m_invoice.consignees) {
        QList<ViewCell> found{plain(notLookedUp), plain(QString())};
        // Only the first consignee is looked up, and only for an own invoice. For an invoice that
        // is not own, it says why. Later consignees just say they are not looked up at loading.
        if (first && m_own)
            found = resolutionCells([this] { return m_resolver.resolveConsignee(m_invoice); },
                                    QStringLiteral("не найден: в документ запишется 0"));
        else if (first)
            found = {plain(QStringLiteral("не ищется: ЭСЧФ не своя")), plain(QString())};
        first = false;
        addParty(QStringLiteral("senderReceiver/consignees/consignee"), consignee, found);
    }
}

void ViewBuilder::buildItems()
{
    ViewTable& items = m_view.items;
    items.title = QStringLiteral("Позиции");
    items.explainingColumn = 0;
    items.columns = {formfields::partName(kItemElement)};
    items.columnElements = {QString()};
    appendColumns(items, formfields::itemFields());

    // The sums of cost, excise, VAT and cost with VAT; nothing once an item's value is not a number.
    QList<std::optional<qint64>> sums(4, qint64(0));
    // summed holds the item column elements, and summedParams holds the RosterInsert parameter
    // names. Index s pairs them with sums[s] and with summedValues, so the four lists must keep
    // the same order.
    const char16_t* const summed[] = {u"cost", u"summaExcise", u"vat/summaVat", u"costVat"};
    const char16_t* const summedParams[] = {u"cost", u"summaExcise", u"summaVat", u"costVat"};
    for (const InvoiceItem& item : m_invoice.items) {
        // The cells must follow columnElements: position first (its element empty), then the
        // itemFields order. Summed cells are later found by the index of their element there.
        QList<ViewCell> cells{plain(QString::number(item.position)),
                              textCell(item.number),
                              trimmedCell(item.name),
                              textCell(item.code),
                              textCell(item.codeOced),
                              item.units.readable() ? plain(unitWords(item.units.text()))
                                                    : marked(item.units.failure()),
                              amountCell(item.count),
                              amountCell(item.price),
                              amountCell(item.cost),
                              amountCell(item.summaExcise),
                              amountCell(item.rate),
                              item.rateType.readable() ? plain(rateTypeWords(item.rateType.text()))
                                                       : marked(item.rateType.failure()),
                              amountCell(item.summaVat),
                              amountCell(item.costVat)};
        // Summed as written: the cells show them in the accountant's format.
        const InvoiceValue* const summedValues[] = {&item.cost, &item.summaExcise, &item.summaVat,
                                                    &item.costVat};
        for (int s = 0; s < 4; ++s) {
            // An absent excise is no excise; the other three the import requires.
            if (s == 1 && !item.summaExcise.present())
                continue;
            // An unreadable or refused value resets its sum, and the sum stays empty for all later
            // items because the addition checks it first. It also marks the cell and, when the
            // converter gave a problem, replaces the text with it. An absent excise is skipped and
            // leaves the sum as it is.
            ViewCell& cell = cells[items.columnElements.indexOf(QString::fromUtf16(summed[s]))];
            QString problem;
            const QString written = summedValues[s]->textOr();
            const std::optional<qint64> value =
                cell.marked ? std::nullopt
                            : thousandths(m_dm.RosterInsert, summedParams[s], written, &problem);
            if (value) {
                if (sums[s])
                    *sums[s] += *value;
            } else {
                sums[s].reset();
                cell.marked = true;
                if (!problem.isEmpty())
                    cell.text = refusedWords(written, problem);
            }
        }
        // The descriptions fill the last cell, each as its words with code, joined with commas.
        QStringList descriptions;
        for (const InvoiceValue& description : item.descriptions)
            descriptions.append(descriptionWords(description.textOr()));
        cells.append(plain(descriptions.join(QStringLiteral(", "))));
        addRow(items, kItemElement, std::move(cells));
    }
    buildTotals(sums);
}

void ViewBuilder::buildTotals(const QList<std::optional<qint64>>& sums)
{
    ViewTable& totals = m_view.totals;
    totals.title = formfields::partName(QStringLiteral("roster"));
    totals.columns = {QStringLiteral("Итог"), QStringLiteral("В ЭСЧФ"), QStringLiteral("Сумма позиций"),
                      QStringLiteral("Разница")};
    const struct
    {
        const char16_t* attribute;
        const InvoiceValue& value;
    } rows[] = {{u"totalCost", m_invoice.totalCost},
                {u"totalExcise", m_invoice.totalExcise},
                {u"totalVat", m_invoice.totalVat},
                {u"totalCostVat", m_invoice.totalCostVat}};
    for (int s = 0; s < 4; ++s) {
        ViewCell written = amountCell(rows[s].value);
        QString problem;
        // Each total is checked against the InvoicesInsert parameter of the same attribute name. A
        // refused total is marked and shows why.
        const std::optional<qint64> total =
            written.marked
                ? std::nullopt
                : thousandths(m_dm.InvoicesInsert, rows[s].attribute, rows[s].value.text(), &problem);
        if (!total && !written.marked) {
            written.marked = true;
            written.text = refusedWords(rows[s].value.text(), problem);
        }
        const ViewCell sum = sums[s] ? plain(decimalWords(*sums[s])) : marked(QStringLiteral("—"));
        ViewCell difference = plain(QString());
        // A difference is shown only when both values are numbers. For example, a total of 100000
        // and a sum of 99500 thousandths give 500, marked as "0,500". Equal values give an
        // unmarked "нет"; otherwise the cell stays empty.
        if (total && sums[s]) {
            const qint64 delta = *total - *sums[s];
            difference = delta == 0 ? plain(QStringLiteral("нет")) : marked(decimalWords(delta));
        }
        const QString element = QStringLiteral("roster/@") + QString::fromUtf16(rows[s].attribute);
        addRow(totals, element, {plain(formfields::fieldName(element)), written, sum, difference});
    }
}

void ViewBuilder::buildDocument()
{
    ViewTable& table = m_view.document;
    const QString documentsPath = QStringLiteral("deliveryCondition/contract/documents");
    table.title = formfields::fieldName(documentsPath);
    table.columns = {QStringLiteral("Поле"), QStringLiteral("Значение")};
    ViewCell check = plain(QStringLiteral("есть"));
    try {
        // hasDocumentToMatch may throw for a value the import also stops at. Its message then
        // replaces the check.
        if (!m_invoice.hasDocumentToMatch())
            check = m_additional ? plain(QStringLiteral("нет (дополнительной ЭСЧФ он не нужен)"))
                                 : marked(QStringLiteral("нет: ЭСЧФ не загрузится"));
    } catch (const Error& e) {
        // The import stops at the same value, with this reason.
        check = marked(e.message());
    }
    addField(table, documentsPath, check);

    if (m_invoice.documents.isEmpty())
        return;
    // Only the first document is shown.
    const InvoiceDocumentRef& document = m_invoice.documents.front();
    const QString path = documentsPath + QStringLiteral("/document/");
    addField(table, path + QStringLiteral("docType/code"), textCell(document.code));
    addField(table, path + QStringLiteral("date"), dateCell(document.date));
    addField(table, path + QStringLiteral("blankCode"), trimmedCell(document.blankCode));
    addField(table, path + QStringLiteral("seria"), trimmedCell(document.seria));
    addField(table, path + QStringLiteral("number"), textCell(document.number));
    // This row shares the number's element and comes after it. placeIn prefers the later of
    // equally long matches, so a failure on the document number selects this row.
    addField(table, QStringLiteral("Номер для сверки"), path + QStringLiteral("number"),
             readCell([&document] { return normalisedDocNumber(document.number.text()); }));
    buildAccountingDocument(document);
}

// Only an own invoice's document is matched with the accounting system's, as the import does.
void ViewBuilder::buildAccountingDocument(const InvoiceDocumentRef& document)
{
    const QString label = QStringLiteral("Документ учёта");
    // Like the import, only an own invoice is matched, so no lookup runs otherwise.
    if (!m_own) {
        addField(m_view.document, label, QString(), plain(QStringLiteral("не ищется: ЭСЧФ не своя")));
        return;
    }
    ViewCell found;
    try {
        // The kind comes from the document type code. The date is passed as shortDate when
        // present, else as a null QVariant. The result distinguishes no row, a row with an empty
        // kodSkl, and a row with a value.
        const int kind = ownDocumentKind(codes::DocumentTypeCode(m_invoice.documentType.textOr()));
        const std::optional<QVariant> kodSkl = findAccountingDocument(
            m_dm, normalisedDocNumber(document.number.text()), kind,
            document.date.present() ? QVariant(shortDate(document.date.text())) : QVariant());
        if (!kodSkl)
            found = plain(QStringLiteral("не найден: kodSkl останется пустым"));
        else if (kodSkl->isNull())
            found = plain(QStringLiteral("найден, kodSkl пуст"));
        else
            found = plain(QStringLiteral("найден, kodSkl %1").arg(kodSkl->toString()));
    } catch (const Error& e) {
        found = lookupFailure(e);
    }
    addField(m_view.document, label, QString(), found);
}

bool underElement(const QString& element, const QString& ancestor)
{
    // A match is the ancestor itself or a path below it at a slash: "provider" matches
    // "provider/unp" but not "providerX". An empty ancestor matches nothing.
    return !ancestor.isEmpty() &&
           (element == ancestor || (element.startsWith(ancestor) && element.at(ancestor.size()) == u'/'));
}

std::optional<ViewPlace> placeIn(const ViewTable& table, ViewSection section, const ValuePlace& place)
{
    // The deepest row element containing the place wins. With >=, a later row of equal length wins
    // over an earlier one. For example, "provider/principal/number" matches both "provider" and
    // "provider/principal" and picks the latter.
    int best = -1;
    for (int row = 0; row < table.rowElements.size(); ++row) {
        const QString& element = table.rowElements.at(row);
        if (underElement(place.element, element) &&
            (best < 0 || element.size() >= table.rowElements.at(best).size()))
            best = row;
    }
    if (best < 0)
        return std::nullopt;
    const QString& rowElement = table.rowElements.at(best);
    const QString below = place.element.mid(rowElement.size() + 1);
    // The rest of the path after the row element and its slash is looked up among the column
    // elements. No rest, no such column, or column 0 (the label) all fall back to
    // explainingColumn.
    const qsizetype column = below.isEmpty() ? -1 : table.columnElements.indexOf(below);
    return ViewPlace{section, best, column > 0 ? int(column) : table.explainingColumn};
}

} // namespace

const ViewTable& InvoiceView::table(ViewSection section) const
{
    // The non-const overload only selects a member, so casting const away here modifies nothing.
    return const_cast<InvoiceView*>(this)->table(section);
}

ViewTable& InvoiceView::table(ViewSection section)
{
    // Head is reached through break and the final return, which also catches a value outside the
    // enum.
    switch (section) {
    case ViewSection::Head:
        break;
    case ViewSection::Parties:
        return parties;
    case ViewSection::Items:
        return items;
    case ViewSection::Totals:
        return totals;
    case ViewSection::Document:
        return document;
    }
    return head;
}

std::optional<ViewPlace> viewPlaceOf(const InvoiceView& view, const ValuePlace& place)
{
    // Item places are 1-based: item 2 with "roster/rosterItem/cost" becomes row 1 and the cost
    // column. An item beyond the rows gives no place. Other places are searched in head, parties,
    // totals and document, and the first match wins.
    if (place.item > 0 && place.element.startsWith(kItemElement + u'/')) {
        if (place.item > view.items.rows.size())
            return std::nullopt;
        const qsizetype column =
            view.items.columnElements.indexOf(place.element.mid(kItemElement.size() + 1));
        return ViewPlace{ViewSection::Items, place.item - 1,
                         column > 0 ? int(column) : view.items.explainingColumn};
    }
    for (const ViewSection section :
         {ViewSection::Head, ViewSection::Parties, ViewSection::Totals, ViewSection::Document}) {
        if (const std::optional<ViewPlace> found = placeIn(view.table(section), section, place))
            return found;
    }
    return std::nullopt;
}

InvoiceView readInvoiceView(TDM& dm, const QString& ownUnn, const QString& filePath,
                            std::optional<FileResult> result)
{
    InvoiceView view;
    view.filePath = filePath;
    view.result = std::move(result);
    InvoiceDocument doc;
    try {
        // An unreadable file keeps its message and cause and returns with empty tables and no
        // selection.
        doc.load(filePath);
    } catch (const Error& e) {
        view.unreadable = e.message();
        view.unreadableCause = e.cause();
        return view;
    }
    {
        // The short lock wait covers only reading and building. It is restored at the end of the
        // block, before the selection is made.
        const ShortLockWait wait(dm);
        const Invoice invoice = readInvoice(doc.root());
        ViewBuilder(dm, ownUnn, view, invoice).build();
    }
    if (view.result && view.result->place)
        view.selected = viewPlaceOf(view, *view.result->place);
    // The selected cell is marked so it stands out even when its value was fine.
    if (view.selected) {
        ViewTable& table = view.table(view.selected->section);
        table.rows[view.selected->row][view.selected->column].marked = true;
    }
    return view;
}

namespace {

// The directory's lack for a file that ended for want of its provider or recipient, as the view
// finds it now; none when the view finds the party after all.
const DirectoryLack* lackOf(const InvoiceView& view)
{
    // A lack is used only for outcome B with a recorded provider lack, or D with a recorded
    // recipient lack. These are set only when this view's lookup found nothing.
    if (!view.result)
        return nullptr;
    if (view.result->outcome == Outcome::B && view.providerLack)
        return &*view.providerLack;
    if (view.result->outcome == Outcome::D && view.recipientLack)
        return &*view.recipientLack;
    return nullptr;
}

QString capitalisedSentence(QString text)
{
    // Only the first character is raised; the lack words begin in lower case.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

// The letter of an outcome says nothing to an accountant: the report has it for whoever sorts by it.
QString verdictText(const InvoiceView& view)
{
    if (!view.result)
        return QStringLiteral("Итог: файл ещё не загружался");
    const DirectoryLack* const lack = lackOf(view);
    // When the directory has other rows for the taxpayer number, the verdict names the missing
    // branch instead of the outcome's own words.
    if (lack && lack->branchOnly)
        return view.result->outcome == Outcome::B ? QStringLiteral("Итог: Не найден филиал поставщика")
                                                  : QStringLiteral("Итог: Не найден филиал получателя");
    return QStringLiteral("Итог: ") + outcomeWords(*view.result);
}

QString reasonText(const InvoiceView& view)
{
    // A lack found by the view is preferred over the run's stored reason.
    if (const DirectoryLack* const lack = lackOf(view))
        return capitalisedSentence(lack->words);
    return view.result ? explainedReason(*view.result) : QString();
}

// A file its run could not read failed with the very same reason: said once.
QString unreadableText(const InvoiceView& view)
{
    // Nothing is shown when the file was readable, or when the run already failed with the same
    // text.
    if (view.unreadable.isEmpty() || (view.result && view.result->reason == view.unreadable))
        return QString();
    return QStringLiteral("ЭСЧФ не читается: ") +
           explainedReason(view.unreadableCause, std::nullopt, view.unreadable);
}

} // namespace eschf
