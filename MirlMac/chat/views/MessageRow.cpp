#include "MessageRow.h"

#include "DeskActivityChip.h"
#include "FoldedLaneReply.h"
#include "FoldedTools.h"
#include "MarkdownTextView.h"
#include "ReplyFooter.h"
#include "kit/RowControls.h"
#include "SpeakControl.h"
#include "chat/MessageChrome.h"
#include "chat/MessageInks.h"
#include "model/MessageText.h"
#include "session/AppViewModel.h"
#include "speech/ReadAloud.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/TextContrast.h"
#include "theme/StageTypographySettings.h"
#include "theme/Style.h"
#include "kit/ViewTheme.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>
#include <list>

namespace {

// The bubble pictures rows keep, the most recently painted last, and their
// size in bytes: a row keeps its picture while it stays shown, and a long
// transcript scrolled from end to end would otherwise keep one for every
// row it painted.
struct KeptBubble
{
    const MessageRow *row;
    GlassCache *cache;
    qint64 bytes;
};
std::list<KeptBubble> &keptBubbles()
{
    static std::list<KeptBubble> kept;
    return kept;
}
QHash<const MessageRow *, std::list<KeptBubble>::iterator> &keptBubbleIndex()
{
    static QHash<const MessageRow *, std::list<KeptBubble>::iterator> index;
    return index;
}
qint64 s_keptBubbleBytes = 0;

void forgetBubble(const MessageRow *row)
{
    const auto found = keptBubbleIndex().constFind(row);
    if (found == keptBubbleIndex().cend())
        return;
    s_keptBubbleBytes -= found.value()->bytes;
    keptBubbles().erase(found.value());
    keptBubbleIndex().erase(found);
}

// `row` painted from (or into) its picture of `bytes`: it becomes the last
// to be let go; the least recently painted rows let theirs go while the
// pictures kept take more than the budget.
void keepBubble(const MessageRow *row, GlassCache *cache, qint64 bytes)
{
    forgetBubble(row);
    keptBubbleIndex().insert(row, keptBubbles().insert(keptBubbles().end(), KeptBubble{row, cache, bytes}));
    s_keptBubbleBytes += bytes;
    while (s_keptBubbleBytes > MessageRow::kBubblePicturesMaxBytes && keptBubbles().front().row != row) {
        KeptBubble oldest = keptBubbles().front();
        oldest.cache->drop();
        forgetBubble(oldest.row);
    }
}

} // namespace

namespace {

const QColor kErrorInk(0xF2, 0x52, 0x47);

QFont errorFont()
{
    return Style::font(MessageRow::kErrorSize, Style::Weight::medium);
}

// The stage face at the size a reply's text shows it.
QFont stageFont()
{
    return MarkdownTextView::ProseFonts::stage(StageTypographySettings::shared()).base;
}

} // namespace

struct MessageRow::Geometry
{
    int height = 0;
    QRect text;
    QRectF bubble;
    QRect footer;
    QRect tools;
    QRect lane;
    QRectF finished; // the 56-point band of the finished chrome
    QRectF error;
};

MessageRow::MessageRow(AppViewModel *app, ReadAloud *reader, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_reader(reader ? reader : &ReadAloud::shared())
{
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
    // Laid band by band, each band's fill stays on this thread.
    m_liveBackdrop.setPaintsInBands(true);
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(m_reader, &ReadAloud::changed, this, &MessageRow::refreshSpeech);
    connect(&SkinStore::shared(), &SkinStore::changed, this, &MessageRow::refreshInks);
    // A skin edited in place keeps its id: drop the cached bubble on every change.
    connect(&SkinStore::shared(), &SkinStore::changed, this, [this] {
        m_bubbleGlass.drop();
        forgetBubble(this);
    });
    connect(&StageTypographySettings::shared(), &StageTypographySettings::changed, this, [this] {
        if (m_text) {
            m_text->setFont(stageFont());
            m_text->setLineSpacing(StageTypographySettings::shared().lineSpacing());
        }
        invalidate();
    });
    m_animation = new QVariantAnimation(this);
    m_animation->setEasingCurve(Style::easeInOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shownVisibility = value.toDouble();
        update();
    });
    m_hoverFade = new QVariantAnimation(this);
    m_hoverFade->setDuration(kHoverFadeMs);
    m_hoverFade->setEasingCurve(Style::easeOut());
    connect(m_hoverFade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { showHoverOpacity(value.toDouble()); });
}

