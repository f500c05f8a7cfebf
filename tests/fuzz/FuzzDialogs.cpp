/*
 * Each dialog function appends its kind and text to one process-wide list, handed out by
 * reference, so a later box or clear shows through to whoever holds it.
 */
#include "tests/fuzz/FuzzDialogs.h"

#include "platform/ui/Dialogs.h"

namespace {

std::vector<FuzzShownBox>& Shown()
{
    static std::vector<FuzzShownBox> shown;
    return shown;
}

}  // namespace

const std::vector<FuzzShownBox>& FuzzShownBoxes()
{
    return Shown();
}
void ClearFuzzShownBoxes()
{
    Shown().clear();
}

void ShowMessage(const std::string& text)
{
    Shown().push_back({FuzzShownBox::Message, text});
}
void MessageDlg(const std::string& text, TMsgDlgType)
{
    Shown().push_back({FuzzShownBox::Dialog, text});
}
void ShowErrorBox(const std::string& message)
{
    Shown().push_back({FuzzShownBox::ErrorBox, message});
}
