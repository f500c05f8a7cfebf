/*
 * Shows modal message boxes with one OK button. The three public functions choose icon, title and
 * text, and RunBox builds the box and returns once the user has closed it.
 */
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/ui/Application.h"

namespace {

void RunBox(QMessageBox::Icon icon, const std::string& title, const std::string& text)
{
    // A lone carriage return breaks the line, as it did in the Windows boxes.
    QString shown = QString::fromStdString(text);
    // The pairs go first: replacing lone returns before them would turn each CR LF into two line
    // breaks.
    shown.replace("\r\n", "\n").replace('\r', '\n');
    QMessageBox box(icon, QString::fromStdString(title), shown, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void ShowMessage(const std::string& text)
{
    RunBox(QMessageBox::NoIcon, ApplicationTitle(), text);
}

void MessageDlg(const std::string& text, TMsgDlgType type)
{
    switch (type) {
        case TMsgDlgType::mtWarning:
            RunBox(QMessageBox::Warning, "Warning", text);
            break;
        case TMsgDlgType::mtInformation:
            RunBox(QMessageBox::Information, "Information", text);
            break;
        case TMsgDlgType::mtError:
            RunBox(QMessageBox::Critical, "Error", text);
            break;
    }
}

void ShowErrorBox(const std::string& message)
{
    // MessageWithDot turns "Disk full" into "Disk full." and leaves a text that already ends in
    // "." alone.
    RunBox(QMessageBox::Critical, ApplicationTitle(), MessageWithDot(message));
}
