// The main window's side of an import run: the launch, the changes the worker hands over, and the
// end of the program while a run lasts.
#include "app/logline.h"
#include "widgets/messages.h"
#include "app/tfrmmain.h"
#include "import/fileimport.h"
#include "import/importrun.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

TfrmMain::~TfrmMain()
{
    disconnectChildren();
    waitForParseThread();
}

// The children outlive this destructor: QWidget's deletes them, and a dying list still tells its
// model's reset and its scroll bar's move, to a window that is no longer a TfrmMain.
void TfrmMain::disconnectChildren()
{
    for (QObject* const child : findChildren<QObject*>()) {
        disconnect(child, nullptr, this, nullptr);
        child->removeEventFilter(this);
    }
}

void TfrmMain::ParseInvoicesBtnClick()
{
    startRun(eschf::RunMode::Load);
}

void TfrmMain::CheckInvoicesMMBtnClick()
{
    startRun(eschf::RunMode::Check);
}

void TfrmMain::startRun(eschf::RunMode mode)
{
    // One run at a time: a press that gets here while a run lasts starts nothing.
    if (m_runActive)
        return;
    LogLB->clear();
    FilesLeftLabel->clear();
    ListFiles(path, QStringLiteral("*.xml"), false);
    MainProgressBar->setValue(0);
    if (LogLB->count() == 0) {
        eschf::showMessage(this, eschf::MessageKind::Warning, QStringLiteral("В папке нет файлов."));
        return;
    }
    MainProgressBar->setMaximum(LogLB->count() - 1);
    // Off at once, before the worker's first step, so that a second press cannot start a second run.
    m_runActive = true;
    m_runMode = mode;
    m_followRun = true;
    m_runLine = -1;
    setRunControlsEnabled(false);

    QStringList lines;
    lines.reserve(LogLB->count());
    for (int row = 0; row < LogLB->count(); ++row)
        lines.append(LogLB->item(row)->text());

    // The last run's worker may still be leaving its body; it hands nothing over any more.
    if (m_parseThread)
        m_parseThread->wait();
    auto* const worker =
        new eschf::TParseThread(InvoiceXMLDocument, *this, std::move(lines), UpdateOldInDBCB->isChecked(),
                                m_startup.connection, m_startup.ownUnn.value_or(QString()), mode);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_parseThread = worker;
    worker->start(QThread::NormalPriority);
}

QObject* TfrmMain::handOverContext()
{
    return this;
}

void TfrmMain::setLogLine(int index, const eschf::FileResult& result)
{
    QListWidgetItem* const line = LogLB->item(index);
    if (!line)
        return;
    eschf::logline::setResult(*line, result, *m_marks);
    // A popup open on the line offers what its file came to.
    if (ListPopup->isVisible() && popupLine() == line)
        updatePopupCommands(line);
    showRunLine(index);
}

void TfrmMain::setCurrentLogLine(int index)
{
    showRunLine(index);
}

// The run's line is selected and scrolled to only while the operator has not taken the list: a
// line being aimed at or read stays where it is.
void TfrmMain::showRunLine(int index)
{
    m_runLine = index;
    if (!m_followRun)
        return;
    m_scrollingToRun = true;
    selectLogLine(index);
    m_scrollingToRun = false;
}

void TfrmMain::stopFollowingRun()
{
    if (m_runActive)
        m_followRun = false;
}

void TfrmMain::followRunAgain()
{
    m_followRun = true;
    if (m_runLine >= 0)
        showRunLine(m_runLine);
}

// The wheel, the scroll bar and the keys all move the bar; only the run's own scrolling is not the
// operator's.
void TfrmMain::logScrolled(int value)
{
    if (!m_runActive || m_scrollingToRun)
        return;
    if (value == LogLB->verticalScrollBar()->maximum())
        followRunAgain();
    else
        m_followRun = false;
}

// The three controls inside the group box keep their own state: the box only switches them off
// while it is off.
void TfrmMain::setRunControlsEnabled(bool enabled)
{
    SortBtn->setEnabled(enabled);
    CopyErrorsBtn->setEnabled(enabled);
    ParseInvoicesBtn->setEnabled(enabled);
    CheckInvoicesMMBtn->setEnabled(enabled);
    EnableUpdateOldCB->setEnabled(enabled);
    UpdateOldGB->setEnabled(enabled);
    if (enabled)
        m_runActive = false;
    updateSaveReport();
    // The operator asked to close once the run stopped; not from inside the worker's hand-over.
    if (enabled && m_closeAfterRun)
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
}

