/*
 * Table model over the invPredprs table of branch redirections: a taxpayer number and branch code
 * redirected to a new branch code. reload reads every row; afterwards at most one row is in
 * editing, its typed texts held in m_edit apart from the stored values. setData starts the edit.
 * post checks the texts, refusing with a RowRefused that names the column, then writes in a
 * transaction that must hit exactly one row before the texts become the stored values. cancel
 * drops the edit and removes an unsaved new row. warnings asks BranchDirectory whether the
 * supplier lookup would find the new code, and data shows the answer as background and tooltip.
 */
#include "settings/invpredprsmodel.h"

#include "data/query.h"
#include "data/tdm.h"

#include <QBrush>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <limits>

namespace eschf {

namespace {

const QString tableName = QStringLiteral("invPredprs");

QString columnName(int column)
{
    // Names sit at the positions of the column numbers Unn, DopUnn and NewDopUnn; at() throws on
    // any other column.
    static const std::array<QString, InvPredprsModel::ColumnCount> names = {
        QStringLiteral("unn"), QStringLiteral("dopUnn"), QStringLiteral("newDopUnn")};
    return names.at(column);
}

QString columnTitle(int column)
{
    static const std::array<QString, InvPredprsModel::ColumnCount> titles = {
        QStringLiteral("УНП"), QStringLiteral("Код филиала"), QStringLiteral("Новый код филиала")};
    return titles.at(column);
}

// Parsed as 64-bit first, so "2147483648" parses but is rejected as out of int range. Text that is
// not a number also gives nullopt.
std::optional<int> toInt32(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

// Checks run in order: empty, not whole, out of range. Example: " 12 " gives 12, "1.5" is refused
// as not a whole number, and "3000000000" is refused as out of range.
int checkedCode(const QString& typed, int column)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        throw RowRefused(QStringLiteral("Не задан %1.").arg(columnTitle(column).toLower()), column);
    bool isWhole = false;
    text.toLongLong(&isWhole);
    if (!isWhole)
        throw RowRefused(QStringLiteral("%1 «%2» не является целым числом.").arg(columnTitle(column), text),
                         column);
    const std::optional<int> value = toInt32(text);
    if (!value)
        throw RowRefused(QStringLiteral("%1 %2 вне допустимых пределов (от %3 до %4).")
                             .arg(columnTitle(column), text)
                             .arg(std::numeric_limits<int>::min())
                             .arg(std::numeric_limits<int>::max()),
                         column);
    return *value;
}

// A NULL part is shown as "(пусто)" so the message still names the key.
QString keyText(const QVariant& unn, const QVariant& dopUnn)
{
    return QStringLiteral("УНП %1, код филиала %2")
        .arg(unn.isNull() ? QStringLiteral("(пусто)") : unn.toString(),
             dopUnn.isNull() ? QStringLiteral("(пусто)") : dopUnn.toString());
}

QSqlField field(int column, const QVariant& value)
{
    QSqlField result(columnName(column), value.metaType(), tableName);
    result.setValue(value);
    return result;
}

// One row of invPredprs written through the statement the driver makes for the table, so that the
// names are quoted in the connection's own manner. Returns the number of rows hit.
int execOnTable(const TDM& dm, QSqlDriver::StatementType type, const QSqlRecord& values,
                const QSqlRecord& key)
{
    const QSqlDatabase db = dm.database();
    const QSqlDriver* driver = db.driver();
    // The true argument makes the driver write placeholders. Values are then bound in field order,
    // followed by the non-null key fields.
    QString text = driver->sqlStatement(type, tableName, values, true);
    if (!key.isEmpty())
        text += QLatin1Char(' ') + driver->sqlStatement(QSqlDriver::WhereStatement, tableName, key, true);
    QSqlQuery query = newQuery(db);
    if (!query.prepare(text))
        throw dm.failure(query.lastError());
    // A DELETE statement has no value list, only the key's placeholders.
    if (type != QSqlDriver::DeleteStatement) {
        for (int i = 0; i < values.count(); ++i)
            query.addBindValue(values.value(i));
    }
    for (int i = 0; i < key.count(); ++i) {
        if (!key.isNull(i)) // the driver wrote IS NULL for it
            query.addBindValue(key.value(i));
    }
    if (!query.exec())
        throw dm.failure(query.lastError());
    // The affected-row count is what writeOneRow checks against exactly one.
    return query.numRowsAffected();
}

// The stored key: what the row was read or last written with.
QSqlRecord keyRecord(const QVariant& unn, const QVariant& dopUnn)
{
    QSqlRecord key;
    key.append(field(InvPredprsModel::Unn, unn));
    key.append(field(InvPredprsModel::DopUnn, dopUnn));
    return key;
}

void rollbackQuietly(TDM& dm)
{
    try {
        dm.rollback();
    } catch (const Error&) {
        // The failure being reported matters more; a transaction the database dropped is gone anyway.
    }
}

// Runs write in a transaction that is kept only when exactly one row was hit.
template <typename Write>
void writeOneRow(TDM& dm, const QVariant& unn, const QVariant& dopUnn, Write write)
{
    dm.transaction();
    int hit = 0;
    try {
        // Example: hit 0 rolls back and reports the row as changed or deleted since opening; hit 2
        // rolls back and reports two rows with that key.
        hit = write();
    } catch (const Error&) {
        rollbackQuietly(dm);
        throw;
    }
    if (hit == 1) {
        dm.commit();
        return;
    }
    rollbackQuietly(dm);
    if (hit == 0)
        throw Error(QStringLiteral("Строка (%1) не найдена в таблице: её изменили или удалили после "
                                   "открытия окна. Откройте окно заново.")
                        .arg(keyText(unn, dopUnn)));
    throw Error(QStringLiteral("В таблице %1 строк с ключом (%2); ничего не изменено.")
                    .arg(hit)
                    .arg(keyText(unn, dopUnn)));
}

// The codes the supplier lookup can find for the taxpayer number, as a sentence lists them.
QString usableBranchesText(const DirectoryBranches& directory)
{
    QStringList codes;
    bool withoutCode = false;
    // Rows that pay through another are skipped, and "строка без кода филиала" is listed last.
    // Example: a no-code own row, code 3 own and code 5 not own give "3, строка без кода филиала".
    for (const DirectoryBranches::Branch& branch : directory.branches) {
        if (!branch.ownPayer)
            continue;
        if (branch.code)
            codes.append(QString::number(*branch.code));
        else
            withoutCode = true;
    }
    if (withoutCode)
        codes.append(QStringLiteral("строка без кода филиала"));
    return codes.isEmpty() ? QStringLiteral("только филиалы с плательщиком в другой строке")
                           : codes.join(QStringLiteral(", "));
}

} // namespace

InvPredprsModel::InvPredprsModel(TDM& dm, QObject* parent)
    : QAbstractTableModel(parent), m_dm(dm), m_directory(dm)
{
}

void InvPredprsModel::reload()
{
    // The reset brackets the whole read, so views never see a half-filled list. The model stays
    // read-only until the read succeeds, so a failed reload leaves an empty, read-only grid and
    // rethrows.
    beginResetModel();
    m_rows.clear();
    m_edit.reset();
    m_readOnly = true;
    // The directory cache is dropped, so warnings read the directory again after a reload.
    m_directory.forget();
    Statement& query = m_dm.qSelectInvPredprs;
    try {
        query.close();
        query.open();
        while (!query.eof()) {
            Row row;
            for (int column = 0; column < ColumnCount; ++column)
                row.values.at(column) = query.field(columnName(column));
            row.stored = true;
            m_rows.push_back(std::move(row));
            query.next();
        }
        // Not left open: an open cursor would hold the connection's read snapshot.
        query.close();
    } catch (const Error&) {
        try {
            query.close();
        } catch (const Error&) {
        }
        m_rows.clear();
        endResetModel();
        throw;
    }
    m_readOnly = false;
    endResetModel();
}

int InvPredprsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int InvPredprsModel::rowOf(const QString& unn, int dopUnn) const
{
    // Only stored rows with a non-null branch code can match. The first match wins, and -1 means
    // none.
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        const Row& stored = m_rows.at(row);
        if (stored.stored && stored.values.at(Unn).toString() == unn && !stored.values.at(DopUnn).isNull() &&
            stored.values.at(DopUnn).toInt() == dopUnn)
            return static_cast<int>(row);
    }
    return -1;
}

