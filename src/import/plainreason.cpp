/*
 * Turns a failure's kind and the place of its value into a Russian sentence for the accountant,
 * and joins that sentence to the import's own reason. plainReason switches on the kind: value
 * faults go through aboutField, which names the form's part and field through
 * formfields::formNameOf, while file and lookup faults have fixed sentences. An empty result means
 * no plain sentence, and explainedReason then keeps the reason alone.
 */
#include "import/plainreason.h"

#include "import/fileimport.h"
#include "mapping/formfields.h"

namespace eschf {

namespace {

// 1 знак, 2 знака, 5 знаков.
QString characters(int count)
{
    // Russian plural by the last two digits: 1 and 21 give "знак", 2 and 24 give "знака", 11, 12
    // and 25 give "знаков".
    const int lastTwo = count % 100;
    const int last = count % 10;
    if (last == 1 && lastTwo != 11)
        return QStringLiteral("%1 знак").arg(count);
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return QStringLiteral("%1 знака").arg(count);
    return QStringLiteral("%1 знаков").arg(count);
}

QString capitalised(QString text)
{
    // An empty text comes back as it is; only the first character is raised.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// "Позиция 2: поле «Стоимость» не заполнено": the field is named as its part's, the part in front.
QString aboutField(const std::optional<ValuePlace>& place, const QString& predicate)
{
    // Without a place both names are empty, so the sentence reads "Одно из полей …", capitalised
    // because no part goes in front.
    const formfields::FormName name = place ? formfields::formNameOf(*place) : formfields::FormName{};
    const QString field =
        name.field.isEmpty() ? QStringLiteral("одно из полей") : QStringLiteral("поле «%1»").arg(name.field);
    const QString sentence = field + u' ' + predicate;
    // After a part and its colon the sentence stays lowercase.
    return name.part.isEmpty() ? capitalised(sentence) : name.part + QStringLiteral(": ") + sentence;
}

QString organisationNotFound(const std::optional<ValuePlace>& place)
{
    const QString part = place ? formfields::formNameOf(*place).part : QString();
    if (part.isEmpty())
        return QStringLiteral("Организация не найдена в справочнике организаций");
    // The part's own name stands as the subject.
    return part + QStringLiteral(" не найден в справочнике организаций");
}

} // namespace

QString plainReason(const FailureCause& cause, const std::optional<ValuePlace>& place)
{
    switch (cause.kind) {
    case FailureKind::ValueMissing:
        return aboutField(place, QStringLiteral("не заполнено"));
    case FailureKind::NotNumber:
        return aboutField(place, QStringLiteral("содержит не число"));
    case FailureKind::NotDate:
        return aboutField(place, QStringLiteral("содержит не дату"));
    case FailureKind::OutOfRange:
        return aboutField(place, QStringLiteral("содержит значение вне допустимых пределов"));
    case FailureKind::TooLong:
        return aboutField(
            place, QStringLiteral("длиннее, чем допускает база (%1)").arg(characters(cause.columnWidth)));
    case FailureKind::FileDamaged:
        return QStringLiteral("Файл повреждён или обрезан: загрузите ЭСЧФ заново");
    case FailureKind::NotInvoice:
        return QStringLiteral("Файл не является ЭСЧФ");
    case FailureKind::EncodingRefused:
        return QStringLiteral("Текст файла не читается в его кодировке: загрузите ЭСЧФ заново");
    case FailureKind::OrganisationNotFound:
        return organisationNotFound(place);
    case FailureKind::InitialInvoiceNotFound:
        return QStringLiteral("Исходная ЭСЧФ не найдена в базе");
    case FailureKind::DocumentNotFound:
        return QStringLiteral("В ЭСЧФ нет документа для сверки");
    case FailureKind::DatabaseBusy:
        return QStringLiteral("База данных занята другой программой: попробуйте ещё раз позже");
    case FailureKind::Other:
        break;
    }
    // Reached for Other; the empty text tells explainedReason there is no plain sentence.
    return QString();
}

QString explainedReason(const FailureCause& cause, const std::optional<ValuePlace>& place,
                        const QString& reason)
{
    const QString plain = plainReason(cause, place);
    // A reason that already is the plain sentence is not said twice.
    if (plain.isEmpty() || plain == reason)
        return reason;
    if (reason.isEmpty())
        return plain;
    // The reason may carry a detail of its own: "Подробности" is said once, in front of all of it.
    static const QString details = QStringLiteral("Подробности: ");
    // Every "Подробности: " is cut out of the reason first. For example, "A Подробности: B"
    // becomes plain + "\nПодробности: A B".
    return plain + u'\n' + details + QString(reason).remove(details);
}

QString explainedReason(const FileResult& result)
{
    return explainedReason(result.cause, result.place, result.reason);
}

} // namespace eschf
