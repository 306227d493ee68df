#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace eschf {

// Every query the program runs is made here. Forward-only before it is prepared or run: a query
// that may scroll makes QODBC ask for a static cursor, which SQL Server drivers open as a server
// cursor (sp_cursoropen), refused or mishandled for anything but a SELECT. Decimals come back as
// exact text.
QSqlQuery newQuery(const QSqlDatabase& db);

// The native error codes of every diagnostic record the ODBC driver holds for the query's last
// call: Qt 6.4 keeps only the last record's code, and a lock timeout may come before another record
// ("The statement has been terminated"). Empty for another driver.
QList<int> diagnosticCodes(const QSqlQuery& query);

} // namespace eschf
