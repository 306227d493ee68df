#pragma once

#include "invoiceview/invoiceviewmodel.h"

#include <QDialog>

class QLabel;
class QScrollArea;
class QSplitter;
class QTableWidget;

namespace eschf {
class TDM;
}

// What an invoice file holds, which of its parties the directory knows and where its failure
// lies: a read-only window over an InvoiceView, the element the file's reason names selected.
class TfrmInvoiceView : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmInvoiceView(eschf::InvoiceView view, QWidget* owner = nullptr);

    // The popup command: reads the file on the window thread's connection (dm) and opens a window
    // of its own that lives until it is closed; the main window stays usable, a run goes on. A file
    // already shown over owner raises its window instead.
    static TfrmInvoiceView* showFor(eschf::TDM& dm, const QString& ownUnn, const QString& filePath,
                                    const std::optional<eschf::FileResult>& result, QWidget* owner);

    const eschf::InvoiceView& view() const { return m_view; }
    QTableWidget* grid(eschf::ViewSection section) const;
    // Sizes and places the window for a screen's area free of task bars (a test gives a laptop's).
    void placeWithin(const QRect& available);

    QLabel* OutcomeLbl = nullptr;
    QLabel* ReasonLbl = nullptr;
    QTableWidget* HeadGrid = nullptr;
    QTableWidget* PartiesGrid = nullptr;
    QTableWidget* ItemsGrid = nullptr;
    QTableWidget* TotalsGrid = nullptr;
    QTableWidget* DocumentGrid = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void createControls();
    enum class GridShape
    {
        Fields, // a value a row, every row in sight
        Whole,  // every row in sight
        Scrolls,
        Lines, // scrolls, a line a row
    };
    QTableWidget* createGrid(const eschf::ViewTable& table, const char* name, GridShape shape);
    void selectFailure();
    void placeOnScreen();
    QMargins frameMargins();
    void shareHeight();

    eschf::InvoiceView m_view;
    QScrollArea* m_top = nullptr;
    QSplitter* m_splitter = nullptr;
    bool m_placedInFrame = false;
};
