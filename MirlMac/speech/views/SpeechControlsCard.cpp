/*
 * Builds the voice and speed controls with their preview buttons, and keeps them in step with the
 * speech settings and the reader. A control does not update its neighbours: it calls the settings
 * or the reader, whose changed signal leads to refresh(), and refresh() sets the widgets again
 * from the current values. Because refresh() also moves the slider, m_refreshing marks that time
 * so the move is not taken for the user's. Two small widgets paint themselves: Text for labels and
 * ProminentButton for the main action. The settings and the reader are held by reference and must
 * outlive the card.
 */
#include "SpeechControlsCard.h"

#include "speech/SpeechPlayback.h"
#include "speech/SpeechSettings.h"
#include "kit/CapsuleChip.h"
#include "theme/ColorMath.h"
#include "kit/GlassControl.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "theme/UISkin.h"
#include "kit/ViewTheme.h"
#include "theme/Typefaces.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Space between the card's sections and inside its voice and speed sections.
constexpr double kSectionSpacing = Style::Spacing::large;
constexpr double kCompactSectionSpacing = Style::Spacing::mediumLarge;
constexpr double kInnerSpacing = Style::Spacing::small;
constexpr double kButtonSpacing = Style::Spacing::medium;
// Label sizes: "Voice" and "Speed", the speed value, the voice name, the slider ends.
constexpr double kSectionLabelSize = 11;
constexpr double kCompactSectionLabelSize = 10;
constexpr double kValueSize = 11;
constexpr double kEndLabelSize = 10;
// White at these opacities over the card's dark glass.
constexpr double kCaptionOpacity = 0.62;
constexpr double kQuietOpacity = 0.45;
constexpr double kStrongOpacity = 0.92;
// The red of everything that failed, whatever the skin.
const QString kErrorHex = QStringLiteral("#F25247");
// The slider works in hundredths of the rate.
constexpr int kSliderScale = 100;
// The "Default" speed label within this distance of the default rate.
constexpr float kDefaultRateTolerance = 0.01f;
// The prominent button: capsule padding, symbol square and gap.
constexpr double kButtonPaddingX = Style::Spacing::xLarge;
constexpr double kButtonPaddingY = 7;
constexpr double kCompactButtonPaddingX = Style::Spacing::mediumLarge;
constexpr double kCompactButtonPaddingY = Style::Spacing::xSmall;
constexpr double kButtonSymbolSize = 13;
constexpr double kCompactButtonSymbolSize = 10;
constexpr double kButtonFontSize = Style::FontSize::callout;
constexpr double kCompactButtonFontSize = Style::FontSize::caption;
// Ink on the accent: dark when the accent is this light or lighter, as the chips do.
constexpr double kLightAccentLuminance = 0.45;
const QColor kDarkInk(20, 20, 24);
// The picker's pop-up button on the dark glass: a lifted fill and white text.
constexpr double kPickerTextOpacity = kStrongOpacity;

