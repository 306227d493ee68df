#pragma once

// The ODBC driver manager's own API, for what Qt's driver does not tell: the installed drivers, a
// login tried apart from Qt, every diagnostic record of a statement.
#include <QtGlobal>

#ifdef ESCHF_HAVE_ODBC
#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#endif
