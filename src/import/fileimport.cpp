#include "import/fileimport.h"

#include "data/error.h"
#include "data/fileaccess.h"
#include "data/tdm.h"
#include "import/plainreason.h"
#include "import/resolution.h"
#include "mapping/header.h"
#include "mapping/invoice.h"
#include "mapping/invoicedocument.h"
#include "mapping/rows.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace eschf {

namespace {

const QString kLoaded = QStringLiteral("Загружен в базу - удалён");
const QString kAlreadyThere = QStringLiteral("Уже существует - удалён");
const QString kWouldLoad = QStringLiteral("Будет загружен");
const QString kAlreadyStored = QStringLiteral("Уже есть в базе");
const QString kNotFound = QStringLiteral(" - Не найдено организации с УНП - ");
const QString kBranch = QStringLiteral(" - Код филиала(доп УНП) - ");

QString reasonOf(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const Error*>(&e))
        return error->message();
    return QString::fromLocal8Bit(e.what());
}

// The invoice key texts, set once the sender organisation is known.
struct KeyTexts
{
    QString id;
    QString year;
    QString sequence;
};

// An invoice's key ordered by year and number first: a check looks its invoices up by number.
using NumberKey = std::tuple<qint64, qint64, qint64>; // year, number, idSender

// The year and number of an invoice number as the key columns take them; none when it has none.
std::optional<std::pair<qint64, qint64>> yearAndNumber(const QString& invoiceNumber)
{
    bool yearOk = false;
    bool numberOk = false;
    const qint64 year = yearText(invoiceNumber).trimmed().toLongLong(&yearOk);
    const qint64 number = sequenceText(invoiceNumber).trimmed().toLongLong(&numberOk);
    if (!yearOk || !numberOk)
        return std::nullopt;
    return std::pair{year, number};
}

// The keys of a map or set keyed by NumberKey that have this year and number, whatever the sender.
template <typename Keyed>
auto sameNumber(const Keyed& keyed, std::pair<qint64, qint64> yearNumber)
{
    const auto [year, number] = yearNumber;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    constexpr qint64 highest = std::numeric_limits<qint64>::max();
    return std::pair{keyed.lower_bound({year, number, lowest}), keyed.upper_bound({year, number, highest})};
}

void setKey(Statement& statement, const NumberKey& key, QStringView sender, QStringView year,
            QStringView number)
{
    statement.setParam(sender, std::get<2>(key));
    statement.setParam(year, std::get<0>(key));
    statement.setParam(number, std::get<1>(key));
}

// The party as the invoice gives it; unp is the number its lookup searched with.
MissingParty missingParty(const QString& role, const InvoiceParty& party, const QString& unp)
{
    return {role, unp, party.branchCode.text(), party.name.text(), party.address.text()};
}

// A check's line for a file that would load or is stored already: the words, the invoice's number
// and the file's name ("Будет загружен - 190555002-2022-0000000001 - 01.xml").
QString checkLineText(const QString& words, const QString& invoiceNumber, const QString& path)
{
    QString line = words;
    if (!invoiceNumber.isEmpty())
        line += QStringLiteral(" - ") + invoiceNumber;
    return line + QStringLiteral(" - ") + QFileInfo(path).fileName();
}

} // namespace

QString outcomeLetter(Outcome outcome)
{
    return QString(QChar(u'A' + static_cast<int>(outcome)));
}

QString outcomeWords(const FileResult& result)
{
    const bool check = result.mode == RunMode::Check;
    switch (result.outcome) {
    case Outcome::A:
        return QStringLiteral("Не найдена исходная ЭСЧФ");
    case Outcome::B:
        return QStringLiteral("Не найден поставщик");
    case Outcome::C:
        return QStringLiteral("Нет документа для сверки");
    case Outcome::D:
        return QStringLiteral("Не найден получатель");
    case Outcome::E:
        return check ? QStringLiteral("Будет загружен, файл будет удалён")
                     : QStringLiteral("Загружен, файл удалён");
    case Outcome::F:
        return check ? QStringLiteral("Уже в базе, файл будет удалён")
                     : QStringLiteral("Уже был в базе, файл удалён");
    case Outcome::G:
        return check ? QStringLiteral("Будет загружен, но файл не удастся удалить")
                     : QStringLiteral("Загружен, файл не удалён");
    case Outcome::H:
        return check ? QStringLiteral("Не будет загружен, файл останется")
                     : QStringLiteral("Не загружен, файл оставлен");
    case Outcome::I:
        break;
    }
    // Apart from H only by the counter, which the letter tells.
    return check ? QStringLiteral("Не будет загружен, файл останется")
                 : QStringLiteral("Не загружен, файл оставлен");
}

