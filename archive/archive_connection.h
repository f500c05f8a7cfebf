#pragma once

// Finding and attaching the label archive of a chosen file.

#include <string>

class QWidget;
class TIBDatabase;
// The owner of the server location dialog (the main window).
using TComponent = QWidget;

// Attaches Connection to the archive of the chosen file, trying its places in their fixed order;
// true when attached, also to a database created just now.
bool ConnectArchive(TIBDatabase& Connection, const std::string& ArchiveFolder,
                    const std::string& ArchiveFileName, const std::string& UserName,
                    const std::string& Password, TComponent* Owner);

// Attaches Connection to one candidate, or creates an empty database there when attaching fails.
bool AttachOrCreateArchive(TIBDatabase& Connection, const std::string& DatabasePath,
                           const std::string& ServerName, const std::string& DriveLetter,
                           const std::string& UserName, const std::string& Password, TComponent* Owner);

// Turns a network folder into the server's own path; true when the named-share warning was shown.
bool UncToServerPath(const std::string& ArchiveFolder, const std::string& ServerFolder,
                     std::string& ConvertedFolder, bool& NamedShare);

// The server's computer name and drive letter, from the settings file or asked for.
void AskServerLocation(std::string& ServerName, std::string& DriveLetter, const std::string& ArchiveFolder,
                       TComponent* Owner);

// The default administrator password: ISC_PASSWORD, "masterkey" when it is not set.
std::string DefaultAdministratorPassword();
