#include "invoiceview/tfrminvoiceview.h"

#include "data/error.h"
#include "data/tdm.h"
#include "widgets/command.h"
#include "widgets/plaintext.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

// A cell wider than this many average characters wraps its text and shows it whole as a tooltip.
constexpr int kWidestColumnChars = 40;
constexpr int kWidestItemChars = 64;
// What a long text column keeps when it gives way to the window's width: the name first keeps more.
constexpr int kNameGivesWayTo = 32;
constexpr int kNarrowestTextChars = 16;
// An invoice names a handful of parties: all of them are in sight at once where the items leave room.
constexpr int kPartiesShownWhole = 8;
// The items in sight on a laptop's screen (1366×768 with a taskbar), the head around them compact.
constexpr int kItemsShown = 8;
// What a grid that scrolls keeps in sight however small the window is made.
constexpr int kLinesShownAtLeast = 2;

const QColor kMarkedBackground(255, 226, 222);
const QColor kMarkedText(150, 0, 0);

// A read-only grid whose selected cells Ctrl+C (and Ctrl+Insert) or its popup copies: a row a line,
// TAB between cells, as a spreadsheet pastes them.
class ViewGrid : public QTableWidget
{
public:
    ViewGrid(int rows, int columns, QWidget* parent) : QTableWidget(rows, columns, parent)
    {
        auto* const copy = new QAction(QStringLiteral("Копировать"), this);
        copy->setObjectName(QStringLiteral("CopyCellsPBtn"));
        copy->setShortcut(QKeySequence::Copy);
        // Each grid copies its own cells: a view holds several.
        copy->setShortcutContext(Qt::WidgetShortcut);
        copy->setShortcutVisibleInContextMenu(true);
        connect(copy, &QAction::triggered, this, &ViewGrid::copySelection);
        addAction(copy);
        setContextMenuPolicy(Qt::ActionsContextMenu);
    }

    // Columns that narrow, a step at a time in this order, each down to its step's least width, so
    // that the grid fits its width rather than scroll sideways; a cell's text is whole in its tooltip.
    struct Narrowing
    {
        int column;
        int least;
    };
    void setGivingWay(const QList<Narrowing>& steps)
    {
        m_givingWay.clear();
        m_natural.clear();
        for (const Narrowing& step : steps) {
            if (step.column < 0)
                continue;
            m_givingWay.append(step);
            m_natural.insert(step.column, columnWidth(step.column));
        }
    }

    // The width of the columns before any gave way.
    int naturalWidth() const
    {
        int width = 0;
        for (int column = 0; column < columnCount(); ++column)
            width += m_natural.value(column, columnWidth(column));
        return width;
    }

protected:
    // The viewport's width changes with the grid's and with its vertical scroll bar.
    bool viewportEvent(QEvent* event) override
    {
        const bool handled = QTableWidget::viewportEvent(event);
        if (event->type() == QEvent::Resize)
            fitWidth();
        return handled;
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const bool copy = event->matches(QKeySequence::Copy) ||
                          (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ControlModifier);
        if (copy)
            copySelection();
        else
            QTableWidget::keyPressEvent(event);
    }

private:
    void copySelection()
    {
        QModelIndexList cells = selectionModel()->selectedIndexes();
        if (cells.isEmpty() && currentIndex().isValid())
            cells.append(currentIndex());
        std::sort(cells.begin(), cells.end());
        QString text;
        int row = cells.isEmpty() ? 0 : cells.front().row();
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0)
                text += cells.at(i).row() != row ? u'\n' : u'\t';
            row = cells.at(i).row();
            text += cells.at(i).data().toString();
        }
        QGuiApplication::clipboard()->setText(text);
    }

    void fitWidth()
    {
        QHash<int, int> widths = m_natural;
        int excess = naturalWidth() - viewport()->width();
        for (const Narrowing& step : m_givingWay) {
            const int given = std::clamp(excess, 0, std::max(widths[step.column] - step.least, 0));
            widths[step.column] -= given;
            excess -= given;
        }
        for (auto column = widths.cbegin(); column != widths.cend(); ++column)
            setColumnWidth(column.key(), column.value());
    }

    QList<Narrowing> m_givingWay;
    QHash<int, int> m_natural;
};