MessageRow::~MessageRow()
{
    forgetBubble(this);
}

qint64 MessageRow::keptBubbleBytes()
{
    return s_keptBubbleBytes;
}

void MessageRow::setRow(const Row &row, const Actions &actions)
{
    const bool sameContent = row.message.id == m_row.message.id && row.message.content == m_row.message.content
        && row.message.role == m_row.message.role && row.message.toolCalls == m_row.message.toolCalls
        && row.message.stageKind == m_row.message.stageKind && row.message.createdAt == m_row.message.createdAt
        && row.sessionID == m_row.sessionID && row.isFinishedTurn == m_row.isFinishedTurn
        && row.laneDesk == m_row.laneDesk && row.isPinned == m_row.isPinned
        && bool(actions.onCopy) == bool(m_actions.onCopy) && bool(actions.onSpeak) == bool(m_actions.onSpeak)
        && bool(actions.onRewind) == bool(m_actions.onRewind) && bool(actions.onPin) == bool(m_actions.onPin);
    const bool built = m_text || m_footer || m_tools || m_lane;
    // A reply that only became, or stopped being, the end of the finished
    // turn keeps its text and layout: only the capsule under it changes.
    const bool onlyFinishChanged = !sameContent && built && m_kind == Kind::assistant
        && row.message.id == m_row.message.id && row.message.content == m_row.message.content
        && row.message.role == m_row.message.role && row.message.toolCalls == m_row.message.toolCalls
        && row.message.stageKind == m_row.message.stageKind && row.message.createdAt == m_row.message.createdAt
        && row.sessionID == m_row.sessionID && row.isPinned == m_row.isPinned
        && bool(actions.onCopy) == bool(m_actions.onCopy) && bool(actions.onSpeak) == bool(m_actions.onSpeak)
        && bool(actions.onRewind) == bool(m_actions.onRewind) && bool(actions.onPin) == bool(m_actions.onPin);
    m_row = row;
    m_actions = actions;
    if (sameContent && built) {
        m_row.softTables = row.softTables;
        return;
    }
    if (onlyFinishChanged) {
        refreshFinished();
        return;
    }
    rebuild();
}

void MessageRow::addFinishedChrome()
{
    if (!m_row.isFinishedTurn)
        return;
    if (MessageInks::showsLaneDeskChip(m_row.laneDesk))
        m_desk = new DeskActivityChip(*m_row.laneDesk, this);
    else
        m_ready = new ReadyCapsule(this);
}

void MessageRow::refreshFinished()
{
    delete m_ready;
    delete m_desk;
    m_ready = nullptr;
    m_desk = nullptr;
    addFinishedChrome();
    for (QWidget *w : std::initializer_list<QWidget *>{m_ready, m_desk}) {
        if (w)
            w->show();
    }
    // A reply no longer the newest builds the tables it held back.
    if (!m_row.softTables && !m_allowTables && isVisible()) {
        m_allowTables = true;
        refreshMarkdown();
    }
    invalidate();
}

void MessageRow::setStage(double bubbleVisibility, double floorLuminance)
{
    const double visibility = std::clamp(bubbleVisibility, 0.0, 1.0);
    if (visibility == m_visibility && floorLuminance == m_floor)
        return;
    const double from = m_shownVisibility;
    m_visibility = visibility;
    m_floor = floorLuminance;
    if (isVisible() && from != visibility) {
        m_animation->stop();
        m_animation->setDuration(m_kind == Kind::user ? kUserBubbleMs : kAssistantBubbleMs);
        m_animation->setStartValue(from);
        m_animation->setEndValue(visibility);
        m_animation->start();
    } else {
        m_shownVisibility = visibility;
    }
    if (m_footer)
        m_footer->setStage(m_visibility, m_floor);
    if (m_tools)
        m_tools->setFloorLuminance(m_floor);
    if (m_lane)
        m_lane->setFloorLuminance(m_floor);
    refreshInks();
    update();
}

