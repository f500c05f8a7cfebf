#pragma once

#include <QWidget>
#include <memory>

#include "ui_BaseMain.h"

class TDataSource;
class TIBQuery;
class TIBDatabase;
class TIBTransaction;
class TPrintJob;

// The main window: the label archive, the printer, the preview of the archive's labels and the
// print button.
class TBaseMainForm : public QWidget, public Ui::TBaseMainForm
{
    Q_OBJECT

public:
    // Raises EIBClientError when the database client library can't be loaded; an exception out
    // of FormCreate is shown and the window is made all the same.
    explicit TBaseMainForm(QWidget* parent = nullptr);
    ~TBaseMainForm() override;

    // The window's database components, in the order they are made; they go in the reverse.
    std::unique_ptr<TDataSource> SourceAnteprima;
    std::unique_ptr<TIBQuery> QueryAnteprima;
    std::unique_ptr<TIBDatabase> DatabaseVarnock;
    std::unique_ptr<TIBTransaction> TransactionVarnock;

    // A label is on its way to its printer: "&Stampa" and "Archivio" are off until it has arrived
    // or failed.
    bool Printing() const { return FPrintJob != nullptr; }

public slots:
    void ButtonArchivioClick();
    void ButtonStampanteClick();
    void ButtonStampaClick();
    void ButtonChiudiClick();
    void FormCreate();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // While a label is being sent the window stays until the job has ended and the default
    // printer is back, then closes.
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<TPrintJob> FPrintJob;
    bool FCloseAfterJob = false;

    void PrintJobEnded();
};
