/*
 * Builds every query forward-only with exact decimals. Reads the native error code of each ODBC
 * diagnostic record straight from the statement handle, and does so only for QODBC.
 */
#include "data/query.h"

#include "data/odbcapi.h"

#include <QMetaObject>
#include <QSqlDriver>
#include <QSqlResult>
#include <QVariant>

namespace eschf {

QSqlQuery newQuery(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.setNumericalPrecisionPolicy(QSql::HighPrecision);
    return query;
}

QList<int> diagnosticCodes(const QSqlQuery& query)
{
    QList<int> codes;
#ifdef ESCHF_HAVE_ODBC
    if (!query.driver() || qstrcmp(query.driver()->metaObject()->className(), "QODBCDriver") != 0)
        return codes;
    const QVariant handle = query.result()->handle();
    if (!handle.isValid() || !(handle.metaType().flags() & QMetaType::IsPointer))
        return codes;
    // The handle QVariant holds an SQLHANDLE; it is read through a pointer only after the type
    // check above.
    const auto statement = *static_cast<SQLHANDLE const*>(handle.constData());
    if (!statement)
        return codes;
    // Read before anything else runs on the statement: the next call clears them.
    SQLWCHAR state[SQL_SQLSTATE_SIZE + 1];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Records are numbered from 1, and the loop stops at the first one that cannot be read. Only
    // the native code is fetched: the message buffer is null with length 0.
    for (SQLSMALLINT record = 1; SQL_SUCCEEDED(
             SQLGetDiagRecW(SQL_HANDLE_STMT, statement, record, state, &native, nullptr, 0, &length));
         ++record)
        codes.append(int(native));
#else
    Q_UNUSED(query)
#endif
    return codes;
}

} // namespace eschf