bool MessageRow::drawsBubble() const
{
    return MessageChrome::drawsBubble(m_visibility);
}

bool MessageRow::hasActions() const
{
    return m_actions.onCopy || m_actions.onSpeak || m_actions.onPin;
}

bool MessageRow::isSpeaking() const
{
    return m_reader->isSpeaking(m_row.message.id);
}

bool MessageRow::isPaused() const
{
    return m_reader->isPaused(m_row.message.id);
}

QString MessageRow::errorText() const
{
    if (m_kind != Kind::assistant || !m_actions.onSpeak)
        return {};
    return m_reader->lastError().value_or(QString());
}

QWidget *MessageRow::body() const
{
    if (m_markdown)
        return m_markdown;
    return m_text;
}

void MessageRow::clearParts()
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_text, m_markdown, m_footer, m_tools, m_lane, m_ready, m_desk, m_hoverCopy, m_hoverSpeak})
        delete w;
    m_text = nullptr;
    m_markdown = nullptr;
    m_footer = nullptr;
    m_tools = nullptr;
    m_lane = nullptr;
    m_ready = nullptr;
    m_desk = nullptr;
    m_hoverCopy = nullptr;
    m_hoverSpeak = nullptr;
}

void MessageRow::rebuild()
{
    clearParts();
    const ChatMessage &message = m_row.message;
    if (message.isLaneFold())
        m_kind = Kind::laneFold;
    else if (message.role == MessageRole::user)
        m_kind = Kind::user;
    else if (MessageText::isStatusOnly(message))
        m_kind = Kind::status;
    else
        m_kind = Kind::assistant;
    m_bodyText = MessageText::bodyText(message);
    setAccessibleName(MessageText::accessibilityLabel(message));
    setAccessibleDescription(MessageText::accessibilityPreview(message, m_bodyText));

    const auto childChanged = [this] { invalidate(); };
    if (m_kind == Kind::laneFold) {
        m_lane = new FoldedLaneReply(m_app, message, m_row.sessionID, this);
        m_lane->setFloorLuminance(m_floor);
        connect(m_lane, &FoldedLaneReply::toggled, this, childChanged);
    } else {
        if (!m_bodyText.isEmpty() && m_kind == Kind::assistant) {
            m_markdown = new MarkdownTextView(this);
            // A finished reply's text does not grow: read as streaming
            // while it holds its tables back, it still paints as it will.
            m_markdown->setGrows(false);
            m_markdown->installEventFilter(this);
            if (m_row.layOutInSteps) {
                m_markdown->setLaysOutInSteps(true);
                // Once laid out, the row takes the exact height, and later
                // widths are laid out at once again.
                connect(m_markdown, &MarkdownTextView::layoutSettled, this, [this] {
                    m_markdown->setLaysOutInSteps(false);
                    invalidate();
                });
            }
            refreshMarkdown();
        } else if (!m_bodyText.isEmpty()) {
            m_text = new InkLabel(this);
            m_text->setFont(stageFont());
            m_text->setLineSpacing(StageTypographySettings::shared().lineSpacing());
            m_text->setText(m_bodyText);
            m_text->installEventFilter(this);
        }
        const bool hasCalls = message.toolCalls && !message.toolCalls->isEmpty();
        if (hasCalls && m_kind != Kind::user) {
            m_tools = new FoldedTools(*message.toolCalls, {}, this);
            m_tools->setFloorLuminance(m_floor);
            connect(m_tools, &FoldedTools::toggled, this, childChanged);
        }
        if (m_kind == Kind::user) {
            const auto chip = [this](const QString &symbol, const QString &name, double square) {
                auto *b = new RowButton(symbol, name, this);
                b->setSquare(square + 2 * kHoverPadding);
                b->setSymbolSize(kHoverSymbol);
                b->setWeight(Symbols::Weight::medium);
                b->setInk([] { return MirlTheme::textTertiary(); });
                b->setChip([] { return MirlTheme::faded(MirlTheme::elevated2(), kHoverFillOpacity); },
                           [] { return MirlTheme::faded(MirlTheme::border(), kHoverEdgeOpacity); }, kHoverChipRadius,
                           kHoverPadding);
                b->installEventFilter(this);
                return b;
            };
            if (m_actions.onCopy) {
                m_hoverCopy = chip(QStringLiteral("doc.on.doc"), tr("Copy"), kHoverCopySquare);
                connect(m_hoverCopy, &QAbstractButton::clicked, this, &MessageRow::copy);
            }
            if (m_actions.onSpeak) {
                m_hoverSpeak = chip(QStringLiteral("speaker.wave.2"), tr("Play"), kHoverSpeakSquare);
                connect(m_hoverSpeak, &QAbstractButton::clicked, this, [this] {
                    if (m_actions.onSpeak)
                        m_actions.onSpeak();
                });
            }
        }
        if (m_kind == Kind::assistant) {
            if (hasActions()) {
                m_footer = new ReplyFooter(this);
                m_footer->setActions({bool(m_actions.onCopy), bool(m_actions.onPin), bool(m_actions.onSpeak),
                                      bool(m_actions.onRewind)});
                m_footer->setCreatedAt(message.createdAt);
                m_footer->setStage(m_visibility, m_floor);
                connect(m_footer, &ReplyFooter::copyRequested, this, &MessageRow::copy);
                connect(m_footer, &ReplyFooter::pinRequested, this, [this] {
                    if (m_actions.onPin)
                        m_actions.onPin();
                });
                connect(m_footer, &ReplyFooter::speakRequested, this, [this] {
                    if (m_actions.onSpeak)
                        m_actions.onSpeak();
                });
                connect(m_footer, &ReplyFooter::rewindRequested, this, [this] {
                    if (m_actions.onRewind)
                        m_actions.onRewind();
                });
            }
        }
    }
    // The row that closes the turn (a reply, a lane's answer folded in, or
    // the user's message of a turn stopped before any reply) carries the
    // finished chrome.
    addFinishedChrome();
    // The parts take their places before they show: a part shown without a
    // size sizes itself, and a long text would be laid out at a width it
    // never keeps.
    m_cachedWidth = -1;
    relayout();
    for (QWidget *w : std::initializer_list<QWidget *>{m_text, m_markdown, m_footer, m_tools, m_lane, m_ready, m_desk, m_hoverCopy, m_hoverSpeak}) {
        if (w)
            w->show();
    }
    m_shownError = errorText();
    refreshInks();
    refreshSpeech();
    refreshHover();
    invalidate();
}

