#pragma once

#include "data/error.h"

#include <QList>
#include <QString>

namespace eschf::formfields {

// A field of the invoice as its form names it; element: its path below the part it belongs to.
struct Field
{
    QString element;
    QString name;
};

// A roster item's fields in the order of the form's columns.
const QList<Field>& itemFields();
// The fields every party has: provider, recipient, consignor, consignee.
const QList<Field>& partyFields();

// Where an element stands on the form: the part ("Поставщик", "Позиция 2", "Итоги"; empty for the
// invoice's head) and the field. A field the form has no name for is empty.
struct FormName
{
    QString part;
    QString field;
};
FormName formNameOf(const ValuePlace& place);

// The name of the field at a path from the root ("general/dateIssuance"), or of the part a path
// stands for ("provider").
QString fieldName(const QString& element);
QString partName(const QString& element);

} // namespace eschf::formfields
