/*
 * Asks the operator a question or shows an error in a plain-text message box. When a handler has
 * been set with setAskHandler, that handler answers instead and no box is shown. A question
 * returns true only for Yes, with No as the default; an error always returns true.
 */
#include "settings/invpredprsmessages.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace eschf::invpredprs {

namespace {

AskHandler& handler()
{
    // A function-local static holds the handler, so it exists on first use. It does nothing until
    // setAskHandler assigns one.
    static AskHandler current;
    return current;
}

} // namespace

bool ask(QWidget* parent, Ask kind, const QString& text)
{
    if (handler())
        return handler()(kind, text);
    // Plain text: a refusal quotes the database's message and the values typed in.
    if (kind == Ask::Question) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"), text,
                        QMessageBox::Yes | QMessageBox::No, parent);
        box.setTextFormat(Qt::PlainText);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return true;
}

void setAskHandler(AskHandler newHandler)
{
    handler() = std::move(newHandler);
}

} // namespace eschf::invpredprs
