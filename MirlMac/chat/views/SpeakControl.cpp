/*
 * Draws the read-aloud pill and lays it out beside an optional rewind button. The two playback
 * flags are reduced to one state, which picks the pill's symbol, word, tooltip, colours and
 * whether rewind is shown. Clicks are only passed on as signals: nothing on screen changes until
 * the caller answers with setFlags(). Each change of state or of rewind's availability ends in
 * relayout(), which places both children and reports the new size to the parent.
 */
#include "SpeakControl.h"

#include "theme/MirlTheme.h"
#include "theme/TextContrast.h"
#include "theme/Style.h"
#include "kit/KeptShape.h"
#include "kit/ListPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

using MirlTheme::faded;

namespace {

constexpr double kPillPaddingX = 12;
constexpr double kPillPaddingY = 7;
constexpr double kPillGap = 6;
constexpr double kPillBorder = 1;
constexpr double kIdleInkOpacity = 0.9;
constexpr double kSpeakingFillOpacity = 0.28;
constexpr double kIdleFillOpacity = 0.72;
constexpr double kSpeakingBorderOpacity = 0.55;
constexpr double kIdleBorderOpacity = 0.45;

// Shared by sizeHint() and paintEvent(), so the word is drawn in the font its width was measured
// in.
QFont pillFont()
{
    return Style::font(SpeakControl::kSymbolSize, Style::Weight::semibold);
}

} // namespace

// The pill: the state's symbol and word on a capsule.
class SpeakPill : public GlassControl
{
public:
    explicit SpeakPill(QWidget *parent)
        : GlassControl(parent)
    {
        setCursor(Qt::PointingHandCursor);
    }

    // This overload hides QWidget::show(), so a plain show() on a SpeakPill does not compile. The
    // word changes the pill's width, hence updateGeometry() as well as update().
    void show(SpeakControl::State state, const QString &symbol, const QString &text, const QString &help,
              const QString &label)
    {
        m_state = state;
        m_symbol = symbol;
        m_text = text;
        setToolTip(help);
        setAccessibleName(label);
        updateGeometry();
        update();
    }
    void setIdleOpacity(double opacity)
    {
        m_idleOpacity = opacity;
        update();
    }
    QString symbol() const { return m_symbol; }
    QString word() const { return m_text; }
    void setGround(SpeakControl::GroundFn ground)
    {
        m_ground = std::move(ground);
        update();
    }
    // Only speaking takes the accent; paused shares the idle colours and is told apart by its
    // symbol and word.
    QColor fill() const
    {
        return m_state == SpeakControl::State::speaking ? faded(MirlTheme::accent(), kSpeakingFillOpacity)
                                                        : faded(MirlTheme::elevated2(), kIdleFillOpacity);
    }
    // The skin's ink for the state, made to read on the fill as painted over
    // what lies under the pill.
    QColor ink() const
    {
        const bool speaking = m_state == SpeakControl::State::speaking;
        const QColor ink = speaking ? MirlTheme::accent() : faded(MirlTheme::text(), kIdleInkOpacity);
        // Without a ground function there is nothing to measure against, so the skin's ink is
        // returned as it is.
        if (!m_ground)
            return ink;
        // Asked again at every call, so the ink follows the ground as it is now. The rectangle is
        // in the pill's own coordinates, which is why the pill is passed along with it.
        const MessageInks::Span under = m_ground(this, QRectF(rect()));
        return MessageInks::readableAcross(ink, MessageInks::spanOver(under, fill()), TextContrast::Role::chipInk);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(pillFont());
        // The fixed part is 12 * 2 + 12 + 6 = 42, so a word 30.4 wide gives 72.4, rounded up to 73
        // so that the word is not cut.
        const double w = kPillPaddingX * 2 + SpeakControl::kSymbolSize + kPillGap + fm.horizontalAdvance(m_text);
        const double h = kPillPaddingY * 2 + std::max(SpeakControl::kSymbolSize, fm.height());
        return {int(std::ceil(w)), int(std::ceil(h))};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool speaking = m_state == SpeakControl::State::speaking;
        const QColor accent = MirlTheme::accent();
        const QColor border = speaking ? faded(accent, kSpeakingBorderOpacity) : faded(MirlTheme::border(), kIdleBorderOpacity);
        const QRectF r = QRectF(rect());
        const FrostShape capsule = FrostShape::capsule();
        // Kept for the state overlays too, so that they follow the same capsule edge as the fill.
        const QPainterPath outline = capsule.path(r);
        // A quieter capsule while idle; its word keeps the full ink, which
        // is chosen to read on the capsule.
        m_capsule.paint(p, *this, outline, fill(), capsule.inset(r, kPillBorder / 2), QPen(border, kPillBorder),
                        m_state == SpeakControl::State::idle ? m_idleOpacity : 1);
        const QColor ink = this->ink();
        const double s = SpeakControl::kSymbolSize;
        Symbols::paint(p, QRectF(kPillPaddingX, (height() - s) / 2, s, s), m_symbol, ink, Symbols::Weight::semibold);
        p.setPen(ink);
        // Shaped once per word: a live resize paints the pill at every step.
        ListPaint::drawLine(p, QRectF(kPillPaddingX + s + kPillGap, 0, width(), height()), m_text, pillFont());
        paintStateOverlays(p, outline);
    }

private:
    SpeakControl::State m_state = SpeakControl::State::idle;
    SpeakControl::GroundFn m_ground;
    double m_idleOpacity = 1;
    QString m_symbol;
    QString m_text;
    KeptShape m_capsule;
};