void MessageRow::refreshMarkdown()
{
    if (!m_markdown)
        return;
    // While the newest reply holds its tables back, it is read as streaming.
    // Made out of sight, it is read as it will show (held), so that coming
    // on screen does not read its whole text again.
    const bool streamSoft = m_row.softTables && (!m_allowTables || !isVisible());
    const bool changed = m_markdown->source() != m_bodyText || m_markdown->isStreaming() != streamSoft;
    m_markdown->setMarkdown(m_bodyText, streamSoft);
    if (changed && m_markdown->isVisible())
        invalidate();
}

MessageInks::Ground MessageRow::ground() const
{
    const MessageInks::Bubble bubble = m_kind == Kind::user ? MessageInks::Bubble::user : MessageInks::Bubble::assistant;
    // The bubble as it is painted now, while its strength changes too.
    return {[this, bubble](const QWidget *place, const QRectF &rect) {
                return rowSurfaceUnder(m_shownVisibility, place, rect, bubble, bubbleShade());
            },
            [this](const MessageInks::Span &surface) {
                const double floor =
                    (TextContrast::luminance(surface.darkest) + TextContrast::luminance(surface.lightest)) / 2;
                return MessageInks::rowInksOn(m_shownVisibility, surface, floor).text;
            }};
}

void MessageRow::refreshInks()
{
    // The text's ink is chosen where it lies, on the bubble as painted over
    // the stage there, when it paints.
    if (m_markdown)
        m_markdown->setGround(ground());
    if (m_footer)
        m_footer->setGround(ground());
    if (!m_text)
        return;
    if (m_kind == Kind::status) {
        m_text->setInk([this] { return MirlTheme::faded(MessageInks::statusInk(m_floor), kStatusOpacity); });
    } else {
        m_text->setInk([this, g = ground()] { return g.ink(g.surface(m_text, QRectF(m_text->rect()))); });
    }
}

