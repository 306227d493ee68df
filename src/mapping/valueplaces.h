#pragma once

#include "data/error.h"
#include "data/tdm.h"

#include <QString>
#include <QStringView>
#include <QVariant>

#include <vector>

namespace eschf {

// Where in the invoice each value set on a statement came from, so that a value the statement
// refuses is named by its place: the data module knows parameters, the mapping knows places.
class ValuePlaces
{
public:
    explicit ValuePlaces(Statement& statement);

    void set(QStringView name, const QVariant& value, const ValuePlace& place);
    // A value of no place in the invoice (an id found, a flag).
    void set(QStringView name, const QVariant& value);
    void setNull(QStringView name);
    // Every parameter NULL and no place kept.
    void setAllNull();
    // The row the values make (a roster item): where a refusal lies that names no value of a place.
    void setRowPlace(ValuePlace place) { m_row = std::move(place); }
    // Runs the statement; a refused value is rethrown with its place in front: "Позиция 2,
    // roster/rosterItem/cost: значение «» — не десятичное число. Подробности: ...". A held statement
    // keeps the places of its values for when its batch is sent.
    void exec();
    void open();

private:
    Statement::Placer placer() const;
    Error placed(const Error& error) const;

    Statement& m_statement;
    std::vector<ValuePlace> m_places; // by parameter position; an empty element: no place
    ValuePlace m_row;
};

} // namespace eschf