Counter counterOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::E:
        return Counter::Loaded;
    case Outcome::F:
        return Counter::Skipped;
    case Outcome::G:
    case Outcome::H:
        return Counter::None;
    case Outcome::A:
    case Outcome::B:
    case Outcome::C:
    case Outcome::D:
    case Outcome::I:
        break;
    }
    return Counter::Error;
}

struct FileImporter::Private
{
    TDM& dm;
    InvoiceDocument& doc;
    OrganisationResolver resolver;
    HeaderMapping header;
    bool updateOld;
    RunMode mode;
    const std::atomic<bool>* cancel = nullptr;
    DocumentSource* source = nullptr;

    // State of the file in progress.
    QString path;
    QString number; // general/number, once the file is read
    std::optional<KeyTexts> key;
    // Update-old removed the stored copy within this file's transaction: a failure brings it back.
    bool removedStoredCopy = false;
    std::vector<QVariant> inserted; // the header's values, once it went in

    // A check rolls every file back. Where a file meets what a run would have changed before it, that
    // is redone inside the file's own transaction: the incomplete invoices a run's start-up removes,
    // removed; the header of each invoice an earlier file would have stored, stored.
    std::set<NumberKey> removedAtStartup;
    std::map<NumberKey, std::vector<QVariant>> storedBefore;

    Private(TDM& dm, InvoiceDocument& doc, QString ownUnn, bool updateOld, RunMode mode)
        : dm(dm), doc(doc), resolver(dm, std::move(ownUnn)), header(dm, resolver), updateOld(updateOld),
          mode(mode)
    {
    }

    bool checking() const { return mode == RunMode::Check; }

    void checkCancel() const
    {
        if (cancel && cancel->load(std::memory_order_relaxed))
            throw ImportCancelled{};
    }

    void beginTransaction()
    {
        if (!dm.inTransaction())
            dm.transaction();
    }

    // A check's file ends here too, rolled back, and is remembered as stored for the files after it.
    void commit()
    {
        if (checking()) {
            dm.rollback();
            rememberStored();
            return;
        }
        dm.commit();
    }

    // SQL Server: a file's writes go as one batch, unless asked to go statement by statement.
    bool batched() const
    {
        return dm.dialect() == Dialect::MsSql && !qEnvironmentVariableIsSet("ESCHF_STATEMENT_BY_STATEMENT");
    }

    void rollback()
    {
        dm.dropHeld();
        if (dm.inTransaction())
            dm.rollback();
    }

    // Whatever the session holds after a commit or rollback that failed is nobody's: the server
    // ends it with the session, before anything is asked of the database again.
    void leaveNoTransactionBehind()
    {
        if (dm.transactionStateUnknown())
            dm.reopen();
    }

    // An outcome that ends the file before anything is kept (A to D): whatever the file began
    // in the database is undone. Its reason is the plain sentence alone: there is no more detail.
    FileResult endWith(Outcome outcome, QString lineText, FailureKind kind, const char16_t* element,
                       std::optional<MissingParty> party = std::nullopt)
    {
        rollback();
        const ValuePlace place{QString::fromUtf16(element)};
        FileResult result{outcome, std::move(lineText), plainReason({kind}, place)};
        result.party = std::move(party);
        result.place = place;
        result.cause = {kind};
        return result;
    }

