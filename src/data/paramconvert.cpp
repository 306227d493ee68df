/*
 * Turns each value a caller supplies into the typed QVariant that its declared SQL type needs, or
 * throws ParamRefused with a message naming the statement, the parameter, the declared type and
 * the value. convertParam is the entry point. A missing value becomes a typed null from typedNull.
 * Any other value goes to the one converter its declaration picks. Each converter takes integers,
 * floating values or text and sends anything else to refuse, which marks an empty text as
 * ValueMissing. Decimals are rounded on their digits and kept as text, and datetimes are kept
 * within the days SQL Server's datetime holds. bindingValue runs after conversion and reshapes
 * dates and bits only for SQLite.
 */
#include "data/paramconvert.h"

#include "data/error.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace eschf {

namespace {

// Bundles the three things every refusal message needs. They are held as references, so a Context
// must not outlive the arguments of convertParam.
struct Context
{
    const QString& statement;
    const ParamDecl& decl;
    const QVariant& value;
};

QString shownValue(const QVariant& value)
{
    return value.toString();
}

// An empty text refused is one the invoice left out, whatever the type wanted.
[[noreturn]] void refuse(const Context& c, FailureKind kind, const QString& what)
{
    // The value is shown as QVariant's own toString text, both in the message and as the refused
    // value kept for the caller.
    const QString value = shownValue(c.value);
    ParamRefused refused(u"%1: значение \"%2\" параметра %3 (%4) %5"_s.arg(c.statement, value, c.decl.name,
                                                                           typeName(c.decl), what),
                         value, what);
    // The check is on the trimmed text, so a value of only spaces counts as missing too.
    refused.markCause({value.trimmed().isEmpty() ? FailureKind::ValueMissing : kind});
    throw refused;
}

// Char and SChar count as whole numbers here, so a char value takes the numeric path in every
// converter rather than the text path.
bool isIntegral(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Char:
        return true;
    default:
        return false;
    }
}

bool isFloating(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::Double || id == QMetaType::Float;
}

// QByteArray counts as text: its bytes are read through QVariant::toString like a QString.
bool isText(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::QString || id == QMetaType::QByteArray || id == QMetaType::QChar;
}