QString InvPredprsModel::storedText(int row, int column) const
{
    return displayText(m_rows.at(row).values.at(column));
}

QList<RowWarning> InvPredprsModel::warnings(int row) const
{
    const auto text = [&](int column) {
        // For the row in editing the typed texts are used, so warnings follow the typing before
        // the row is posted.
        return (isEditing(row) ? m_edit->texts.at(column) : storedText(row, column)).trimmed();
    };
    const QString unn = text(Unn);
    if (unn.isEmpty())
        return {};
    // Order: an empty number gives no warning, and a number that is not nine digits warns on Unn.
    if (!isNineDigits(unn))
        return {
            {Unn, QStringLiteral("УНП «%1» не из девяти цифр, а в ЭСЧФ УНП всегда из девяти: по этой строке "
                                 "поставщик не найдётся.")
                      .arg(unn)}};
    const std::optional<int> code = toInt32(text(NewDopUnn));
    // A new code that is not a 32-bit integer gives no warning here; the red text in data shows it
    // instead.
    if (!code)
        return {};
    const DirectoryBranches& directory = m_directory.of(unn);
    // An unreadable directory gives no warning, so a lost connection does not mark every row.
    if (!directory.failure.isEmpty() || directory.finds(*code))
        return {};
    // With no failure and no branches, the number is not in the directory at all.
    if (directory.branches.empty())
        return {{Unn, QStringLiteral("в справочнике нет организации с УНП %1: по этой строке поставщик не "
                                     "найдётся.")
                          .arg(unn)}};
    if (directory.onlyThroughAnother(*code))
        return {{NewDopUnn,
                 QStringLiteral("у филиала %1 УНП %2 в справочнике плательщик — другая строка, а такой "
                                "филиал поставщиком не выбирается: по этой строке поставщик не "
                                "найдётся.")
                     .arg(*code)
                     .arg(unn)}};
    // Example: number 123456789 with code 7, where only code 3 is usable, names 7 and lists "3".
    return {{NewDopUnn, QStringLiteral("в справочнике у УНП %1 нет филиала %2 (есть: %3): по этой строке "
                                       "поставщик не найдётся.")
                            .arg(unn)
                            .arg(*code)
                            .arg(usableBranchesText(directory))}};
}

int InvPredprsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString InvPredprsModel::displayText(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

QVariant InvPredprsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // DisplayRole and EditRole both show the typed text of the row in editing.
        if (isEditing(row))
            return m_edit->texts.at(column);
        return displayText(m_rows.at(row).values.at(column));
    case Qt::TextAlignmentRole:
        return column == Unn ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                             : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        // A typed code that cannot be stored shows before the row is posted.
        if (isEditing(row) && column != Unn) {
            const QString text = m_edit->texts.at(column).trimmed();
            if (!text.isEmpty() && !toInt32(text))
                return QBrush(Qt::red);
        }
        return {};
    case Qt::BackgroundRole:
    // Both roles are recomputed from warnings(row) on each call. The directory is read only on
    // first use of each number, then taken from the cache.
    case Qt::ToolTipRole: {
        QStringList texts;
        for (const RowWarning& warning : warnings(row)) {
            if (warning.column == column)
                texts.append(warning.text);
        }
        if (texts.isEmpty())
            return {};
        if (role == Qt::BackgroundRole)
            return QBrush(QColor(255, 236, 179));
        QString tip = texts.join(u'\n');
        // Warning texts start lower-case, so the tooltip's first letter is raised.
        tip[0] = tip[0].toUpper();
        return tip;
    }
    default:
        return {};
    }
}