    FileResult importFile();
    // A check's stand-in for the files before this one, for the invoices this file names.
    void carryEarlierFiles(const Invoice& invoice);
    void restoreStored(const NumberKey& key, const std::vector<QVariant>& values);
    void rememberStored();
    bool storedByEarlierFile(const KeyTexts& texts) const;
    void loadFile();
    FileResult handleFailure(const QString& reason);
    bool removeFile(QString* why) const;
    // A check's stand-in for removeFile: whether a run could delete the file.
    bool mayRemoveFile(QString* why) const;
    bool fileGoes(QString* why) const { return checking() ? mayRemoveFile(why) : removeFile(why); }
};

bool FileImporter::Private::mayRemoveFile(QString* why) const
{
    QString obstacle;
    if (mayDeleteFile(path, &obstacle))
        return true;
    *why = QStringLiteral("Файл не удастся удалить после загрузки: %1").arg(obstacle);
    return false;
}

void FileImporter::Private::loadFile()
{
    if (source)
        source->load(doc, path);
    else
        doc.load(path);
}

bool FileImporter::Private::removeFile(QString* why) const
{
    if (source)
        source->removing(path);
    QString error;
    // Gone already (another operator's run took it): what the deletion was for holds.
    if (deleteFile(path, &error) || !QFileInfo::exists(path))
        return true;
    *why = QStringLiteral("Не удалось удалить файл: %1").arg(error);
    return false;
}

void FileImporter::Private::carryEarlierFiles(const Invoice& invoice)
{
    // Its own invoice (found complete, or replaced under update-old) and the initial one of an
    // additional invoice. Putting back more than the file meets is harmless: it is what a run holds.
    std::vector<std::pair<qint64, qint64>> numbers;
    // An initial invoice that cannot be read fails the file where the run reads it, not here.
    for (const QString& text : {number, invoice.initialInvoice.textOr()}) {
        const auto yearNumber = yearAndNumber(text);
        if (yearNumber && std::find(numbers.begin(), numbers.end(), *yearNumber) == numbers.end())
            numbers.push_back(*yearNumber);
    }
    for (const auto& yearNumber : numbers) {
        const auto [first, last] = sameNumber(removedAtStartup, yearNumber);
        for (auto key = first; key != last; ++key) {
            beginTransaction();
            setKey(dm.DelZeroInvoice, *key, u"idSender", u"compilingYear", u"number");
            dm.DelZeroInvoice.exec();
        }
    }
    for (const auto& yearNumber : numbers) {
        const auto [first, last] = sameNumber(storedBefore, yearNumber);
        for (auto stored = first; stored != last; ++stored) {
            beginTransaction();
            restoreStored(stored->first, stored->second);
        }
    }
}

// As the earlier file's run left it: the stored copy it replaced removed, header in and complete.
// Items and document are left out: a file reaches them only by removing the header, which takes them.
void FileImporter::Private::restoreStored(const NumberKey& key, const std::vector<QVariant>& values)
{
    if (updateOld) {
        setKey(dm.DeleteInvoice, key, u"idSender", u"compilingyear", u"number");
        dm.DeleteInvoice.exec();
    }
    // Another program stored it since: the run's own insert would have been refused.
    Statement& check = dm.Check;
    check.close();
    setKey(check, key, u"idSen", u"Year", u"numb");
    check.open();
    const bool taken = !check.eof();
    check.close();
    if (taken)
        return;
    dm.InvoicesInsert.setValues(values);
    dm.InvoicesInsert.exec();
    setKey(dm.UpdateAsComplete, key, u"idSender", u"compilingYear", u"number");
    dm.UpdateAsComplete.exec();
}

void FileImporter::Private::rememberStored()
{
    const Statement& insert = dm.InvoicesInsert;
    const NumberKey key{insert.param(u"compilingYear").toLongLong(), insert.param(u"number").toLongLong(),
                        insert.param(u"idSender").toLongLong()};
    storedBefore[key] = std::move(inserted);
}

bool FileImporter::Private::storedByEarlierFile(const KeyTexts& texts) const
{
    bool idOk = false;
    bool yearOk = false;
    bool numberOk = false;
    const NumberKey key{texts.year.trimmed().toLongLong(&yearOk),
                        texts.sequence.trimmed().toLongLong(&numberOk), texts.id.toLongLong(&idOk)};
    return idOk && yearOk && numberOk && storedBefore.count(key) > 0;
}

