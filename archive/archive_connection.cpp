#include "archive/archive_connection.h"

#include <QFont>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "archive/Kebin2.h"
#include "platform/core/Text.h"
#include "platform/database/IBDatabase.h"
#include "platform/settings/IniFiles.h"
#include "platform/ui/Dialogs.h"

namespace {

const std::string kSection = "CONFIG";

bool BeginsWithDriveLetter(const std::string& path)
{
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

}  // namespace

std::string DefaultAdministratorPassword()
{
    // Unset and empty alike mean that no password is configured.
    const char* password = std::getenv("ISC_PASSWORD");
    return password != nullptr && *password != '\0' ? password : "masterkey";
}

bool ConnectArchive(TIBDatabase& Connection, const std::string& ArchiveFolder,
                    const std::string& ArchiveFileName, const std::string& UserName,
                    const std::string& Password, TComponent* Owner)
{
    const std::string FileName = ArchiveFileName.empty() ? "archivio.fdb" : ArchiveFileName;
    bool Result = false;

    // The settings object lives for this call only.
    const auto Settings = std::make_unique<TIniFile>(ArchiveFolder + "dati.ini");
    std::string ServerName = Settings->ReadString(kSection, "Nome Server", "");
    const std::string Alias = Settings->ReadString(kSection, "Alias", "");

    // First the server and alias the settings name.
    if (!ServerName.empty() && !Alias.empty()) {
        Result =
            AttachOrCreateArchive(Connection, ServerName + ":" + Alias, "", "", UserName, Password, Owner);
        if (Result)
            return true;
    }

    // Then the folder the server shares for the database, and nothing after it.
    const std::string DatabaseFolder = Settings->ReadString(kSection, "PercorsoDatabase", "");
    if (!DatabaseFolder.empty()) {
        std::string Folder = "\\\\" + ServerName + "\\" + DatabaseFolder;
        if (Folder.back() != '\\')
            Folder += '\\';
        return AttachOrCreateArchive(Connection, Folder + FileName, "", "", UserName, Password, Owner);
    }

    std::string CandidateFolder = ArchiveFolder;
    bool NamedShare = false;
    bool Closed = false;

    // A network folder is tried by the server's own path.
    if (ArchiveFolder.find("\\\\") != std::string::npos) {
        const std::string ServerFolder = Settings->ReadString(kSection, "Percorso Nel Server", "");
        std::string ConvertedFolder;
        Closed = UncToServerPath(ArchiveFolder, ServerFolder, ConvertedFolder, NamedShare);
        if (!Closed)
            CandidateFolder = ConvertedFolder;
    }

    // Then the chosen folder itself.
    if (!Closed)
        Result =
            AttachOrCreateArchive(Connection, CandidateFolder + FileName, "", "", UserName, Password, Owner);

    // A named share whose configured server folder failed too: nothing more can be tried.
    if (!Closed && NamedShare && !Result) {
        ShowMessage(
            "Errore: nonostante le configurazioni, il particolare percorso di rete sta rendendo impossibile "
            "l'attivazione del database");
        Closed = true;
    }

    // Last, the server named in the settings or by the operator.
    if (!Result && !Closed) {
        std::string DriveLetter;
        AskServerLocation(ServerName, DriveLetter, ArchiveFolder, Owner);
        if (!ServerName.empty()) {
            // The asked server is given the folder's path on its own disk. A converted network
            // folder (HOST:D:\...) already names a disk: its path after the host is that path.
            // A folder with no drive letter (a Linux path) keeps its path, and no drive letter
            // can replace a first character it doesn't have.
            std::string Path = CandidateFolder + FileName;
            const std::size_t Colon = Path.find(':');
            if (CandidateFolder != ArchiveFolder && Colon != std::string::npos)
                Path = Path.substr(Colon + 1);
            const std::string Drive = BeginsWithDriveLetter(Path) ? DriveLetter : "";
            Result = AttachOrCreateArchive(Connection, Path, ServerName, Drive, UserName, Password, Owner);
        } else {
            ShowMessage("Apertura / creazione del database non riuscita!");
        }
    }

    return Result;
}

bool AttachOrCreateArchive(TIBDatabase& Connection, const std::string& DatabasePath,
                           const std::string& ServerName, const std::string& DriveLetter,
                           const std::string& UserName, const std::string& Password, TComponent* /*Owner*/)
{
    // No credentials given: the administrator's.
    const std::string User = UserName.empty() ? "SYSDBA" : UserName;
    const std::string Pass = Password.empty() ? DefaultAdministratorPassword() : Password;

    Connection.SetConnected(false);
    Connection.SetLoginPrompt(false);
    Connection.Params().clear();
    Connection.Params().push_back("user_name=" + User);
    Connection.Params().push_back("password=" + Pass);

    // On a named server the path may get the server's own drive letter.
    if (ServerName.empty()) {
        Connection.SetDatabaseName(DatabasePath);
    } else {
        std::string Path = DatabasePath;
        if (!DriveLetter.empty())
            Path = DriveLetter + (DatabasePath.size() > 1 ? DatabasePath.substr(1) : "");
        Connection.SetDatabaseName(ServerName + ":" + Path);
    }

    try {
        Connection.SetConnected(true);
        return true;
    } catch (...) {
        // Whatever made the attach fail, an empty database is tried under the same name.
    }

    // The create clauses: the same account, the page size of the archives.
    Connection.Params().clear();
    Connection.Params().push_back("USER " + Quoted(User, '"'));
    Connection.Params().push_back("PASSWORD " + Quoted(Pass, '"'));
    Connection.Params().push_back("PAGE_SIZE 4096");
    Connection.SetSQLDialect(3);

    // A failed creation ends this candidate without a message.
    try {
        Connection.CreateDatabase();
    } catch (...) {
        return false;
    }
    ShowMessage("Effettuata creazione data base");
    return true;
}

bool UncToServerPath(const std::string& ArchiveFolder, const std::string& ServerFolder,
                     std::string& ConvertedFolder, bool& NamedShare)
{
    // The copy, without the two leading backslashes.
    std::string Copy = ArchiveFolder.size() > 2 ? ArchiveFolder.substr(2) : "";

    // The host name, then the copy begins with the share name.
    const std::size_t HostEnd = Copy.find('\\');
    const std::string HostName = Copy.substr(0, HostEnd);
    Copy = HostEnd == std::string::npos ? "" : Copy.substr(HostEnd + 1);

    const std::size_t ShareEnd = Copy.find('\\');
    const std::string ShareName = Copy.substr(0, ShareEnd);

    // A one-letter share is the drive letter, and what follows it the path from that drive's root.
    // A folder that is not \\host\share\... at all, or has two backslashes in a row further on
    // (an empty folder name), is taken for a named share: no path on the server can be worked out
    // from it.
    const bool NetworkFolder = ArchiveFolder.rfind("\\\\", 0) == 0 && !HostName.empty() &&
                               HostEnd != std::string::npos && ShareEnd != std::string::npos &&
                               ArchiveFolder.find("\\\\", 2) == std::string::npos;
    if (NetworkFolder && ShareName.size() == 1) {
        Copy = HostName + ":" + Copy;
        Copy.insert(Copy.find('\\'), ":");
        ConvertedFolder = Copy;
        return false;
    }

    // A named share: the server's path comes from the settings, or the operator is told.
    NamedShare = true;
    if (!ServerFolder.empty()) {
        // A folder of a Linux server ("/srv/archivi/") takes the file after a slash; a backslash
        // there would become part of the file's name.
        const char Separator = ServerFolder.front() == '/' ? '/' : '\\';
        ConvertedFolder = HostName + ":" + ServerFolder;
        if (ServerFolder.back() != Separator)
            ConvertedFolder += Separator;
        return false;
    }
    ShowMessage(
        "Attenzione: il disco con gli archivi è stato condiviso in rete con un nome - " + ShareName +
        " - e non con la lettera che lo identifica. Si consiglia di correggere la condivisione oppure "
        "di correggere manualmente la sezione Percorso Nel Server nel file Dati.ini accanto al database");
    return true;
}

void AskServerLocation(std::string& ServerName, std::string& DriveLetter, const std::string& ArchiveFolder,
                       TComponent* Owner)
{
    // The settings say which server, when they name one.
    ServerName.clear();
    DriveLetter.clear();
    const auto Settings = std::make_unique<TIniFile>(ArchiveFolder + "dati.ini");
    ServerName = Settings->ReadString(kSection, "Nome Server", "");
    DriveLetter = Settings->ReadString(kSection, "Lettera Disco Server", "");

    if (!ServerName.empty())
        return;

    ShowMessage("Non trovato dati.ini");
    const auto Dialog = std::make_unique<TKebIn2Form>(Owner);

    // The generic form, made to ask for the server.
    Dialog->setWindowTitle(QString::fromUtf8("Non trovato dati.ini"));
    Dialog->Label1->setText(
        QString::fromUtf8("Inserire il nome del computer e la lettera della sua\r\n"
                          "unità disco dove risulta ospitato (o sarà ospitato) il database"));
    QFont Font = Dialog->font();
    Font.setFamily("Arial");
    Font.setPointSize(8);
    Font.setBold(false);
    Font.setItalic(false);
    Font.setUnderline(false);
    Font.setStrikeOut(false);
    Dialog->setFont(Font);
    Dialog->Label1->adjustSize();
    Dialog->Label1->move(Dialog->Label1->x(), Dialog->Label1->y() - 10);
    Dialog->Edit1->clear();

    Dialog->exec();

    // Only OK counts; a failed write leaves the rest unwritten and goes to the caller.
    if (Dialog->FAnswer == 1) {
        ServerName = Dialog->Edit1->text().toStdString();
        DriveLetter = Dialog->Edit2->text().toStdString();
        Settings->WriteString(kSection, "Nome Server", ServerName);
        if (!DriveLetter.empty())
            Settings->WriteString(kSection, "Lettera Disco Server", DriveLetter);
    }
}