// Only 0 to 9: QChar::isDigit would also accept digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// An empty view passes, so callers check emptiness themselves where it matters. toDecimal relies
// on this to let an empty fraction through.
bool allDigits(QStringView s)
{
    for (QChar c : s) {
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

// --- whole numbers

struct Range
{
    qint64 low;
    qint64 high;
};

// TinyInt is unsigned, 0 to 255. BigInt and any other type get the full qint64 range, so for them
// only the text parse or the double bounds can refuse a value.
Range rangeOf(ParamType type)
{
    switch (type) {
    case ParamType::SmallInt:
        return {std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max()};
    case ParamType::Int:
        return {std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
    case ParamType::TinyInt:
        return {0, 255};
    default:
        return {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
    }
}

// Every source is first brought to a qint64 n and then checked once against the declared range.
// For example, 40000 for a smallint parses fine but fails the final check, with a message naming
// -32768 and 32767. Only BigInt comes back as qlonglong; the narrower types fit an int once the
// check has passed.
QVariant toWholeNumber(const Context& c)
{
    const Range range = rangeOf(c.decl.type);
    // Made only when needed: this runs for every whole number of every row.
    const auto outOfRange = [&range] {
        return u"вне диапазона от %1 до %2"_s.arg(range.low).arg(range.high);
    };
    qint64 n = 0;
    if (isIntegral(c.value)) {
        // Unsigned 64-bit values above qint64's maximum would wrap in toLongLong, so they are
        // checked before the cast.
        if (c.value.metaType().id() == QMetaType::ULongLong || c.value.metaType().id() == QMetaType::ULong) {
            const qulonglong u = c.value.toULongLong();
            if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                refuse(c, FailureKind::OutOfRange, outOfRange());
            n = static_cast<qint64>(u);
        } else {
            n = c.value.toLongLong();
        }
    } else if (isFloating(c.value)) {
        const double d = c.value.toDouble();
        // 2^63 is the first double past qint64; the one below it fits.
        if (!std::isfinite(d) || d != std::trunc(d))
            refuse(c, FailureKind::NotNumber, u"не целое число"_s);
        // -2^63 is qint64's minimum and exact as a double, so the lower bound is inclusive while
        // the upper one is not.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            refuse(c, FailureKind::OutOfRange, outOfRange());
        n = static_cast<qint64>(d);
    } else if (isText(c.value)) {
        const QString text = c.value.toString().trimmed();
        QStringView digits(text);
        // The sign is stripped only for the digit check; toLongLong below reads the whole text,
        // sign included.
        if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-'))
            digits = digits.mid(1);
        // Inner spaces, decimal points and exponents are refused here as not a number, so "12.0"
        // and "1e3" both fail.
        if (digits.isEmpty() || !allDigits(digits))
            refuse(c, FailureKind::NotNumber, u"не целое число"_s);
        bool ok = false;
        n = text.toLongLong(&ok, 10);
        // After the digit check, toLongLong fails only on overflow, as for "9223372036854775808",
        // so that failure is reported as out of range.
        if (!ok)
            refuse(c, FailureKind::OutOfRange, outOfRange());
    } else {
        refuse(c, FailureKind::NotNumber, u"не целое число"_s);
    }
    if (n < range.low || n > range.high)
        refuse(c, FailureKind::OutOfRange, outOfRange());
    if (c.decl.type == ParamType::BigInt)
        return QVariant::fromValue(static_cast<qlonglong>(n));
    return QVariant::fromValue(static_cast<int>(n));
}

// --- decimals, exact: never through a double

// Adds one unit in the last place of a string of digits; returns false on a carry out of it.
bool incrementDigits(QString& digits)
{
    // Walks from the right, turning each 9 into 0 until a digit can rise: "0199" becomes "0200",
    // and "999" becomes "000" and returns false.
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        if (digits[i] == u'9') {
            digits[i] = u'0';
        } else {
            digits[i] = QChar(digits[i].unicode() + 1);
            return true;
        }
    }
    return false;
}

// Brings every accepted value to text so that toDecimal parses only one form. An integer is
// printed plainly and text is passed on as written.
QString decimalSourceText(const Context& c)
{
    if (isIntegral(c.value))
        return c.value.toString();
    if (isFloating(c.value)) {
        const double d = c.value.toDouble();
        if (!std::isfinite(d))
            refuse(c, FailureKind::NotNumber, u"не десятичное число"_s);
        // The shortest text that reads back as the same double: what the caller meant.
        return QLocale::c().toString(d, 'f', QLocale::FloatingPointShortest);
    }
    if (isText(c.value))
        return c.value.toString();
    refuse(c, FailureKind::NotNumber, u"не десятичное число"_s);
}

// Rounds half up on the digit string at the declared scale and returns the result as text. For
// decimal(6,2) and "-012,345": the sign is noted and the comma taken as separator, giving whole
// "012" and fraction "345". The digits become "01234", the dropped 5 raises them to "01235", and
// intPart "012" trims to "12", within the 4 digits allowed. The result is "-12.35".
QVariant toDecimal(const Context& c)
{
    const QString text = decimalSourceText(c).trimmed();
    QStringView rest(text);
    bool negative = false;
    if (!rest.isEmpty() && (rest.front() == u'+' || rest.front() == u'-')) {
        negative = rest.front() == u'-';
        rest = rest.mid(1);
    }
    // A point is looked for first and a comma only when there is none, so "1,234.5" leaves "1,234"
    // as the whole part and is refused.
    qsizetype sep = rest.indexOf(u'.');
    if (sep < 0)
        sep = rest.indexOf(u',');
    QStringView whole = sep < 0 ? rest : rest.left(sep);
    const QStringView fraction = sep < 0 ? QStringView() : rest.mid(sep + 1);
    // Either side may be empty, so ".5" and "5." are accepted, but a lone sign or a lone separator
    // is not.
    if ((whole.isEmpty() && fraction.isEmpty()) || !allDigits(whole) || !allDigits(fraction))
        refuse(c, FailureKind::NotNumber, u"не десятичное число"_s);

    const int scale = c.decl.scale;
    // A short fraction is padded with zeros up to the scale, so at scale 3 "1.5" gives the digits
    // "1500".
    QString digits = whole.toString() + fraction.left(scale).toString().leftJustified(scale, u'0');
    bool carry = false;
    // Only the first dropped digit decides: 1.2349 at scale 2 gives 1.23. Rounding is on the
    // magnitude, so -1.235 gives -1.24.
    if (fraction.size() > scale && fraction[scale] >= u'5')
        carry = !incrementDigits(digits);
    // A carry past the first digit, as for "99.996" at scale 2, turns "9999" into "0000", and the
    // prepended 1 makes "10000", that is 100.00.
    if (carry)
        digits.prepend(u'1');

    QString intPart = digits.left(digits.size() - scale);
    const QString fracPart = digits.right(scale);
    qsizetype firstSignificant = 0;
    while (firstSignificant < intPart.size() && intPart[firstSignificant] == u'0')
        ++firstSignificant;
    intPart = intPart.mid(firstSignificant);
    // Precision counts all digits, so decimal(18,3) allows 15 before the point. Leading zeros were
    // trimmed just above, so they never count.
    const int maxIntDigits = c.decl.precision - scale;
    if (intPart.size() > maxIntDigits) {
        refuse(c, FailureKind::OutOfRange,
               u"не помещается: допустимо не более %1 цифр до запятой"_s.arg(maxIntDigits));
    }
    if (intPart.isEmpty())
        intPart = u"0"_s;
    // A value that rounds to zero drops its sign, so "-0.001" at scale 2 gives "0.00".
    const bool zero = intPart == u"0"_s && fracPart.count(u'0') == fracPart.size();
    QString result = (negative && !zero ? u"-"_s : QString()) + intPart;
    if (scale > 0)
        result += u'.' + fracPart;
    return result;
}

// --- datetime

// SQL Server's datetime holds no other days: the embedded database refuses them too.
QDateTime inServerRange(const Context& c, const QDate& date, const QTime& time)
{
    // Only the date is bounded. The time is kept as given, and the result is built as UTC, so the
    // wall time written is what the QDateTime holds.
    if (date < QDate(1753, 1, 1) || date > QDate(9999, 12, 31))
        refuse(c, FailureKind::OutOfRange, u"вне диапазона дат от 1753-01-01 до 9999-12-31"_s);
    return QDateTime(date, time, Qt::UTC);
}

// A QDate becomes midnight, and a QDateTime keeps its own date and time fields whatever its zone.
// Text must match the pattern below. Every accepted path ends in inServerRange.
QVariant toDateTime(const Context& c)
{
    if (c.value.metaType().id() == QMetaType::QDate) {
        const QDate d = c.value.toDate();
        if (!d.isValid())
            refuse(c, FailureKind::NotDate, u"не дата"_s);
        return inServerRange(c, d, QTime(0, 0));
    }
    if (c.value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = c.value.toDateTime();
        if (!dt.isValid())
            refuse(c, FailureKind::NotDate, u"не дата"_s);
        return inServerRange(c, dt.date(), dt.time());
    }
    if (!isText(c.value))
        refuse(c, FailureKind::NotDate, u"не дата"_s);

    // XML Schema's date and dateTime; the zone is dropped and the time kept as written.
    static const QRegularExpression form(u"^([0-9]{4})-([0-9]{2})-([0-9]{2})"
                                         u"(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\\.([0-9]+))?)?)?"
                                         u"(Z|[+-]([0-9]{2}):([0-9]{2}))?$"_s);
    const QRegularExpressionMatch m = form.match(c.value.toString().trimmed());
    if (!m.hasMatch())
        refuse(c, FailureKind::NotDate, u"не дата"_s);
    // The pattern checks only digit counts; QDate and QTime catch impossible values such as month
    // 13 or hour 25, which are refused below.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Time groups that are absent capture empty text, which toInt reads as 0, so a bare date means
    // midnight.
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    // datetime keeps thousandths; further places are cut.
    const int ms = m.captured(7).left(3).leftJustified(3, u'0').toInt();
    // A fraction of .5 gives 500 ms, and .1234 gives 123.
    const QTime time(hour, minute, second, ms);
    // The offset is checked only for form, at most 14 hours and 59 minutes. A Z captures no group
    // 9 and passes.
    const bool zoneOk = !m.hasCaptured(9) || (m.captured(9).toInt() <= 14 && m.captured(10).toInt() <= 59);
    if (!date.isValid() || !time.isValid() || !zoneOk)
        refuse(c, FailureKind::NotDate, u"не дата"_s);
    return inServerRange(c, date, time);
}

// --- bit

QVariant toBit(const Context& c)
{
    // Accepts a bool, the integers 0 and 1, and the texts 1, 0, true and false in any letter case.
    // Anything else, such as 2 or "yes", is refused as FailureKind::Other.
    if (c.value.metaType().id() == QMetaType::Bool)
        return c.value.toBool();
    if (isIntegral(c.value)) {
        const qlonglong n = c.value.toLongLong();
        if (n == 0 || n == 1)
            return n == 1;
    } else if (isText(c.value)) {
        const QString t = c.value.toString().trimmed();
        if (t == u"1"_s || t.compare(u"true"_s, Qt::CaseInsensitive) == 0)
            return true;
        if (t == u"0"_s || t.compare(u"false"_s, Qt::CaseInsensitive) == 0)
            return false;
    }
    refuse(c, FailureKind::Other, u"не логическое значение"_s);
}

// A null QString would bind as NULL; an empty text has to stay an empty text.
QString nonNullText(QString s)
{
    if (s.isNull())
        return QString(u""_s);
    return s;
}

bool isNullValue(const QVariant& v)
{
    // An invalid QVariant and a typed null both count, and convertParam then returns a typed null
    // instead of converting.
    if (!v.isValid() || v.isNull())
        return true;
    // A QDateTime or QDate that is null carries no value either.
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().isNull();
    if (v.metaType().id() == QMetaType::QDate)
        return v.toDate().isNull();
    return false;
}

} // namespace

ParamRefused::ParamRefused(QString message, QString value, QString problem)
    : Error(std::move(message)), m_value(std::move(value)), m_problem(std::move(problem))
{
}

// Gives the SQL type as refusal messages show it. Precision and scale appear where the declaration
// uses them; for varchar the width is kept in precision.
QString typeName(const ParamDecl& decl)
{
    switch (decl.type) {
    case ParamType::SmallInt:
        return u"smallint"_s;
    case ParamType::Int:
        return u"int"_s;
    case ParamType::BigInt:
        return u"bigint"_s;
    case ParamType::TinyInt:
        return u"tinyint"_s;
    case ParamType::Bit:
        return u"bit"_s;
    case ParamType::DateTime:
        return u"datetime"_s;
    case ParamType::Decimal:
        return u"decimal(%1,%2)"_s.arg(decl.precision).arg(decl.scale);
    case ParamType::VarChar:
        return u"varchar(%1)"_s.arg(decl.precision);
    case ParamType::Untyped:
        break;
    }
    return u"без типа"_s;
}

// A null of the Qt type the converter would produce, so the driver binds NULL with a matching
// type. The three narrow integers share int; decimal, varchar and untyped share QString.
QVariant typedNull(ParamType type)
{
    switch (type) {
    case ParamType::SmallInt:
    case ParamType::Int:
    case ParamType::TinyInt:
        return QVariant(QMetaType::fromType<int>());
    case ParamType::BigInt:
        return QVariant(QMetaType::fromType<qlonglong>());
    case ParamType::Bit:
        return QVariant(QMetaType::fromType<bool>());
    case ParamType::DateTime:
        return QVariant(QMetaType::fromType<QDateTime>());
    case ParamType::Decimal:
    case ParamType::VarChar:
    case ParamType::Untyped:
        break;
    }
    return QVariant(QMetaType::fromType<QString>());
}

// A null value never reaches a converter, whatever the declaration says.
QVariant convertParam(const QString& statement, const ParamDecl& decl, const QVariant& value)
{
    if (isNullValue(value))
        return typedNull(decl.type);
    const Context c{statement, decl, value};
    switch (decl.type) {
    case ParamType::SmallInt:
    case ParamType::Int:
    case ParamType::BigInt:
    case ParamType::TinyInt:
        return toWholeNumber(c);
    case ParamType::Bit:
        return toBit(c);
    case ParamType::DateTime:
        return toDateTime(c);
    case ParamType::Decimal:
        return toDecimal(c);
    case ParamType::VarChar:
        // Varchar takes anything QVariant can turn into text. Width against the column is judged
        // only after a failed run, by Statement::widerThanItsColumn.
        if (!value.canConvert<QString>())
            refuse(c, FailureKind::Other, u"не текст"_s);
        return nonNullText(value.toString());
    case ParamType::Untyped:
        break;
    }
    // Untyped values pass through as given, except that a string is kept non-null.
    if (value.metaType().id() == QMetaType::QString)
        return nonNullText(value.toString());
    return value;
}

// For SQL Server, and for any null, the converted value binds as it is. SQLite has no datetime or
// bit type of its own, so there a datetime becomes text with milliseconds and a bit becomes 0 or
// 1.
QVariant bindingValue(const ParamDecl& decl, const QVariant& converted, Dialect dialect)
{
    if (dialect != Dialect::Sqlite || converted.isNull())
        return converted;
    switch (decl.type) {
    case ParamType::DateTime:
        return converted.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    case ParamType::Bit:
        return converted.toBool() ? 1 : 0;
    default:
        return converted;
    }
}

} // namespace eschf
