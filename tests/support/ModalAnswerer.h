#pragma once

// Answers the modal boxes and dialogs a test runs into. It watches for the active modal widget
// from a timer, records what each one showed and answers it with the next answer queued (or,
// with none queued, presses a message box's only button and rejects any other dialog). Tests
// assert on Seen() after the code under test has returned.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

struct SeenModal
{
    QString ClassName;  // metaObject()->className(): "QMessageBox", "TKebIn2Form", ...
    QString Title;
    QString Text;  // a message box's text; empty for other dialogs
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

class ModalAnswerer : public QObject
{
public:
    using Answer = std::function<void(QWidget*)>;

    ModalAnswerer();
    ~ModalAnswerer() override;

    // Queue an answer for the next modal widget that shows up.
    void Then(Answer answer);
    // Press the message box button with this text ("OK").
    static Answer Press(const QString& buttonText);

    const std::vector<SeenModal>& Seen() const { return FSeen; }
    QStringList Texts() const;
    void Clear() { FSeen.clear(); }

private:
    void Poll();

    QTimer FTimer;
    QPointer<QWidget> FLast;
    std::deque<Answer> FAnswers;
    std::vector<SeenModal> FSeen;
};
