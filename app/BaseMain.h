#pragma once

#include <QWidget>
#include <memory>

#include "ui_BaseMain.h"

class TDataSource;
class TIBQuery;
class TIBDatabase;
class TIBTransaction;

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

public slots:
    void ButtonArchivioClick();
    void ButtonStampanteClick();
    void ButtonStampaClick();
    void ButtonChiudiClick();
    void FormCreate();

protected:
    void resizeEvent(QResizeEvent* event) override;
};