// Qt 6 takes the alpha as a float, hence the cast; 0 is clear and 1 is solid.
QColor white(double opacity)
{
    QColor c(Qt::white);
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace

namespace SpeechCard {

// A run of text that paints itself: one line (elided) or wrapped onto as many
// lines as it needs; its colour is asked for at each paint.
class Text : public QWidget
{
public:
    // The colour comes as a function so that a repaint is enough to show a new one. The function
    // is kept as long as the widget, so it must not refer to locals of the code that made it.
    Text(QFont font, std::function<QColor()> color, bool wraps, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_font(std::move(font))
        , m_color(std::move(color))
        , m_wraps(wraps)
    {
        // Clicks on the label go to the widget behind it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The width may vary, but the height is exactly what the text needs: one line, or for
        // wrapped text the result of heightForWidth() once the layout knows the width.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(wraps);
        setSizePolicy(policy);
        ViewTheme::follow(this);
    }

    QString text() const { return m_text; }
    void setText(const QString &text)
    {
        // refresh() sets the texts again on each change, so an unchanged one returns here and
        // costs no new layout or paint.
        if (text == m_text)
            return;
        m_text = text;
        setAccessibleName(text);
        // The size hints are measured from the text, so the layout has to ask for them again.
        updateGeometry();
        update();
    }
    // Only stores the value, with no repaint; the card calls it while it is being built, before
    // the first paint.
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; }

    bool hasHeightForWidth() const override { return m_wraps; }
    int heightForWidth(int width) const override
    {
        // Wrapped text is measured in a box of the given width and practically endless height, so
        // no line is cut off. The width is raised to at least 1, and the result to at least one
        // line, so an empty text still has a height.
        const QFontMetricsF metrics(m_font);
        if (!m_wraps)
            return int(std::ceil(metrics.height()));
        const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(width, 1), 1e6),
                                                   Qt::TextWordWrap | Qt::AlignLeft, m_text);
        return int(std::ceil(std::max(bounds.height(), metrics.height())));
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(m_font);
        const int width = int(std::ceil(metrics.horizontalAdvance(m_text)));
        // Wrapped text asks for at most 320 pixels: a text 500 wide asks for 320 and the height of
        // its lines at that width, while one 200 wide asks for 200.
        return {m_wraps ? std::min(width, 320) : width, heightForWidth(m_wraps ? 320 : width)};
    }
    QSize minimumSizeHint() const override
    {
        const QFontMetricsF metrics(m_font);
        // Wrapped text can be squeezed to 40 pixels and grows taller instead. One-line text asks
        // for its full width, so it is elided only where it gets less than that.
        return {m_wraps ? 40 : int(std::ceil(metrics.horizontalAdvance(m_text))), int(std::ceil(metrics.height()))};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(m_font);
        painter.setPen(m_color());
        if (m_wraps) {
            painter.drawText(rect(), int(m_alignment) | Qt::TextWordWrap, m_text);
        } else {
            // Cut to the width of this moment at each paint; m_text keeps the whole string, which
            // the size hints and the accessible name use.
            const QString shown = QFontMetricsF(m_font).elidedText(m_text, Qt::ElideRight, width());
            painter.drawText(rect(), int(m_alignment) | Qt::AlignVCenter, shown);
        }
    }

private:
    QFont m_font;
    std::function<QColor()> m_color;
    bool m_wraps;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
    QString m_text;
};

