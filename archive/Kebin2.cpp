#include "archive/Kebin2.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>

TKebIn2Form::TKebIn2Form(QWidget* Owner) : QDialog(Owner)
{
    setupUi(this);
    // A dialog frame of fixed size: caption and close box, no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(329, 148);

    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton, nullptr, OKBtn));
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton, nullptr, CancelBtn));
    connect(OKBtn, &QPushButton::clicked, this, &TKebIn2Form::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TKebIn2Form::CancelBtnClick);

    // The prompt sizes itself to its text, also when the caller changes text or font.
    Label1->installEventFilter(this);
    Label1->adjustSize();
    OKBtn->setFocus();
}

void TKebIn2Form::OKBtnClick()
{
    FAnswer = 1;
    close();
}

void TKebIn2Form::CancelBtnClick()
{
    FAnswer = 2;
    close();
}

void TKebIn2Form::FormActivate() { Edit1->setFocus(Qt::ActiveWindowFocusReason); }

bool TKebIn2Form::event(QEvent* e)
{
    switch (e->type()) {
        case QEvent::WindowActivate:
            if (!FActivated) {
                FActivated = true;
                FormActivate();
            }
            break;
        case QEvent::LayoutRequest:
            // A child's size hint changed while shown (the prompt's text, for one).
            Label1->adjustSize();
            break;
        default:
            break;
    }
    return QDialog::event(e);
}

bool TKebIn2Form::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == Label1 && e->type() == QEvent::FontChange) Label1->adjustSize();
    return QDialog::eventFilter(watched, e);
}

void TKebIn2Form::keyPressEvent(QKeyEvent* e)
{
    // Esc presses Cancel, so that its handler runs; QDialog would only reject().
    if (e->matches(QKeySequence::Cancel)) {
        CancelBtn->click();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TKebIn2Form::showEvent(QShowEvent* e)
{
    FActivated = false;
    Label1->adjustSize();
    // Centred on the screen, not on the owner.
    if (!e->spontaneous()) {
        const QScreen* Screen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
        if (Screen != nullptr) {
            QRect Frame = frameGeometry();
            Frame.moveCenter(Screen->geometry().center());
            move(Frame.topLeft());
        }
    }
    QDialog::showEvent(e);
}
