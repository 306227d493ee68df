#include "widgets/command.h"

#include "data/error.h"
#include "widgets/messages.h"

#include <QApplication>

#include <exception>

namespace eschf {

WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}

QString currentFailure()
{
    try {
        throw;
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        // Not one of ours: a fault of the program, yet no reason to lose the window or a run.
        return QStringLiteral("Команда не выполнена из-за внутренней ошибки программы: %1")
            .arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QStringLiteral("Команда не выполнена из-за внутренней ошибки программы.");
    }
}

void runCommand(const std::function<void()>& command, const std::function<void(const QString&)>& report)
{
    QString failure;
    try {
        command();
        return;
    } catch (...) {
        failure = currentFailure();
    }
    // Out of the handler: the report may run an event loop of its own.
    report(failure);
}

void runCommand(QWidget* parent, const std::function<void()>& command)
{
    runCommand(command,
               [parent](const QString& failure) { showMessage(parent, MessageKind::Error, failure); });
}

} // namespace eschf
