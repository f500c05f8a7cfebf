#pragma once

// The two-field input dialog: a prompt over two edit boxes, OK and Cancel. Its design texts ask for
// a date and a number; its one user, the server location prompt, replaces caption, prompt and font
// before showing it. How it was left is in FAnswer alone: the modal result is Rejected every time.

#include <QDialog>
#include <QPushButton>

// The dialog's buttons, laid out as the program's bitmap buttons always were: the glyph 2 pixels
// from the left edge and the caption centred in the room to its right. Declared before the
// generated form, which uses it.
class TBitBtn : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* e) override;
};

#include "ui_Kebin2.h"

class TKebIn2Form : public QDialog, public Ui::TKebIn2Form
{
    Q_OBJECT

public:
    explicit TKebIn2Form(QWidget* Owner);

    // 0 while open and when closed another way, 1 after OKBtnClick, 2 after CancelBtnClick.
    short FAnswer = 0;

public slots:
    void OKBtnClick();
    void CancelBtnClick();
    void FormActivate();

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // FormActivate runs once per showing, when the window first becomes active.
    bool FActivated = false;
};
