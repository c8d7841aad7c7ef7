/*
 * Shows the store's selected result on a stage with a caption under it, or the empty hero, with
 * status banners sliding in at the top. Each change of the store runs follow(), which picks the
 * content, hands the item to stage and caption, starts the fades and ends in relayout(). There
 * stage and caption are sized against each other, as the room of each depends on the other. The
 * caption and its prompt choose their inks while painting, from the stage colours beneath them.
 * Hero and banners each have an animation whose end handler tidies up after it.
 */
#include "imagine/views/ImagineCanvas.h"
#include "kit/RowControls.h"
#include "imagine/views/ImagineCanvasParts.h"
#include "imagine/views/ImagineEmptyHero.h"
#include "imagine/ImagineStore.h"
#include "imagine/views/StageVideoPlayer.h"
#include "stage/BackgroundSettings.h"
#include "theme/MirlTheme.h"
#include "theme/TextContrast.h"
#include "kit/StageBackdrop.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "kit/ViewTheme.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVariantAnimation>
#include <cmath>

namespace {

// The top banner: 14 points below the canvas's top edge, easing in 0.18 s.
constexpr int kBannerTop = 14;
constexpr int kBannerDurationMs = 180;
constexpr int kHeroFadeMs = Style::Duration::moderate;

// The round X's centre lies on the item's top-trailing corner.
constexpr int kDeleteShift = 14;
constexpr int kBadgeInset = 12;

// Caption.
constexpr int kCaptionPaddingX = 20;
constexpr int kCaptionPaddingBelow = 14;
constexpr int kCaptionSpacing = 10;
constexpr double kPromptFontSize = 13;
constexpr double kPromptInkOpacity = 0.9;
constexpr int kPromptMaxLines = 3;
constexpr int kMetaGap = 8;
// The plate under the caption's texts where the stage behind them is too
// uneven to read on.
constexpr double kPlateRadius = 10;
constexpr int kPlatePaddingX = 10;
// Less than kCaptionSpacing, so the plate ends 4 points above the action chip.
constexpr int kPlatePaddingBelow = 6;
// Room above the prompt, where the plate begins.
constexpr int kPlatePaddingTop = 6;

// `text` cut to at most `lines` lines of `width`, the last one ending in an ellipsis.
QString elideLines(const QString &text, const QFont &font, int width, int lines)
{
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QString result;
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++count;
        // The last allowed line takes all the text that is left, not just its own part, so that
        // eliding shows whether something was cut. simplified() turns line breaks in it into
        // spaces; a rest that fits is kept without an ellipsis.
        if (count == lines) {
            const QString rest = text.mid(line.textStart()).simplified();
            result += QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // The lines are joined without breaks, so it is the label's own word wrap that breaks them
        // again.
        result += text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return result;
}

// Fades a widget through a QGraphicsOpacityEffect, made at the first value below 1 and removed
// again at 1, so that a widget at rest paints directly. The widget owns the effect, and setting a
// null one deletes it.
void setOpacity(QWidget *widget, double opacity)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (opacity >= 1) {
        if (effect)
            widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

} // namespace

// ---- Caption ----

// The prompt: plain text the user can select, cut to three lines.
class ImagineCaption::PromptLabel : public QLabel
{
public:
    // The parent has to be an ImagineCaption, since paintEvent() casts it to one to ask for the
    // ground under the text.
    explicit PromptLabel(QWidget *parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFont(Style::font(kPromptFontSize));
        setCursor(Qt::IBeamCursor);
        followSkin();
        connect(&SkinStore::shared(), &SkinStore::changed, this, [this] { followSkin(); });
    }
    // Keeps the whole text beside the cut one shown, so that a wider label can bring back what a
    // narrow one left out; assistive tools get it whole.
    void setFullText(const QString &text)
    {
        m_full = text;
        setAccessibleName(text);
        refit();
    }
    QString fullText() const { return m_full; }
    void refit() { setText(elideLines(m_full, font(), width(), kPromptMaxLines)); }
    void followSkin()
    {
        QPalette p = palette();
        p.setColor(QPalette::WindowText, MirlTheme::faded(MirlTheme::text(), kPromptInkOpacity));
        p.setColor(QPalette::Text, MirlTheme::faded(MirlTheme::text(), kPromptInkOpacity));
        p.setColor(QPalette::Highlight, MirlTheme::faded(MirlTheme::accent(), 0.45));
        p.setColor(QPalette::HighlightedText, MirlTheme::text());
        setPalette(p);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }
    void paintEvent(QPaintEvent *event) override
    {
        // The prompt lies straight on the stage: its ink reads on the stage
        // from the darkest to the lightest under it.
        const auto *caption = static_cast<const ImagineCaption *>(parentWidget());
        const QColor ink = MessageInks::readableAcross(MirlTheme::faded(MirlTheme::text(), kPromptInkOpacity),
                                                       caption->groundUnder(geometry()), TextContrast::Role::primary);
        // setPalette() can ask for another repaint, so it is called only for a new ink; otherwise
        // each paint could bring on the next.
        if (palette().color(QPalette::WindowText) != ink) {
            QPalette p = palette();
            p.setColor(QPalette::WindowText, ink);
            p.setColor(QPalette::Text, ink);
            setPalette(p);
        }
        QLabel::paintEvent(event);
    }

private:
    QString m_full;
};

ImagineCaption::ImagineCaption(QWidget *parent) : QWidget(parent), m_prompt(new PromptLabel(this))
{
    ViewTheme::follow(this);
}

// Takes over the chip: it becomes a child of the caption, and a different one passed later deletes
// it. Passing the same chip keeps it, and null leaves the caption without one.
void ImagineCaption::setItem(const ImagineResult &item, QWidget *actionChip)
{
    m_prompt->setFullText(item.prompt);
    m_meta = {title(item.aspect), ImagineScreen::sourceLabel(item.authSource), ImagineScreen::modelMark(item.model)};
    if (m_actionChip != actionChip) {
        delete m_actionChip;
        m_actionChip = actionChip;
        if (actionChip) {
            actionChip->setParent(this);
            actionChip->show();
        }
    }
    relayout();
    update();
}

QString ImagineCaption::promptText() const
{
    return m_prompt->fullText();
}

int ImagineCaption::metaHeight() const
{
    return int(std::ceil(QFontMetricsF(Style::font(Style::FontSize::caption, Style::Weight::semibold)).height()));
}

// Adds up the same parts that relayout() places, so the two must change together. With a prompt 48
// high, a meta line of 14 and a chip of 30 it gives 6 + 48 + 10 + 14 + 10 + 30 + 14 = 132. Without
// a chip both gaps of 10 stay.
int ImagineCaption::heightForWidth(int width) const
{
    // At least 1, since elideLines() gives back the text uncut for a width of 0 or less.
    const int textWidth = std::max(1, width - 2 * kCaptionPaddingX);
    const QString shown = elideLines(m_prompt->fullText(), m_prompt->font(), textWidth, kPromptMaxLines);
    const int promptHeight = m_prompt->fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, shown).height();
    const int chipHeight = m_actionChip ? m_actionChip->sizeHint().height() : 0;
    return kPlatePaddingTop + promptHeight + kCaptionSpacing + metaHeight() + kCaptionSpacing + chipHeight + kCaptionPaddingBelow;
}

void ImagineCaption::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ImagineCaption::relayout()
{
    const int textWidth = std::max(1, width() - 2 * kCaptionPaddingX);
    m_prompt->setGeometry(kCaptionPaddingX, 0, textWidth, 0);
    const QString shown = elideLines(m_prompt->fullText(), m_prompt->font(), textWidth, kPromptMaxLines);
    const int promptHeight = m_prompt->fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, shown).height();
    m_prompt->setGeometry(kCaptionPaddingX, kPlatePaddingTop, textWidth, promptHeight);
    if (m_actionChip) {
        const QSize chip = m_actionChip->sizeHint();
        const int top = kPlatePaddingTop + promptHeight + kCaptionSpacing + metaHeight() + kCaptionSpacing;
        // The chip ends where the prompt's column ends: in a caption 300 wide, a chip of 120
        // starts at 160.
        m_actionChip->setGeometry(width() - kCaptionPaddingX - chip.width(), top, chip.width(), chip.height());
    }
}

