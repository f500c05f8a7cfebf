#pragma once

#include <QApplication>
#include <exception>
#include <string>

// The title the class library gives an application: the program file's name after its last path
// separator, cut before its first dot, every character after the first turned to lower case.
std::string TitleFromProgramFile(const std::string& programFile);

// The message as the default exception handler shows it: a "." is added when the message is not
// empty and its last character's code is above that of ".".
std::string MessageWithDot(const std::string& message);

// The application title: taken from the program file when the application object is made, and
// the fallback "brannick" before that.
const std::string& ApplicationTitle();

// The application object: its title and its default exception handler, which catches whatever
// leaves an event handler, shows it and lets the message loop go on.
class TApplication : public QApplication
{
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // EAbort is dropped; any other exception is shown in the error box.
    static void HandleException(std::exception_ptr error);
};
