/*
 * Names an invoice element the way the paper form does. A fixed table of parts holds, for each
 * part, a path from the root, the form's title for it, and its fields as paths below it. A place
 * is answered by the deepest part it lies under, then by the deepest field of that part under the
 * rest of its path. The head part's path is empty, so every element finds at least that part. All
 * lists are function statics, built once on first use.
 */
#include "mapping/formfields.h"

namespace eschf::formfields {

namespace {

// One block of the form: element is its path from the root (empty for the head), name the form's
// title, fields the names of the paths below it.
struct Part
{
    QString element;
    QString name;
    QList<Field> fields;
};

// The character after the prefix keeps siblings apart: "provider/principal/number" lies under
// "provider", but "providerStatus" does not, since its ninth character is 'S', not '/'. The at()
// call stays in range because an element that starts with ancestor and is not equal to it is
// longer.
bool under(const QString& element, const QString& ancestor)
{
    return ancestor.isEmpty() || element == ancestor ||
           (element.startsWith(ancestor) && element.at(ancestor.size()) == u'/');
}

// Only meaningful where under() holds; the separating slash is skipped. An element equal to its
// ancestor gives the empty text.
QString below(const QString& element, const QString& ancestor)
{
    return ancestor.isEmpty() ? element : element.mid(ancestor.size() + 1);
}

// Provider and recipient both carry these three, so the two parts share one list.
const QList<Field>& goodsDeclarationFields()
{
    static const QList<Field> fields = {
        {QStringLiteral("declaration"), QStringLiteral("Регистрационный номер выпуска товаров")},
        {QStringLiteral("taxes/number"), QStringLiteral("Номер заявления о ввозе товаров")},
        {QStringLiteral("taxes/date"), QStringLiteral("Дата заявления о ввозе товаров")}};
    return fields;
}

// Part order does not matter to the lookup: deepest() picks by path length, so
// "provider/principal" wins over "provider" for the principal's number, and "roster/rosterItem"
// over "roster" for an item's fields. For "roster/@totalCostVat" the rest is "@totalCostVat",
// which matches only its own field, since "@totalCost" is followed by 'V', not '/'.
const QList<Part>& parts()
{
    // Principal and vendor name the same two fields, so both parts share this list.
    static const QList<Field> agent = {{QStringLiteral("number"), QStringLiteral("Номер ЭСЧФ")},
                                       {QStringLiteral("date"), QStringLiteral("Дата ЭСЧФ")}};
    static const QList<Part> table = {
        {QString(),
         QString(),
         {{QStringLiteral("@sender"), QStringLiteral("УНП отправителя")},
          {QStringLiteral("general/number"), QStringLiteral("Номер ЭСЧФ")},
          {QStringLiteral("general/documentType"), QStringLiteral("Вид")},
          {QStringLiteral("general/invoice"), QStringLiteral("Исходная ЭСЧФ")},
          {QStringLiteral("general/dateIssuance"), QStringLiteral("Дата выставления")},
          {QStringLiteral("general/dateTransaction"), QStringLiteral("Дата совершения операции")},
          {QStringLiteral("general/dateCancelled"), QStringLiteral("Дата аннулирования")},
          {QStringLiteral("deliveryCondition/contract/number"), QStringLiteral("Номер договора")},
          {QStringLiteral("deliveryCondition/contract/date"), QStringLiteral("Дата договора")},
          {QStringLiteral("deliveryCondition/contract/documents"), QStringLiteral("Документ для сверки")},
          {QStringLiteral("deliveryCondition/description"), QStringLiteral("Дополнительные сведения")}}},
        {QStringLiteral("provider"), QStringLiteral("Поставщик"),
         partyFields() + goodsDeclarationFields() +
             QList<Field>{
                 {QStringLiteral("providerStatus"), QStringLiteral("Статус")},
                 {QStringLiteral("specialDealGoods"), QStringLiteral("Сделка с товарами из перечня")},
                 {QStringLiteral("dateRelease"), QStringLiteral("Дата выпуска товаров")},
                 {QStringLiteral("dateActualExport"), QStringLiteral("Дата разрешения на убытие товаров")}}},
        {QStringLiteral("provider/principal"), QStringLiteral("Комитент"), agent},
        {QStringLiteral("provider/vendor"), QStringLiteral("Продавец"), agent},
        {QStringLiteral("recipient"), QStringLiteral("Получатель"),
         partyFields() + goodsDeclarationFields() +
             QList<Field>{{QStringLiteral("recipientStatus"), QStringLiteral("Статус")},
                          {QStringLiteral("dateImport"), QStringLiteral("Дата ввоза товаров")}}},
        {QStringLiteral("senderReceiver/consignors/consignor"), QStringLiteral("Грузоотправитель"),
         partyFields()},
        {QStringLiteral("senderReceiver/consignees/consignee"), QStringLiteral("Грузополучатель"),
         partyFields()},
        {QStringLiteral("deliveryCondition/contract/documents/document"),
         QStringLiteral("Документ для сверки"),
         {{QStringLiteral("docType/code"), QStringLiteral("Код вида документа")},
          {QStringLiteral("date"), QStringLiteral("Дата")},
          {QStringLiteral("blankCode"), QStringLiteral("Код бланка")},
          {QStringLiteral("seria"), QStringLiteral("Серия")},
          {QStringLiteral("number"), QStringLiteral("Номер")}}},
        {QStringLiteral("roster"),
         QStringLiteral("Итоги"),
         {{QStringLiteral("@totalCost"), QStringLiteral("Стоимость")},
          {QStringLiteral("@totalExcise"), QStringLiteral("Акциз")},
          {QStringLiteral("@totalVat"), QStringLiteral("НДС")},
          {QStringLiteral("@totalCostVat"), QStringLiteral("Стоимость с НДС")}}},
        {QStringLiteral("roster/rosterItem"), QStringLiteral("Позиция"), itemFields()},
    };
    return table;
}

// The deepest entry the element lies under, as a nested element lies under its parent's.
template <typename Entries>
auto deepest(const Entries& entries, const QString& element)
{
    // Starts at end() so a list where nothing matches yields end(); parts() never does, as the
    // head's empty path matches everything.
    auto best = entries.end();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        // Only a strictly longer path replaces the best, so among equally long matches the first
        // in the list stays.
        if (under(element, entry->element) &&
            (best == entries.end() || entry->element.size() > best->element.size()))
            best = entry;
    }
    return best;
}

} // namespace

