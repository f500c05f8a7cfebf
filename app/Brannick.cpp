/*
 * Makes the main window and runs the message loop, turning an Exception thrown while the window is
 * being made into a report and exit code 1.
 */
#include "app/Brannick.h"

#include <dlfcn.h>
#include <QMessageBox>
#include <cstdio>
#include <memory>

#include "app/BaseMain.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"

namespace {

std::string ProgramFileName()
{
    const std::string path = QCoreApplication::applicationFilePath().toStdString();
    // Without a slash, npos + 1 wraps to 0 and the whole path is returned.
    return path.substr(path.find_last_of('/') + 1);
}

// The run-time's last-chance report of an exception nothing caught: class, module and the code's
// offset in the program's image, then the message with its ".".
void ShowApplicationError(const Exception& error)
{
    Dl_info info{};
    const void* code = reinterpret_cast<const void*>(&Brannick);
    // Stays 0, printed as 00000000, when dladdr finds no image for the address.
    std::uintptr_t offset = 0;
    if (dladdr(code, &info) != 0)
        offset = reinterpret_cast<std::uintptr_t>(code) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    char address[32];
    std::snprintf(address, sizeof address, "%08lX", static_cast<unsigned long>(offset & 0xFFFFFFFFu));
    const std::string text = std::string("Exception ") + error.ClassName() + " in module " +
                             ProgramFileName() + " at " + address + ".\n" + MessageWithDot(error.Message()) +
                             "\n";
    // Written and flushed first, because the box blocks until it is answered.
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Critical, "Application Error", QString::fromStdString(text),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

int Brannick(TApplication& Application)
{
    // Declared outside the try so that the window lives through the message loop; it is destroyed
    // on return, while the caller's Application still exists.
    std::unique_ptr<TBaseMainForm> BaseMainForm;
    try {
        BaseMainForm = std::make_unique<TBaseMainForm>();
    } catch (const Exception& error) {
        ShowApplicationError(error);
        return 1;
    }
    BaseMainForm->show();
    Application.exec();
    return 0;
}
