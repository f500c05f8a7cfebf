// The main window as the operator finds it after start: captions, layout at 96 dpi, enabled states,
// keyboard, the printer list, closing.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "app/BaseMain.h"
#include "platform/core/Exceptions.h"
#include "platform/printing/PrintSystem.h"
#include "platform/ui/Application.h"
#include "platform/view/DBGrid.h"
#include "tests/support/ModalAnswerer.h"

namespace {

// A print system with the printers of a test; a driver of "!" raises as an unreadable one does.
class ListedPrinters : public PrintSystem
{
public:
    struct Printer
    {
        std::string Name, Driver, Port;
        // False for a printer with no driver at all, which ReadDriver() reports as nullopt; an
        // empty Driver with this left true comes back as an empty text.
        bool HasDriver = true;
    };
    std::vector<Printer> Printers;
    bool EnumerationFails = false;

    bool EnumPrinters(std::vector<PrinterRecord>& records) override
    {
        if (EnumerationFails)
            return false;
        for (const Printer& p : Printers)
            records.push_back({p.Name, p.Port});
        return true;
    }
    // The first printer of that name decides: "!" raises, HasDriver false gives nullopt, otherwise
    // the driver's text is returned. An unknown name gives nullopt too.
    std::optional<std::string> ReadDriver(const std::string& printerName) override
    {
        for (const Printer& p : Printers)
            if (p.Name == printerName) {
                if (p.Driver == "!")
                    throw ERegistryException("Invalid data type for 'Driver'");
                return p.HasDriver ? std::optional(p.Driver) : std::nullopt;
            }
        return std::nullopt;
    }
    std::string GetDefaultPrinterEntry() override { return ",,,"; }
    std::unique_ptr<DefaultPrinterSwitch> SwitchDefaultPrinter(const std::string&) override
    {
        return std::make_unique<DefaultPrinterSwitch>();
    }
    int QueryPassThroughSupport(const std::string&) override { return 0; }
    // The tests here don't print, so a job started by mistake raises instead of seeming to work.
    std::unique_ptr<RawJob> StartRawJob(const std::string&, const std::string&) override
    {
        throw EPrinter("no jobs here");
    }
};

QStringList Items(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

}  // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    ListedPrinters FPrinters;

private slots:
    // Runs before each test and each data row, so printers or an EnumerationFails set by one row
    // don't reach the next. The assignment replaces only the contents of FPrinters; the address
    // handed to SetPrintSystem() stays the same.
    void init()
    {
        FPrinters = ListedPrinters();
        SetPrintSystem(&FPrinters);
    }
    void cleanup() { SetPrintSystem(nullptr); }