void ImagineCaption::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFont font = Style::font(Style::FontSize::caption, Style::Weight::semibold);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    double x = kCaptionPaddingX;
    if (const double opacity = plateOpacity(); opacity > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(MirlTheme::faded(MirlTheme::elevated(), opacity));
        painter.drawRoundedRect(plateRect(), kPlateRadius, kPlateRadius);
    }
    // The meta line lies on the stage, or on the plate over it.
    const QRectF meta = metaRect();
    painter.setPen(MessageInks::readableAcross(MirlTheme::textSecondary(), groundUnder(meta), TextContrast::Role::secondary));
    const double top = meta.top();
    for (const QString &text : m_meta) {
        painter.drawText(QRectF(x, top, metrics.horizontalAdvance(text) + 1, metaHeight()), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += metrics.horizontalAdvance(text) + kMetaGap;
    }
}

// Follows the prompt's placed geometry, so it is right only after relayout(). QRect's bottom() is
// the last row inside, hence the 1: a prompt at 6 with height 48 ends at 53, and the line starts
// at 64.
QRectF ImagineCaption::metaRect() const
{
    return QRectF(0, m_prompt->geometry().bottom() + 1 + kCaptionSpacing, width(), metaHeight());
}

QRectF ImagineCaption::plateRect() const
{
    // Around the prompt and the meta line, as far as the caption reaches.
    const QRectF text = QRectF(m_prompt->geometry()).united(metaRect());
    // Starts 10 points left of the text, at the caption's own top edge, and leaves the chip
    // outside: with the prompt at 6, 48 high, and a meta line of 14 it ends at 84.
    return QRectF(kCaptionPaddingX - kPlatePaddingX, 0, m_prompt->width() + 2 * kPlatePaddingX,
                  text.bottom() + kPlatePaddingBelow);
}