// Also the field list of the "roster/rosterItem" part; an item's "descriptions/description" place
// lies under "descriptions" and is named "Описания".
const QList<Field>& itemFields()
{
    static const QList<Field> fields = {{QStringLiteral("number"), QStringLiteral("Номер")},
                                        {QStringLiteral("name"), QStringLiteral("Наименование")},
                                        {QStringLiteral("code"), QStringLiteral("Код")},
                                        {QStringLiteral("code_oced"), QStringLiteral("Код ОКЭД")},
                                        {QStringLiteral("units"), QStringLiteral("Ед. изм.")},
                                        {QStringLiteral("count"), QStringLiteral("Количество")},
                                        {QStringLiteral("price"), QStringLiteral("Цена")},
                                        {QStringLiteral("cost"), QStringLiteral("Стоимость")},
                                        {QStringLiteral("summaExcise"), QStringLiteral("Акциз")},
                                        {QStringLiteral("vat/rate"), QStringLiteral("Ставка НДС")},
                                        {QStringLiteral("vat/rateType"), QStringLiteral("Вид ставки")},
                                        {QStringLiteral("vat/summaVat"), QStringLiteral("НДС")},
                                        {QStringLiteral("costVat"), QStringLiteral("Стоимость с НДС")},
                                        {QStringLiteral("descriptions"), QStringLiteral("Описания")}};
    return fields;
}

const QList<Field>& partyFields()
{
    static const QList<Field> fields = {{QStringLiteral("unp"), QStringLiteral("УНП")},
                                        {QStringLiteral("branchCode"), QStringLiteral("Код филиала")},
                                        {QStringLiteral("name"), QStringLiteral("Наименование")},
                                        {QStringLiteral("address"), QStringLiteral("Адрес")}};
    return fields;
}

FormName formNameOf(const ValuePlace& place)
{
    const auto part = deepest(parts(), place.element);
    // Empty when the element is the part itself, such as "provider"; the part is then named but
    // the field is not.
    const QString rest = below(place.element, part->element);
    // A rest no field covers, such as "vat" alone in an item, leaves the field empty too.
    const auto field = rest.isEmpty() ? part->fields.end() : deepest(part->fields, rest);
    FormName name{part->name, field == part->fields.end() ? QString() : field->name};
    // Item 2 of a roster element makes "Позиция 2"; an item of 0 leaves the part name unchanged.
    if (place.item > 0)
        name.part += u' ' + QString::number(place.item);
    return name;
}

// Both helpers answer with one half of formNameOf for a place built from the element alone.
QString fieldName(const QString& element)
{
    return formNameOf(ValuePlace{element}).field;
}

QString partName(const QString& element)
{
    return formNameOf(ValuePlace{element}).part;
}

} // namespace eschf::formfields