void MessageRow::refreshSpeech()
{
    const bool speaking = isSpeaking();
    const bool paused = isPaused();
    const bool active = speaking || paused;
    if (m_footer)
        m_footer->setState(m_copied, m_row.isPinned, speaking, paused);
    if (m_hoverSpeak) {
        m_hoverSpeak->setSymbol(active ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.wave.2"));
        m_hoverSpeak->setLabel(active ? tr("Stop playback") : tr("Play"));
    }
    const QString error = errorText();
    if (error != m_shownError) {
        m_shownError = error;
        invalidate();
    }
}

void MessageRow::showHoverOpacity(double opacity)
{
    m_hoverOpacity = opacity;
    for (RowButton *b : {m_hoverCopy, m_hoverSpeak}) {
        if (!b)
            continue;
        b->setOpacity(opacity);
        b->setVisible(opacity > 0);
    }
}

void MessageRow::refreshHover()
{
    // The chips take hits only while shown; they fade in and out over
    // 0.12 s, at once when the desktop asks for less motion or off screen.
    const bool shown = m_hovering || m_copied;
    const double target = shown ? 1 : 0;
    for (RowButton *b : {m_hoverCopy, m_hoverSpeak}) {
        if (b)
            b->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    }
    if (m_hoverCopy || m_hoverSpeak) {
        const bool animate = isVisible() && !MotionPreference::shared().reduceMotion();
        const bool running = m_hoverFade->state() == QAbstractAnimation::Running;
        if (!animate || (!running && m_hoverOpacity == target)) {
            m_hoverFade->stop();
            showHoverOpacity(target);
        } else if (!running || m_hoverFade->endValue().toDouble() != target) {
            m_hoverFade->stop();
            m_hoverFade->setStartValue(m_hoverOpacity);
            m_hoverFade->setEndValue(target);
            // A fade that turns back midway takes only the rest of the time.
            m_hoverFade->setDuration(std::max(1, int(std::lround(kHoverFadeMs * std::abs(target - m_hoverOpacity)))));
            if (target > 0)
                showHoverOpacity(std::max(m_hoverOpacity, 0.001)); // shown from the first frame
            m_hoverFade->start();
        }
    }
    if (m_hoverCopy) {
        m_hoverCopy->setSymbol(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
        m_hoverCopy->setLabel(m_copied ? tr("Copied") : tr("Copy"));
    }
}

void MessageRow::copy()
{
    if (m_actions.onCopy)
        m_actions.onCopy();
    m_copied = true;
    // Only the hover chip keeps the hover state; the footer copy does not.
    if (m_kind == Kind::user)
        m_hovering = true;
    // Every copy schedules its own reset; the first one to fire ends the state.
    QTimer::singleShot(kCopiedMs, this, [this] {
        m_copied = false;
        refreshHover();
        refreshSpeech();
    });
    refreshHover();
    refreshSpeech();
}

void MessageRow::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    refreshHover();
}

void MessageRow::invalidate()
{
    m_cachedWidth = -1;
    relayout();
    updateGeometry();
    update();
}

MessageRow::Geometry MessageRow::compute(int width) const
{
    Geometry g;
    const int w = std::max(1, width);
    if (m_kind == Kind::laneFold) {
        g.lane = QRect(0, 0, w, m_lane ? m_lane->heightForWidth(w) : 0);
        g.height = g.lane.height();
        if (m_ready || m_desk) {
            g.finished = QRectF(0, g.height + kAssistantSpacing, w, kFinishedHeight);
            g.height += int(kAssistantSpacing + kFinishedHeight + kFinishedShadowRoom);
        }
        return g;
    }
    if (m_kind == Kind::user) {
        // The bubble keeps to the trailing side, at most 520 points of text.
        const double room = std::max(1.0, w - kUserMinLeading - 2 * kUserPaddingX);
        const double maxText = std::min(kUserMaxTextWidth, room);
        double natural = 0;
        if (m_text) {
            const QFontMetricsF fm(m_text->font());
            for (const QString &line : m_bodyText.split(QLatin1Char('\n')))
                natural = std::max(natural, fm.horizontalAdvance(line));
        }
        const int textWidth = int(std::ceil(std::min(natural + 1, maxText)));
        const int textHeight = m_text ? m_text->heightForWidth(textWidth) : 0;
        const double bubbleWidth = textWidth + 2 * kUserPaddingX;
        const double bubbleHeight = textHeight + 2 * kUserPaddingY;
        g.bubble = QRectF(w - bubbleWidth, 0, bubbleWidth, bubbleHeight);
        g.text = QRect(int(g.bubble.left() + kUserPaddingX), int(kUserPaddingY), textWidth, textHeight);
        g.height = int(std::ceil(bubbleHeight));
        if (m_ready || m_desk) {
            g.finished = QRectF(0, g.height + kAssistantSpacing, w, kFinishedHeight);
            g.height += int(kAssistantSpacing + kFinishedHeight + kFinishedShadowRoom);
        }
        return g;
    }
    int y = 0;
    const auto gap = [&y](double spacing) {
        if (y > 0)
            y += int(spacing);
    };
    if (m_kind == Kind::status) {
        if (m_text) {
            g.text = QRect(0, 0, w, m_text->heightForWidth(w));
            y = g.text.bottom() + 1;
        }
        if (m_tools) {
            gap(kStatusSpacing);
            g.tools = QRect(0, y, w, m_tools->heightForWidth(w));
            y += g.tools.height();
        }
        g.height = y;
        return g;
    }
    // The assistant turn.
    const bool actions = hasActions();
    // A narrow footer wraps onto more lines rather than cutting a control.
    const auto footerHeight = [this](int footerWidth) {
        return m_footer ? m_footer->heightForWidth(footerWidth) : int(ReplyFooter::kButtonSquare);
    };
    if (m_markdown) {
        const int textWidth = std::max(1, int(w - 2 * kReplyPaddingX));
        const int textHeight = m_markdown->heightForWidth(textWidth);
        g.text = QRect(int(kReplyPaddingX), int(kReplyPaddingTop), textWidth, textHeight);
        double bottom = kReplyPaddingTop + textHeight;
        if (actions) {
            bottom += kReplyPaddingBottomWithActions;
            const int footerWidth = int(w - 2 * kFooterPaddingX);
            g.footer = QRect(int(kFooterPaddingX), int(bottom), footerWidth, footerHeight(footerWidth));
            bottom += g.footer.height() + kFooterPaddingBottom;
        } else {
            bottom += kReplyPaddingBottom;
        }
        g.bubble = QRectF(0, 0, w, bottom);
        y = int(std::ceil(bottom));
    } else if (actions) {
        const int footerWidth = int(w - 2 * kBareFooterPaddingX);
        g.footer = QRect(int(kBareFooterPaddingX), 0, footerWidth, footerHeight(footerWidth));
        y = g.footer.height();
    }
    if (m_tools) {
        gap(kAssistantSpacing);
        g.tools = QRect(0, y, w, m_tools->heightForWidth(w));
        y += g.tools.height();
    }
    if (m_ready || m_desk) {
        gap(kAssistantSpacing);
        g.finished = QRectF(0, y, w, kFinishedHeight);
        // Room under the band for the capsule's shadow, which a row cannot
        // draw outside itself.
        y += int(kFinishedHeight + kFinishedShadowRoom);
    }
    if (!m_shownError.isEmpty()) {
        gap(kAssistantSpacing);
        const QFontMetricsF fm(errorFont());
        const QRectF bounds = fm.boundingRect(QRectF(0, 0, w, 1e6), Qt::TextWordWrap, m_shownError);
        g.error = QRectF(0, y + kErrorPaddingTop, w, std::ceil(bounds.height()));
        y = int(std::ceil(g.error.bottom()));
    }
    g.height = y;
    return g;
}

int MessageRow::heightForWidth(int width) const
{
    if (width != m_cachedWidth) {
        m_cachedWidth = width;
        m_cachedHeight = compute(width).height;
    }
    return m_cachedHeight;
}

QSize MessageRow::sizeHint() const
{
    const int w = width() > 0 ? width() : 600;
    return {w, heightForWidth(w)};
}

void MessageRow::resizeEvent(QResizeEvent *)
{
    relayout();
}

void MessageRow::relayout()
{
    const Geometry g = compute(width());
    ++m_layouts;
    m_bubble = g.bubble;
    m_errorRect = g.error;
    if (m_text)
        m_text->setGeometry(g.text);
    if (m_markdown)
        m_markdown->setGeometry(g.text);
    if (m_footer)
        m_footer->setGeometry(g.footer);
    if (m_tools)
        m_tools->setGeometry(g.tools);
    if (m_lane)
        m_lane->setGeometry(g.lane);
    // The capsules carry their shadow around them; their capsule starts at
    // the leading edge, centred in the finished band.
    for (FrostCapsule *capsule : std::initializer_list<FrostCapsule *>{m_ready, m_desk}) {
        if (!capsule)
            continue;
        const QSize s = capsule->sizeHint();
        const double margin = FrostCapsule::kShadowMargin;
        capsule->setGeometry(int(-margin), int(g.finished.center().y() - s.height() / 2.0), s.width(), s.height());
    }
    // The hover chips sit in the bubble's top-trailing corner.
    if (m_kind == Kind::user) {
        double right = g.bubble.right() + kHoverPadding;
        const double top = g.bubble.top() - kHoverPadding;
        const double stackHeight = kHoverSpeakSquare + 2 * kHoverPadding;
        for (RowButton *b : {m_hoverSpeak, m_hoverCopy}) {
            if (!b)
                continue;
            const QSize s = b->sizeHint();
            right -= s.width();
            b->setGeometry(int(right), int(top + (stackHeight - s.height()) / 2), s.width(), s.height());
            right -= kHoverSpacing;
        }
    }
}

void MessageRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_kind != Kind::assistant)
        return;
    // The newest finished reply holds its tables back a moment each time it
    // comes on screen; every other reply builds them at once.
    if (m_row.softTables) {
        m_allowTables = false;
        QTimer::singleShot(kSoftTablesMs, this, [this] {
            m_allowTables = true;
            refreshMarkdown();
        });
    } else {
        m_allowTables = true;
    }
    refreshMarkdown();
}

