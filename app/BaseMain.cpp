#include "app/BaseMain.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

#include "archive/archive_connection.h"
#include "platform/core/Exceptions.h"
#include "platform/database/IBDatabase.h"
#include "platform/database/IBQuery.h"
#include "platform/database/IBTransaction.h"
#include "platform/files/SmbMounts.h"
#include "platform/printing/PrintSystem.h"
#include "platform/printing/Printer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/view/DataSource.h"

namespace {

// The label printer's escapes for the accented letters (their code page 850 codes), and the
// apostrophe for the two signs that look like one. Texts are Windows-1252 bytes.
std::string ReplaceForPrinter(const std::string& text)
{
    std::string result;
    result.reserve(text.size() * 3);
    for (const char c : text) {
        switch (static_cast<unsigned char>(c)) {
            case 0xE0:
                result += "\\85";
                break;  // à
            case 0xE8:
                result += "\\8A";
                break;  // è
            case 0xEC:
                result += "\\8D";
                break;  // ì
            case 0xF9:
                result += "\\97";
                break;  // ù
            case 0xF2:
                result += "\\95";
                break;  // ò
            case 0xE9:
                result += "\\82";
                break;  // é
            case 0xB4:
                result += '\'';
                break;  // ´
            case 0x92:
                result += '\'';
                break;  // ’
            default:
                result += c;
        }
    }
    return result;
}

// The data area of one pass-through block holds 16384 bytes with the closing NUL.
constexpr std::size_t kBlockText = 16383;

// One pass-through block: the count (16 bits, least significant byte first), the text, a NUL.
std::string PassThroughBlock(std::string_view text)
{
    std::string block;
    block.reserve(text.size() + 3);
    block += static_cast<char>(text.size() & 0xFF);
    block += static_cast<char>((text.size() >> 8) & 0xFF);
    block += text;
    block += '\0';
    return block;
}

// The folder (up to and including the last "/", "\" or ":") and the file name of a path.
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\:");
    if (cut == std::string::npos)
        return {"", path};
    return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

QString FromLocal(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}
std::string ToLocal(const QString& text)
{
    return QFile::encodeName(text).toStdString();
}

// The label on the chosen printer, which is the default printer while its job is sent. Switch
// gets the switch of the default, which the caller ends on every way out.
void SendLabel(const std::string& PrinterEntry, const std::string& PrinterName, std::string_view Label,
               std::unique_ptr<DefaultPrinterSwitch>& Switch)
{
    PrintSystem& Printers = ThePrintSystem();
    // Read once; a default that can't be read ends the press before anything changes.
    const std::string PreviousEntry = Printers.GetDefaultPrinterEntry();
    if (PrinterEntry != PreviousEntry)
        Switch = Printers.SwitchDefaultPrinter(PrinterEntry);

    Printer().SetPrinter(PrinterName);
    if (Printer().QueryEscSupport(PASSTHROUGH) <= 0)
        throw Exception("La stampante selezionata\r" + PrinterEntry + "\rnon supporta i comandi Escape");
    Printer().BeginDoc("");
    // A label longer than one block goes whole, in consecutive blocks.
    std::size_t At = 0;
    do {
        Printer().PassThrough(PassThroughBlock(Label.substr(At, kBlockText)));
        At += kBlockText;
    } while (At < Label.size());
    Printer().NewFrame();
    Printer().EndDoc();
}

}  // namespace

// One label sent from a thread of its own, so that the window goes on painting and answering
// while the print server takes its time (libcups keeps its connections and errors per thread).
class TPrintJob
{
public:
    TPrintJob(std::string PrinterEntry, std::string PrinterName, std::string Label,
              std::function<void()> Ended)
        : FEntry(std::move(PrinterEntry)),
          FName(std::move(PrinterName)),
          FLabel(std::move(Label)),
          FThread([this, Ended = std::move(Ended)] {
              std::unique_ptr<DefaultPrinterSwitch> Switch;
              try {
                  SendLabel(FEntry, FName, FLabel, Switch);
              } catch (...) {
                  FFailure = std::current_exception();
              }
              // The previous default back, however the job ended; a default that can't be put
              // back is said too.
              try {
                  if (Switch)
                      Switch->Restore();
              } catch (...) {
                  FRestoreFailure = std::current_exception();
              }
              Ended();
          })
    {
    }
    TPrintJob(const TPrintJob&) = delete;
    TPrintJob& operator=(const TPrintJob&) = delete;
    // Every wait on the print server is bounded, so this is too.
    ~TPrintJob() { Wait(); }

