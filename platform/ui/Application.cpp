#include "platform/ui/Application.h"

#include <unistd.h>
#include <QWidget>
#include <climits>

#include "platform/core/Exceptions.h"
#include "platform/ui/Dialogs.h"

std::string TitleFromProgramFile(const std::string& programFile)
{
    std::string title = programFile.substr(programFile.find_last_of('/') + 1);
    title = title.substr(0, title.find('.'));
    for (std::size_t i = 1; i < title.size(); ++i) {
        // Program file names are UTF-8 bytes; only ASCII letters change case.
        const auto c = static_cast<unsigned char>(title[i]);
        if (c >= 'A' && c <= 'Z')
            title[i] = static_cast<char>(c - 'A' + 'a');
    }
    return title;
}

std::string MessageWithDot(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

const std::string& ApplicationTitle()
{
    // The file the process runs from, as the kernel names it: renaming the program renames
    // the title, as it did on Windows.
    static const std::string title = [] {
        char path[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        return n > 0 ? TitleFromProgramFile(std::string(path, static_cast<std::size_t>(n)))
                     : std::string("brannick");
    }();
    return title;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return true;
    }
}

void TApplication::HandleException(std::exception_ptr error)
{
    // A pressed button must not stay pressed behind the box.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
    } catch (const Exception& e) {
        ShowErrorBox(e.Message());
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
    } catch (...) {
        ShowErrorBox("Unknown exception");
    }
}
