/*
 * Builds the branch redirection window around the grid and its model, and keeps the side list of
 * directory branches and the warning strip in step with the grid's current row. The constructor
 * lays out the widgets, reads the rows through FormCreate, sizes and centres the window, and then
 * connects the grid's and the model's signals to showCurrentRow. showCurrentRow fills the side
 * list for the current row's taxpayer number and then calls showWarnings. rowWritten reaches
 * noteWritten, which keeps a persistent index to the written row only while that row still has
 * warnings, so the row can still be reported after the cursor has left it. Closing goes through
 * reject, which has the grid post the edited row first.
 */
#include "settings/tfrminvpredprs.h"

#include "data/error.h"
#include "settings/invpredprsgrid.h"
#include "settings/invpredprsmessages.h"
#include "settings/invpredprsmodel.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// For a branch whose payer is in another row, the note about code 1 is never added: the text
// returns early with the supplier remark instead.
QString branchText(const eschf::DirectoryBranches::Branch& branch)
{
    QString text =
        branch.code ? QStringLiteral("филиал %1").arg(*branch.code) : QStringLiteral("без кода филиала");
    if (!branch.ownPayer)
        return text + QStringLiteral(" — плательщик в другой строке, поставщиком не выбирается");
    if (!branch.code)
        text += QStringLiteral(" (подходит и для кода 1)");
    return text;
}

QLabel* wrappingLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // Plain text, so that a taxpayer number or a database failure message shown in the label is
    // never read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TfrmInvPredprs::TfrmInvPredprs(eschf::TDM& dm, QWidget* owner)
    : QDialog(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_model(new eschf::InvPredprsModel(dm, this))
{
    setWindowTitle(QStringLiteral("Настройка перенаправления филиалов"));
    setSizeGripEnabled(false);

    // The grid is given the model built in the initialiser list, so m_model must exist before this
    // line.
    InvPredprsDBGridEh = new eschf::InvPredprsGrid(m_model, this);
    InvPredprsDBGridEh->setObjectName(QStringLiteral("InvPredprsDBGridEh"));

    BranchesLbl = wrappingLabel(this);
    BranchesLbl->setObjectName(QStringLiteral("BranchesLbl"));
    BranchesLB = new QListWidget(this);
    BranchesLB->setObjectName(QStringLiteral("BranchesLB"));
    BranchesLB->setWordWrap(true);
    BranchesLB->setSpacing(2);
    BranchesLB->setSelectionMode(QAbstractItemView::NoSelection);
    BranchesLB->setFocusPolicy(Qt::NoFocus); // the keys stay with the grid
    // Thirty average characters, fixed for both the caption and the list, so long branch texts
    // wrap rather than widen the window.
    const int sideWidth = fontMetrics().averageCharWidth() * 30;
    auto* side = new QVBoxLayout;
    side->addWidget(BranchesLbl);
    side->addWidget(BranchesLB, 1);
    BranchesLbl->setFixedWidth(sideWidth);
    BranchesLB->setFixedWidth(sideWidth);

    WarningsLbl = wrappingLabel(this);
    WarningsLbl->setObjectName(QStringLiteral("WarningsLbl"));
    WarningsLbl->setStyleSheet(QStringLiteral("QLabel { background: #ffecb3; padding: 4px; }"));
    // Hidden until showWarnings has at least one line to show.
    WarningsLbl->hide();
    HintLbl = wrappingLabel(this);
    HintLbl->setObjectName(QStringLiteral("HintLbl"));
    HintLbl->setText(QStringLiteral(
        "Строка записывается в базу, когда курсор уходит с неё, и при закрытии окна. Insert — новая "
        "строка перед текущей, ↓ на последней строке — новая строка в конце, Ctrl+Delete — удалить "
        "строку, Esc — отменить изменения строки."));

    auto* top = new QHBoxLayout;
    top->addWidget(InvPredprsDBGridEh, 1);
    top->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top, 1);
    layout->addWidget(WarningsLbl);
    layout->addWidget(HintLbl);

    // Wide enough for the designed column widths beside the indicator and a scroll bar.
    const QHeaderView* columns = InvPredprsDBGridEh->horizontalHeader();
    // Two default-size sections plus a fixed 156 pixels for the remaining column; for example,
    // with 100-pixel sections this is 356.
    const int designedWidth = 2 * columns->defaultSectionSize() + 156;
    const int chrome = InvPredprsDBGridEh->verticalHeader()->sizeHint().width() +
                       2 * InvPredprsDBGridEh->frameWidth() +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, InvPredprsDBGridEh);
    // The caption should not be cut off by the title bar's buttons either.
    QFont caption = font();
    caption.setBold(true);
    const int captionWidth = QFontMetrics(caption).horizontalAdvance(windowTitle()) + 120;
    // The 6-pixel contents margin on each side, plus the layout spacing between the grid and the
    // side column.
    const int margins = 2 * 6 + layout->spacing();
    // The width is the larger of the laid-out content and the caption, and the height starts at
    // 420.
    resize(std::max(designedWidth + chrome + sideWidth + margins, captionWidth), 420);
    setMinimumSize(200, 120);
    // Called after resize, so that the centring uses the final frame size.
    placeAtScreenCentre();

    connect(InvPredprsDBGridEh->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TfrmInvPredprs::showCurrentRow);
    // Typing a taxpayer number or a code changes what the row is checked against.
    connect(m_model, &QAbstractItemModel::dataChanged, this, &TfrmInvPredprs::showCurrentRow);
    // After a reload or a removed row, the side list and the warnings are redrawn for whatever
    // cell the grid then has current.
    connect(m_model, &QAbstractItemModel::modelReset, this, &TfrmInvPredprs::showCurrentRow);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &TfrmInvPredprs::showCurrentRow);
    connect(m_model, &eschf::InvPredprsModel::rowWritten, this, &TfrmInvPredprs::noteWritten);

    // The rows are read before the first showCurrentRow, so the side list starts on row 0; after a
    // failed read it shows only the generic caption.
    FormCreate();
    showCurrentRow();
}