void MessageRow::hideEvent(QHideEvent *event)
{
    // A row off screen keeps no pixmap.
    m_bubbleGlass.drop();
    forgetBubble(this);
    QWidget::hideEvent(event);
}

void MessageRow::enterEvent(QEnterEvent *event)
{
    if (m_kind == Kind::user)
        setHovering(m_bubble.contains(event->position()));
}

void MessageRow::leaveEvent(QEvent *)
{
    setHovering(false);
}

void MessageRow::mouseMoveEvent(QMouseEvent *event)
{
    if (m_kind == Kind::user)
        setHovering(m_bubble.contains(event->position()));
    QWidget::mouseMoveEvent(event);
}

bool MessageRow::eventFilter(QObject *watched, QEvent *event)
{
    // The text and the chips lie over the bubble.
    if (m_kind == Kind::user && (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove))
        setHovering(true);
    return QWidget::eventFilter(watched, event);
}

bool MessageRow::isBubbleAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

double MessageRow::bubbleShade() const
{
    // Read over the whole bubble, so every block of it is painted and inked
    // with the same shade.
    if (m_kind == Kind::status || m_bubble.isEmpty() || !MessageChrome::drawsBubble(m_shownVisibility))
        return 0;
    return m_shade.of(m_shownVisibility, stageSpanUnder(this, m_bubble),
                      m_kind == Kind::user ? MessageInks::Bubble::user : MessageInks::Bubble::assistant);
}

