#pragma once

// Message boxes as the program shows them. All texts are UTF-8 and shown as plain text, never as
// markup: a share or printer name with "<" in it must appear as it is.

#include <string>

class QWidget;

// The plain message box: the text and an OK button, titled with the application title, no icon.
void ShowMessage(const std::string& text);

enum class TMsgDlgType { mtWarning, mtInformation, mtError };

// The typed message dialog: icon and title of its type ("Warning", "Information", "Error"),
// one OK button.
void MessageDlg(const std::string& text, TMsgDlgType type);

// The error box of the default exception handler: the text after the "." rule, the application
// title, the error icon.
void ShowErrorBox(const std::string& message);
