/*
 * Builds a modal welcome sheet that fills its parent and paints a blurred, darkened picture of the
 * window with a centred card on top. The constructor lays out the whole card first, then fits its
 * height and installs the event filters, since both steps need the finished set of widgets.
 * Showing the sheet takes the picture and runs an animation through setAppear, whose progress in
 * m_appear drives the veil, the card's opacity and its position together. Both buttons end in
 * complete(), which stores the flag, tells the view model, emits closed() and schedules the
 * sheet's deletion.
 */
#include "OnboardingSheet.h"

#include "theme/Blur.h"

#include "kit/ActionButton.h"
#include "kit/StyledLabel.h"
#include "session/AppViewModel.h"
#include "store/SettingsStore.h"
#include "kit/BrandMarkViews.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/MotionPreference.h"
#include "theme/Style.h"
#include "kit/ViewTheme.h"

#include <QKeyEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString kTitle = QStringLiteral("Welcome to Pellumbra Mac");
const QString kSubtitle =
    QStringLiteral("A native build stage for Mirl on Linux. Open a project, run a session, ship.");
const QString kNotice = QStringLiteral(
    "Independent third-party Linux app. Requires your own Pellumbra subscription from Qelvon. Not affiliated with, "
    "endorsed by, or part of Qelvon.");

// The frosted card the sheet's content stands on.
class SheetCard : public QWidget
{
public:
    explicit SheetCard(QWidget *parent) : QWidget(parent)
    {
        // Only the starting size: the width is final, while fitHeight may raise the height once
        // the layout is filled.
        setFixedSize(OnboardingSheet::kWidth, OnboardingSheet::kHeight);
        ViewTheme::follow(this);
    }

    // The card is 480 × 560 where its texts fit; where this desktop's text
    // runs to more lines than that, it grows to their height rather than cut
    // a line of them.
    void fitHeight()
    {
        // Call this once the layout holds its content. totalHeightForWidth gives -1 when nothing
        // in the layout depends on the width, so the larger of it and the minimum height counts. A
        // need of 600 gives a card 600 high; a need of 500, or no layout at all, leaves it at 560.
        const QLayout *column = layout();
        const int needed =
            column ? std::max(column->totalHeightForWidth(OnboardingSheet::kWidth), column->totalMinimumSize().height()) : 0;
        setFixedHeight(std::max(OnboardingSheet::kHeight, needed));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), OnboardingSheet::kRadius, OnboardingSheet::kRadius);
        // The clip keeps the frost, which is painted over a plain rectangle, inside the rounded
        // corners.
        p.setClipPath(shape);
        // An opaque dark floor first, so the sheet reads dark on every skin.
        p.fillPath(shape, QColor::fromRgbF(OnboardingSheet::kFloorWhite, OnboardingSheet::kFloorWhite, OnboardingSheet::kFloorWhite));
        FrostPanelBackground{MirlTheme::FrostRole::panel}.paint(p, QRectF(rect()));
    }
};

// The numbered circle of a step: the number on the skin's accent gradient.
class StepBadge : public QWidget
{
public:
    StepBadge(const QString &number, QWidget *parent) : QWidget(parent), m_number(number)
    {
        setFixedSize(int(OnboardingSheet::kBadgeSide), int(OnboardingSheet::kBadgeSide));
        ViewTheme::follow(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(MirlTheme::accentGradient(r));
        p.drawEllipse(r);
        p.setFont(Style::font(Style::FontSize::caption, Style::Weight::bold));
        // The pen was switched off so that the circle gets no outline; the number needs one again,
        // here black at 85% opacity over the gradient.
        p.setPen(QColor::fromRgbF(0, 0, 0, float(OnboardingSheet::kBadgeInkOpacity)));
        p.drawText(r, Qt::AlignCenter, m_number);
    }

private:
    QString m_number;
};

// How finely a centred text's measure is narrowed to even its lines.
constexpr int kBalanceStep = 4;

StyledLabel *centred(StyledLabel *label)
{
    label->wrapping();
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // A fixed measure, so the text wraps to its full height inside the centred
    // frame: the narrowest that keeps as few lines as the full measure, so
    // that a wrapped text's lines come out even and no word stands alone on
    // the last one.
    const int full = int(OnboardingSheet::kTextMaxWidth);
    // Heights stand in for line counts: the width shrinks from 400 in steps of 4 while the text
    // stays as high as at full width, and goes no lower than 200. A text with two lines at 400
    // that still has two at 260 but three at 256 ends up 260 wide.
    const int lines = label->heightForWidth(full);
    int narrow = full;
    for (int width = full; width >= full / 2 && label->heightForWidth(width) == lines; width -= kBalanceStep)
        narrow = width;
    label->setFixedWidth(narrow);
    return label;
}

} // namespace