void MessageRow::paintBubble(QPainter &p, const QRectF &exposed)
{
    BubbleChrome chrome = m_kind == Kind::user ? MessageChrome::userBubble(m_shownVisibility)
                                               : MessageChrome::assistantBubble(m_shownVisibility);
    chrome.shade = bubbleShade();
    StageBackdrop *stage = StageBackdrop::of(this);
    const FrostContext context = stage->contextFor(this);
    // The pixmaps start a pixel above and before the bubble, on the same
    // fraction of a point, so its edges antialias as they would in place.
    const QPointF inPixmap(1 + (m_bubble.left() - std::floor(m_bubble.left())),
                           1 + (m_bubble.top() - std::floor(m_bubble.top())));
    const QPointF at = m_bubble.topLeft() - inPixmap;
    const qreal dpr = devicePixelRatioF();
    const QSize pixmapSize(int(std::ceil((m_bubble.width() + inPixmap.x() + 1) * dpr)),
                           int(std::ceil((m_bubble.height() + inPixmap.y() + 1) * dpr)));
    const bool animating = m_animation->state() == QAbstractAnimation::Running;
    const bool cacheable = !animating && qint64(pixmapSize.width()) * pixmapSize.height() <= kBubbleCacheMaxPixels;
    // The blurred stage under the bubble moves with every scroll, so it is
    // drawn in place each time (a copy out of the backdrop's blurred image);
    // the tints and the edge over it do not depend on the bubble's place and
    // are kept as a pixmap. While a live resize runs, the blurred stage as
    // the drag's first step laid it is kept too and laid wherever the drag
    // moves the bubble, as the glass of the window's controls is: the stage
    // beneath shifts by no more than the drag, and the settle lays it anew.
    // Only a bubble shown whole: of one taller than the view the paint lays
    // only the part in view.
    if (cacheable && exposed.contains(m_bubble) && stage->isLiveResizing()) {
        connect(stage, &StageBackdrop::resizeSettled, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
        const QVariantList look{m_bubble.size(), inPixmap, m_shownVisibility};
        const FrostContext inPicture{context.backdrop, context.origin + at};
        p.drawPixmap(at, m_liveBackdrop.picture(pixmapSize, dpr, look, {}, true, [&](QPainter &q) {
            chrome.paintBackdropInBand(q, QRectF(inPixmap, m_bubble.size()), inPicture);
        }));
    } else {
        m_liveBackdrop.drop();
        chrome.paintBackdrop(p, m_bubble, context, exposed);
    }
    if (!cacheable) {
        // A changing strength would only churn the cache; a huge bubble costs
        // more memory than its repaint is worth.
        m_bubbleGlass.drop();
        forgetBubble(this);
        ++m_bubblePaints;
        // Only the band this paint reaches: a long reply's bubble is far
        // taller than the view.
        chrome.paintTint(p, m_bubble, exposed);
        return;
    }
    // The size and the fraction the bubble starts on, its strength, the skin
    // and the reading shade.
    const QVariantList key{m_bubble.size(), inPixmap, m_shownVisibility, SkinStore::shared().selectedID(), chrome.shade};
    p.drawPixmap(at, m_bubbleGlass.picture(pixmapSize, dpr, key, [&](QPainter &q) {
        chrome.paintTint(q, QRectF(inPixmap, m_bubble.size()));
        ++m_bubblePaints;
    }));
    keepBubble(this, &m_bubbleGlass, qint64(pixmapSize.width()) * pixmapSize.height() * 4);
}

void MessageRow::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (MessageChrome::drawsBubble(m_shownVisibility) && !m_bubble.isEmpty())
        paintBubble(p, QRectF(event->rect()));
    if (!m_shownError.isEmpty()) {
        p.setFont(errorFont());
        p.setPen(kErrorInk);
        p.drawText(m_errorRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_shownError);
    }
}
