/*
 * Paints a dimming veil over the parent and a centred card on it, where one name is typed and then
 * committed or cancelled. The constructor builds the card from a set of texts and wires the field
 * and buttons to the signals. A change of text sets the confirm button's state first and is then
 * passed on as textEdited. None of the signals hides or deletes the sheet here, so the owner has
 * to do that. An event filter on the parent keeps the sheet's size in step, and resizeEvent keeps
 * the card centred.
 */
#include "NamingSheet.h"
#include "kit/TextField.h"

#include "platform/Text.h"
#include "kit/ActionButton.h"
#include "kit/StyledLabel.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "kit/ViewTheme.h"
#include "window/SessionRowDelegate.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The card: the skin's raised colour over the whole sheet, in dark look.
class SheetCard : public QWidget
{
public:
    explicit SheetCard(QWidget *parent) : QWidget(parent) { ViewTheme::follow(this); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(continuousRoundedRect(QRectF(rect()), NamingSheet::kRadius), MirlTheme::elevated());
        p.setPen(QPen(MirlTheme::faded(Qt::white, Style::ControlState::edgeOpacity), 1));
        // The one-wide pen straddles its path, so the path is inset by half a pixel: on a 360 wide
        // card it runs from 0.5 to 359.5 and the stroke covers 0 to 360 instead of being cut at
        // the edge.
        p.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), NamingSheet::kRadius));
    }
};

void styleField(QLineEdit &field)
{
    // Starts from the field's current palette, so roles not set below keep their colours when this
    // runs again after a skin change.
    QPalette palette = field.palette();
    palette.setColor(QPalette::Base, MirlTheme::faded(Qt::black, 0.25));
    palette.setColor(QPalette::Text, MirlTheme::text());
    palette.setColor(QPalette::PlaceholderText, MirlTheme::textTertiary());
    palette.setColor(QPalette::Highlight, MirlTheme::accent());
    palette.setColor(QPalette::HighlightedText, MirlTheme::text());
    palette.setColor(QPalette::Window, MirlTheme::elevated());
    palette.setColor(QPalette::WindowText, MirlTheme::text());
    palette.setColor(QPalette::Button, MirlTheme::elevated());
    palette.setColor(QPalette::Mid, MirlTheme::border());
    field.setPalette(palette);
}

} // namespace

NamingSheet::Texts NamingSheet::renameTexts()
{
    return {QStringLiteral("Rename session"), QString(), QStringLiteral("Title"), QStringLiteral("Rename"), 360};
}

NamingSheet::Texts NamingSheet::grantTexts()
{
    return {QStringLiteral("Grant a name"),
            QStringLiteral("Names are granted, never taken. This sticks only if you give it."), QStringLiteral("Name"),
            QStringLiteral("Grant"), 380};
}

NamingSheet::NamingSheet(const Texts &texts, const QString &draft, QWidget *parent) : QWidget(parent)
{
    // The object name hangs on the confirm text: a change to the word in renameTexts() must be
    // made here too, or the rename sheet takes the other name.
    setObjectName(texts.confirm == QLatin1String("Rename") ? QStringLiteral("renameSheet") : QStringLiteral("grantSheet"));
    setAccessibleName(texts.title);
    m_card = new SheetCard(this);
    m_card->setFixedWidth(texts.width);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(int(kPadding), int(kPadding), int(kPadding), int(kPadding));
    column->setSpacing(int(kSpacing));
    column->addWidget(new StyledLabel(texts.title, Style::FontSize::headline, Style::Weight::semibold,
                                        [] { return MirlTheme::text(); }));
    if (!texts.note.isEmpty())
        column->addWidget(TextStyles::callout(texts.note, [] { return MirlTheme::textSecondary(); })->wrapping());

    m_field = new TextField(draft);
    m_field->setPlaceholderText(texts.placeholder);
    m_field->setAccessibleName(texts.placeholder);
    m_field->setFont(Style::font(Style::FontSize::body));
    styleField(*m_field);
    // The field is the context object, so the connection ends with it and the lambda can't run on
    // a deleted field.
    connect(&SkinStore::shared(), &SkinStore::changed, m_field, [this] { styleField(*m_field); });
    column->addWidget(m_field);

    m_refusal = TextStyles::callout(QString(), [] { return SessionRowDelegate::attentionRed(); })->wrapping();
    m_refusal->setObjectName(QStringLiteral("refusal"));
    m_refusal->hide();
    column->addWidget(m_refusal);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(int(kButtonGap));
    buttons->addStretch(1);
    m_cancel = new ActionButton(QStringLiteral("Cancel"), ActionButton::Look::bordered);
    m_confirm = new ActionButton(texts.confirm, ActionButton::Look::borderedProminent);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);

    connect(m_cancel, &QAbstractButton::clicked, this, &NamingSheet::cancelled);
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        if (m_confirm->isEnabled())
            Q_EMIT committed(m_field->text());
    });
    // Return in the field commits whatever it holds, blank included.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { Q_EMIT committed(m_field->text()); });
    // The button is updated before textEdited goes out, so listeners find it matching the text.
    // QLineEdit::textChanged also fires for text set by code, and so does this signal.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        followField();
        Q_EMIT textEdited(text);
    });
    // The draft entered the field before textChanged was connected, so the button's first state is
    // set by hand.
    followField();

    ViewTheme::follow(this);
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
}

QString NamingSheet::text() const
{
    return m_field->text();
}

void NamingSheet::setRefusal(const QString &text)
{
    m_refusal->setText(text);
    m_refusal->setVisible(!text.isEmpty());
    m_card->adjustSize();
    // A refusal shown or hidden changes the card's height while the sheet keeps its size, so no
    // resize event would come; the null event asks for the centring alone.
    resizeEvent(nullptr);
}

QString NamingSheet::refusal() const
{
    // Tests isHidden() and not isVisible(), so a refusal set before the sheet is on screen is
    // already reported.
    return m_refusal->isHidden() ? QString() : m_refusal->text();
}

void NamingSheet::followField()
{
    m_confirm->setEnabled(!Text::trimmed(m_field->text()).isEmpty());
}

void NamingSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(kVeilOpacity)));
}

void NamingSheet::resizeEvent(QResizeEvent *event)
{
    if (event)
        QWidget::resizeEvent(event);
    m_card->adjustSize();
    // A sheet 1000 wide puts a 360 wide card at x = 320. On one 300 wide x is -30, and the card
    // overhangs both sides equally.
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
}

void NamingSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT cancelled();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool NamingSheet::eventFilter(QObject *watched, QEvent *event)
{
    // A move of the parent needs no answer, since a child's geometry is relative to it. The event
    // is watched, not consumed.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void NamingSheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (QWidget *p = parentWidget())
        setGeometry(p->rect());
    // setGeometry() with an unchanged rectangle sends no resize event, so the card is centred
    // explicitly.
    resizeEvent(nullptr);
    m_field->setFocus(Qt::OtherFocusReason);
    // With the draft selected, the first key typed replaces it.
    m_field->selectAll();
}