// The filled call to action: a capsule of the accent with a symbol and a title in white.
class ProminentButton : public GlassControl
{
public:
    ProminentButton(bool compact, QWidget *parent)
        : GlassControl(parent)
        , m_compact(compact)
    {
        // The button keeps the size of its hint, so it neither stretches with the row nor shrinks
        // below its title.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QString symbol() const { return m_symbol; }
    void set(const QString &title, const QString &symbol)
    {
        // refresh() calls this on each change of the settings, reader or skin; only a new title or
        // symbol needs layout and painting. Both are compared, as either may change alone.
        if (title == text() && symbol == m_symbol)
            return;
        setText(title);
        setAccessibleName(title);
        m_symbol = symbol;
        updateGeometry();
        update();
    }

    QSize sizeHint() const override
    {
        // Must add up the same symbol, gap and title widths as paintEvent(), which centres that
        // content between the paddings. In height the taller of text and symbol counts: at regular
        // size a 16 pixel font gives 7 * 2 + 16 = 30.
        const QFontMetricsF metrics(font());
        const double width = padX() * 2 + symbolSize() + Style::Spacing::small + metrics.horizontalAdvance(text());
        const double height = padY() * 2 + std::max(metrics.height(), symbolSize());
        return {int(std::ceil(width)), int(std::ceil(height))};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = QRectF(rect());
        QPainterPath outline;
        // A corner radius of half the height makes the ends full half circles.
        outline.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
        const QColor accent = MirlTheme::accent();
        painter.fillPath(outline, accent);
        const double luminance = ColorMath::relativeLuminance({accent.redF(), accent.greenF(), accent.blueF()});
        // The ink follows the accent so the title stays readable: a luminance of 0.2 gets white,
        // 0.6 gets the dark ink, and exactly 0.45 also counts as light.
        const QColor ink = luminance >= kLightAccentLuminance ? kDarkInk : QColor(Qt::white);
        const QFontMetricsF metrics(font());
        const double contentWidth = symbolSize() + Style::Spacing::small + metrics.horizontalAdvance(text());
        // In a button 120 wide, content of 80 starts at 60 - 40 = 20. The symbol is drawn there,
        // and x then moves past it and the gap to the title.
        double x = bounds.center().x() - contentWidth / 2;
        const QRectF symbolRect(x, bounds.center().y() - symbolSize() / 2, symbolSize(), symbolSize());
        Symbols::paint(painter, symbolRect, m_symbol, QBrush(ink), Symbols::Weight::semibold);
        x += symbolSize() + Style::Spacing::small;
        painter.setFont(font());
        painter.setPen(ink);
        painter.drawText(QRectF(x, bounds.top(), bounds.right() - x, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         text());
        // Comes last, so that what it paints lies over the fill, the symbol and the title.
        paintStateOverlays(painter, outline);
    }
    void changeEvent(QEvent *event) override
    {
        GlassControl::changeEvent(event);
        // The hint is measured afresh from font() at each call, so asking the layout to read it
        // again is enough.
        if (event->type() == QEvent::FontChange)
            updateGeometry();
    }

private:
    // Hides QWidget::font(), which is not virtual: sizeHint() and paintEvent() both measure and
    // draw with this font, whatever font is set on the widget.
    QFont font() const
    {
        return Style::font(m_compact ? kCompactButtonFontSize : kButtonFontSize, Style::Weight::semibold);
    }
    double padX() const { return m_compact ? kCompactButtonPaddingX : kButtonPaddingX; }
    double padY() const { return m_compact ? kCompactButtonPaddingY : kButtonPaddingY; }
    double symbolSize() const { return m_compact ? kCompactButtonSymbolSize : kButtonSymbolSize; }

    bool m_compact;
    QString m_symbol;
};

} // namespace SpeechCard

using SpeechCard::ProminentButton;
using SpeechCard::Text;

// Builds the widgets from top to bottom, then connects them, then calls refresh(). That order
// matters: setting the slider's range may already change its value, which must not reach the
// settings, and refresh() uses nearly all the widgets without testing them. The form is fixed here
// for the card's life; m_intro and m_footer stay null in the compact form, m_voiceName in the full
// one.
SpeechControlsCard::SpeechControlsCard(SpeechSettings &speech, SpeechPlayback &playback, bool compact,
                                       QWidget *parent)
    : QWidget(parent)
    , m_speech(speech)
    , m_playback(playback)
    , m_compact(compact)
{
    setAccessibleName(QStringLiteral("Spoken replies"));
    const double sectionLabelSize = compact ? kCompactSectionLabelSize : kSectionLabelSize;
    // These capture nothing, so the labels can keep copies of them after the constructor has
    // ended.
    const auto quiet = [] { return white(kQuietOpacity); };
    const auto strong = [] { return white(kStrongOpacity); };
    // Captures the constructor's locals by reference, so it may be used only inside it.
    const auto sectionLabel = [&](const QString &title) {
        auto *label = new Text(Style::font(sectionLabelSize, Style::Weight::semibold), quiet, false, this);
        label->setText(title);
        return label;
    };

    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(int(compact ? kCompactSectionSpacing : kSectionSpacing));

    if (!compact) {
        m_intro = new Text(Style::font(Style::FontSize::caption), [] { return white(kCaptionOpacity); }, true, this);
        m_intro->setObjectName(QStringLiteral("intro"));
        m_intro->setText(QStringLiteral(
            "Voices installed on this computer. Add more with your distribution's voice packages for "
            "speech-dispatcher (espeak-ng, festival, RHVoice) or flite; its settings live in spd-conf."));
        m_stack->addWidget(m_intro);
    }

    auto *voice = new QVBoxLayout();
    voice->setSpacing(int(kInnerSpacing));
    m_voiceLabel = sectionLabel(QStringLiteral("Voice"));
    voice->addWidget(m_voiceLabel);
    m_picker = new QComboBox(this);
    m_picker->setObjectName(QStringLiteral("voicePicker"));
    m_picker->setAccessibleName(QStringLiteral("Voice"));
    // The picker asks for room for 12 characters and an icon instead of its longest row, so a long
    // voice name does not widen the card.
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_picker->setMinimumContentsLength(12);
    voice->addWidget(m_picker);
    if (compact) {
        m_voiceName = new Text(Style::font(kValueSize, Style::Weight::medium), strong, false, this);
        m_voiceName->setObjectName(QStringLiteral("voiceName"));
        voice->addWidget(m_voiceName);
    }
    m_stack->addLayout(voice);

    auto *speed = new QVBoxLayout();
    speed->setSpacing(int(kInnerSpacing));
    auto *speedRow = new QHBoxLayout();
    m_speedLabel = sectionLabel(QStringLiteral("Speed"));
    speedRow->addWidget(m_speedLabel);
    speedRow->addStretch(1);
    // A word ("Default") or a sign: set in the interface face like the
    // words around it.
    const QFont valueFont = Style::font(kValueSize, Style::Weight::semibold);
    m_rateLabel = new Text(valueFont, strong, false, this);
    m_rateLabel->setObjectName(QStringLiteral("rateLabel"));
    m_rateLabel->setAlignment(Qt::AlignRight);
    speedRow->addWidget(m_rateLabel);
    speed->addLayout(speedRow);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("speedSlider"));
    m_slider->setAccessibleName(QStringLiteral("Speed"));
    // lround() and not a plain cast: a product that comes out as 28.999 has to become 29, not 28.
    m_slider->setRange(int(std::lround(SpeechSettings::minimumRate * kSliderScale)),
                       int(std::lround(SpeechSettings::maximumRate * kSliderScale)));
    // One step is 0.01 of the rate, a page step 0.05.
    m_slider->setSingleStep(1);
    m_slider->setPageStep(5);
    speed->addWidget(m_slider);
    auto *ends = new QHBoxLayout();
    m_slower = new Text(Style::font(kEndLabelSize), quiet, false, this);
    m_slower->setText(QStringLiteral("Slower"));
    m_faster = new Text(Style::font(kEndLabelSize), quiet, false, this);
    m_faster->setText(QStringLiteral("Faster"));
    m_faster->setAlignment(Qt::AlignRight);
    ends->addWidget(m_slower);
    ends->addStretch(1);
    ends->addWidget(m_faster);
    speed->addLayout(ends);
    m_stack->addLayout(speed);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(int(kButtonSpacing));
    m_primary = new ProminentButton(compact, this);
    m_primary->setObjectName(QStringLiteral("primary"));
    m_rewind = new CapsuleChip(QStringLiteral("Rewind"), QStringLiteral("backward.fill"), this);
    m_rewind->setObjectName(QStringLiteral("rewind"));
    m_rewind->setToolTip(QStringLiteral("Start the sample over"));
    m_auto = new CapsuleChip(QStringLiteral("Auto"), QString(), this);
    m_auto->setObjectName(QStringLiteral("auto"));
    m_auto->setToolTip(QStringLiteral("Best enhanced English voice on this computer + default speed"));
    const CapsuleChip::Size chipSize = compact ? CapsuleChip::Size::small : CapsuleChip::Size::regular;
    m_rewind->setChipSize(chipSize);
    m_auto->setChipSize(chipSize);
    buttons->addWidget(m_primary, 0, Qt::AlignVCenter);
    buttons->addWidget(m_rewind, 0, Qt::AlignVCenter);
    buttons->addWidget(m_auto, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    m_stack->addLayout(buttons);

    // Built in both forms; refresh() hides it while there is no error.
    m_error = new Text(Style::font(Style::FontSize::footnote), [] { return colorFromSkinHex(kErrorHex); }, true, this);
    m_error->setObjectName(QStringLiteral("errorLine"));
    m_stack->addWidget(m_error);

    if (!compact) {
        m_footer = new Text(Style::font(Style::FontSize::footnote), quiet, true, this);
        m_footer->setObjectName(QStringLiteral("footer"));
        m_footer->setText(QStringLiteral(
            "Also on the Build tray (speaker chip). Read-aloud on replies uses the same voice."));
        m_stack->addWidget(m_footer);
    }
    // Takes up spare height below the last section, so the sections stay together at the top.
    m_stack->addStretch(1);

    // activated comes only from the user's choice, so clear() and setCurrentIndex() in
    // refreshPicker() do not write to the settings. The separator carries no data and is ignored;
    // the Auto row carries a null string, which is valid data and goes through.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_picker->itemData(index);
        if (value.isValid())
            m_speech.setVoiceIdentifier(value.toString());
    });
    // Without the test, refresh() would write the rounded position back: a rate of 0.523 shows as
    // 52 and would be saved as 0.52.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_refreshing)
            m_speech.setRate(float(value) / kSliderScale);
    });
    // The label and the action are decided by the same test, in the same order.
    connect(m_primary, &QAbstractButton::clicked, this, [this] {
        if (m_playback.isSpeaking())
            m_playback.pause();
        else if (m_playback.isPaused())
            m_playback.resume();
        else
            m_playback.previewSample();
    });
    connect(m_rewind, &QAbstractButton::clicked, this, [this] { m_playback.rewind(); });
    // Undoes both choices: the null identifier is the value of the picker's Auto row, and the rate
    // returns to the default.
    connect(m_auto, &QAbstractButton::clicked, this, [this] {
        m_speech.setVoiceIdentifier(QString());
        m_speech.setRate(SpeechSettings::defaultRate);
    });
    // The voices, the rate and the playing state live outside the card, so a change made elsewhere
    // also reaches it through these signals.
    connect(&m_speech, &SpeechSettings::changed, this, &SpeechControlsCard::refresh);
    connect(&m_playback, &ReadAloud::changed, this, &SpeechControlsCard::refresh);
    // The picker and slider take the skin's colours through their palettes.
    connect(&SkinStore::shared(), &SkinStore::changed, this, &SpeechControlsCard::refresh);
    ViewTheme::follow(this);
    // Fills in the texts, the picker and the visibility for the first time, as no signal has come
    // yet.
    refresh();
}