FileResult FileImporter::Private::importFile()
{
    loadFile();
    const Invoice invoice = readInvoice(doc.root());
    const QString sender = invoice.sender.text();
    checkCancel();

    number = invoice.number.text();
    // Before the lookups, which must see what the files before would have stored.
    if (checking())
        carryEarlierFiles(invoice);

    header.reset();
    dm.RosterInsert.setAllNull();
    dm.DocumentsInsert.setAllNull();

    const bool additional = invoice.documentType.text() == u"ADDITIONAL";
    if (batched()) {
        resolver.readAhead(invoice, sender, additional);
        leaveNoTransactionBehind();
    }

    const std::optional<int> senderId =
        additional ? resolver.additionalSender(invoice, sender) : resolver.ordinarySender(invoice, sender);
    const InvoiceParty& provider = invoice.provider;
    if (!senderId) {
        if (additional) {
            return endWith(Outcome::A,
                           number + QStringLiteral(" - Не найдена исходная ЭСЧФ - ") +
                               invoice.initialInvoice.text(),
                           FailureKind::InitialInvoiceNotFound, u"general/invoice",
                           missingParty(QStringLiteral("исходная ЭСЧФ"), provider, sender));
        }
        return endWith(Outcome::B,
                       number + kNotFound + provider.unp.text() + kBranch + provider.branchCode.text(),
                       FailureKind::OrganisationNotFound, u"provider",
                       missingParty(QStringLiteral("поставщик"), provider, sender));
    }

    key = KeyTexts{QString::number(*senderId), yearText(number), sequenceText(number)};
    checkCancel();

    if (updateOld) {
        beginTransaction();
        Statement& remove = dm.DeleteInvoice;
        remove.setParam(u"idSender", key->id);
        remove.setParam(u"compilingyear", key->year);
        remove.setParam(u"number", key->sequence);
        remove.exec();
        removedStoredCopy = remove.numRowsAffected() > 0;
    }

    header.fillGeneral(invoice, *senderId, key->year, key->sequence);
    if (!additional) {
        if (!invoice.hasDocumentToMatch()) {
            return endWith(Outcome::C,
                           QStringLiteral("У ЭСЧФ - ") + number +
                               QStringLiteral(" - нет документа для сверки."),
                           FailureKind::DocumentNotFound, u"deliveryCondition/contract/documents");
        }
        header.fillProvider(invoice);
        if (!header.fillRecipient(invoice)) {
            const InvoiceParty& recipient = invoice.recipient;
            return endWith(Outcome::D,
                           number + kNotFound + recipient.unp.text() + kBranch + recipient.branchCode.text(),
                           FailureKind::OrganisationNotFound, u"recipient",
                           missingParty(QStringLiteral("получатель"), recipient, recipient.unp.text()));
        }
    }
    header.fillTotals(invoice);
    checkCancel();

    // Batched, the file's transaction is the batch's, opened and committed in the same round trip,
    // unless update-old or a check opened it already.
    if (!batched() || checking())
        beginTransaction();
    if (batched())
        dm.holdWrites();
    header.insert();
    if (checking())
        inserted = dm.InvoicesInsert.values();
    writeItems(dm, invoice);
    checkCancel();
    writeDocument(dm, resolver, invoice, sender == resolver.ownUnn(), additional);

    Statement& complete = dm.UpdateAsComplete;
    complete.setParam(u"idSender", dm.InvoicesInsert.param(u"idSender"));
    complete.setParam(u"compilingYear", yearText(number));
    complete.setParam(u"number", sequenceText(number));
    complete.exec();
    checkCancel();
    dm.sendHeld();
    if (!dm.databaseStillThere())
        throw Error(QStringLiteral("Файл базы данных удалён или заменён во время загрузки"));
    // The file goes only once its invoice is on disk.
    if (dm.inTransaction())
        commit();

    QString why;
    if (!fileGoes(&why))
        return {Outcome::G, path, why};
    return {Outcome::E, checking() ? kWouldLoad : kLoaded, QString()};
}

