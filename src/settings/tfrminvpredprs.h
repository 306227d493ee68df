#pragma once

#include <QDialog>
#include <QPersistentModelIndex>

class QLabel;
class QListWidget;

namespace eschf {
class TDM;
class InvPredprsGrid;
class InvPredprsModel;
} // namespace eschf

// The branch redirection window: one editable grid over the rows of invPredprs, read afresh each
// time the window is created, with the directory's branches of the current row's taxpayer number
// beside it and, under it, what a row will not do and how the grid saves. It works on the window
// thread's connection (dm); an import run has a connection of its own and sees each row from the
// moment it is posted.
class TfrmInvPredprs : public QDialog
{
    Q_OBJECT
public:
    // Reads the rows; a failure is shown in an error box and the window opens with an empty grid.
    explicit TfrmInvPredprs(eschf::TDM& dm, QWidget* owner = nullptr);
    ~TfrmInvPredprs() override;

    // The menu command: a fresh window owned by owner, shown modally, destroyed once closed.
    static void showModal(eschf::TDM& dm, QWidget* owner);
    // The same, opened on the redirection of unn's branch dopUnn (see openOnRedirection).
    static void showModalFor(eschf::TDM& dm, QWidget* owner, const QString& unn, const QString& dopUnn);

    // Puts the cursor on the new branch code of that redirection: its row when the table has one,
    // else a new row in editing with unn and dopUnn filled in, written when the operator leaves it.
    void openOnRedirection(const QString& unn, const QString& dopUnn);

    eschf::InvPredprsModel* model() const { return m_model; }

    eschf::InvPredprsGrid* InvPredprsDBGridEh = nullptr;
    QLabel* BranchesLbl = nullptr;     // whose branches the list shows
    QListWidget* BranchesLB = nullptr; // the directory's branches of the current row's taxpayer number
    QLabel* WarningsLbl = nullptr;     // what the current row, or the row last written, will not do
    QLabel* HintLbl = nullptr;         // how rows are saved, added and deleted

public slots:
    // Closing by the title bar: the row in editing is posted first; a refused one keeps the window
    // open unless the operator lets it go.
    void reject() override;

private:
    void FormCreate();
    void placeAtScreenCentre();
    void showCurrentRow();
    void showBranchesOf(const QString& unn);
    void showWarnings();
    void noteWritten(int row);

    eschf::InvPredprsModel* m_model = nullptr;
    // The row last written while it had something to warn of, and what it was written as: the
    // cursor has usually left it by then.
    QPersistentModelIndex m_written;
    QString m_writtenAs;
};
