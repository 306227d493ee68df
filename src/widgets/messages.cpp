#include "widgets/messages.h"

#include <QFileDialog>
#include <QMessageBox>

namespace eschf {

namespace {

MessageHandler& handler()
{
    static MessageHandler current;
    return current;
}

QuestionHandler& questionHandler()
{
    static QuestionHandler current;
    return current;
}

SaveFileNameHandler& saveFileNameHandler()
{
    static SaveFileNameHandler current;
    return current;
}

// The run's summary separates its lines by LF CR, which a label draws as two breaks: on screen
// each pair is one break, the text handed on keeps its own separators.
QString shownText(QString text)
{
    text.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

} // namespace

void showMessage(QWidget* parent, MessageKind kind, const QString& text)
{
    if (handler()) {
        handler()(kind, text);
        return;
    }
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title = QStringLiteral("Информация");
    switch (kind) {
    case MessageKind::Error:
        icon = QMessageBox::Critical;
        title = QStringLiteral("Ошибка");
        break;
    case MessageKind::Warning:
        icon = QMessageBox::Warning;
        title = QStringLiteral("Предупреждение");
        break;
    case MessageKind::Information:
        break;
    }
    // Plain text: a message may quote a path, a reason or a value that looks like markup.
    QMessageBox box(icon, title, shownText(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void setMessageHandler(MessageHandler newHandler)
{
    handler() = std::move(newHandler);
}

bool askYesNo(QWidget* parent, const QString& text)
{
    if (questionHandler())
        return questionHandler()(text);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Вопрос"), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void setQuestionHandler(QuestionHandler newHandler)
{
    questionHandler() = std::move(newHandler);
}

std::optional<QString> askSaveFileName(QWidget* parent, const QString& title, const QString& suggestion)
{
    if (saveFileNameHandler())
        return saveFileNameHandler()(suggestion);
    QFileDialog dialog(parent, title, suggestion, QStringLiteral("CSV (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(suggestion);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void setSaveFileNameHandler(SaveFileNameHandler newHandler)
{
    saveFileNameHandler() = std::move(newHandler);
}

} // namespace eschf