bool InvPredprsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (m_readOnly || role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    const int row = index.row();
    // Only one row can be in editing, so input for any other row is refused with false.
    if (m_edit && m_edit->row != row)
        return false;
    const QString text = value.toString();
    if (!m_edit) {
        // Text equal to the stored text does not start an edit, so entering and leaving a cell
        // keeps the row unedited.
        if (text == displayText(m_rows.at(row).values.at(index.column())))
            return true;
        Edit edit;
        edit.row = row;
        // The edit starts from the stored texts of every column, not only the cell typed into.
        for (int column = 0; column < ColumnCount; ++column)
            edit.texts.at(column) = displayText(m_rows.at(row).values.at(column));
        m_edit = edit;
    }
    QString& cell = m_edit->texts.at(index.column());
    if (cell == text)
        return true;
    cell = text;
    m_edit->modified = true;
    emit dataChanged(index, index);
    // The header change lets the row indicator switch to its editing mark.
    emit headerDataChanged(Qt::Vertical, row, row);
    return true;
}

QVariant InvPredprsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal && section >= 0 && section < ColumnCount)
        return columnTitle(section);
    return {}; // the indicator column carries no row numbers
}

Qt::ItemFlags InvPredprsModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (!m_readOnly && index.isValid())
        result |= Qt::ItemIsEditable;
    return result;
}

void InvPredprsModel::insertNewRow(int row)
{
    // Nothing is inserted while read-only or while a row is in editing.
    if (m_readOnly || m_edit)
        return;
    // Example: row 10 with 3 rows becomes 3, an append.
    row = std::clamp(row, 0, rowCount());
    beginInsertRows({}, row, row);
    // The new row is an empty, unstored Row, in editing at once as new and unmodified.
    m_rows.insert(m_rows.begin() + row, Row{});
    Edit edit;
    edit.row = row;
    edit.isNew = true;
    m_edit = edit;
    endInsertRows();
}

InvPredprsModel::Values InvPredprsModel::checkedValues() const
{
    Values values;
    values.unn = m_edit->texts.at(Unn).trimmed();
    if (values.unn.isEmpty())
        throw RowRefused(QStringLiteral("Не задан УНП."), Unn);
    // Length is counted after trimming.
    if (values.unn.size() > unnMaxLength)
        throw RowRefused(QStringLiteral("УНП «%1» длиннее %2 знаков (в нём %3).")
                             .arg(values.unn)
                             .arg(unnMaxLength)
                             .arg(values.unn.size()),
                         Unn);
    values.dopUnn = checkedCode(m_edit->texts.at(DopUnn), DopUnn);
    values.newDopUnn = checkedCode(m_edit->texts.at(NewDopUnn), NewDopUnn);
    return values;
}

bool InvPredprsModel::keyExists(const QString& unn, int dopUnn)
{
    // The key is taken when the query returns any row. A database error from here reaches post and
    // becomes a row refusal there.
    Statement& query = m_dm.qSelectInvPredpr;
    query.close();
    query.setParam(u"unn", unn);
    query.setParam(u"dopUnn", dopUnn);
    query.open();
    const bool found = !query.eof();
    query.close();
    return found;
}