OnboardingSheet::OnboardingSheet(AppViewModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_card(new SheetCard(this))
{
    setObjectName(QStringLiteral("onboardingSheet"));
    setAccessibleName(kTitle);
    setFocusPolicy(Qt::StrongFocus);

    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: icon, title, subtitle, notice.
    auto *header = new QVBoxLayout();
    header->setContentsMargins(int(kHeaderSide), int(kIconTop), int(kHeaderSide), 0);
    header->setSpacing(int(kHeaderSpacing));
    header->addWidget(new AppIconMarkView(kIconSize, true), 0, Qt::AlignHCenter);
    auto *title = new StyledLabel(kTitle, kTitleSize, Style::Weight::semibold, [] { return MirlTheme::text(); });
    title->setAlignment(Qt::AlignHCenter);
    header->addWidget(title, 0, Qt::AlignHCenter);
    header->addWidget(centred(TextStyles::callout(kSubtitle, [] { return MirlTheme::textSecondary(); })), 0,
                      Qt::AlignHCenter);
    auto *notice = centred(TextStyles::caption2(kNotice, [] { return MirlTheme::textTertiary(); }));
    // Set after centred() has measured the text, and on the top edge only, so the lines keep the
    // width they were measured for.
    notice->setContentsMargins(0, int(kNoticeTop), 0, 0);
    header->addWidget(notice, 0, Qt::AlignHCenter);
    column->addLayout(header);

    // The three steps.
    auto *steps = new QVBoxLayout();
    steps->setContentsMargins(int(kStepsSide), int(kStepsTop), int(kStepsSide), 0);
    steps->setSpacing(int(kStepSpacing));
    steps->addWidget(step(QStringLiteral("1"), QStringLiteral("Connect your Pellumbra"),
                          QStringLiteral("Sign in with the Pellumbra subscription you already pay Qelvon for. This app "
                                         "does not sell or replace that subscription.")));
    steps->addWidget(step(QStringLiteral("2"), QStringLiteral("Open a project folder"),
                          QStringLiteral("Ctrl+O or the project chip. File & shell tools stay inside that folder. "
                                         "Reveal in Files or Terminal anytime.")));
    steps->addWidget(step(QStringLiteral("3"), QStringLiteral("Build with guardrails you own"),
                          QStringLiteral("Writes and shell need your OK by default. Approve with a real diff preview. "
                                         "YOLO is opt-in in Settings.")));
    column->addLayout(steps);
    // The gap of 20 holds even when the texts fill the card; the stretch after it takes the spare
    // height, which keeps the buttons at the bottom edge.
    column->addSpacing(int(kMinimumGap));
    column->addStretch(1);

    // The two ways out.
    auto *buttons = new QVBoxLayout();
    buttons->setContentsMargins(int(kStepsSide), 0, int(kStepsSide), int(kButtonsBottom));
    buttons->setSpacing(int(kButtonSpacing));
    m_primary = new ActionButton(QStringLiteral("Let's build"), ActionButton::Look::borderedProminent);
    m_primary->setTitleWeight(Style::Weight::semibold);
    m_primary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The hint is taken to hold ActionButton::kPaddingY above and below the title already, so only
    // the difference to 12 is added, twice. Were that padding 5, the button would grow by 2 × (12
    // − 5) = 14.
    m_primary->setMinimumHeight(m_primary->sizeHint().height() + int(2 * (kPrimaryPaddingY - ActionButton::kPaddingY)));
    m_secondary = new ActionButton(QStringLiteral("Open Settings first…"), ActionButton::Look::link);
    m_secondary->setTint(MirlTheme::textSecondary());
    // setTint is given a colour, not a function as the labels are, so it has to be set again when
    // the skin changes. With the button as context, the connection ends with it.
    connect(&SkinStore::shared(), &SkinStore::changed, m_secondary, [this] { m_secondary->setTint(MirlTheme::textSecondary()); });
    buttons->addWidget(m_primary);
    buttons->addWidget(m_secondary, 0, Qt::AlignHCenter);
    column->addLayout(buttons);

    // Must follow the last addLayout, as it measures the filled column. The cast holds because the
    // constructor makes m_card a SheetCard; the member is a plain QWidget since that class is
    // local to this file.
    static_cast<SheetCard *>(m_card)->fitHeight();

    connect(m_primary, &QAbstractButton::clicked, this, &OnboardingSheet::complete);
    connect(m_secondary, &QAbstractButton::clicked, this, &OnboardingSheet::openSettingsFirst);

    // Return anywhere on the sheet presses the default button.
    m_card->installEventFilter(this);
    // findChildren searches the whole tree, so this reaches the nested labels and both buttons,
    // but only widgets that exist now: one added to the card later needs the filter installed on
    // it too.
    for (QWidget *child : m_card->findChildren<QWidget *>())
        child->installEventFilter(this);
    ViewTheme::follow(this);
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
}

// The row and its labels are made without a parent. Qt gives them one when their layouts are
// joined to a layout that stands on a widget, so a widget added here has to go into one of these
// layouts.
QWidget *OnboardingSheet::step(const QString &number, const QString &title, const QString &detail)
{
    auto *row = new QWidget();
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(kStepSpacing));
    layout->addWidget(new StepBadge(number, row), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(int(kStepTextSpacing));
    // The step's title is set no smaller than its detail, which reads as
    // body text: a title under its text would read as a footnote.
    texts->addWidget(new StyledLabel(title, Style::FontSize::headline, Style::Weight::semibold,
                                       [] { return MirlTheme::text(); }));
    texts->addWidget(TextStyles::caption(detail, [] { return MirlTheme::textSecondary(); })->wrapping());
    layout->addLayout(texts, 1);
    return row;
}

void OnboardingSheet::complete()
{
    // The settings are read whole, changed in one field and written back, so the others keep their
    // values. Without a store nothing is recorded, yet the sheet still closes.
    if (SettingsStore *store = m_app.settingsStore()) {
        AppSettings settings = store->settings();
        settings.hasCompletedOnboarding = true;
        store->setSettings(settings);
    }
    m_app.setShowOnboarding(false);
    hide();
    Q_EMIT closed();
    // Deletion waits for the event loop, because this runs inside a button's click handler and
    // openSettingsFirst goes on using the sheet after it returns.
    deleteLater();
}

void OnboardingSheet::openSettingsFirst()
{
    complete();
    m_app.setShowSettings(true);
}

void OnboardingSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!m_behind.isNull()) {
        p.setOpacity(m_appear);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(rect()), m_behind);
        // The veil's alpha already includes m_appear, so the painter's opacity goes back to 1 or
        // the progress would count twice. Half way through, the veil's alpha is 0.45 × 0.5 =
        // 0.225.
        p.setOpacity(1);
    }
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(kDimOpacity * m_appear)));
}

