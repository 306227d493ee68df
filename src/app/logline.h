#pragma once

#include "import/fileimport.h"
#include "import/report.h"

#include <QIcon>
#include <QMetaType>
#include <QString>

#include <optional>

class QListWidgetItem;

Q_DECLARE_METATYPE(eschf::FileResult)

namespace eschf::logline {

// What became of a handled line's file, as its mark shows it.
enum class Mark
{
    Loaded,  // the invoice was written (or, in a check, would be) and the file goes
    Skipped, // the invoice was there already and the file goes
    Stayed,  // the file is still in the folder: it needs the accountant
};
Mark markOf(Outcome outcome);

// The three marks, drawn once for the whole list.
class LineMarks
{
public:
    explicit LineMarks(int size);
    const QIcon& icon(Mark mark) const;

private:
    QIcon m_loaded;
    QIcon m_skipped;
    QIcon m_stayed;
};

// What a line of the log list carries besides its text: the file it stands for, from the moment it
// is listed, and how that file ended, once it is handled. The report, the copies and the branch
// redirection take them from here; the text is only what the operator reads.
void setFile(QListWidgetItem& line, const QString& path);
// The line's text, mark and tooltip (the file, the invoice's number, the outcome and the reason)
// follow the result.
void setResult(QListWidgetItem& line, const FileResult& result, const LineMarks& marks);

QString fileOf(const QListWidgetItem& line);
std::optional<FileResult> resultOf(const QListWidgetItem& line);
ReportRow reportRowOf(const QListWidgetItem& line);

// The number of the line's invoice as its file gave it, or why the line has none.
struct InvoiceNumber
{
    QString number;
    QString whyNone;
};
InvoiceNumber invoiceNumberOf(const QListWidgetItem& line);

// Why the line's invoice cannot be viewed: its file is no longer in the folder. Empty when it can.
QString whyNotViewable(const QListWidgetItem& line);

// A branch redirection the directory may be missing: the taxpayer number the lookup searched with
// and the branch code as the invoice gives it, trimmed.
struct BranchKey
{
    QString unn;
    QString dopUnn;
};
// Only for a file that ended with no sender organisation and whose invoice names a branch.
std::optional<BranchKey> missingBranchOf(const QListWidgetItem& line);

} // namespace eschf::logline