void InvPredprsModel::writeRow(const Values& values, const Row& row)
{
    QSqlRecord record;
    record.append(field(Unn, values.unn));
    record.append(field(DopUnn, values.dopUnn));
    record.append(field(NewDopUnn, values.newDopUnn));
    // A new row is inserted with the typed key. A stored row is updated by the key it was read or
    // last written with, so the key itself can be changed.
    if (!row.stored) {
        writeOneRow(m_dm, values.unn, values.dopUnn,
                    [&] { return execOnTable(m_dm, QSqlDriver::InsertStatement, record, {}); });
        return;
    }
    const QVariant& unn = row.values.at(Unn);
    const QVariant& dopUnn = row.values.at(DopUnn);
    writeOneRow(m_dm, unn, dopUnn, [&] {
        return execOnTable(m_dm, QSqlDriver::UpdateStatement, record, keyRecord(unn, dopUnn));
    });
}

void InvPredprsModel::post()
{
    if (!m_edit)
        return;
    const int row = m_edit->row;
    // An edit with nothing typed is cancelled, so an untouched new row is removed instead of
    // inserted.
    if (!m_edit->modified) {
        cancel();
        return;
    }
    const Values values = checkedValues();
    Row& stored = m_rows.at(row);
    // Keys are compared as trimmed text and as numbers. Example: stored 123456789, 5, 7 and typed
    // " 123456789 ", "05", "7" is cancelled without a write.
    const bool keyKept = stored.stored && values.unn == displayText(stored.values.at(Unn)).trimmed() &&
                         !stored.values.at(DopUnn).isNull() &&
                         stored.values.at(DopUnn).toLongLong() == values.dopUnn;
    if (keyKept && !stored.values.at(NewDopUnn).isNull() &&
        stored.values.at(NewDopUnn).toLongLong() == values.newDopUnn) {
        cancel(); // typed back to what is stored
        return;
    }
    try {
        // Only a new or changed key is checked for a duplicate, and the refusal points at the
        // branch code column.
        if (!keyKept && keyExists(values.unn, values.dopUnn))
            throw RowRefused(
                QStringLiteral("Перенаправление для УНП %1 с кодом филиала %2 уже есть в таблице.")
                    .arg(values.unn)
                    .arg(values.dopUnn),
                DopUnn);
        writeRow(values, stored);
    } catch (const RowRefused&) {
        throw;
    } catch (const Error& error) {
        // Any other database error refuses the whole row, with column -1.
        throw RowRefused(QStringLiteral("База данных не приняла строку: %1").arg(error.message()), -1);
    }
    // Only after a successful write do the values become the stored key used by the next update or
    // delete.
    stored.values = {values.unn, values.dopUnn, values.newDopUnn};
    stored.stored = true;
    m_edit.reset();
    emitRowChanged(row);
    emit rowWritten(row);
}

void InvPredprsModel::cancel()
{
    if (!m_edit)
        return;
    const int row = m_edit->row;
    if (m_edit->isNew) {
        // Out of editing before the views hear of the removal: they may move their current row.
        m_edit.reset();
        beginRemoveRows({}, row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
        return;
    }
    m_edit.reset();
    emitRowChanged(row);
}

void InvPredprsModel::deleteRow(int row)
{
    if (m_readOnly || row < 0 || row >= rowCount())
        return;
    // Deleting another row while one is in editing is refused.
    if (m_edit && m_edit->row != row)
        throw Error(QStringLiteral("Сначала сохраните или отмените изменения в редактируемой строке."));
    const Row& target = m_rows.at(row);
    // An unsaved new row is only taken out of the list; nothing is written to the database.
    if (target.stored) {
        const QVariant unn = target.values.at(Unn);
        const QVariant dopUnn = target.values.at(DopUnn);
        writeOneRow(m_dm, unn, dopUnn, [&] {
            return execOnTable(m_dm, QSqlDriver::DeleteStatement, {}, keyRecord(unn, dopUnn));
        });
    }
    // Any edit here belongs to this row, so it ends with the row.
    m_edit.reset();
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void InvPredprsModel::emitRowChanged(int row)
{
    // The whole row and its header are refreshed, so both the cells and the indicator repaint.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
}

} // namespace eschf