QString SpeechControlsCard::qualityWord(int quality)
{
    // Only 3 and 2 have words of their own; any other number reads as Standard, including the 1
    // that QtSpeechEngine gives its voices.
    switch (quality) {
    case 3:
        return QStringLiteral("Premium");
    case 2:
        return QStringLiteral("Enhanced");
    default:
        return QStringLiteral("Standard");
    }
}

QString SpeechControlsCard::autoLabel(const SpeechSettings &speech)
{
    // Names the voice that Auto stands for at present, such as "Auto · slt (Standard)"; with no
    // such voice the label is just "Auto".
    const std::optional<SpeechVoice> voice = speech.autoVoice();
    if (!voice)
        return QStringLiteral("Auto");
    return QStringLiteral("Auto \u00B7 ") + voice->name + QStringLiteral(" (") + qualityWord(voice->quality)
        + QLatin1Char(')');
}

QString SpeechControlsCard::voiceRow(const SpeechVoice &voice)
{
    // For example "slt · Standard · en-US".
    return voice.name + QStringLiteral(" \u00B7 ") + qualityWord(voice.quality) + QStringLiteral(" \u00B7 ")
        + voice.language;
}

QString SpeechControlsCard::rateLabel(float rate)
{
    // Compared with a tolerance because the rate is a float that has gone through the slider's
    // hundredths. Outside it only the direction is shown: a rate 0.2 below the default gives the
    // minus sign U+2212, 0.2 above gives a plus.
    if (std::fabs(rate - SpeechSettings::defaultRate) < kDefaultRateTolerance)
        return QStringLiteral("Default");
    return rate < SpeechSettings::defaultRate ? QStringLiteral("\u2212") : QStringLiteral("+");
}