SpeakControl::SpeakControl(QWidget *parent)
    : QWidget(parent)
    , m_rewind(new RowButton(QStringLiteral("backward.fill"), tr("Rewind"), this))
    , m_pill(new SpeakPill(this))
{
    m_rewind->setSquare(kRewindSquare);
    m_rewind->setSymbolSize(kSymbolSize);
    m_rewind->setWeight(Symbols::Weight::semibold);
    m_rewind->setAccessibleName(tr("Rewind"));
    m_rewind->setToolTip(tr("Rewind. Start this reply over."));
    m_rewind->setInk([] { return faded(MirlTheme::text(), kIdleInkOpacity); });
    connect(m_rewind, &QAbstractButton::clicked, this, &SpeakControl::rewindRequested);
    connect(m_pill, &QAbstractButton::clicked, this, &SpeakControl::playPauseRequested);
    // Comes last because it needs both children: it gives the pill its first symbol and word and
    // hides rewind.
    setFlags(false, false);
}

SpeakControl::State SpeakControl::stateFor(bool isSpeaking, bool isPaused)
{
    if (isSpeaking)
        return State::speaking;
    return isPaused ? State::paused : State::idle;
}

void SpeakControl::setFlags(bool isSpeaking, bool isPaused)
{
    m_state = stateFor(isSpeaking, isPaused);
    switch (m_state) {
    case State::speaking:
        m_pill->show(m_state, QStringLiteral("pause.fill"), tr("Pause"), tr("Pause"), tr("Pause"));
        break;
    case State::paused:
        m_pill->show(m_state, QStringLiteral("play.fill"), tr("Resume"), tr("Resume"), tr("Resume"));
        break;
    case State::idle:
        m_pill->show(m_state, QStringLiteral("speaker.wave.2.fill"), tr("Play"), tr("Play voice"), tr("Play"));
        break;
    }
    relayout();
}

// While idle this is only remembered; the button appears once the state is speaking or paused.
void SpeakControl::setRewindAvailable(bool available)
{
    m_rewindAvailable = available;
    relayout();
}

// The pill applies the value to its capsule in the idle state only; the copy kept here serves
// idleOpacity().
void SpeakControl::setIdleOpacity(double opacity)
{
    m_idleOpacity = opacity;
    m_pill->setIdleOpacity(opacity);
}

void SpeakControl::setForeground(InkFn ink)
{
    m_rewind->setInk(std::move(ink));
}

void SpeakControl::setGround(GroundFn ground)
{
    m_pill->setGround(std::move(ground));
}

QColor SpeakControl::pillInk() const
{
    return m_pill->ink();
}

QAbstractButton *SpeakControl::pill() const
{
    return m_pill;
}

QString SpeakControl::pillSymbol() const
{
    return m_pill->symbol();
}

QString SpeakControl::pillText() const
{
    return m_pill->word();
}

QSize SpeakControl::sizeHint() const
{
    const QSize pill = m_pill->sizeHint();
    int w = pill.width();
    int h = pill.height();
    // isHidden() reflects what relayout() last set, even before the control itself is on screen,
    // where isVisible() would be false. A shown rewind adds 32 + 6 = 38 to the width.
    if (!m_rewind->isHidden()) {
        w += int(kRewindSquare + kSpacing);
        h = std::max(h, int(kRewindSquare));
    }
    return {w, h};
}

void SpeakControl::resizeEvent(QResizeEvent *)
{
    relayout();
}

void SpeakControl::relayout()
{
    const bool showRewind = m_rewindAvailable && m_state != State::idle;
    // Must precede updateGeometry() below, since sizeHint() counts the rewind button by its hidden
    // flag.
    m_rewind->setVisible(showRewind);
    const QSize pill = m_pill->sizeHint();
    int x = 0;
    if (showRewind) {
        m_rewind->setGeometry(0, (height() - int(kRewindSquare)) / 2, int(kRewindSquare), int(kRewindSquare));
        x = int(kRewindSquare + kSpacing);
    }
    // The pill keeps its hinted size and is centred vertically: 30 high in a control 40 high, it
    // starts at 5. Without rewind it starts at the left edge, otherwise at 38.
    m_pill->setGeometry(x, (height() - pill.height()) / 2, pill.width(), pill.height());
    updateGeometry();
}