void TfrmMain::setProgressPosition(int position)
{
    MainProgressBar->setTextVisible(false);
    MainProgressBar->setValue(position);
}

void TfrmMain::showWaitingForDatabase()
{
    MainProgressBar->setFormat(QStringLiteral("Ожидание базы данных…"));
    MainProgressBar->setTextVisible(true);
}

// The folder itself is counted, not the outcomes: a file loaded but not deleted, or one the run never
// reached, is in it too. A check deletes nothing, so it counts the files its outcomes would leave.
void TfrmMain::showFilesLeft()
{
    if (m_runMode == eschf::RunMode::Check) {
        int staying = 0;
        for (int row = 0; row < LogLB->count(); ++row) {
            const std::optional<eschf::FileResult> result = eschf::logline::resultOf(*LogLB->item(row));
            if (!result || eschf::logline::markOf(result->outcome) == eschf::logline::Mark::Stayed)
                ++staying;
        }
        FilesLeftLabel->setText(QStringLiteral("Останется файлов: %1").arg(staying));
        FilesLeftLabel->setToolTip(
            QStringLiteral("Столько файлов загрузка оставит в папке %1").arg(QDir::toNativeSeparators(path)));
    } else {
        const qsizetype left = eschf::listFolder(path, QStringLiteral("*.xml"), true).size();
        FilesLeftLabel->setText(QStringLiteral("Файлов в папке: %1").arg(left));
        FilesLeftLabel->setToolTip(
            QStringLiteral("Столько файлов осталось в папке %1").arg(QDir::toNativeSeparators(path)));
    }
}

void TfrmMain::showRunSummary(const QString& text)
{
    showFilesLeft();
    m_summaryOpen = true;
    eschf::showMessage(this, eschf::MessageKind::Information, text);
    m_summaryOpen = false;
}

void TfrmMain::showRunStopped(const QString& text)
{
    MainProgressBar->setTextVisible(false);
    showFilesLeft();
    m_summaryOpen = true;
    eschf::showMessage(this, eschf::MessageKind::Warning, text);
    m_summaryOpen = false;
}

bool TfrmMain::askToStopRun()
{
    const bool check = m_runMode == eschf::RunMode::Check;
    return eschf::askYesNo(
        this, QStringLiteral("Идёт %1. Остановить её после текущего файла и закрыть программу?\n"
                             "Файлы, до которых %2 не дошла, останутся в папке до следующей загрузки.")
                  .arg(check ? QStringLiteral("проверка ЭСЧФ") : QStringLiteral("загрузка ЭСЧФ в базу"),
                       check ? QStringLiteral("проверка") : QStringLiteral("загрузка")));
}

// While files are being loaded the operator is asked first; the answer that keeps the run is the
// default. Stopping lets the file in progress end as it would, and the window closes after it.
// Its worker is let go when the window is destroyed, not here: this may be running inside one of
// the worker's hand-overs (the summary above all), which the worker waits on.
void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (m_runActive && m_parseThread && !m_summaryOpen) {
        event->ignore();
        if (m_askingToStop || m_closeAfterRun)
            return;
        m_askingToStop = true;
        const bool stop = askToStopRun();
        m_askingToStop = false;
        if (!stop)
            return;
        // The run may have ended while the question was open.
        if (m_runActive && m_parseThread) {
            m_closeAfterRun = true;
            m_parseThread->stopAfterCurrentFile();
            MainProgressBar->setFormat(QStringLiteral("Остановка после текущего файла…"));
            MainProgressBar->setTextVisible(true);
            return;
        }
        event->accept();
    }
    if (m_parseThread) {
        m_parseThread->cancel();
        // Every file has been handled: the summary goes with the window.
        if (m_summaryOpen) {
            for (QMessageBox* const box : findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly))
                box->done(QMessageBox::Ok);
        }
    }
    QMainWindow::closeEvent(event);
}

// A running QThread must not be destroyed, and its body uses this window's document. The worker
// may be blocked in a hand-over to this thread, so those are delivered while it is waited for; once
// cancelled it hands nothing more over.
void TfrmMain::waitForParseThread()
{
    if (!m_parseThread)
        return;
    m_parseThread->cancel();
    while (!m_parseThread->wait(QDeadlineTimer(10)))
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    delete m_parseThread.data();
}