// The model's and the grid's signals would otherwise reach this window while its children are
// destroyed, after its own destructor has run.
TfrmInvPredprs::~TfrmInvPredprs()
{
    // Cuts every connection from a child to this window, so that no slot runs on a partly
    // destroyed object.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

void TfrmInvPredprs::showModal(eschf::TDM& dm, QWidget* owner)
{
    auto* form = new TfrmInvPredprs(dm, owner);
    // exec returns once the window closes, and the window then deletes itself, so no caller keeps
    // the pointer.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->exec();
}

void TfrmInvPredprs::showModalFor(eschf::TDM& dm, QWidget* owner, const QString& unn, const QString& dopUnn)
{
    auto* form = new TfrmInvPredprs(dm, owner);
    form->setAttribute(Qt::WA_DeleteOnClose);
    // Done before exec, which blocks until the window is closed.
    form->openOnRedirection(unn, dopUnn);
    form->exec();
}

void TfrmInvPredprs::openOnRedirection(const QString& unn, const QString& dopUnn)
{
    using eschf::InvPredprsModel;
    // After a failed reload nothing is positioned and no row is started.
    if (m_model->isReadOnly())
        return;
    bool isNumber = false;
    // When dopUnn is not a number, no stored row can match, so a new row is started with the text
    // exactly as given.
    const int code = dopUnn.toInt(&isNumber);
    int row = isNumber ? m_model->rowOf(unn, code) : -1;
    if (row < 0) {
        InvPredprsDBGridEh->appendRow();
        row = m_model->editRow();
        // If the grid did not end up with a new row in editing, nothing is filled in, so an
        // existing row is never overwritten with unn and dopUnn.
        if (row < 0 || !m_model->isInserting())
            return;
        m_model->setData(m_model->index(row, InvPredprsModel::Unn), unn);
        m_model->setData(m_model->index(row, InvPredprsModel::DopUnn), dopUnn);
    }
    // The cursor goes to the new code, the one cell left for the operator to type.
    const QModelIndex newCode = m_model->index(row, InvPredprsModel::NewDopUnn);
    InvPredprsDBGridEh->setCurrentIndex(newCode);
    InvPredprsDBGridEh->scrollTo(newCode);
    InvPredprsDBGridEh->setFocus();
}

void TfrmInvPredprs::FormCreate()
{
    // On failure the model stays empty and read-only; the error box is shown and the grid gets no
    // current cell.
    try {
        m_model->reload();
    } catch (const eschf::Error& error) {
        eschf::invpredprs::ask(this, eschf::invpredprs::Ask::Error, error.message());
        return;
    }
    if (m_model->rowCount() > 0)
        InvPredprsDBGridEh->setCurrentIndex(m_model->index(0, 0));
}

void TfrmInvPredprs::showCurrentRow()
{
    const QModelIndex current = InvPredprsDBGridEh->currentIndex();
    // The taxpayer number is read through the model, trimmed; with no current cell an empty text
    // selects the generic caption.
    showBranchesOf(
        current.isValid()
            ? m_model->index(current.row(), eschf::InvPredprsModel::Unn).data().toString().trimmed()
            : QString());
    showWarnings();
}

void TfrmInvPredprs::showBranchesOf(const QString& unn)
{
    BranchesLB->clear();
    if (unn.isEmpty()) {
        BranchesLbl->setText(QStringLiteral("Филиалы в справочнике"));
        return;
    }
    BranchesLbl->setText(QStringLiteral("Филиалы УНП %1 в справочнике:").arg(unn));
    // Numbers that are not nine digits are not looked up in the directory at all.
    if (!eschf::isNineDigits(unn)) {
        BranchesLB->addItem(QStringLiteral("не ищутся: УНП не из девяти цифр"));
        return;
    }
    const eschf::DirectoryBranches& directory = m_model->directoryBranches(unn);
    // A read failure is reported in place of the empty-result line; the loop below still lists
    // whatever branches there are.
    if (!directory.failure.isEmpty())
        BranchesLB->addItem(QStringLiteral("справочник не прочитан: ") + directory.failure);
    else if (directory.branches.empty())
        BranchesLB->addItem(QStringLiteral("нет организации с этим УНП"));
    for (const eschf::DirectoryBranches::Branch& branch : directory.branches)
        BranchesLB->addItem(branchText(branch));
}

void TfrmInvPredprs::showWarnings()
{
    using eschf::InvPredprsModel;
    const auto texts = [this](int row) {
        QStringList result;
        for (const eschf::RowWarning& warning : m_model->warnings(row))
            result.append(warning.text);
        // The warning texts are clauses, so they are joined into one sentence with spaces.
        return result.join(u' ');
    };
    QStringList lines;
    const int current = InvPredprsDBGridEh->currentIndex().row();
    // The written row is reported here only while the cursor is elsewhere; when it is current, its
    // warnings appear under the current-row line instead, so they are not shown twice.
    if (m_written.isValid() && m_written.row() != current) {
        const int row = m_written.row();
        const QString warned = texts(row);
        // Warnings are worked out afresh, so a written row that has since been corrected drops out
        // of the strip.
        if (!warned.isEmpty())
            lines.append(QStringLiteral("Строка «УНП %1, код филиала %2 → %3» записана в базу, но %4")
                             .arg(m_model->storedText(row, InvPredprsModel::Unn),
                                  m_model->storedText(row, InvPredprsModel::DopUnn),
                                  m_model->storedText(row, InvPredprsModel::NewDopUnn), warned));
    }
    if (current >= 0) {
        const QString warned = texts(current);
        if (!warned.isEmpty())
            lines.append(QStringLiteral("Эта строка: ") + warned);
    }
    WarningsLbl->setText(lines.join(u'\n'));
    WarningsLbl->setVisible(!lines.isEmpty());
}

void TfrmInvPredprs::noteWritten(int row)
{
    // A row written without warnings clears any earlier remembered row.
    m_written = m_model->warnings(row).isEmpty() ? QPersistentModelIndex()
                                                 : QPersistentModelIndex(m_model->index(row, 0));
    showWarnings();
}

void TfrmInvPredprs::placeAtScreenCentre()
{
    // The parent's screen is used when there is a parent, else the primary screen; with neither,
    // the window keeps its position.
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void TfrmInvPredprs::reject()
{
    // When the grid's post is refused and the operator keeps the row, the window stays open.
    if (!InvPredprsDBGridEh->postBeforeClose())
        return;
    QDialog::reject();
}