// Brings the picker's rows up to date, then selects the one that carries the saved identifier.
void SpeechControlsCard::refreshPicker()
{
    // rows and values run in step, with Auto at index 0 of both; a voice has to be added to both.
    QStringList rows{autoLabel(m_speech)};
    QList<QString> values{QString()};
    for (const SpeechVoice &voice : m_speech.availableVoices()) {
        rows.append(voiceRow(voice));
        values.append(voice.identifier);
    }
    // Rebuilt only when the rows differ, so an open pop-up is not disturbed.
    if (rows != m_pickerRows) {
        m_pickerRows = rows;
        m_picker->clear();
        m_picker->addItem(rows.first(), QString());
        // The separator takes index 1 in the picker, so the row at i in the lists sits at i + 1
        // there: with two voices the picker holds Auto, separator, first, second at 0 to 3.
        m_picker->insertSeparator(1);
        for (qsizetype i = 1; i < rows.size(); ++i)
            m_picker->addItem(rows.at(i), values.at(i));
    }
    // Searched by identifier and not by position, because of the separator. If the saved voice is
    // not in the list, chosen stays -1 and the picker shows no selection.
    int chosen = -1;
    for (int i = 0; i < m_picker->count(); ++i) {
        const QVariant value = m_picker->itemData(i);
        if (value.isValid() && value.toString() == m_speech.voiceIdentifier()) {
            chosen = i;
            break;
        }
    }
    m_picker->setCurrentIndex(chosen);
}