void OnboardingSheet::captureBehind()
{
    // The views beside the layer the sheet stands in, drawn small and
    // blurred once; the sheet is modal, so what lies behind stays put.
    QWidget *layer = parentWidget();
    QWidget *window = layer ? layer->parentWidget() : nullptr;
    // With no widget above the layer, or an empty sheet, there is nothing to draw: the picture
    // becomes null and paintEvent paints the veil alone.
    if (!window || width() <= 0 || height() <= 0) {
        m_behind = QImage();
        return;
    }
    // A 1280 × 800 sheet gives a 320 × 200 picture. A tiny sheet would round to zero, and an image
    // without pixels cannot be painted on, hence the floor of 1 × 1.
    const QSize small = (QSizeF(size()) * kBehindScale).toSize().expandedTo(QSize(1, 1));
    QImage picture(small, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    {
        // The scale lets the views be drawn at their usual window positions. The inner block ends
        // the painter before the picture goes to the blur.
        QPainter painter(&picture);
        painter.scale(kBehindScale, kBehindScale);
        for (QObject *child : window->children()) {
            auto *view = qobject_cast<QWidget *>(child);
            // The layer is left out because it holds the sheet itself; hidden views and separate
            // windows are not part of what is seen behind.
            if (!view || view == layer || view->isHidden() || view->isWindow())
                continue;
            view->render(&painter, view->pos(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
    }
    // The radius shrinks with the picture: 18 × 0.25 = 4.5 here looks like 18 once paintEvent
    // stretches it back.
    m_behind = Blur::blurred(picture, kBehindBlur * kBehindScale);
}

void OnboardingSheet::setAppear(double progress)
{
    m_appear = std::clamp(progress, 0.0, 1.0);
    if (m_appear >= 1) {
        // In place: the card draws straight to the window again.
        m_card->setGraphicsEffect(nullptr);
    } else {
        // One effect is reused for the whole run. setGraphicsEffect owns it and deletes it when
        // null is set above, so a run that starts again from below 1 makes a new one.
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_card->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(m_card);
            m_card->setGraphicsEffect(effect);
        }
        effect->setOpacity(m_appear);
    }
    placeCard();
    update();
}

void OnboardingSheet::placeCard()
{
    // The offset is subtracted, so the card starts 16 above its place: with a sheet 800 high and a
    // card of 560 it moves from 104 at progress 0, through 112 at 0.5, to 120 at 1.
    const double slide = (1 - m_appear) * kAppearSlide;
    m_card->move((width() - m_card->width()) / 2, int(std::lround((height() - m_card->height()) / 2.0 - slide)));
}

void OnboardingSheet::keyPressEvent(QKeyEvent *event)
{
    // Serves the case where the sheet itself has the focus, since the event filter sits on the
    // card, its children and the parent, not on the sheet.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_primary->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OnboardingSheet::eventFilter(QObject *watched, QEvent *event)
{
    // The sheet covers its layer, whatever the window's size.
    if (watched == parentWidget()) {
        // The new geometry leads to resizeEvent, which centres the card and takes a fresh picture.
        // Returning false lets the parent handle its own event as well.
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }
    // A Return sent to the secondary button passes this filter, so that button gets it first.
    // Returning true below ends the event, so one key press gives one click.
    if (event->type() == QEvent::KeyPress && watched != m_secondary) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_primary->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OnboardingSheet::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCard();
    // A hidden sheet needs no picture yet; showEvent takes it.
    if (isVisible())
        captureBehind();
}

void OnboardingSheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (QWidget *p = parentWidget())
        setGeometry(p->rect());
    captureBehind();
    // Once more after the window's first layout, which may follow this show.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The queued call has the sheet as its context, so it is dropped if the sheet is
            // deleted first.
            captureBehind();
            update();
        },
        Qt::QueuedConnection);
    m_primary->setFocus(Qt::OtherFocusReason);
    // The card fades in as it comes down into place, unless the desktop
    // asks for less motion.
    if (MotionPreference::shared().reduceMotion()) {
        setAppear(1);
        return;
    }
    // Made on the first show and kept, as start() without a deletion policy leaves the animation
    // alive for a later show.
    if (!m_appearAnimation) {
        m_appearAnimation = new QVariantAnimation(this);
        m_appearAnimation->setDuration(kAppearMs);
        m_appearAnimation->setEasingCurve(Style::easeOut());
        m_appearAnimation->setStartValue(0.0);
        m_appearAnimation->setEndValue(1.0);
        connect(m_appearAnimation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &value) { setAppear(value.toDouble()); });
    }
    // m_appear is 1 until the first run, so it goes to 0 before the start; otherwise the card
    // could be seen in its final place before it moves.
    setAppear(0);
    m_appearAnimation->start();
}
