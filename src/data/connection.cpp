/*
 * Turns the settings file's connection string into ConnectionParams for Qt's SQL drivers. A string
 * starting with Driver= or DSN= goes to QODBC almost as written. Any other string is parsed as OLE
 * DB key=value pairs and reduced to the last value of each known keyword. By provider, it is then
 * rewritten either as an ODBC string for the newest installed SQL Server driver or as a SQLite
 * file path. Errors are thrown as Error with a message for the user, and passwords are gathered
 * into the params' secrets so maskSecrets can hide them in later text; the driver-manager helpers
 * list drivers, probe a login and label the target.
 */
#include "data/connection.h"

#include "data/error.h"
#include "data/odbcapi.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <utility>

namespace eschf {

namespace {

// ---------------------------------------------------------------------------------------------
// The OLE DB connection string

struct Keyword
{
    // Only trimmed, so inner blanks stay until knownKeyword simplifies them.
    QString key;   // as written, blanks around it dropped
    QString value; // quotes removed
};

// The keywords this program understands, under one name each. Everything else is a client-side
// setting of the old provider and is ignored.
enum class Known
{
    None,
    Provider,
    DataSource,
    Catalog,
    User,
    Password,
    Integrated,
    Timeout,
    Encrypt,
    TrustCertificate,
};

// Matching ignores case and runs of blanks: "  Data   Source " becomes "data source" and maps to
// DataSource; anything not in the table is None.
Known knownKeyword(const QString& key)
{
    // Several aliases lead to one Known value, so "Server", "Address" and "Data Source" all set
    // the data source.
    static const QHash<QString, Known> names{
        {QStringLiteral("provider"), Known::Provider},
        {QStringLiteral("data source"), Known::DataSource},
        {QStringLiteral("server"), Known::DataSource},
        {QStringLiteral("address"), Known::DataSource},
        {QStringLiteral("addr"), Known::DataSource},
        {QStringLiteral("network address"), Known::DataSource},
        {QStringLiteral("initial catalog"), Known::Catalog},
        {QStringLiteral("database"), Known::Catalog},
        {QStringLiteral("user id"), Known::User},
        {QStringLiteral("uid"), Known::User},
        {QStringLiteral("user"), Known::User},
        {QStringLiteral("password"), Known::Password},
        {QStringLiteral("pwd"), Known::Password},
        {QStringLiteral("integrated security"), Known::Integrated},
        {QStringLiteral("trusted_connection"), Known::Integrated},
        {QStringLiteral("connect timeout"), Known::Timeout},
        {QStringLiteral("connection timeout"), Known::Timeout},
        {QStringLiteral("use encryption for data"), Known::Encrypt},
        {QStringLiteral("encrypt"), Known::Encrypt},
        {QStringLiteral("trust server certificate"), Known::TrustCertificate},
        {QStringLiteral("trustservercertificate"), Known::TrustCertificate},
    };
    return names.value(key.simplified().toLower(), Known::None);
}

// How a parse error names the place. An unknown "key" may be a piece of a password that held an
// unquoted ';', so only keywords we know are named.
QString placeOf(const QString& key)
{
    if (knownKeyword(key) == Known::None)
        return QStringLiteral("в одном из параметров");
    return QStringLiteral("в параметре «%1»").arg(key.simplified());
}

// Only space and tab are skipped between pairs and after '='.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// OLE DB syntax: key=value pairs split by ';'; a value may be put in '...' or "..." (its own quote
// doubled inside), which is how a ';' gets into a password. Keys match without regard to case.
QList<Keyword> parseOleDb(const QString& text)
{
    QList<Keyword> keywords;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (true) {
        // Leading blanks and empty pairs such as ";;" are skipped.
        while (i < n && (isBlank(text[i]) || text[i] == u';'))
            ++i;
        if (i >= n)
            break;
        const qsizetype keyStart = i;
        // A key runs up to the first '=' or ';'.
        while (i < n && text[i] != u'=' && text[i] != u';')
            ++i;
        const QString key = text.mid(keyStart, i - keyStart).trimmed();
        // Example: "Server=x;Password=ab;cd" reaches the end after "cd" without '=' and the
        // message names «Password», the keyword before it, because it is known.
        if (i >= n || text[i] != u'=') {
            const QString after = keywords.isEmpty() ? QString() : keywords.last().key;
            throw Error(QStringLiteral("Строка подключения не разобрана: часть без знака «=»%1.")
                            .arg(knownKeyword(after) == Known::None
                                     ? QString()
                                     : QStringLiteral(" после параметра «%1»").arg(after.simplified())));
        }
        // "=value" is refused because it has no key.
        if (key.isEmpty())
            throw Error(
                QStringLiteral("Строка подключения не разобрана: перед знаком «=» нет имени параметра."));
        // The '=' and the blanks after it are skipped before the value.
        ++i;
        while (i < n && isBlank(text[i]))
            ++i;
        QString value;
        if (i < n && (text[i] == u'\'' || text[i] == u'"')) {
            const QChar quote = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == quote) {
                    // A doubled quote stands for one: 'it''s' gives it's.
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed)
                throw Error(QStringLiteral("Строка подключения не разобрана: не закрыта кавычка %1.")
                                .arg(placeOf(key)));
            // Only blanks may follow the closing quote before ';' or the end: 'ab'c is an error.
            while (i < n && isBlank(text[i]))
                ++i;
            if (i < n && text[i] != u';')
                throw Error(QStringLiteral("Строка подключения не разобрана: после закрывающей кавычки %1 "
                                           "стоит текст.")
                                .arg(placeOf(key)));
        } else {
            // An unquoted value runs to the next ';' and is trimmed; inner blanks stay.
            const qsizetype valueStart = i;
            while (i < n && text[i] != u';')
                ++i;
            value = text.mid(valueStart, i - valueStart).trimmed();
        }
        // Duplicates are all kept in order; collect lets the last one win.
        keywords.append({key, value});
    }
    return keywords;
}

// The last value of each keyword we know (a later one overrides an earlier one, as in ADO).
struct OleDbSettings
{
    // Empty when no Provider keyword appeared; providerKind treats that and an empty value alike,
    // as SQL Server.
    std::optional<QString> provider;
    QString dataSource;
    QString catalog;
    QString user;
    QString password;
    QString integrated;
    QString timeout;
    QString encrypt;
    QString trustCertificate;
    // Spelling of the keyword as the user wrote it, used in error messages about its value.
    QString integratedKey, timeoutKey, encryptKey, trustKey; // as written, for messages
};

// Walks the pairs in order, so "Database=a;Initial Catalog=b" ends with catalog b.
OleDbSettings collect(const QList<Keyword>& keywords)
{
    OleDbSettings s;
    for (const Keyword& k : keywords) {
        switch (knownKeyword(k.key)) {
        case Known::Provider:
            s.provider = k.value;
            break;
        case Known::DataSource:
            s.dataSource = k.value;
            break;
        case Known::Catalog:
            s.catalog = k.value;
            break;
        case Known::User:
            s.user = k.value;
            break;
        case Known::Password:
            s.password = k.value;
            break;
        case Known::Integrated:
            s.integrated = k.value;
            s.integratedKey = k.key.simplified();
            break;
        case Known::Timeout:
            s.timeout = k.value;
            s.timeoutKey = k.key.simplified();
            break;
        case Known::Encrypt:
            s.encrypt = k.value;
            s.encryptKey = k.key.simplified();
            break;
        case Known::TrustCertificate:
            s.trustCertificate = k.value;
            s.trustKey = k.key.simplified();
            break;
        case Known::None:
            break;
        }
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// The SQL Server ODBC driver

enum class DriverKind
{
    MsOdbc,       // "ODBC Driver NN for SQL Server"
    NativeClient, // "SQL Server Native Client NN.N"
    Legacy,       // "SQL Server", part of Windows
    FreeTds,
};

struct Driver
{
    QString name;
    DriverKind kind = DriverKind::Legacy;
    // Example: "SQL Server Native Client 11.0" gives 1100.
    int version = 0; // major version (native client: major * 100 + minor)
};

// Names are trimmed before matching and storing. The highest version wins and on a tie the first
// listed stays: "ODBC Driver 17…" and "ODBC Driver 18…" give 18.
std::optional<Driver> newestMatching(const QStringList& drivers, const QRegularExpression& pattern,
                                     DriverKind kind, bool withMinor)
{
    std::optional<Driver> best;
    for (const QString& name : drivers) {
        const QRegularExpressionMatch m = pattern.match(name.trimmed());
        if (!m.hasMatch())
            continue;
        // With withMinor, "10.5" gives 10*100+5 = 1005; without it, the one captured number is the
        // version.
        const int version =
            m.captured(1).toInt() * (withMinor ? 100 : 1) + (withMinor ? m.captured(2).toInt() : 0);
        if (!best || version > best->version)
            best = Driver{name.trimmed(), kind, version};
    }
    return best;
}

// Preference: any Microsoft ODBC Driver; then on Windows the newest Native Client, else Windows'
// own "SQL Server"; elsewhere the first driver whose name contains freetds; with none of these, an
// error.
Driver chooseDriver(const QStringList& drivers, DriverPlatform platform)
{
    static const QRegularExpression msOdbc(QStringLiteral("^ODBC Driver (\\d+) for SQL Server$"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression nativeClient(QStringLiteral("^SQL Server Native Client (\\d+)\\.(\\d+)$"),
                                                 QRegularExpression::CaseInsensitiveOption);
    if (auto d = newestMatching(drivers, msOdbc, DriverKind::MsOdbc, false))
        return *d;
    if (platform == DriverPlatform::Windows) {
        if (auto d = newestMatching(drivers, nativeClient, DriverKind::NativeClient, true))
            return *d;
        // Used without checking the list, as the legacy driver is part of Windows.
        return Driver{QStringLiteral("SQL Server"), DriverKind::Legacy, 0};
    }
    for (const QString& name : drivers) {
        if (name.contains(QStringLiteral("freetds"), Qt::CaseInsensitive))
            return Driver{name.trimmed(), DriverKind::FreeTds, 0};
    }
    throw Error(
        QStringLiteral("Не найден драйвер ODBC для SQL Server. Установите ODBC Driver 18 for SQL Server "
                       "или FreeTDS (пакет tdsodbc)."));
}

// ---------------------------------------------------------------------------------------------
// Writing the ODBC string

// A value in braces, so that ';' and '=' in it are safe. The Microsoft drivers read "}}" as "}";
// FreeTDS ends a braced value at the first "};" and takes everything before it as written.
QString braced(const QString& value, const Driver& driver, const QString& keyword)
{
    // Example: a}b becomes {a}}b} for the Microsoft drivers and {a}b} for FreeTDS; a FreeTDS value
    // holding "};" is refused.
    if (driver.kind != DriverKind::FreeTds)
        return u'{' + QString(value).replace(u'}', QStringLiteral("}}")) + u'}';
    if (value.contains(QStringLiteral("};")))
        throw Error(
            QStringLiteral("Значение параметра «%1» содержит «};»: драйвер FreeTDS не может его принять.")
                .arg(keyword));
    return u'{' + value + u'}';
}

// Trimmed and compared in lower case; any other text gives nullopt so each caller reports its own
// keyword.
std::optional<bool> parseBool(const QString& value)
{
    const QString v = value.trimmed().toLower();
    if (v == u"true" || v == u"yes" || v == u"1")
        return true;
    if (v == u"false" || v == u"no" || v == u"0")
        return false;
    return std::nullopt;
}

// Empty gives false, SSPI gives true, a boolean word gives its value, and any other text throws.
bool integratedSecurity(const OleDbSettings& s)
{
    if (s.integrated.isEmpty())
        return false;
    if (s.integrated.trimmed().compare(u"sspi", Qt::CaseInsensitive) == 0)
        return true;
    if (const auto b = parseBool(s.integrated))
        return *b;
    throw Error(QStringLiteral("Параметр «%1»: значение «%2» не понято (ожидается SSPI, True или False).")
                    .arg(s.integratedKey, s.integrated));
}

enum class Encryption
{
    Off,
    On,
    Strict,
};

// Empty and "optional" give Off, "mandatory" On, "strict" Strict, and boolean words On or Off;
// other text throws.
Encryption encryption(const OleDbSettings& s)
{
    if (s.encrypt.isEmpty())
        return Encryption::Off;
    const QString v = s.encrypt.trimmed().toLower();
    if (v == u"strict")
        return Encryption::Strict;
    if (v == u"mandatory")
        return Encryption::On;
    if (v == u"optional")
        return Encryption::Off;
    if (const auto b = parseBool(v))
        return *b ? Encryption::On : Encryption::Off;
    throw Error(QStringLiteral("Параметр «%1»: значение «%2» не понято (ожидается True или False).")
                    .arg(s.encryptKey, s.encrypt));
}

// The old providers never encrypted unless told to, and ODBC Driver 18 encrypts and checks the
// certificate by default: say what was meant explicitly, or a connection that worked stops working.
QString encryptionKeywords(const OleDbSettings& s, const Driver& driver)
{
    const Encryption e = encryption(s);
    // FreeTDS knows one level: On and Strict both become Encryption=require.
    if (driver.kind == DriverKind::FreeTds)
        return e == Encryption::Off ? QString() : QStringLiteral("Encryption=require;");
    // The legacy driver gets Encrypt=yes for On and Strict and nothing for Off.
    if (driver.kind == DriverKind::Legacy)
        return e == Encryption::Off ? QString() : QStringLiteral("Encrypt=yes;");
    // The newer Microsoft drivers always get an explicit setting, even for Off.
    if (e == Encryption::Off)
        return QStringLiteral("Encrypt=no;");
    // Strict needs Driver 18 or later; otherwise it falls back to Encrypt=yes. Native Client with
    // Strict gives "Encrypt=yes;" with no TrustServerCertificate, as the check below skips it for
    // Strict.
    QString text = e == Encryption::Strict && driver.kind == DriverKind::MsOdbc && driver.version >= 18
                       ? QStringLiteral("Encrypt=strict;")
                       : QStringLiteral("Encrypt=yes;");
    // The certificate is trusted unless the TrustServerCertificate keyword says false.
    bool trust = true;
    if (!s.trustCertificate.isEmpty()) {
        const auto b = parseBool(s.trustCertificate);
        if (!b)
            throw Error(QStringLiteral("Параметр «%1»: значение «%2» не понято (ожидается True или False).")
                            .arg(s.trustKey, s.trustCertificate));
        trust = *b;
    }
    if (trust && e != Encryption::Strict)
        text += QStringLiteral("TrustServerCertificate=yes;");
    return text;
}

bool isLocalHost(const QString& host)
{
    // Compared after trimming and in lower case; an empty host counts as local too.
    const QString h = host.trimmed().toLower();
    return h.isEmpty() || h == u"." || h == u"(local)" || h == u"localhost";
}

// FreeTDS reads "host\instance,port" as an instance named "instance,port" and knows neither "."
// nor "(local)"; a port, where given, is what the old provider connected to.
QString freeTdsServer(const QString& dataSource, const Driver& driver)
{
    // Example: "tcp:SRV\SQLEXPRESS,1433" gives "Server={SRV};Port=1433;" with the instance
    // dropped; "(local)\SQLEXPRESS" gives "Server={localhost\SQLEXPRESS};".
    QString source = dataSource.trimmed();
    if (source.startsWith(QStringLiteral("tcp:"), Qt::CaseInsensitive))
        source = source.mid(4).trimmed();
    QString port;
    // The last comma, so only the text after it is taken as the port.
    const qsizetype comma = source.lastIndexOf(u',');
    if (comma >= 0) {
        port = source.mid(comma + 1).trimmed();
        source = source.left(comma).trimmed();
        bool ok = false;
        const int number = port.toInt(&ok);
        // The port must be an integer from 1 to 65535; it is rewritten as parsed, so " 01433"
        // becomes 1433.
        if (!ok || number < 1 || number > 65535)
            throw Error(
                QStringLiteral("Параметр «Data Source»: порт «%1» не число от 1 до 65535.").arg(port));
        port = QString::number(number);
    }
    QString host = source;
    QString instance;
    const qsizetype backslash = source.indexOf(u'\\');
    if (backslash >= 0) {
        host = source.left(backslash).trimmed();
        instance = source.mid(backslash + 1).trimmed();
    }
    if (isLocalHost(host))
        host = QStringLiteral("localhost");
    // A port wins over an instance name.
    if (!port.isEmpty())
        return QStringLiteral("Server=%1;Port=%2;")
            .arg(braced(host, driver, QStringLiteral("Data Source")), port);
    if (!instance.isEmpty())
        host += u'\\' + instance;
    return QStringLiteral("Server=%1;").arg(braced(host, driver, QStringLiteral("Data Source")));
}

// The result goes to connectOptions. Zero is passed on as written; a negative or non-integer value
// throws.
QString loginTimeoutOption(const OleDbSettings& s)
{
    // The old provider waited 15 seconds unless told otherwise; some drivers wait for ever.
    if (s.timeout.isEmpty())
        return QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=15");
    bool ok = false;
    const int seconds = s.timeout.trimmed().toInt(&ok);
    if (!ok || seconds < 0)
        throw Error(QStringLiteral("Параметр «%1»: значение «%2» не целое число секунд.")
                        .arg(s.timeoutKey, s.timeout));
    return QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(seconds);
}

// QODBC takes a text containing ".dsn" for the name of a file DSN, whatever else it holds.
void refuseFileDsnLookalike(const QString& odbcText)
{
    // Any ".dsn" anywhere, in any case, is refused, even one inside a password.
    if (odbcText.contains(QStringLiteral(".dsn"), Qt::CaseInsensitive))
        throw Error(
            QStringLiteral("Строка подключения содержит «.dsn»: драйвер ODBC библиотеки Qt примет её за "
                           "имя файла DSN. Уберите «.dsn» из строки (из имени сервера, базы или пароля)."));
}

// Builds the ODBC string in order: driver, server, database, login, encryption, then FreeTDS
// extras.
ConnectionParams sqlServerConnection(const OleDbSettings& s, const QStringList& drivers,
                                     DriverPlatform platform)
{
    const Driver driver = chooseDriver(drivers, platform);
    ConnectionParams connection;
    connection.driver = QStringLiteral("QODBC");
    // The password is listed as a secret even when integrated security later leaves it out of the
    // string.
    if (!s.password.isEmpty())
        connection.secrets.append(s.password);

    QString odbc = QStringLiteral("Driver=%1;").arg(braced(driver.name, driver, QStringLiteral("Driver")));
    if (driver.kind == DriverKind::FreeTds) {
        odbc += freeTdsServer(s.dataSource, driver);
    } else {
        // The Microsoft drivers get "(local)" when no data source is given.
        const QString server =
            s.dataSource.trimmed().isEmpty() ? QStringLiteral("(local)") : s.dataSource.trimmed();
        odbc += QStringLiteral("Server=%1;").arg(braced(server, driver, QStringLiteral("Data Source")));
    }
    if (!s.catalog.isEmpty())
        odbc +=
            QStringLiteral("Database=%1;").arg(braced(s.catalog, driver, QStringLiteral("Initial Catalog")));
    // With integrated security, the user and password are left out.
    if (integratedSecurity(s)) {
        odbc += QStringLiteral("Trusted_Connection=yes;");
    } else {
        if (!s.user.isEmpty())
            odbc += QStringLiteral("UID=%1;").arg(braced(s.user, driver, QStringLiteral("User ID")));
        if (!s.password.isEmpty())
            odbc += QStringLiteral("PWD=%1;").arg(braced(s.password, driver, QStringLiteral("Password")));
    }
    odbc += encryptionKeywords(s, driver);
    if (driver.kind == DriverKind::FreeTds) {
        // auto: the old provider talked to whichever SQL Server version the customer runs.
        odbc += QStringLiteral("TDS_Version=auto;ClientCharset=UTF-8;");
    }
    // Checked on the finished string, since any piece of it may contain ".dsn".
    refuseFileDsnLookalike(odbc);
    connection.databaseName = odbc;
    connection.connectOptions = loginTimeoutOption(s);
    return connection;
}

// A relative Data Source is resolved against baseDir and cleaned: baseDir /etc/eschf with
// ../db/x.sqlite gives /etc/db/x.sqlite.
ConnectionParams sqliteConnection(const OleDbSettings& s, const QString& baseDir)
{
    if (s.dataSource.trimmed().isEmpty())
        throw Error(QStringLiteral("В строке подключения SQLite не указан файл базы (Data Source)."));
    ConnectionParams connection;
    connection.driver = QStringLiteral("QSQLITE");
    // A password only goes into secrets here; the SQLite params do not use it.
    if (!s.password.isEmpty())
        connection.secrets.append(s.password);
    connection.databaseName = QDir::cleanPath(QDir(baseDir).absoluteFilePath(s.dataSource.trimmed()));
    return connection;
}

// ---------------------------------------------------------------------------------------------
// ODBC strings as the user wrote them

// The keyword=value pairs of an ODBC string, split by ';', a value in braces with "}}" for "}";
// keywords in lower case. A part without "=" (the name a "DSN=" string leaves) has an empty keyword.
QList<std::pair<QString, QString>> odbcKeywords(const QString& text)
{
    // Example: "MyDsn;UID=a" gives ("", "MyDsn") and ("uid", "a").
    QList<std::pair<QString, QString>> keywords;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype eq = text.indexOf(u'=', i);
        const qsizetype end = text.indexOf(u';', i);
        // No '=' before the next ';' (or none at all) makes a part with an empty keyword; empty
        // parts are dropped.
        if (eq < 0 || (end >= 0 && end < eq)) {
            const QString part = text.mid(i, (end < 0 ? n : end) - i).trimmed();
            if (!part.isEmpty())
                keywords.append({QString(), part});
            if (end < 0)
                break;
            i = end + 1;
            continue;
        }
        const QString key = text.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        QString value;
        // Braced: "PWD={a}}b}x;" gives a}b, and any text between the closing brace and ';' is
        // skipped.
        if (i < n && text[i] == u'{') {
            ++i;
            while (i < n) {
                if (text[i] == u'}') {
                    if (i + 1 < n && text[i + 1] == u'}') {
                        value += u'}';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            const qsizetype semicolon = text.indexOf(u';', i);
            i = semicolon < 0 ? n : semicolon + 1;
        } else {
            const qsizetype semicolon = text.indexOf(u';', i);
            // An unbraced value is kept untrimmed.
            value = text.mid(i, (semicolon < 0 ? n : semicolon) - i);
            i = semicolon < 0 ? n : semicolon + 1;
        }
        keywords.append({key, value});
    }
    return keywords;
}

// Values of pwd and password keywords, skipping empty ones; they become the connection's secrets.
QStringList odbcPasswords(const QString& text)
{
    QStringList passwords;
    for (const auto& [key, value] : odbcKeywords(text)) {
        if ((key == u"pwd" || key == u"password") && !value.isEmpty())
            passwords.append(value);
    }
    return passwords;
}

// Qt's ODBC driver hands the driver manager the string's length counting the NUL it ends with, so
// the last value reaches the driver with a NUL in it (a password or database that never matches)
// unless a ";" closes it.
QString closedWithSemicolon(const QString& text)
{
    // Trailing whitespace is passed over: "DSN=x; " is returned unchanged, while
    // "Server=a;Database=b" gains a final ';'.
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (text.at(i) == u';')
            return text;
        if (!text.at(i).isSpace())
            break;
    }
    return text + u';';
}

ConnectionParams odbcConnection(const QString& text)
{
    ConnectionParams connection;
    connection.driver = QStringLiteral("QODBC");
    connection.secrets = odbcPasswords(text);
    refuseFileDsnLookalike(text);
    // QODBC puts "DSN=" before any text that names neither DRIVER= nor SERVER=; hand it the rest.
    const bool passedWhole = text.contains(QStringLiteral("DRIVER="), Qt::CaseInsensitive) ||
                             text.contains(QStringLiteral("SERVER="), Qt::CaseInsensitive);
    // Example: "DSN=Books;UID=u" names neither DRIVER= nor SERVER=, so "Books;UID=u;" is passed
    // on.
    connection.databaseName = closedWithSemicolon(passedWhole ? text : text.mid(text.indexOf(u'=') + 1));
    return connection;
}

bool isOdbcString(const QString& text)
{
    // The text must start, after optional blanks, with driver or dsn and '=' in any case;
    // "Provider=x;Driver=y" does not match.
    static const QRegularExpression start(QStringLiteral("^\\s*(driver|dsn)\\s*="),
                                          QRegularExpression::CaseInsensitiveOption);
    return start.match(text).hasMatch();
}

enum class ProviderKind
{
    SqlServer,
    Sqlite,
    Unknown,
};

// No provider or an empty one means SQL Server, as do the SQLOLEDB, SQLNCLI and MSOLEDBSQL names;
// only an exact "sqlite" gives SQLite.
ProviderKind providerKind(const std::optional<QString>& provider)
{
    if (!provider)
        return ProviderKind::SqlServer;
    const QString p = provider->trimmed().toLower();
    if (p.isEmpty() || p == u"sqloledb" || p.startsWith(u"sqloledb.") || p.startsWith(u"sqlncli") ||
        p.startsWith(u"msoledbsql"))
        return ProviderKind::SqlServer;
    if (p == u"sqlite")
        return ProviderKind::Sqlite;
    return ProviderKind::Unknown;
}

} // namespace

// A blank string is refused first; ODBC strings are recognised before any OLE DB parsing.
ConnectionParams translateConnectionString(const QString& connectionString, const QString& baseDir,
                                           const QStringList& odbcDrivers, DriverPlatform platform)
{
    if (connectionString.trimmed().isEmpty())
        throw Error(QStringLiteral("Строка подключения (первая строка файла настроек) пуста."));
    if (isOdbcString(connectionString))
        return odbcConnection(connectionString);

    const OleDbSettings settings = collect(parseOleDb(connectionString));
    switch (providerKind(settings.provider)) {
    case ProviderKind::SqlServer:
        return sqlServerConnection(settings, odbcDrivers, platform);
    case ProviderKind::Sqlite:
        return sqliteConnection(settings, baseDir);
    case ProviderKind::Unknown:
        break;
    }
    // The provider is always present here, since an absent one maps to SqlServer.
    throw Error(
        QStringLiteral(
            "Поставщик «%1» в строке подключения не поддерживается. Поддерживаются SQLOLEDB, "
            "SQLNCLI, MSOLEDBSQL (SQL Server) и SQLite, а также строки ODBC (Driver=... или DSN=...).")
            .arg(settings.provider->trimmed()));
}

ConnectionParams translateConnectionString(const QString& connectionString, const QString& baseDir,
                                           const QStringList& odbcDrivers)
{
#ifdef Q_OS_WIN
    // The platform is fixed at compile time.
    constexpr DriverPlatform platform = DriverPlatform::Windows;
#else
    constexpr DriverPlatform platform = DriverPlatform::Unix;
#endif
    return translateConnectionString(connectionString, baseDir, odbcDrivers, platform);
}

// Returns an empty list when ODBC support is not built in or the environment cannot be made.
QStringList installedOdbcDrivers()
{
    QStringList names;
#ifdef ESCHF_HAVE_ODBC
    static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide characters are UTF-16");
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return names;
    // The ODBC 3 version must be set on the environment before it is used.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLWCHAR description[512];
    SQLWCHAR attributes[1024];
    SQLSMALLINT descriptionLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    // Loops until SQLDriversW stops succeeding, which ends the list.
    while (SQL_SUCCEEDED(SQLDriversW(env, direction, description, SQLSMALLINT(std::size(description)),
                                     &descriptionLength, attributes, SQLSMALLINT(std::size(attributes)),
                                     &attributesLength))) {
        // Read up to the NUL the driver manager writes after each name.
        names.append(QString::fromUtf16(reinterpret_cast<const char16_t*>(description)));
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
#endif
    return names;
}

// Returns true whenever it cannot tell: no ODBC support, or no environment or connection handle.
// It returns false only when SQLDriverConnectW fails, and only then writes *failure, with the
// diagnostic messages joined by spaces.
bool odbcLoginWorks(const QString& connectionString, int loginTimeoutSeconds, QString* failure)
{
#ifdef ESCHF_HAVE_ODBC
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return true; // the driver manager itself fails: the real open says why
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    bool answered = true;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        // The login timeout must be set before connecting to take effect.
        SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
        std::u16string text = connectionString.toStdU16String();
        SQLSMALLINT length = 0;
        const SQLRETURN r =
            SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                              SQLSMALLINT(text.size()), nullptr, 0, &length, SQL_DRIVER_NOPROMPT);
        answered = SQL_SUCCEEDED(r);
        if (answered) {
            // Only a probe: the connection is closed at once.
            SQLDisconnect(dbc);
        } else {
            SQLWCHAR state[SQL_SQLSTATE_SIZE + 1];
            SQLWCHAR message[1024];
            SQLINTEGER native = 0;
            SQLSMALLINT messageLength = 0;
            QStringList messages;
            // Diagnostic records are read from 1 until the call stops succeeding.
            for (SQLSMALLINT record = 1;
                 SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, record, state, &native, message,
                                              SQLSMALLINT(std::size(message)), &messageLength));
                 ++record)
                messages.append(
                    QString::fromUtf16(reinterpret_cast<const char16_t*>(message),
                                       qMin<qsizetype>(messageLength, qsizetype(std::size(message)) - 1)));
            *failure = messages.join(u' ');
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return answered;
#else
    Q_UNUSED(connectionString)
    Q_UNUSED(loginTimeoutSeconds)
    Q_UNUSED(failure)
    return true;
#endif
}

// Non-ODBC targets show their path. ODBC ones give "db on the server srv", just the server or just
// the database; a DSN or a nameless part stands in for a missing database.
QString databaseLabel(const ConnectionParams& connection)
{
    if (connection.driver != u"QODBC")
        return QDir::toNativeSeparators(connection.databaseName);
    QString server;
    QString database;
    QString dsn;
    for (const auto& [key, value] : odbcKeywords(connection.databaseName)) {
        if (key == u"server" || key == u"servername")
            server = value.trimmed();
        else if (key == u"database")
            database = value.trimmed();
        else if ((key.isEmpty() || key == u"dsn") && dsn.isEmpty())
            dsn = value.trimmed();
    }
    if (database.isEmpty())
        database = dsn;
    if (server.isEmpty())
        return database.isEmpty() ? QStringLiteral("(источник ODBC)") : database;
    return database.isEmpty() ? QStringLiteral("на сервере %1").arg(server)
                              : QStringLiteral("%1 на сервере %2").arg(database, server);
}

// Two passes. First, each known secret is replaced, longest first: with secrets ab and abc, "abcd"
// becomes "***d", where ab first would leave "***cd". Then any password= or pwd= value left in the
// text, braced, quoted or plain, becomes ***, keeping the keyword and the '='.
QString maskSecrets(QString text, const QStringList& secrets)
{
    QStringList ordered;
    for (const QString& s : secrets) {
        if (!s.isEmpty())
            ordered.append(s);
    }
    // The longer first, so that a secret inside another one leaves nothing of it behind.
    std::sort(ordered.begin(), ordered.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    // Secrets are replaced as plain text, not as patterns.
    for (const QString& s : std::as_const(ordered))
        text.replace(s, QStringLiteral("***"));

    static const QRegularExpression passwordValue(
        QStringLiteral("\\b(password|pwd)(\\s*=\\s*)(\\{(?:[^}]|\\}\\})*\\}?|'(?:[^']|'')*'?|\"(?:[^\"]|\"\")"
                       "*\"?|[^;\\r\\n]*)"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(passwordValue, QStringLiteral("\\1\\2***"));
    return text;
}

} // namespace eschf