    void layoutAtStart()
    {
        TBaseMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QString("Demo stampa etichette Varnock.18"));
        QCOMPARE(form.size(), QSize(792, 466));
        // Positions are relative to each control's parent: Panel1's y of 0 is the top of the
        // bottom panel, which itself starts at 466 - 57 = 409. Captions are compared for push
        // buttons only.
        const struct
        {
            QWidget* widget;
            QRect geometry;
            QString caption;
        } controls[] = {
            {form.ButtonArchivio, {8, 9, 100, 21}, "Archivio"},
            {form.ButtonStampante, {8, 41, 100, 21}, "Stampante"},
            {form.PanelBottom, {0, 409, 792, 57}, ""},
            {form.Panel1, {576, 0, 216, 57}, ""},
            {form.ButtonStampa, {0, 8, 100, 28}, "&Stampa"},
            {form.ButtonChiudi, {100, 8, 100, 28}, "&Chiudi"},
            {form.EditArchivio, {109, 8, 668, 24}, ""},
            {form.ComboStampante, {109, 40, 668, 24}, ""},
            {form.GridAnteprima, {8, 72, 769, 329}, ""},
        };
        for (const auto& control : controls) {
            QCOMPARE(control.widget->geometry(), control.geometry);
            if (auto* button = qobject_cast<QPushButton*>(control.widget)) {
                QCOMPARE(button->text(), control.caption);
                QCOMPARE(button->focusPolicy(), Qt::NoFocus);
            }
        }
        QVERIFY(!form.ButtonStampa->isEnabled());
        QVERIFY(form.ButtonChiudi->isEnabled());
        QVERIFY(form.EditArchivio->text().isEmpty());
        QVERIFY(!form.EditArchivio->isReadOnly());
        QCOMPARE(form.ComboStampante->currentIndex(), -1);
        QVERIFY(!form.ComboStampante->isEditable());
        QCOMPARE(form.GridAnteprima->editTriggers(), QAbstractItemView::NoEditTriggers);
        // With this off, Tab leaves the grid instead of going from cell to cell; the focus round
        // in keyboard() depends on it.
        QVERIFY(!form.GridAnteprima->tabKeyNavigation());
        QVERIFY(form.GridAnteprima->horizontalHeader()->isVisible());
        QVERIFY(form.GridAnteprima->verticalHeader()->isVisible());
        QCOMPARE(form.font().pixelSize(), 13);
    }

    void keyboard()
    {
        TBaseMainForm form;
        form.show();
        // focusWidget() is null while no window of the application is active, and the keys below
        // are sent to the widget it returns.
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.EditArchivio));
        // Tab goes round the three controls that take the focus.
        const QList<QWidget*> order = {form.ComboStampante, form.GridAnteprima, form.EditArchivio};
        for (QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_COMPARE(QApplication::focusWidget(), next);
        }
        // Alt+S does nothing while "&Stampa" is disabled: no warning box comes up.
        ModalAnswerer answerer;
        QTest::keyClick(&form, Qt::Key_S, Qt::AltModifier);
        // Leaves time for a box raised from the event loop to come up before its absence is
        // checked.
        QTest::qWait(50);
        QVERIFY(answerer.Seen().empty());
        // "Stampante" moves the focus to the list, choosing nothing.
        form.ButtonStampante->click();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.ComboStampante));
        QCOMPARE(form.ComboStampante->currentIndex(), -1);
        QVERIFY(!form.ComboStampante->view()->isVisible());
    }

    void resizing()
    {
        TBaseMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.resize(1000, 700);
        // The grid keeps its right margin of 792 - 8 - 769 = 15 and its lower one of 466 - 72 -
        // 329 = 65, so it grows to 977 by 563. The edit, the list and the button stay as they
        // were.
        QTRY_COMPARE(form.GridAnteprima->geometry(), QRect(8, 72, 1000 - 8 - 15, 700 - 72 - 65));
        QCOMPARE(form.EditArchivio->geometry(), QRect(109, 8, 668, 24));
        QCOMPARE(form.ComboStampante->geometry(), QRect(109, 40, 668, 24));
        QCOMPARE(form.ButtonArchivio->geometry(), QRect(8, 9, 100, 21));
        // Panel1 keeps to the lower right corner. mapTo() gives its place in the window, here
        // (784, 643), where geometry() would be relative to its parent.
        QCOMPARE(form.Panel1->mapTo(&form, QPoint(0, 0)), QPoint(1000 - 216, 700 - 57));
    }

    void closing()
    {
        // WA_DeleteOnClose makes Qt delete the form, so it has to come from new and not live on
        // the stack. The QPointer turns null on deletion, which may come only once the event loop
        // runs, hence the QTRY below.
        auto* form = new TBaseMainForm;
        form->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<TBaseMainForm> alive(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QTest::keyClick(form, Qt::Key_C, Qt::AltModifier);
        QTRY_VERIFY(alive.isNull());
    }

    void printerList_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("messages");
        // name|driver|port per printer, ";" between printers; driver "-" for none, "!" unreadable.
        QTest::newRow("worked example")
            << "Banco 1|TERMO.DRV|LPT1:;Banco "
               "2|-|LPT2:;Spedizioni||COM1:;Ufficio|PSCRIPT|FILE:;Reparto|A.B.DRV|LPT1:,LPT2:"
            << QStringList{"Banco 1,TERMO,LPT1:", "Banco 2,,LPT2:", "Spedizioni,,COM1:",
                           "Ufficio,PSCRIPT,FILE:", "Reparto,A,LPT1:,LPT2:"}
            << QStringList{};
        QTest::newRow("no printers") << "" << QStringList{} << QStringList{};
        QTest::newRow("one printer, none chosen")
            << "Banco|.DRV|socket://127.0.0.1:9100" << QStringList{"Banco,,socket://127.0.0.1:9100"}
            << QStringList{};
        // The unreadable driver ends the filling: "Banco 1" stays in the list, "Banco 3" is not
        // reached though its own driver is readable, and one message is shown.
        QTest::newRow("error half-way")
            << "Banco 1|TERMO|LPT1:;Banco 2|!|LPT2:;Banco 3|X|LPT3:" << QStringList{"Banco 1,TERMO,LPT1:"}
            << QStringList{"Invalid data type for 'Driver'"};
        // A failed enumeration looks the same as having no printers: an empty list and no message.
        QTest::newRow("enumeration fails") << "fail" << QStringList{} << QStringList{};
    }
    void printerList()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, messages);
        if (setup == "fail") {
            FPrinters.EnumerationFails = true;
        } else if (!setup.isEmpty()) {
            // An empty setup must not get here: split() would give one empty entry, and part[1]
            // would be out of range.
            for (const QString& printer : setup.split(';')) {
                const QStringList part = printer.split('|');
                // A "-" is stored as the driver too, but with HasDriver false ReadDriver() doesn't
                // return it.
                FPrinters.Printers.push_back(
                    {part[0].toStdString(), part[1].toStdString(), part[2].toStdString(), part[1] != "-"});
            }
        }
        // Has to exist before the form: the list is filled during construction, and a box about an
        // unreadable driver comes up right then, with nobody else to answer it.
        ModalAnswerer answerer;
        TBaseMainForm form;
        QCOMPARE(Items(form.ComboStampante), entries);
        QCOMPARE(form.ComboStampante->currentIndex(), -1);
        QCOMPARE(answerer.Texts(), messages);
    }
};

// The application object comes first because the tests create widgets; the exit code is 0 only
// when no test failed.
int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window.moc"
