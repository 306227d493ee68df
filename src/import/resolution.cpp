#include "import/resolution.h"

#include "data/error.h"
#include "data/tdm.h"
#include "mapping/header.h"
#include "mapping/invoice.h"
#include "mapping/rows.h"

#include <limits>
#include <vector>

namespace eschf {

namespace {

const QString kSelectLine = QStringLiteral("Select idPredpr from tbPredpr");
const QString kOwnRows = QStringLiteral("where (idPredpr=idPlat or idPlat is NULL) and ");

// A branch code as it may enter a statement: ASCII digits with an optional sign and nothing else,
// within the range of DopUNN. Anything else (hex, letters, blanks inside, an empty text) is refused,
// so no text of the file's making reaches the SQL.
enum class WholeNumber
{
    Ok,
    NotWhole,
    OutOfRange,
};

WholeNumber readWholeNumber(QStringView text, int* value)
{
    qsizetype i = 0;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-'))
        ++i;
    if (i == text.size())
        return WholeNumber::NotWhole;
    for (qsizetype k = i; k < text.size(); ++k) {
        if (text[k] < u'0' || text[k] > u'9')
            return WholeNumber::NotWhole;
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    if (!ok || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return WholeNumber::OutOfRange;
    *value = static_cast<int>(number);
    return WholeNumber::Ok;
}

// The branch code of a party ("поставщика", "получателя") as a number, or an Error naming both.
int branchNumber(QStringView text, const QString& written, const QString& party, const QString& element)
{
    int value = 0;
    switch (readWholeNumber(text, &value)) {
    case WholeNumber::Ok:
        return value;
    case WholeNumber::NotWhole:
        break;
    case WholeNumber::OutOfRange:
        throw Error(QStringLiteral("Код филиала %1 \"%2\" вне допустимого диапазона").arg(party, written),
                    ValuePlace{element})
            .markCause({FailureKind::OutOfRange});
    }
    throw Error(QStringLiteral("Код филиала %1 \"%2\" не является целым числом").arg(party, written),
                ValuePlace{element})
        .markCause({FailureKind::NotNumber});
}

QString branchWhereLine(int branchCode)
{
    return kOwnRows + QStringLiteral("DopUNN=") + QString::number(branchCode) + QStringLiteral(" and UNN=");
}

// The sender's rows: of the branch its code names, or of the head office for no code or code 1.
QString senderWhereLine(const QString& branch, int code)
{
    // The text decides between the two forms, as it always has; only the number enters the SQL.
    if (branch.isEmpty() || branch == u"1")
        return kOwnRows + QStringLiteral("(DopUNN=1 or DopUNN is NULL) and UNN=");
    return branchWhereLine(code);
}

QString candidatesWhereLine(const QString& sender)
{
    return QStringLiteral("where (idPredpr=idPlat or idPlat is NULL) and UNN=") + quoted(sender);
}

QString consigneeWhereLine(const Invoice& invoice)
{
    const QString unn = invoice.consignees.isEmpty() ? QString() : invoice.consignees.front().unp.text();
    return QStringLiteral("where UNN=") + quoted(unn);
}

// The recipient's rows: of its branch, or of the default branch or none.
QString recipientWhereLine(const Invoice& invoice, const QString& ownUnn, Search* search)
{
    const QString unn = invoice.recipient.unp.text();
    const InvoiceValue& branchCode = invoice.recipient.branchCode;
    const QString written = branchCode.present() ? branchCode.text() : QString();
    if (!written.isEmpty()) {
        // Blanks around the code are allowed (they never changed what the statement meant); the
        // code itself must be a plain whole number.
        const int branch = branchNumber(QStringView(written).trimmed(), written, QStringLiteral("получателя"),
                                        QStringLiteral("recipient/branchCode"));
        *search = {unn, Search::Branches::Code, branch, {}};
        return branchWhereLine(branch) + quoted(unn);
    }
    const bool ownDefault8000 = ownUnn == u"100200300" || ownUnn == u"200300400";
    const int defaultBranch = ownDefault8000 ? 8000 : 1;
    *search = {unn, Search::Branches::CodeOrNone, defaultBranch, {}};
    return kOwnRows + QStringLiteral("(DopUNN=%1 or DopUNN is NULL) and UNN=").arg(defaultBranch) +
           quoted(unn);
}

// Every lookup of a file is formed by one of the functions below, and only there: the read-ahead and
// each lookup in its turn take it from the same function, so that both ask the very same text and
// values. Forming throws Error where a value cannot be formed: the turn fails there, the read-ahead
// leaves the lookup to the turn.

// SelectVariousPredprs by the lines it is given.
TDM::Lookup organisations(TDM& dm, const QString& whereLine)
{
    return {&dm.SelectVariousPredprs, {kSelectLine, whereLine}, {}};
}

// A statement with fixed text by the values set on it.
TDM::Lookup withValues(Statement& statement)
{
    return {&statement, {}, statement.values()};
}

TDM::Lookup redirection(TDM& dm, const QString& sender, int code)
{
    Statement& query = dm.qSelectInvPredpr;
    query.close();
    query.setParam(u"unn", sender);
    query.setParam(u"dopUnn", code);
    return withValues(query);
}

TDM::Lookup byUnn(TDM& dm, const QString& unn)
{
    Statement& query = dm.SelPredprByUnn;
    query.close();
    query.setParam(u"UNN", unn);
    return withValues(query);
}

// Runs a lookup as it was formed and stands on its first row.
Statement& opened(const TDM::Lookup& lookup)
{
    Statement& query = *lookup.statement;
    query.close();
    if (!lookup.lines.isEmpty())
        query.setText(lookup.lines);
    query.open();
    return query;
}

// Runs an organisation lookup and gives the first row's id.
std::optional<int> firstId(const TDM::Lookup& lookup)
{
    Statement& query = opened(lookup);
    std::optional<int> id;
    if (!query.eof())
        id = query.field(u"idPredpr").toInt();
    query.close();
    return id;
}

Error lookupFailed(const QString& what, const Error& cause)
{
    return Error(what + QStringLiteral(": ") + cause.message(), cause.place()).markCause(cause.cause());
}

// The branch code a redirection (sender, code) puts instead; nothing when there is none.
std::optional<int> redirectedBranch(TDM& dm, const QString& sender, const QString& branch, int code)
{
    QVariant newCode;
    bool found = false;
    try {
        Statement& query = opened(redirection(dm, sender, code));
        found = !query.eof();
        if (found)
            newCode = query.field(u"newDopUnn");
        query.close();
    } catch (const Error& e) {
        throw lookupFailed(
            QStringLiteral("Перенаправление кода филиала поставщика \"%1\" (УНП \"%2\")").arg(branch, sender),
            e);
    }
    if (!found)
        return std::nullopt;
    // An empty new code would leave a where-line the database refuses; say so before it gets there.
    if (newCode.isNull())
        throw Error(
            QStringLiteral("Для кода филиала поставщика \"%1\" (УНП \"%2\") в перенаправлениях не задан "
                           "новый код")
                .arg(branch, sender),
            ValuePlace{QStringLiteral("provider/branchCode")});
    const QString newText = newCode.toString();
    int value = 0;
    if (readWholeNumber(newText, &value) != WholeNumber::Ok)
        throw Error(
            QStringLiteral("Новый код филиала \"%1\" для кода \"%2\" поставщика (УНП \"%3\") не является "
                           "целым числом")
                .arg(newText, branch, sender),
            ValuePlace{QStringLiteral("provider/branchCode")});
    return value;
}

} // namespace

QString quoted(const QString& text)
{
    QString inner = text;
    inner.replace(u'\'', QStringLiteral("''"));
    return u'\'' + inner + u'\'';
}

OrganisationResolver::OrganisationResolver(TDM& dm, QString ownUnn) : m_dm(dm), m_ownUnn(std::move(ownUnn)) {}

Resolution OrganisationResolver::resolveOrdinarySender(const Invoice& invoice, const QString& sender)
{
    const InvoiceValue& branchCode = invoice.provider.branchCode;
    const QString written = branchCode.present() ? branchCode.text() : QString();

    Resolution found;
    QString whereLine = senderWhereLine({}, 1);
    found.search = {sender, Search::Branches::CodeOrNone, 1, {}};
    if (!written.isEmpty()) {
        QString branch = written.trimmed();
        int value = branchNumber(branch, written, QStringLiteral("поставщика"),
                                 QStringLiteral("provider/branchCode"));
        if (const std::optional<int> redirected = redirectedBranch(m_dm, sender, branch, value)) {
            found.redirected = std::pair{value, *redirected};
            value = *redirected;
            branch = QString::number(value);
        }
        whereLine = senderWhereLine(branch, value);
        if (branch != u"1")
            found.search = {sender, Search::Branches::Code, value, {}};
    }

    try {
        found.id = firstId(organisations(m_dm, whereLine + quoted(sender)));
        return found;
    } catch (const Error& e) {
        throw lookupFailed(
            QStringLiteral("Поиск поставщика с УНП \"%1\", код филиала \"%2\"").arg(sender, written), e);
    }
}

Resolution OrganisationResolver::resolveAdditionalSender(const Invoice& invoice, const QString& sender)
{
    const QString initial = invoice.initialInvoice.text();
    Resolution found;
    found.search = {sender, Search::Branches::HoldsInitial, 0, initial};
    try {
        // Every candidate is read before FindOriginal runs: a connection without multiple active
        // result sets cannot run one statement while another still holds unread rows.
        Statement& candidates = opened(organisations(m_dm, candidatesWhereLine(sender)));
        std::vector<int> ids;
        for (; !candidates.eof(); candidates.next())
            ids.push_back(candidates.field(u"idPredpr").toInt());
        candidates.close();

        Statement& findOriginal = m_dm.FindOriginal;
        for (const int id : ids) {
            findOriginal.close();
            findOriginal.setParam(u"idSender", id);
            findOriginal.setParam(u"compilingYear", yearText(initial));
            findOriginal.setParam(u"Number", sequenceText(initial));
            findOriginal.open();
            const bool stored = !findOriginal.eof();
            findOriginal.close();
            if (stored) {
                found.id = id;
                break;
            }
        }
        return found;
    } catch (const Error& e) {
        throw lookupFailed(
            QStringLiteral("Поиск исходной ЭСЧФ \"%1\" поставщика с УНП \"%2\"").arg(initial, sender), e);
    }
}

Resolution OrganisationResolver::resolveByUnn(const QString& unn)
{
    try {
        return {firstId(byUnn(m_dm, unn)), {unn, Search::Branches::Any, 0, {}}, std::nullopt};
    } catch (const Error& e) {
        throw lookupFailed(QStringLiteral("Поиск организации с УНП \"%1\"").arg(unn), e);
    }
}

Resolution OrganisationResolver::resolveRecipient(const Invoice& invoice)
{
    const QString unn = invoice.recipient.unp.text();
    const InvoiceValue& branchCode = invoice.recipient.branchCode;
    const QString written = branchCode.present() ? branchCode.text() : QString();

    Resolution found;
    const QString whereLine = recipientWhereLine(invoice, m_ownUnn, &found.search);
    try {
        found.id = firstId(organisations(m_dm, whereLine));
        return found;
    } catch (const Error& e) {
        throw lookupFailed(
            QStringLiteral("Поиск получателя с УНП \"%1\", код филиала \"%2\"").arg(unn, written), e);
    }
}

QList<std::optional<int>> OrganisationResolver::branchesOf(const QString& unn)
{
    Statement& query = m_dm.SelBranchesByUnn;
    query.close();
    query.setParam(u"UNN", unn);
    query.open();
    QList<std::optional<int>> branches;
    for (; !query.eof(); query.next()) {
        const QVariant code = query.field(u"DopUNN");
        branches.append(code.isNull() ? std::nullopt : std::optional(code.toInt()));
    }
    query.close();
    return branches;
}

std::optional<int> OrganisationResolver::branchOf(int id)
{
    Statement& query = m_dm.SelBranchOfPredpr;
    query.close();
    query.setParam(u"idPredpr", id);
    query.open();
    const QVariant code = query.eof() ? QVariant() : query.field(u"DopUNN");
    query.close();
    return code.isNull() ? std::nullopt : std::optional(code.toInt());
}

Resolution OrganisationResolver::resolveConsignee(const Invoice& invoice)
{
    const QString unn = invoice.consignees.isEmpty() ? QString() : invoice.consignees.front().unp.text();
    try {
        return {firstId(organisations(m_dm, consigneeWhereLine(invoice))),
                {unn, Search::Branches::Any, 0, {}},
                std::nullopt};
    } catch (const Error& e) {
        throw lookupFailed(QStringLiteral("Поиск грузополучателя с УНП \"%1\"").arg(unn), e);
    }
}

void OrganisationResolver::readAhead(const Invoice& invoice, const QString& sender, bool additional)
{
    // In the order the file asks them, so that where the request stops at a failure (a lock given
    // up), the lookups before it are answered and the one that met it fails in its turn.
    std::vector<TDM::Lookup> lookups;
    const auto add = [&lookups](const auto& form) {
        try {
            lookups.push_back(form());
        } catch (const Error&) {
            // Cannot be formed: its turn fails, or is never reached, as it always was.
        }
    };
    if (additional) {
        add([&] { return organisations(m_dm, candidatesWhereLine(sender)); });
        m_dm.readTogether(lookups);
        return;
    }
    const InvoiceValue& branchCode = invoice.provider.branchCode;
    const QString written = branchCode.present() ? branchCode.textOr() : QString();
    const QString branch = written.trimmed();
    int code = 1;
    if (!branch.isEmpty()) {
        add([&] {
            code = branchNumber(branch, written, QString(), QString());
            return redirection(m_dm, sender, code);
        });
    }
    // Its text as it stands without a redirection; one that changes the code asks its own.
    if (branch.isEmpty() || !lookups.empty())
        add([&] { return organisations(m_dm, senderWhereLine(branch, code) + quoted(sender)); });
    for (const InvoiceAgent* agent : {&invoice.principal, &invoice.vendor}) {
        if (agent->present)
            add([&] { return byUnn(m_dm, taxpayerText(agent->number.text())); });
    }
    add([&] {
        Search search;
        return organisations(m_dm, recipientWhereLine(invoice, m_ownUnn, &search));
    });
    if (sender == m_ownUnn) {
        add([&] {
            if (!setAccountingDocumentLookup(m_dm, invoice))
                throw Error(QString());
            return withValues(m_dm.FindSkl);
        });
        add([&] { return organisations(m_dm, consigneeWhereLine(invoice)); });
    }
    m_dm.readTogether(lookups);
}

} // namespace eschf