    // Once the job has ended: what ended it, nullptr when the label went; and what kept the
    // previous default from coming back, nullptr when it did.
    std::pair<std::exception_ptr, std::exception_ptr> Wait()
    {
        if (FThread.joinable())
            FThread.join();
        return {FFailure, FRestoreFailure};
    }

private:
    const std::string FEntry, FName, FLabel;
    std::exception_ptr FFailure, FRestoreFailure;
    std::thread FThread;
};

TBaseMainForm::TBaseMainForm(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    // Characters 13 pixels high, as designed (Designer forms keep point sizes only).
    QFont Font = font();
    Font.setPixelSize(13);
    setFont(Font);
    QIcon Icon;
    for (const int Size : {16, 24, 32, 48})
        Icon.addFile(QString(":/icons/brannick-%1.png").arg(Size));
    setWindowIcon(Icon);

    // The database components; the query, the first of them, loads the client library.
    SourceAnteprima = std::make_unique<TDataSource>();
    QueryAnteprima = std::make_unique<TIBQuery>();
    DatabaseVarnock = std::make_unique<TIBDatabase>();
    TransactionVarnock = std::make_unique<TIBTransaction>();
    QueryAnteprima->SetName("QueryAnteprima");
    QueryAnteprima->SetDatabase(DatabaseVarnock.get());
    QueryAnteprima->SetTransaction(TransactionVarnock.get());
    QueryAnteprima->SetBufferChunks(1000);
    DatabaseVarnock->SetDefaultTransaction(TransactionVarnock.get());
    DatabaseVarnock->SetSQLDialect(3);
    TransactionVarnock->SetDefaultDatabase(DatabaseVarnock.get());
    SourceAnteprima->SetDataSet(QueryAnteprima.get());
    GridAnteprima->SetDataSource(SourceAnteprima.get());

    connect(ButtonArchivio, &QPushButton::clicked, this, &TBaseMainForm::ButtonArchivioClick);
    connect(ButtonStampante, &QPushButton::clicked, this, &TBaseMainForm::ButtonStampanteClick);
    connect(ButtonStampa, &QPushButton::clicked, this, &TBaseMainForm::ButtonStampaClick);
    connect(ButtonChiudi, &QPushButton::clicked, this, &TBaseMainForm::ButtonChiudiClick);

    try {
        FormCreate();
    } catch (...) {
        TApplication::HandleException(std::current_exception());
    }
    // No entry is chosen until the operator picks one.
    ComboStampante->setCurrentIndex(-1);

    // Centred on the desktop when first shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->availableVirtualGeometry();
        move(desktop.center() - rect().center());
    }
    EditArchivio->setFocus();
}

TBaseMainForm::~TBaseMainForm()
{
    // A label on its way arrives or fails, and the default printer is back, before the window goes.
    FPrintJob.reset();
    // Controls first, then the components in the reverse order of their making: the grid lets go
    // of its data source before that goes.
    GridAnteprima->SetDataSource(nullptr);
}

void TBaseMainForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The bottom panel along the bottom edge, its right panel at its right end, the grid keeping
    // its distance from all four edges: 8 left, 72 top, 15 right, 65 bottom.
    const int w = width();
    const int h = height();
    PanelBottom->setGeometry(0, h - 57, w, 57);
    Panel1->setGeometry(w - 216, 0, 216, 57);
    GridAnteprima->setGeometry(8, 72, qMax(0, w - 8 - 15), qMax(0, h - 72 - 65));
}

