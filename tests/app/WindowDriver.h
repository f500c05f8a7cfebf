#pragma once

// Driving the main window as the operator does: the open dialog answered with a file (or
// cancelled), rows picked in the grid.

#include <QAbstractItemModel>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include "app/BaseMain.h"
#include "platform/view/DBGrid.h"
#include "tests/support/ModalAnswerer.h"

// Answers the open dialog by typing the file's full name and pressing Enter; an empty name
// cancels it. Any box that follows is answered by `answerer` as queued.
inline void ChooseArchive(TBaseMainForm& form, ModalAnswerer& answerer, const QString& path)
{
    answerer.Then([path](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        QVERIFY(dialog != nullptr);
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name != nullptr);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    });
    // A real click: what the handler raises goes through the application's default handler.
    QTest::mouseClick(form.ButtonArchivio, Qt::LeftButton);
}

inline QAbstractItemModel* Grid(TBaseMainForm& form)
{
    return form.GridAnteprima->model();
}

// Pressing "&Stampa" as the operator does, and waiting (events handled meanwhile) until the job
// it started, if any, has ended and its boxes have been answered; false when it goes on past
// timeoutMs.
inline bool PressStampa(TBaseMainForm& form, int timeoutMs = 150000)
{
    QTest::mouseClick(form.ButtonStampa, Qt::LeftButton);
    QDeadlineTimer deadline(timeoutMs);
    while (form.Printing() && !deadline.hasExpired())
        QTest::qWait(10);
    return !form.Printing();
}

// Presses "&Stampa" and answers every box; what the boxes said, "Title: text" each.
inline QStringList PressAndRead(TBaseMainForm& form)
{
    ModalAnswerer answerer;
    if (!PressStampa(form))
        return {"still printing"};
    QTest::qWait(20);
    QStringList said;
    for (const SeenModal& seen : answerer.Seen())
        said << seen.Title + ": " + seen.Text;
    return said;
}

inline void PickRow(TBaseMainForm& form, int row)
{
    form.GridAnteprima->setCurrentIndex(Grid(form)->index(row, 0));
}

// The grid's cells, row by row, cells joined by "|".
inline QStringList GridRows(TBaseMainForm& form, int limit = 100)
{
    QStringList rows;
    QAbstractItemModel* model = Grid(form);
    for (int r = 0; r < model->rowCount() && r < limit; ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(r, c).data().toString();
        rows << cells.join('|');
    }
    return rows;
}

inline QStringList GridTitles(TBaseMainForm& form)
{
    QStringList titles;
    for (int c = 0; c < Grid(form)->columnCount(); ++c)
        titles << Grid(form)->headerData(c, Qt::Horizontal).toString();
    return titles;
}