// Plain text: a reason, a path or an invoice's value may hold what looks like markup.
QLabel* wrappingLabel(const QString& text, QWidget* parent)
{
    auto* const label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// The grid's height that shows its header and up to rows rows whole.
int heightOfRows(const QTableWidget* grid, int rows)
{
    const QHeaderView* const header = grid->horizontalHeader();
    int height = (header->isHidden() ? 0 : header->sizeHint().height()) + 2 * grid->frameWidth();
    for (int row = 0; row < std::min(rows, grid->rowCount()); ++row)
        height += grid->rowHeight(row);
    return height;
}

// As wide as the columns were made for their contents, before any gave way to the window's width.
// Every grid of the window is a ViewGrid.
int widthOfColumns(const QTableWidget* grid)
{
    return 2 * grid->frameWidth() + static_cast<const ViewGrid*>(grid)->naturalWidth();
}

// The height of a grid that shows its header and lines lines of text: what a grid that scrolls keeps
// however tall its rows.
int heightOfLines(const QTableWidget* grid, int lines)
{
    return heightOfRows(grid, 0) + lines * (grid->fontMetrics().height() + 6);
}

QWidget* titled(const QString& title, QWidget* content, QWidget* parent)
{
    auto* const box = new QGroupBox(title, parent);
    auto* const layout = new QVBoxLayout(box);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->addWidget(content);
    return box;
}

} // namespace

TfrmInvoiceView::TfrmInvoiceView(eschf::InvoiceView view, QWidget* owner)
    : QDialog(owner), m_view(std::move(view))
{
    setObjectName(QStringLiteral("frmInvoiceView"));
    setWindowTitle(QStringLiteral("ЭСЧФ — %1").arg(QFileInfo(m_view.filePath).fileName()));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    createControls();
    placeOnScreen();
    selectFailure();
}