double ImagineCaption::plateOpacity() const
{
    // The texts lie straight on the stage; where the stage under them runs
    // from dark to light so that no ink reads across it, a plate of the
    // skin's panel colour evens it out, as dense as the text needs.
    const MessageInks::Span under = stageSpanUnder(this, plateRect());
    // The larger of the two needs wins, so one plate serves both the prompt's ink and the meta
    // line's. The span comes from stageSpanUnder() and not from groundUnder(), which itself calls
    // plateOpacity() and would recurse without end.
    return std::max(MessageInks::plateOpacity(MirlTheme::faded(MirlTheme::text(), kPromptInkOpacity), under,
                                              MirlTheme::elevated(), TextContrast::Role::primary),
                    MessageInks::plateOpacity(MirlTheme::textSecondary(), under, MirlTheme::elevated(),
                                              TextContrast::Role::secondary));
}

// The ground a text is read against: the stage, with the plate over it when there is one. The
// opacity comes from the whole plate's rectangle even if `rect` is only a part, since one density
// is painted throughout.
MessageInks::Span ImagineCaption::groundUnder(const QRectF &rect) const
{
    const MessageInks::Span under = stageSpanUnder(this, rect);
    const double opacity = plateOpacity();
    return opacity > 0 ? MessageInks::spanOver(under, MirlTheme::faded(MirlTheme::elevated(), opacity)) : under;
}

// ---- Stage ----

