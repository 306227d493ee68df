/*
 * Stores on each log list item its file path and, once the file is handled, its FileResult, in two
 * data roles, and works out everything else from them. setFile runs when a line is listed and
 * setResult after the file is handled. The readers below use only these roles and never the shown
 * text, so a line with a path but no result gives empty or "not handled" answers.
 */
#include "app/logline.h"

#include "app/icons.h"
#include "widgets/plaintext.h"
#include "import/plainreason.h"

#include <QFileInfo>
#include <QListWidgetItem>

namespace eschf::logline {

namespace {

// The two roles are separate because the path is set at listing and the result only after
// handling, so either can be read alone.
constexpr int kFileRole = Qt::UserRole;
constexpr int kResultRole = Qt::UserRole + 1;

// A tooltip wraps its lines; the name and the number are kept whole on theirs.
QString fileLine(const QString& path)
{
    return QStringLiteral("Файл:\u00a0") + QFileInfo(path).fileName();
}

QString toolTipOf(const QString& path, const FileResult& result)
{
    QStringList lines{fileLine(path)};
    lines << QStringLiteral("Номер\u00a0ЭСЧФ:\u00a0") +
                 (result.invoiceNumber.isEmpty() ? QStringLiteral("не прочитан") : result.invoiceNumber);
    lines << QStringLiteral("Итог: ") + outcomeWords(result);
    const QString reason = explainedReason(result);
    if (!reason.isEmpty())
        lines << reason;
    return lines.join(u'\n');
}

} // namespace

// E gives Loaded and F gives Skipped. Every other listed value falls through to Stayed, and so
// does any value the switch does not name. With each case named and no default, the compiler can
// warn about an outcome added later.
Mark markOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::E:
        return Mark::Loaded;
    case Outcome::F:
        return Mark::Skipped;
    case Outcome::A:
    case Outcome::B:
    case Outcome::C:
    case Outcome::D:
    case Outcome::G:
    case Outcome::H:
    case Outcome::I:
        break;
    }
    return Mark::Stayed;
}

// The icons are drawn once at the list's line height and every setResult call shares them by
// reference.
LineMarks::LineMarks(int size)
    : m_loaded(drawnIcon(IconPicture::Loaded, size)), m_skipped(drawnIcon(IconPicture::Skipped, size)),
      m_stayed(drawnIcon(IconPicture::Stayed, size))
{
}

const QIcon& LineMarks::icon(Mark mark) const
{
    switch (mark) {
    case Mark::Loaded:
        return m_loaded;
    case Mark::Skipped:
        return m_skipped;
    case Mark::Stayed:
        break;
    }
    return m_stayed;
}

void setFile(QListWidgetItem& line, const QString& path)
{
    line.setData(kFileRole, path);
    line.setToolTip(plainToolTip(fileLine(path)));
}

void setResult(QListWidgetItem& line, const FileResult& result, const LineMarks& marks)
{
    line.setText(result.lineText);
    // The tooltip reads the file from the path role, so setFile must have run first; without it
    // the tooltip's file name is empty.
    line.setToolTip(plainToolTip(toolTipOf(fileOf(line), result)));
    line.setData(kResultRole, QVariant::fromValue(result));
    line.setIcon(marks.icon(markOf(result.outcome)));
}

QString fileOf(const QListWidgetItem& line)
{
    return line.data(kFileRole).toString();
}

std::optional<FileResult> resultOf(const QListWidgetItem& line)
{
    const QVariant stored = line.data(kResultRole);
    // A line that is listed but not yet handled has nothing in this role and gives nullopt.
    if (!stored.canConvert<FileResult>())
        return std::nullopt;
    return stored.value<FileResult>();
}

ReportRow reportRowOf(const QListWidgetItem& line)
{
    return ReportRow{QFileInfo(fileOf(line)).fileName(), line.text(), resultOf(line)};
}

InvoiceNumber invoiceNumberOf(const QListWidgetItem& line)
{
    const std::optional<FileResult> result = resultOf(line);
    if (!result)
        return {QString(), QStringLiteral("файл ещё не обработан")};
    // Exactly one field is filled: the number, or the reason there is none. The popup shows that
    // reason as the disabled copy command's text.
    if (result->invoiceNumber.isEmpty())
        return {QString(), QStringLiteral("номер не прочитан из файла")};
    return {result->invoiceNumber, QString()};
}

// The file may also have gone since the line was handled, taken away by hand.
QString whyNotViewable(const QListWidgetItem& line)
{
    // A file still on disk can always be viewed. When it is gone, a load run with outcome E or F
    // gets its own wording. Any other case, and a line with no result, gets the general one.
    if (QFileInfo(fileOf(line)).isFile())
        return QString();
    const std::optional<FileResult> result = resultOf(line);
    if (result && result->mode == RunMode::Load && result->outcome == Outcome::E)
        return QStringLiteral("файл загружен и удалён из папки");
    if (result && result->mode == RunMode::Load && result->outcome == Outcome::F)
        return QStringLiteral("ЭСЧФ уже была в базе, файл удалён из папки");
    return QStringLiteral("файла нет в папке");
}

std::optional<BranchKey> missingBranchOf(const QListWidgetItem& line)
{
    const std::optional<FileResult> result = resultOf(line);
    // Only outcome B with a party gives a key. The branch code is trimmed, so " 002 " becomes
    // "002" and a blank one gives nullopt. The taxpayer number is passed as it is.
    if (!result || result->outcome != Outcome::B || !result->party)
        return std::nullopt;
    const QString branch = result->party->branchCode.trimmed();
    if (branch.isEmpty())
        return std::nullopt;
    return BranchKey{result->party->unp, branch};
}

} // namespace eschf::logline
