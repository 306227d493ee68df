/*
 * Wraps a Statement so that each value set on it also records where in the invoice it came from,
 * kept by parameter position. When exec or open fails with an Error, placed rewrites the message
 * to name that place, or attaches the row's place when the refused parameter has none. For a held
 * statement, placer hands the statement a copy of the places, so that an error raised when its
 * batch is sent is placed the same way.
 */
#include "mapping/valueplaces.h"

#include "data/tdm.h"

namespace eschf {

// m_places is sized once here, and the index returned by setParam or indexOf is used directly as a
// position in it.
ValuePlaces::ValuePlaces(Statement& statement) : m_statement(statement), m_places(statement.parameterCount())
{
}

void ValuePlaces::set(QStringView name, const QVariant& value, const ValuePlace& place)
{
    m_places[m_statement.setParam(name, value)] = place;
}

void ValuePlaces::set(QStringView name, const QVariant& value)
{
    m_places[m_statement.setParam(name, value)] = {};
}

void ValuePlaces::setNull(QStringView name)
{
    m_statement.setNull(name);
    m_places[m_statement.indexOf(name)] = {};
}

void ValuePlaces::setAllNull()
{
    m_statement.setAllNull();
    for (ValuePlace& place : m_places)
        place = {};
}

Statement::Placer ValuePlaces::placer() const
{
    if (!m_statement.isHeld())
        return {};
    // The copy is a snapshot, so places set later for the next row do not change how this row's
    // refusal is named.
    return [kept = *this](const Error& error) {
        return kept.placed(error);
    };
}

void ValuePlaces::exec()
{
    try {
        m_statement.exec(placer());
    } catch (const Error& e) {
        throw placed(e);
    }
}

void ValuePlaces::open()
{
    try {
        m_statement.open(placer());
    } catch (const Error& e) {
        throw placed(e);
    }
}

Error ValuePlaces::placed(const Error& error) const
{
    // Only a refusal names a parameter, and its position selects the recorded place. Any other
    // error gets an empty place.
    const ValuePlace& place =
        error.refusal() ? m_places[m_statement.indexOf(error.refusal()->parameter)] : ValuePlace{};
    if (place.element.isEmpty()) {
        // An error with no row place, or one that already carries a place, is passed on unchanged.
        if (m_row.element.isEmpty() || error.place())
            return error;
        // The message stays the database's own; the row it refused is known.
        Error placed = error;
        return placed.placeAt(m_row);
    }
    // Example: item 2 and element "roster/rosterItem/cost" give "Позиция 2,
    // roster/rosterItem/cost". Item 0 gives the element alone.
    const QString where =
        place.item > 0 ? QStringLiteral("Позиция %1, %2").arg(place.item).arg(place.element) : place.element;
    return Error(QStringLiteral("%1: %2. Подробности: %3").arg(where, error.refusal()->what, error.message()),
                 place)
        .markCause(error.cause());
}

} // namespace eschf