ImagineStageView::ImagineStageView(ImagineStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_badge(new ImagineVideoBadge(this)), m_delete(new StageDeleteButton(this))
{
    ViewTheme::follow(this);
    m_badge->hide();
    m_delete->hide();
    // Taking the item off the stage is done here through the store, while deleting it from the
    // gallery is only passed on with the item's id.
    connect(m_delete, &StageDeleteButton::removeFromStageRequested, this, [this] { m_store.clearCanvas(); });
    connect(m_delete, &StageDeleteButton::deleteFromGalleryRequested, this, [this] {
        if (m_item)
            Q_EMIT deleteRequested(m_item->id);
    });
}

// Swaps the stage to another item, or clears it when there is none. At most one of m_still and
// m_video exists: the matching one is reused for the next item of its kind, the other is deleted,
// and relayout() hands over the file.
void ImagineStageView::setItem(const std::optional<ImagineResult> &item)
{
    // Most store changes leave the canvas item as it is: nothing to redo.
    if (item == m_item && (!item || m_still || m_video))
        return;
    // Compared before m_item is overwritten. A change of other fields, such as the prompt, then
    // keeps the measured size.
    const bool sameFile = item && m_item && item->fileURL == m_item->fileURL && item->kind == m_item->kind
        && item->posterFileName == m_item->posterFileName;
    m_item = item;
    if (!item) {
        delete m_still;
        m_still = nullptr;
        delete m_video;
        m_video = nullptr;
        m_natural.reset();
        m_badge->hide();
        m_delete->hide();
        setAccessibleName(QString());
        return;
    }
    if (!sameFile) {
        // The size comes from the poster for a video, else from the file itself.
        const std::optional<QString> poster = m_store.posterPath(*item);
        m_natural = ImagineScreen::imagePixelSize(poster.value_or(item->fileURL.toLocalFile()));
    }
    if (item->isVideo()) {
        delete m_still;
        m_still = nullptr;
        if (!m_video) {
            m_video = new StageVideoPlayer(m_store, this);
            m_video->show();
        }
    } else {
        delete m_video;
        m_video = nullptr;
        if (!m_still) {
            m_still = new RoundedStageStill(nullptr, this);
            // Clicks fall through to the stage, which leaves them to the canvas and its
            // mousePressEvent().
            m_still->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_still->show();
        }
    }
    m_badge->setVisible(item->isVideo());
    m_delete->show();
    setAccessibleName(item->isVideo() ? QStringLiteral("Imagine video on stage") : QStringLiteral("Imagine still on stage"));
    setAccessibleDescription(item->prompt);
    relayout();
}

QRect ImagineStageView::itemRect() const
{
    if (!m_item)
        return {};
    const QSize fitted = ImagineScreen::stageFit(QSizeF(size()), m_natural ? std::optional<QSizeF>(QSizeF(*m_natural)) : std::nullopt);
    // Centred; an odd remainder leaves the extra point on the trailing side.
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void ImagineStageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ImagineStageView::relayout()
{
    if (!m_item)
        return;
    const QRect frame = itemRect();
    if (m_still) {
        m_still->setGeometry(frame);
        m_still->setSource(m_item->fileURL.toLocalFile(), QSizeF(frame.size()), stillMaxPixel);
    }
    if (m_video) {
        m_video->setGeometry(frame);
        m_video->setUrl(m_item->fileURL);
    }
    const QSize badge = m_badge->sizeHint();
    m_badge->setGeometry(QRect(frame.topLeft() + QPoint(kBadgeInset, kBadgeInset), badge));
    // The X's circle in the item's top-trailing corner, moved out by half its
    // size so that its centre lies on the corner itself.
    const double side = StageDeleteButton::frameSize;
    const QRectF item(frame);
    // For a circle 28 wide the centre starts 14 left of and 14 below the corner, and the shift of
    // 14 each way puts it on the corner.
    const QPointF centre = QRectF(item.right() - side, item.top(), side, side).center() + QPointF(kDeleteShift, -kDeleteShift);
    const QSize button = m_delete->sizeHint();
    m_delete->setGeometry(QRectF(centre - QPointF(button.width() / 2.0, button.height() / 2.0), QSizeF(button)).toRect());
    // A still or video just created lies above its older siblings, so these two are brought to the
    // front again.
    m_badge->raise();
    m_delete->raise();
    update();
}

void ImagineStageView::paintEvent(QPaintEvent *)
{
    if (!m_item)
        return;
    // The blurred shadow is drawn once per item size and reused. While the
    // window is being resized the last one is stretched to the new size; it
    // is blurred afresh once the resize settles.
    const QRect frame = itemRect();
    const qreal ratio = devicePixelRatioF();
    const int margin = int(ImagineLook::itemShadowRadius * 2 + ImagineLook::itemShadowOffsetY);
    StageBackdrop *window = StageBackdrop::of(this);
    // Runs at each paint that gets here; UniqueConnection keeps the connections from piling up. It
    // works with a member function pointer but not with a lambda.
    connect(window, &StageBackdrop::resizeSettled, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
    // Stretching needs an old image at the same pixel ratio. m_shadowFrame stays at the old size,
    // so the first paint once the resize is over sees the mismatch and draws anew.
    if (!m_shadow.isNull() && m_shadowFrame != frame.size() && qFuzzyCompare(m_shadow.devicePixelRatio(), ratio)
        && window->isLiveResizing()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(frame.topLeft() - QPoint(margin, margin), frame.size() + QSize(2 * margin, 2 * margin)),
                          m_shadow);
        return;
    }
    if (m_shadow.isNull() || m_shadowFrame != frame.size() || !qFuzzyCompare(m_shadow.devicePixelRatio(), ratio)) {
        m_shadowFrame = frame.size();
        // Sized in device pixels: a 400 by 300 item with a margin of 50 needs 500 by 400 points,
        // which is 1000 by 800 pixels at ratio 2. Setting the ratio afterwards lets the painter
        // count in points.
        m_shadow = QImage((frame.size() + QSize(2 * margin, 2 * margin)) * ratio, QImage::Format_ARGB32_Premultiplied);
        m_shadow.setDevicePixelRatio(ratio);
        m_shadow.fill(Qt::transparent);
        QPainter shadow(&m_shadow);
        shadow.setRenderHint(QPainter::Antialiasing);
        ImagineLook::paintItemShadow(shadow, QRectF(QPointF(margin, margin), QSizeF(frame.size())));
    }
    QPainter painter(this);
    // The margin is taken off again so that the shadow lines up with the item, which paints over
    // it later as a child.
    painter.drawImage(frame.topLeft() - QPoint(margin, margin), m_shadow);
}

// ---- Canvas ----

ImagineCanvas::ImagineCanvas(ImagineStore &store, PellumbraAuth &auth, BackgroundSettings &background, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_background(background)
    , m_hero(new ImagineEmptyHero(store, auth, this))
    , m_stage(new ImagineStageView(store, this))
    , m_caption(new ImagineCaption(this))
    , m_pill(new ImagineWritingPill(this))
    , m_saved(new GallerySavedBanner(this))
    , m_bannerAnimation(new QVariantAnimation(this))
    , m_heroFade(new QVariantAnimation(this))
{
    m_hero->hide();
    m_stage->hide();
    m_caption->hide();
    m_pill->hide();
    m_saved->hide();
    m_bannerAnimation->setDuration(kBannerDurationMs);
    m_bannerAnimation->setEasingCurve(Style::easeOut());
    m_bannerAnimation->setStartValue(0.0);
    m_bannerAnimation->setEndValue(1.0);
    connect(m_bannerAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_bannerProgress = value.toDouble();
        placeBanners();
    });
    // Only a run that reaches its end comes here; stop() midway does not emit finished, so
    // animateBanner() sets the state itself.
    connect(m_bannerAnimation, &QVariantAnimation::finished, this, [this] {
        m_leavingBanner = ImagineScreen::TopBanner::none;
        m_bannerProgress = 1;
        placeBanners();
    });
    m_heroFade->setDuration(kHeroFadeMs);
    m_heroFade->setEasingCurve(Style::easeInOut());
    connect(m_heroFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        setOpacity(m_hero, value.toDouble());
    });
    // The content is looked at when the fade ends, so one handler serves both directions; a hero
    // that has faded in stays visible.
    connect(m_heroFade, &QVariantAnimation::finished, this, [this] {
        if (m_content != ImagineScreen::CanvasContent::hero)
            m_hero->hide();
        setOpacity(m_hero, 1);
    });

    connect(m_stage, &ImagineStageView::deleteRequested, this, &ImagineCanvas::deleteRequested);
    connect(m_saved, &QAbstractButton::clicked, this, &ImagineCanvas::openGalleryRequested);
    connect(m_hero, &ImagineEmptyHero::connectRequested, this, &ImagineCanvas::connectRequested);
    connect(m_hero, &ImagineEmptyHero::toggleGalleryRequested, this, &ImagineCanvas::toggleGalleryRequested);
    connect(m_hero, &ImagineEmptyHero::backgroundClicked, this, &ImagineCanvas::heroBackgroundClicked);
    connect(&m_store, &ImagineStore::changed, this, &ImagineCanvas::follow);
    connect(&m_background, &BackgroundSettings::changed, this, [this] { m_pill->setBubbleOpacity(m_background.bubbleOpacity()); });
    m_pill->setBubbleOpacity(m_background.bubbleOpacity());
    follow();
}

ImagineCanvas::~ImagineCanvas() = default;

void ImagineCanvas::setStillActionChipFactory(ActionChipFactory factory)
{
    m_factory = std::move(factory);
    // Forgets the captioned item, so that follow() asks the new factory for a chip even when the
    // selection is the same.
    m_captionItem.reset();
    follow();
}

// In the canvas's coordinates, while the stage's own itemRect() counts from the stage; empty
// unless an item is the content.
QRect ImagineCanvas::itemRect() const
{
    if (m_content != ImagineScreen::CanvasContent::item)
        return {};
    return m_stage->itemRect().translated(m_stage->pos());
}

void ImagineCanvas::follow()
{
    const std::optional<ImagineResult> selected = m_store.selected();
    const auto content = ImagineScreen::canvasContent(selected.has_value(), m_store.shouldShowEmptyHero());
    // Kept for the comparison below; m_content has to be set before the fade and relayout(), which
    // both depend on it.
    const auto previous = m_content;
    m_content = content;

    m_stage->setItem(selected);
    m_stage->setVisible(content == ImagineScreen::CanvasContent::item);
    m_caption->setVisible(content == ImagineScreen::CanvasContent::item);
    // The factory is asked only when the item changed, so other store changes leave the chip in
    // place.
    if (selected && m_captionItem != selected) {
        m_captionItem = selected;
        m_caption->setItem(*selected, m_factory ? m_factory(*selected, m_caption) : nullptr);
    }
    // Otherwise picking the same item again later would count as unchanged and skip the factory.
    if (!selected)
        m_captionItem.reset();

    // The hero comes and goes with a fade.
    if (content != previous) {
        const bool heroShown = content == ImagineScreen::CanvasContent::hero;
        const bool animate = isVisible() && !MotionPreference::shared().reduceMotion();
        if (heroShown || previous == ImagineScreen::CanvasContent::hero) {
            m_heroFade->stop();
            if (animate) {
                m_hero->show();
                m_heroFade->setStartValue(heroShown ? 0.0 : 1.0);
                m_heroFade->setEndValue(heroShown ? 1.0 : 0.0);
                m_heroFade->start();
            } else {
                // Also removes the effect that a stopped fade may have left at half opacity.
                setOpacity(m_hero, 1);
                m_hero->setVisible(heroShown);
            }
        }
    }

    m_pill->setText(ImagineScreen::writingPillText(m_store.statusText(), m_store.jobProgress()));
    // A text that is gone is not passed on, so the banner keeps its words while it slides out.
    if (const auto text = m_store.gallerySaveBanner(); text && *text != m_saved->bannerText())
        m_saved->setBannerText(*text);
    const auto banner = ImagineScreen::topBanner(m_store.isGenerating(), m_store.gallerySaveBanner());
    if (banner != m_banner)
        animateBanner(m_banner, banner);
    relayout();
}

// Moves from one banner to another with one progress value: as it runs from 0 to 1 the new one
// slides in and the old one out. A banner still leaving from an earlier change is hidden at once,
// unless it is the new one.
void ImagineCanvas::animateBanner(ImagineScreen::TopBanner from, ImagineScreen::TopBanner to)
{
    m_banner = to;
    m_bannerAnimation->stop();
    if (!isVisible() || MotionPreference::shared().reduceMotion()) {
        m_leavingBanner = ImagineScreen::TopBanner::none;
        m_bannerProgress = 1;
        placeBanners();
        return;
    }
    m_leavingBanner = from;
    m_bannerProgress = 0;
    placeBanners();
    m_bannerAnimation->start();
}

void ImagineCanvas::placeBanners()
{
    const auto place = [this](QWidget *widget, ImagineScreen::TopBanner kind, int extraTop) {
        double shown = 0;
        if (m_banner == kind)
            shown = m_bannerProgress;
        else if (m_leavingBanner == kind)
            shown = 1 - m_bannerProgress;
        if (shown <= 0) {
            widget->hide();
            return;
        }
        const QSize size = widget->sizeHint();
        // A margin of 10 within the widget puts its top at 4, so that what lies inside the margin
        // starts at 14.
        const int restTop = kBannerTop - extraTop;
        // From above the top edge to its place.
        const int top = int(std::round(restTop - (1 - shown) * (restTop + size.height())));
        // Centred over the stage, beside the rail when it is open.
        const QRect area = stageArea();
        // For a pill 30 high, top runs from -30, just out of sight, over -8 at half way to 14 at
        // rest.
        widget->setGeometry(area.x() + (area.width() - size.width()) / 2, top, size.width(), size.height());
        setOpacity(widget, shown);
        widget->show();
        widget->raise();
    };
    place(m_pill, ImagineScreen::TopBanner::writingPill, 0);
    place(m_saved, ImagineScreen::TopBanner::savedBanner, int(GallerySavedBanner::glowMargin));
}

void ImagineCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ImagineCanvas::setLeadingInset(int inset)
{
    inset = std::max(0, inset);
    if (inset == m_leadingInset)
        return;
    m_leadingInset = inset;
    relayout();
}

QRect ImagineCanvas::stageArea() const
{
    // In a canvas 800 wide with an inset of 260, the area starts at 260 and is 540 wide. An inset
    // beyond the width is cut to it, leaving an empty area and not a negative one.
    return rect().adjusted(std::min(m_leadingInset, width()), 0, 0, 0);
}

void ImagineCanvas::relayout()
{
    m_hero->setGeometry(rect());
    if (m_content == ImagineScreen::CanvasContent::item) {
        // The stage takes the room beside the open rail; the caption lies
        // under the fitted item, its text starting at the item's leading edge
        // and its actions ending at the item's trailing edge. A narrow item
        // widens the caption about its centre so the actions still fit. The
        // caption's height depends on its width and the item's fit on the
        // caption's height, so the two settle in a few rounds.
        // Unchanged geometry costs nothing: the widgets skip a resize to their own size.
        const QRect area = stageArea();
        const int chipWidth = m_caption->actionChip() ? m_caption->actionChip()->sizeHint().width() : 0;
        QRect band = area;
        int captionHeight = m_caption->heightForWidth(area.width());
        for (int round = 0; round < kCaptionFitRounds; ++round) {
            // itemRect() reads the stage's size, so the stage has to be resized before the item is
            // measured.
            m_stage->setGeometry(area.x(), 0, area.width(), std::max(0, height() - captionHeight));
            const QRect frame = itemRect();
            const int bandWidth = std::min(area.width(), std::max(frame.width(), chipWidth) + 2 * kCaptionPaddingX);
            // The band is no wider than the area, so the upper bound is not below the lower one,
            // which std::clamp() needs. An area 800 wide from 0, an item of 300 at 250 and a chip
            // of 360 give a band of 400 starting at 199.
            const int left = std::clamp(frame.center().x() - bandWidth / 2, area.left(), area.right() + 1 - bandWidth);
            band = QRect(left, 0, bandWidth, 0);
            const int fitted = m_caption->heightForWidth(band.width());
            if (fitted == captionHeight)
                break;
            captionHeight = fitted;
        }
        m_caption->setGeometry(band.x(), height() - captionHeight, band.width(), captionHeight);
    }
    // Keeps a hero that is fading out beneath the stage and the caption; placeBanners() then
    // raises the banners above them.
    m_hero->lower();
    placeBanners();
}

void ImagineCanvas::mousePressEvent(QMouseEvent *event)
{
    // Clicks on the stage, the caption's background and the empty canvas
    // come here, as none of them takes clicks itself.
    if (event->button() == Qt::LeftButton)
        Q_EMIT backgroundClicked();
    // Accepting ends the event here for the other buttons too, which send no signal.
    event->accept();
}