FileResult FileImporter::Private::handleFailure(const QString& reason)
{
    try {
        rollback();
    } catch (const Error&) {
        // Said by the state it leaves: the connection is opened again below.
    }
    leaveNoTransactionBehind();
    if (!key)
        return {Outcome::I, path, reason};
    // The copy found complete now is the one this file was to replace: the file is the correction.
    if (removedStoredCopy)
        return {Outcome::H, path, reason};

    Statement& check = dm.Check;
    bool ok = false;
    const qlonglong sequence = key->sequence.toLongLong(&ok);
    if (!ok)
        throw Error(QStringLiteral("Номер ЭСЧФ \"%1\" не является целым числом").arg(key->sequence));
    check.close();
    check.setParam(u"idSen", key->id);
    check.setParam(u"Year", key->year);
    check.setParam(u"numb", sequence);
    check.open();
    // A check's earlier files were rolled back: the invoice one of them stored is complete in a run.
    const bool complete =
        (checking() && storedByEarlierFile(*key)) || (!check.eof() && check.field(u"completed").toBool());
    check.close();
    if (!complete)
        return {Outcome::H, path, reason};

    QString why;
    if (!fileGoes(&why))
        return {Outcome::H, path, reason + QStringLiteral("; ") + why};
    return {Outcome::F, checking() ? kAlreadyStored : kAlreadyThere, QString()};
}

FileImporter::FileImporter(TDM& dm, InvoiceDocument& doc, QString ownUnn, bool updateOld, RunMode mode)
    : d(std::make_unique<Private>(dm, doc, std::move(ownUnn), updateOld, mode))
{
}

FileImporter::~FileImporter() = default;

void FileImporter::setCancelFlag(const std::atomic<bool>* cancel)
{
    d->cancel = cancel;
}

void FileImporter::setDocumentSource(DocumentSource* source)
{
    d->source = source;
}

void FileImporter::setRemovedAtStartup(const InvoiceKeys& keys)
{
    d->removedAtStartup.clear();
    for (const InvoiceKey& key : keys)
        d->removedAtStartup.insert({key.year, key.number, key.idSender});
}

FileResult FileImporter::importFile(const QString& path)
{
    FileResult result = importOne(path);
    result.invoiceNumber = d->number;
    result.mode = d->mode;
    // A check's line would otherwise read the same for every file: it names the invoice and its file.
    if (d->checking() && (result.outcome == Outcome::E || result.outcome == Outcome::F))
        result.lineText = checkLineText(result.lineText, result.invoiceNumber, path);
    return result;
}

FileResult FileImporter::importOne(const QString& path)
{
    d->path = path;
    d->number.clear();
    d->key.reset();
    d->removedStoredCopy = false;
    d->inserted.clear();
    d->dm.forgetReadAhead();
    QString reason;
    std::optional<ValuePlace> place;
    FailureCause cause;
    const auto failedWith = [&](const Error& e) {
        reason = e.message();
        place = e.place();
        cause = e.cause();
    };
    try {
        return d->importFile();
    } catch (const ImportCancelled&) {
        try {
            d->rollback();
        } catch (const std::exception&) {
            // The run is ending; an open transaction dies with the connection.
        }
        throw;
    } catch (const Error& e) {
        failedWith(e);
    } catch (const std::exception& e) {
        reason = reasonOf(e);
    } catch (...) {
        reason = QStringLiteral("Неизвестная ошибка");
    }
    // Statement by statement the database would have refused a held write before this failure.
    try {
        d->dm.sendHeldToFindRefusal();
    } catch (const Error& e) {
        failedWith(e);
    } catch (const std::exception& e) {
        failedWith(Error(reasonOf(e)));
    }
    try {
        FileResult result = d->handleFailure(reason);
        if (!result.reason.isEmpty()) {
            result.place = place;
            result.cause = cause;
        }
        return result;
    } catch (const std::exception& e) {
        // Whether the invoice is stored cannot be told: the file stays and counts as failed.
        return {Outcome::I, path, reason + QStringLiteral("; ") + reasonOf(e)};
    }
}

} // namespace eschf
