#include "archive/Kebin2.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <memory>

void TBitBtn::paintEvent(QPaintEvent* /*e*/)
{
    constexpr int Margin = 2;
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QIcon glyph = option.icon;
    const QString caption = option.text;

    // Frame and focus as the style draws them, with no contents.
    option.icon = QIcon();
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    QPoint shift;
    if (option.state & (QStyle::State_Sunken | QStyle::State_On))
        shift = {style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                 style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this)};
    QRect glyphRect(QPoint(), option.iconSize);
    glyphRect.moveTo(rect().left() + Margin, contents.top() + (contents.height() - glyphRect.height()) / 2);
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    painter.drawPixmap(glyphRect.topLeft() + shift, glyph.pixmap(glyphRect.size(), devicePixelRatio(), mode));

    option.text = caption;
    option.rect =
        QRect(glyphRect.right() + 1, contents.top(), rect().right() - glyphRect.right(), contents.height());
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

namespace {

bool IsLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
           c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// A box hands on one line only: where a change brings in line breaks (a paste, a drop, a text set
// by the program), the new text is cut at its first one and the text around it stays. A name with
// a line break would read back as a settings line of its own.
void KeepOneLine(QLineEdit* Edit)
{
    auto Previous = std::make_shared<QString>(Edit->text());
    QObject::connect(Edit, &QLineEdit::textChanged, Edit, [Edit, Previous](const QString& Text) {
        if (std::none_of(Text.begin(), Text.end(), IsLineBreak)) {
            *Previous = Text;
            return;
        }
        // What the change put in: the text between the parts it left as they were.
        qsizetype Head = 0;
        while (Head < Text.size() && Head < Previous->size() && Text[Head] == (*Previous)[Head])
            ++Head;
        qsizetype Tail = 0;
        while (Tail < Text.size() - Head && Tail < Previous->size() - Head &&
               Text[Text.size() - 1 - Tail] == (*Previous)[Previous->size() - 1 - Tail])
            ++Tail;
        QString Added = Text.mid(Head, Text.size() - Head - Tail);
        Added.truncate(std::find_if(Added.begin(), Added.end(), IsLineBreak) - Added.begin());
        // The previous text holds no line break, so neither does the result.
        *Previous = Text.left(Head) + Added + Text.right(Tail);
        Edit->setText(*Previous);
        Edit->setCursorPosition(int(Head + Added.size()));
    });
}

}  // namespace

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

    KeepOneLine(Edit1);
    KeepOneLine(Edit2);

    // The prompt sizes itself to its text: here, on showing, and when its text or font changes
    // while shown.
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

void TKebIn2Form::FormActivate()
{
    Edit1->setFocus(Qt::ActiveWindowFocusReason);
}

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
            // A child's size hint changed while shown: the prompt's text or font, for one.
            Label1->adjustSize();
            break;
        default:
            break;
    }
    return QDialog::event(e);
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
    Label1->adjustSize();
    // Centred on the screen, not on the owner. A show from the window system is no new showing.
    if (!e->spontaneous()) {
        FActivated = false;
        const QScreen* Screen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
        if (Screen != nullptr) {
            QRect Frame = frameGeometry();
            Frame.moveCenter(Screen->geometry().center());
            move(Frame.topLeft());
        }
    }
    QDialog::showEvent(e);
}
