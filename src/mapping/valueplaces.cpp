#include "mapping/valueplaces.h"

#include "data/tdm.h"

namespace eschf {

void ValuePlaces::set(QStringView name, const QVariant& value, const ValuePlace& place)
{
    m_statement.setParam(name, value);
    m_places.insert(name.toString(), place);
}

void ValuePlaces::set(QStringView name, const QVariant& value)
{
    m_statement.setParam(name, value);
    m_places.remove(name.toString());
}

void ValuePlaces::setNull(QStringView name)
{
    m_statement.setNull(name);
    m_places.remove(name.toString());
}

void ValuePlaces::setAllNull()
{
    m_statement.setAllNull();
    m_places.clear();
}

void ValuePlaces::exec()
{
    try {
        m_statement.exec();
    } catch (const Error& e) {
        rethrowPlaced(e);
    }
}

void ValuePlaces::open()
{
    try {
        m_statement.open();
    } catch (const Error& e) {
        rethrowPlaced(e);
    }
}

void ValuePlaces::rethrowPlaced(const Error& error) const
{
    const auto place = error.refusal() ? m_places.constFind(error.refusal()->parameter) : m_places.cend();
    if (place == m_places.cend())
        throw error;
    const QString where = place->item > 0
                              ? QStringLiteral("Позиция %1, %2").arg(place->item).arg(place->element)
                              : place->element;
    throw Error(QStringLiteral("%1: %2. Подробности: %3").arg(where, error.refusal()->what, error.message()),
                *place);
}

} // namespace eschf
