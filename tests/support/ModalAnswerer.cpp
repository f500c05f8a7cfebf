/*
 * Polls every 10 ms for an active modal widget, records it and runs one answer on it. This works
 * while the code under test is blocked in a dialog's exec(), because exec() runs an event loop
 * that still delivers timer events. Answers are used up in the order Then() received them.
 */
#include "tests/support/ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>

ModalAnswerer::ModalAnswerer()
{
    connect(&FTimer, &QTimer::timeout, this, &ModalAnswerer::Poll);
    FTimer.start(10);
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::Then(Answer answer)
{
    FAnswers.push_back(std::move(answer));
}

ModalAnswerer::Answer ModalAnswerer::Press(const QString& buttonText)
{
    return [buttonText](QWidget* widget) {
        // The mnemonic marker is stripped before comparing, so a button labelled "&OK" matches
        // "OK".
        for (QAbstractButton* button : widget->findChildren<QAbstractButton*>())
            if (button->text().remove('&') == buttonText) {
                button->click();
                return;
            }
        qFatal("no button %s", qPrintable(buttonText));
    };
}

QStringList ModalAnswerer::Texts() const
{
    QStringList texts;
    for (const SeenModal& seen : FSeen)
        texts << seen.Text;
    return texts;
}

void ModalAnswerer::Poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    // FLast stops a box that is still open at the next tick from being recorded and answered
    // twice. As a QPointer it turns null when that widget is destroyed.
    if (modal == nullptr || modal == FLast || !modal->isVisible())
        return;
    FLast = modal;
    SeenModal seen;
    seen.ClassName = modal->metaObject()->className();
    seen.Title = modal->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.Text = box->text();
        seen.Icon = box->icon();
    }
    FSeen.push_back(seen);

    Answer answer;
    if (!FAnswers.empty()) {
        // Taken off the queue before it runs, so a second modal opened by this answer gets the
        // following one.
        answer = std::move(FAnswers.front());
        FAnswers.pop_front();
    } else {
        answer = [](QWidget* widget) {
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                box->buttons().first()->click();
            } else if (auto* dialog = qobject_cast<QDialog*>(widget)) {
                dialog->reject();
            }
        };
    }
    // Answer from the event loop, not from inside the timer's own slot.
    QTimer::singleShot(0, modal, [modal, answer] { answer(modal); });
}