void TBaseMainForm::closeEvent(QCloseEvent* event)
{
    if (FPrintJob) {
        FCloseAfterJob = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TBaseMainForm::FormCreate()
{
    // One entry per installed printer, in the order the print system gives them; the printer's
    // own name rides along as the item's data for the print job.
    PrintSystem& Printers = ThePrintSystem();
    std::vector<PrinterRecord> Records;
    if (!Printers.EnumPrinters(Records))
        return;
    for (const PrinterRecord& Record : Records) {
        const std::optional<std::string> Driver = Printers.ReadDriver(Record.PrinterName);
        ComboStampante->addItem(FromLocal(MakePrinterEntry(Record.PrinterName, Driver, Record.PortName)),
                                FromLocal(Record.PrinterName));
    }
    ComboStampante->setCurrentIndex(-1);
}

void TBaseMainForm::ButtonStampanteClick()
{
    ComboStampante->setFocus();
}

void TBaseMainForm::ButtonChiudiClick()
{
    close();
}

void TBaseMainForm::ButtonArchivioClick()
{
    // The dialog lives for the choice only.
    {
        QFileDialog OpenDialog(this, QString::fromUtf8("Selezione archivio Varnock"));
        OpenDialog.setOption(QFileDialog::DontUseNativeDialog);
        // Qt splits a filter's patterns at blanks: the patterns go in a second, hidden pair of
        // brackets, and the operator reads the description alone.
        OpenDialog.setNameFilter("Archivi Interbase (*.gdb;*.fdb) (*.gdb *.fdb)");
        OpenDialog.setOption(QFileDialog::HideNameFilterDetails);
        // A typed name of a file that does not exist is a choice too, taken as typed.
        OpenDialog.setFileMode(QFileDialog::AnyFile);
        OpenDialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (OpenDialog.exec() != QDialog::Accepted || OpenDialog.selectedFiles().isEmpty())
            return;
        const QString Chosen = OpenDialog.selectedFiles().constFirst();
        if (Chosen.isEmpty())
            return;
        // A name typed in network form, which the dialog has joined to its folder, is taken as
        // typed; a file on an SMB share is named as the network knows it.
        const qsizetype Typed = Chosen.indexOf(QLatin1String("/\\\\"));
        EditArchivio->setText(Typed >= 0 ? Chosen.mid(Typed + 1)
                                         : FromLocal(NetworkFormOfLocalPath(ToLocal(Chosen))));
    }

    // What is handed on is exactly what the box shows.
    const auto [ArchiveFolder, ArchiveFileName] = SplitPath(ToLocal(EditArchivio->text()));

    // Attached: the preview shows the archive's labels in order.
    if (ConnectArchive(*DatabaseVarnock, ArchiveFolder, ArchiveFileName, "", "", this)) {
        ButtonStampa->setEnabled(true);
        QueryAnteprima->Close();
        QueryAnteprima->SQL().clear();
        for (const char* Line : {"SELECT", "  *", "FROM", "  VARNOCKR", "ORDER BY", "  TESTATA,", "  RIGA"})
            QueryAnteprima->SQL().push_back(Line);
        QueryAnteprima->Open();
    } else {
        ButtonStampa->setEnabled(false);
    }
}

void TBaseMainForm::ButtonStampaClick()
{
    // One job at a time.
    if (FPrintJob)
        return;
    // The checks; the first failing one speaks.
    if (!QueryAnteprima->Active()) {
        MessageDlg("Nessun archivio collegato", TMsgDlgType::mtWarning);
        return;
    }
    // A NUL ends the label's text: one that begins with it is as empty as no text at all.
    std::string Text = QueryAnteprima->FieldByName("REPORT_ETICHETTA").AsString();
    Text.resize(std::min(Text.find('\0'), Text.size()));
    if (Text.empty()) {
        MessageDlg("Il campo \"REPORT_ETICHETTA\" è vuoto", TMsgDlgType::mtWarning);
        return;
    }
    if (ComboStampante->currentIndex() == -1) {
        MessageDlg("Va prima impostata la stampante", TMsgDlgType::mtWarning);
        ComboStampante->setFocus();
        return;
    }

    // The database components stay on this thread: the job gets the label's bytes. No second job
    // and no other archive (which decides "&Stampa" too) until this one has ended.
    FPrintJob = std::make_unique<TPrintJob>(
        ToLocal(ComboStampante->currentText()), ToLocal(ComboStampante->currentData().toString()),
        ReplaceForPrinter(Text),
        [this] { QMetaObject::invokeMethod(this, &TBaseMainForm::PrintJobEnded, Qt::QueuedConnection); });
    ButtonStampa->setEnabled(false);
    ButtonArchivio->setEnabled(false);
}

void TBaseMainForm::PrintJobEnded()
{
    const auto [Failure, RestoreFailure] = FPrintJob->Wait();
    FPrintJob.reset();
    ButtonStampa->setEnabled(true);
    ButtonArchivio->setEnabled(true);
    // Shown as every error that leaves a handler; the label's own outcome first, so that a label
    // that went is never sent again for a default that didn't come back.
    if (Failure)
        TApplication::HandleException(Failure);
    else
        MessageDlg("Stampa effettuata", TMsgDlgType::mtInformation);
    if (RestoreFailure)
        TApplication::HandleException(RestoreFailure);
    if (FCloseAfterJob)
        close();
}