void SpeechControlsCard::refresh()
{
    // Stays set until the end, since setValue() below calls the slider's handler at once.
    m_refreshing = true;
    refreshPicker();
    if (m_voiceName)
        m_voiceName->setText(m_speech.selectedVoiceDisplayName());
    m_rateLabel->setText(rateLabel(m_speech.rate()));
    m_slider->setValue(int(std::lround(m_speech.rate() * kSliderScale)));
    // Starts from the picker's present palette, so that roles other than these three keep their
    // colours.
    QPalette pickerPalette = m_picker->palette();
    pickerPalette.setColor(QPalette::Button, MirlTheme::elevated2());
    pickerPalette.setColor(QPalette::ButtonText, white(kPickerTextOpacity));
    pickerPalette.setColor(QPalette::Highlight, MirlTheme::accent());
    m_picker->setPalette(pickerPalette);

    if (m_playback.isSpeaking())
        m_primary->set(QStringLiteral("Pause"), QStringLiteral("pause.fill"));
    else if (m_playback.isPaused())
        m_primary->set(QStringLiteral("Resume"), QStringLiteral("play.fill"));
    else
        m_primary->set(QStringLiteral("Preview"), QStringLiteral("speaker.wave.2.fill"));
    // Starting over makes sense only while something is being read or is paused.
    m_rewind->setVisible(m_playback.isSpeaking() || m_playback.isPaused());

    const QString error = m_playback.lastError().value_or(QString());
    m_error->setText(error);
    // Hidden and not just empty, so the line takes no room in the layout.
    m_error->setVisible(!error.isEmpty());
    m_refreshing = false;
}