TfrmInvoiceView* TfrmInvoiceView::showFor(eschf::TDM& dm, const QString& ownUnn, const QString& filePath,
                                          const std::optional<eschf::FileResult>& result, QWidget* owner)
{
    // One window a file: asked again, the window already open comes to the front, unless a run has
    // handled the file since, when its outcome would be out of date.
    if (owner) {
        for (TfrmInvoiceView* const open :
             owner->findChildren<TfrmInvoiceView*>(Qt::FindDirectChildrenOnly)) {
            if (!open->isVisible() || QFileInfo(open->m_view.filePath) != QFileInfo(filePath))
                continue;
            const std::optional<eschf::FileResult>& shown = open->m_view.result;
            const bool current =
                shown.has_value() == result.has_value() &&
                (!result || (shown->outcome == result->outcome && shown->reason == result->reason));
            if (!current) {
                open->close();
                break;
            }
            open->setWindowState(open->windowState() & ~Qt::WindowMinimized);
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    eschf::InvoiceView view;
    {
        const eschf::WaitCursor waiting;
        view = eschf::readInvoiceView(dm, ownUnn, filePath, result);
    }
    auto* const form = new TfrmInvoiceView(std::move(view), owner);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    return form;
}

void TfrmInvoiceView::createControls()
{
    auto* const layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    OutcomeLbl = wrappingLabel(eschf::verdictText(m_view), this);
    OutcomeLbl->setObjectName(QStringLiteral("OutcomeLbl"));
    QFont bold = OutcomeLbl->font();
    bold.setBold(true);
    OutcomeLbl->setFont(bold);
    const QString reason = eschf::reasonText(m_view);
    ReasonLbl = wrappingLabel(reason, this);
    ReasonLbl->setObjectName(QStringLiteral("ReasonLbl"));
    ReasonLbl->setVisible(!reason.isEmpty());
    layout->addWidget(OutcomeLbl);
    layout->addWidget(ReasonLbl);

    // "Закрыть" beside the file's name: a row less for the items.
    auto* const fileRow = new QHBoxLayout;
    fileRow->addWidget(
        wrappingLabel(QStringLiteral("Файл: %1").arg(QDir::toNativeSeparators(m_view.filePath)), this), 1);
    auto* const buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    fileRow->addWidget(buttons, 0, Qt::AlignBottom);

    if (!m_view.unreadable.isEmpty()) {
        auto* const unreadable = wrappingLabel(eschf::unreadableText(m_view), this);
        unreadable->setObjectName(QStringLiteral("UnreadableLbl"));
        unreadable->setVisible(!unreadable->text().isEmpty());
        layout->addWidget(unreadable);
        layout->addStretch(1);
        layout->addLayout(fileRow);
        return;
    }
    layout->addLayout(fileRow);

    HeadGrid = createGrid(m_view.head, "HeadGrid", GridShape::Fields);
    DocumentGrid = createGrid(m_view.document, "DocumentGrid", GridShape::Fields);
    TotalsGrid = createGrid(m_view.totals, "TotalsGrid", GridShape::Whole);
    PartiesGrid = createGrid(m_view.parties, "PartiesGrid", GridShape::Scrolls);
    ItemsGrid = createGrid(m_view.items, "ItemsGrid", GridShape::Lines);

    // The invoice, its document and its totals side by side: on a laptop the height is for the items.
    auto* const top = new QWidget;
    auto* const topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(titled(m_view.head.title, HeadGrid, top), 0, Qt::AlignTop);
    topLayout->addWidget(titled(m_view.document.title, DocumentGrid, top), 0, Qt::AlignTop);
    topLayout->addWidget(titled(m_view.totals.title, TotalsGrid, top), 0, Qt::AlignTop);
    topLayout->addStretch(1);
    // Made smaller than the three, the window scrolls them rather than cut them off.
    m_top = new QScrollArea(this);
    m_top->setObjectName(QStringLiteral("TopArea"));
    m_top->setFrameShape(QFrame::NoFrame);
    m_top->setWidgetResizable(true);
    m_top->setWidget(top);

    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(m_top);
    m_splitter->addWidget(titled(m_view.parties.title, PartiesGrid, m_splitter));
    m_splitter->addWidget(titled(m_view.items.title, ItemsGrid, m_splitter));
    m_splitter->setStretchFactor(2, 1);
    layout->addWidget(m_splitter, 1);
}

QTableWidget* TfrmInvoiceView::createGrid(const eschf::ViewTable& table, const char* name, GridShape shape)
{
    auto* const grid = new ViewGrid(int(table.rows.size()), int(table.columns.size()), this);
    grid->setObjectName(QLatin1String(name));
    grid->setHorizontalHeaderLabels(table.columns);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->verticalHeader()->hide();
    // A field's name says what its value is: a header over them would only take a row.
    if (shape == GridShape::Fields)
        grid->horizontalHeader()->hide();
    // An item a line, so that many are in sight; a long name is whole in its tooltip.
    grid->setWordWrap(shape != GridShape::Lines);
    grid->setTextElideMode(Qt::ElideMiddle);
    grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (int row = 0; row < table.rows.size(); ++row) {
        const QList<eschf::ViewCell>& cells = table.rows.at(row);
        for (int column = 0; column < cells.size(); ++column) {
            auto* const item = new QTableWidgetItem(cells.at(column).text);
            item->setToolTip(eschf::plainToolTip(cells.at(column).text));
            if (cells.at(column).marked) {
                item->setBackground(kMarkedBackground);
                item->setForeground(kMarkedText);
            }
            grid->setItem(row, column, item);
        }
    }
    grid->resizeColumnsToContents();
    // An item's line does not wrap: its name may take more of the width, which scrolls anyway.
    const int widest = grid->fontMetrics().averageCharWidth() *
                       (shape == GridShape::Lines ? kWidestItemChars : kWidestColumnChars);
    for (int column = 0; column < grid->columnCount(); ++column)
        grid->setColumnWidth(column, std::min(grid->columnWidth(column), widest));
    grid->resizeRowsToContents();
    // The items scroll sideways: a stretched last column would keep changing the width to scroll.
    grid->horizontalHeader()->setStretchLastSection(shape != GridShape::Lines);
    // On a laptop the long texts give way before the numbers do: the name first, to a few words,
    // then the descriptions, then the name again.
    if (shape == GridShape::Lines) {
        const int name = int(table.columnElements.indexOf(QStringLiteral("name")));
        const int descriptions = int(table.columnElements.indexOf(QStringLiteral("descriptions")));
        const int character = grid->fontMetrics().averageCharWidth();
        grid->setGivingWay({{name, character * kNameGivesWayTo},
                            {descriptions, character * kNarrowestTextChars},
                            {name, character * kNarrowestTextChars}});
    }
    if (shape == GridShape::Fields || shape == GridShape::Whole) {
        grid->setFixedHeight(heightOfRows(grid, grid->rowCount()));
        grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        grid->setFixedWidth(widthOfColumns(grid));
    } else {
        grid->setMinimumHeight(heightOfLines(grid, kLinesShownAtLeast));
    }
    return grid;
}

QTableWidget* TfrmInvoiceView::grid(eschf::ViewSection section) const
{
    switch (section) {
    case eschf::ViewSection::Head:
        return HeadGrid;
    case eschf::ViewSection::Parties:
        return PartiesGrid;
    case eschf::ViewSection::Items:
        return ItemsGrid;
    case eschf::ViewSection::Totals:
        return TotalsGrid;
    case eschf::ViewSection::Document:
        return DocumentGrid;
    }
    return nullptr;
}

void TfrmInvoiceView::selectFailure()
{
    if (!m_view.selected)
        return;
    QTableWidget* const target = grid(m_view.selected->section);
    if (!target)
        return;
    target->setCurrentCell(m_view.selected->row, m_view.selected->column);
}

void TfrmInvoiceView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Laid out at last: the labels above have their heights, what is left is the splitter's.
    if (m_splitter && !event->spontaneous())
        shareHeight();
    if (!m_view.selected)
        return;
    if (QTableWidget* const target = grid(m_view.selected->section)) {
        target->setFocus();
        // Once the layout has given the grid its size: before, every cell lies off its viewport.
        QTimer::singleShot(0, target, [target] {
            target->horizontalScrollBar()->setValue(0);
            target->scrollToItem(target->currentItem(), QAbstractItemView::EnsureVisible);
        });
    }
}

void TfrmInvoiceView::placeOnScreen()
{
    placeWithin(screen()->availableGeometry());
}

// As wide as the items need and as high as the area, within it, centred on it; the items get the
// height the rest can spare, at least kItemsShown rows.
void TfrmInvoiceView::placeWithin(const QRect& available)
{
    const QMargins margins = frameMargins();
    const QSize frame(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QSize room = available.size() - frame;
    if (!m_splitter) {
        // Wide enough for the window's title and a reason that reads in a few lines.
        const int width =
            std::min(room.width(), std::max(sizeHint().width(), 100 * fontMetrics().averageCharWidth()));
        const int height = heightForWidth(width);
        resize(width, std::min(room.height(), height > 0 ? height : sizeHint().height()));
    } else {
        const int wanted =
            std::max(sizeHint().width(),
                     widthOfColumns(ItemsGrid) + 4 * style()->pixelMetric(QStyle::PM_LayoutLeftMargin));
        resize(std::min(wanted, room.width()), room.height());
    }
    QRect placed(available.topLeft(), size() + frame);
    placed.moveCenter(available.center());
    // The window inside its frame: a window manager that frames it only once shown puts the frame
    // around where the window was placed.
    setGeometry(QRect(placed.topLeft() + QPoint(margins.left(), margins.top()), size()));
}

// What the window system adds around the window: known once the window exists on Windows, only
// once it is shown under an X11 window manager, where a title bar's worth is assumed.
QMargins TfrmInvoiceView::frameMargins()
{
    winId();
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (!margins.isNull())
        return margins;
    const int border = fontMetrics().height() / 2;
    return QMargins(border, 2 * fontMetrics().height(), border, border);
}

// An X11 window manager frames the window only once it is shown: the first move with the frame known
// puts the frame inside the area, if the assumed one did not.
void TfrmInvoiceView::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    if (m_placedInFrame || !isVisible() || !windowHandle() || windowHandle()->frameMargins().isNull())
        return;
    m_placedInFrame = true;
    const QRect available = screen()->availableGeometry();
    if (!available.contains(frameGeometry()))
        placeWithin(available);
}

// The splitter's height to the three parts: the top and the parties whole as far as the items keep
// kItemsShown rows, then the parties down to kLinesShownAtLeast, then the top.
void TfrmInvoiceView::shareHeight()
{
    QWidget* const parties = m_splitter->widget(1);
    QWidget* const items = m_splitter->widget(2);
    const int handles = 2 * m_splitter->handleWidth();
    const int total = m_splitter->height() - handles;
    // What a box adds around its grid: its title and margins.
    const auto chrome = [](const QWidget* box, const QTableWidget* grid) {
        return box->minimumSizeHint().height() - grid->minimumHeight();
    };
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int top = m_top->widget()->sizeHint().height() +
              (m_top->widget()->sizeHint().width() > m_top->width() ? scrollBar : 0);
    const int partiesChrome = chrome(parties, PartiesGrid) + scrollBar;
    int partiesHeight = partiesChrome + heightOfRows(PartiesGrid, kPartiesShownWhole);
    // A line a row: every row is as high as the first.
    const int itemRow = ItemsGrid->rowCount() > 0 ? ItemsGrid->rowHeight(0)
                                                  : ItemsGrid->verticalHeader()->defaultSectionSize();
    const int itemsHeight =
        chrome(items, ItemsGrid) + scrollBar + heightOfRows(ItemsGrid, 0) + kItemsShown * itemRow;

    int lack = top + partiesHeight + itemsHeight - total;
    const int partiesSpare = std::max(partiesHeight - partiesChrome - PartiesGrid->minimumHeight(), 0);
    const int fromParties = std::clamp(lack, 0, partiesSpare);
    partiesHeight -= fromParties;
    lack -= fromParties;
    if (lack > 0)
        top -= std::min(lack, top / 2);
    m_splitter->setSizes({top, partiesHeight, std::max(total - top - partiesHeight, 0)});
}
