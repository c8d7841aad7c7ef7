// The Stage tab: the wallpaper card, the stage text card and the spoken
// replies card, each in its section.
#include "StageTab.h"

#include "kit/ButtonPairLayout.h"
#include "kit/ActionButton.h"
#include "kit/FormControls.h"
#include "kit/StyledLabel.h"
#include "SettingsSection.h"
#include "SettingsView.h"
#include "session/AppViewModel.h"
#include "speech/views/SpeechControlsCard.h"
#include "speech/SpeechPlayback.h"
#include "speech/SpeechSettings.h"
#include "stage/BackgroundSettings.h"
#include "stage/StagePhotoCredit.h"
#include "theme/MirlTheme.h"
#include "theme/StageTypographySettings.h"
#include "theme/Style.h"
#include "theme/Typefaces.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Both directions of the tag rely on this prefix: faceTag and the Installed rows in refresh put it
// on, applyFaceTag strips it. A change here must reach all three, which is why they share the
// constant.
const QString kCustomPrefix = QStringLiteral("custom:");
const QString kSample =
    QStringLiteral("The quick brown fox jumps over the lazy dog. Pellumbra reads clean at this size.");
// Opened by the link at the bottom of the background card; the Random button does not use it.
const QUrl kRandomServiceHome(QStringLiteral("https://picsum.photos"));

// Builds a label in white ink at the given opacity. The parent owns the result, so callers may
// drop the pointer once the label sits in a layout.
StyledLabel *whiteLabel(const QString &text, double size, QFont::Weight weight, double opacity, QWidget *parent)
{
    return new StyledLabel(text, size, weight, WhiteInk::source(opacity), parent);
}

QString weightLabel(StageTypographySettings::WeightOption weight)
{
    using W = StageTypographySettings::WeightOption;
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a weight is added. A value outside the list falls through to the empty string.
    switch (weight) {
    case W::ultraLight: return QStringLiteral("Ultra Light");
    case W::thin: return QStringLiteral("Thin");
    case W::light: return QStringLiteral("Light");
    case W::regular: return QStringLiteral("Regular");
    case W::medium: return QStringLiteral("Medium");
    case W::semibold: return QStringLiteral("Semibold");
    case W::bold: return QStringLiteral("Bold");
    }
    return {};
}

// A menu picker on the dark card: the skin's raised fill under white ink.
void colorPicker(QComboBox *picker)
{
    // Starting from the picker's own palette keeps the roles not set here. Both pickers pass
    // through this on every refresh, so the theme colours are read again each time.
    QPalette palette = picker->palette();
    palette.setColor(QPalette::Button, MirlTheme::elevated2());
    palette.setColor(QPalette::ButtonText, WhiteInk::white(WhiteInk::strong));
    palette.setColor(QPalette::Highlight, MirlTheme::accent());
    picker->setPalette(palette);
}

// Makes a horizontal slider over whole numbers; a caller with a fractional setting scales it.
// Arrow keys and page keys move by the same step.
QSlider *accentSlider(int minimum, int maximum, int step, const QString &name, QWidget *parent)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(minimum, maximum);
    slider->setSingleStep(step);
    slider->setPageStep(step);
    slider->setAccessibleName(name);
    return slider;
}

// A preview panel: a faint white fill, rounded.
class PreviewPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without this the painter's default pen would draw an outline round the fill.
        painter.setPen(Qt::NoPen);
        painter.setBrush(WhiteInk::white(StageTypographyCard::kPreviewFill));
        painter.drawRoundedRect(QRectF(rect()), StageTypographyCard::kPreviewRadius,
                                StageTypographyCard::kPreviewRadius);
    }
};

} // namespace

// ---- StageTypographyCard ---------------------------------------------------------

QString StageTypographyCard::faceTag(const StageTypographySettings &typography)
{
    // An installed family needs its name in the tag, since the raw face value alone says only that
    // it is custom: the family Georgia gives "custom:Georgia". A curated face is its raw value
    // unchanged. The result must equal the tag of a row built in refresh, or no row is selected.
    if (typography.faceRaw() == StageTypographySettings::raw(StageTypographySettings::FaceOption::custom))
        return kCustomPrefix + typography.customFamily();
    return typography.faceRaw();
}

// The inverse of faceTag. The prefix is tested first, so whatever follows it is taken as a family
// name and not looked up as a curated face. A tag that is neither prefixed nor a known raw value
// changes nothing.
void StageTypographyCard::applyFaceTag(StageTypographySettings &typography, const QString &tag)
{
    if (tag.startsWith(kCustomPrefix)) {
        typography.selectInstalledFamily(tag.mid(kCustomPrefix.size()));
        return;
    }
    if (const std::optional<StageTypographySettings::FaceOption> face = StageTypographySettings::faceFromRaw(tag))
        typography.selectCurated(*face);
}

QString StageTypographyCard::sizeLabel(double size)
{
    // Rounds as lround does, so 14.5 reads "15 pt" and 14.4 reads "14 pt".
    return QString::number(std::lround(size)) + QStringLiteral(" pt");
}

// Builds the controls top to bottom, connects them to the settings and lets refresh fill in the
// values. The card keeps a reference to the settings, which must therefore outlive it.
StageTypographyCard::StageTypographyCard(StageTypographySettings &typography, QWidget *parent)
    : QWidget(parent)
    , m_typography(typography)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(kSpacing));

    column->addWidget(whiteLabel(QStringLiteral("Face"), Style::FontSize::caption, Style::Weight::semibold,
                                 WhiteInk::secondary, this));
    m_face = new QComboBox(this);
    m_face->setObjectName(QStringLiteral("stageFace"));
    m_face->setAccessibleName(QStringLiteral("Font"));
    // A long list drops down at most this many rows tall and scrolls.
    m_face->setMaxVisibleItems(kFaceRows);
    column->addWidget(m_face);
    connect(m_face, &QComboBox::activated, this, [this](int index) {
        // Headings and the separator carry no tag, so an empty string marks a row that is no
        // choice. The tag is copied out before it is applied, because a change to the settings
        // comes back through refresh, which rebuilds the list that the index points into.
        const QString tag = m_face->itemData(index).toString();
        if (!tag.isEmpty())
            applyFaceTag(m_typography, tag);
    });

    auto *sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(int(kRowSpacing));
    auto *sizeTitle = whiteLabel(QStringLiteral("Size"), Style::FontSize::caption, Style::Weight::semibold,
                                 WhiteInk::secondary, this);
    // The title and the value at the other end share one fixed width, so the slider between them
    // keeps its length whatever the value reads.
    sizeTitle->setFixedWidth(int(kLabelWidth));
    sizeRow->addWidget(sizeTitle);
    m_size = accentSlider(kMinSize, kMaxSize, 1, QStringLiteral("Size"), this);
    sizeRow->addWidget(m_size, 1);
    // Starts empty; refresh writes the text. Monospaced digits keep the number from shifting as
    // the slider moves.
    m_sizeValue = (whiteLabel(QString(), kValueFontSize, Style::Weight::semibold, WhiteInk::strong, this))->monospaced();
    m_sizeValue->setFixedWidth(int(kLabelWidth));
    m_sizeValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeRow->addWidget(m_sizeValue);
    column->addLayout(sizeRow);
    // valueChanged also fires when refresh sets the slider, hence the flag. Without it a stored
    // size of 15.4 would put the slider on 15 and be written back as 15 merely by showing the
    // card.
    connect(m_size, &QSlider::valueChanged, this, [this](int value) {
        if (!m_refreshing)
            m_typography.setSize(value);
    });

    auto *weightBlock = new QVBoxLayout;
    weightBlock->setSpacing(int(kBlockSpacing));
    weightBlock->addWidget(whiteLabel(QStringLiteral("Weight"), Style::FontSize::caption, Style::Weight::semibold,
                                      WhiteInk::secondary, this));
    m_weight = new QComboBox(this);
    m_weight->setAccessibleName(QStringLiteral("Weight"));
    // Each row carries the raw value as its data; refresh finds the current row by that data and
    // the handler below writes it back, so the visible labels can change freely.
    for (StageTypographySettings::WeightOption weight : StageTypographySettings::allWeights())
        m_weight->addItem(weightLabel(weight), StageTypographySettings::raw(weight));
    weightBlock->addWidget(m_weight);
    column->addLayout(weightBlock);
    // activated fires for a choice by the user and not for setCurrentIndex, so this handler needs
    // no check of the refreshing flag.
    connect(m_weight, &QComboBox::activated, this,
            [this](int index) { m_typography.setWeightRaw(m_weight->itemData(index).toString()); });

    m_preview = new PreviewPanel(this);
    auto *preview = new QVBoxLayout(m_preview);
    const int pad = int(kPreviewPadding);
    preview->setContentsMargins(pad, pad, pad, pad);
    preview->setSpacing(int(kBlockSpacing));
    m_caption = whiteLabel(QString(), 9, Style::Weight::semibold, WhiteInk::tertiary, m_preview);
    preview->addWidget(m_caption);
    // The size and weight given here last only until the first refresh, which replaces the whole
    // font with the one from the settings.
    m_sample = whiteLabel(kSample, Style::FontSize::body, Style::Weight::regular, WhiteInk::strong, m_preview)->wrapping();
    preview->addWidget(m_sample);
    column->addWidget(m_preview);

    auto *footer = new QHBoxLayout;
    footer->addWidget(TextStyles::caption2(QStringLiteral("Also on the composer tray (Aa). Range 12–22 pt; composer "
                                                            "grows with size."),
                                             WhiteInk::source(WhiteInk::tertiary), this)
                          ->wrapping(),
                      1);
    m_reset = new ActionButton(QStringLiteral("Reset"), ActionButton::Look::bordered, this);
    // Touches no control itself: the settings announce the change and refresh brings the face,
    // size, weight and preview into line.
    connect(m_reset, &QAbstractButton::clicked, this, [this] { m_typography.resetToDefault(); });
    footer->addWidget(m_reset);
    column->addLayout(footer);

    // Kept at the end, since refresh uses the member widgets and they must exist by then. The
    // direct call fills the card the first time; later changes, from here or elsewhere, arrive
    // through the signal.
    connect(&m_typography, &StageTypographySettings::changed, this, &StageTypographyCard::refresh);
    refresh();
}

// Copies the settings into every control, rebuilding the face list from nothing. It runs on each
// change, including those the card itself has caused, so it must not write to the settings.
void StageTypographyCard::refresh()
{
    // Silences the size slider's handler until the end of the method. A return added in between
    // would leave the flag set and the slider dead.
    m_refreshing = true;
    colorPicker(m_face);
    colorPicker(m_weight);
    // The installed families are asked for afresh each time.
    m_face->clear();
    // Worked out once before the list is filled; addItem compares each new row against it to find
    // the selection.
    const QString tag = faceTag(m_typography);
    int selected = -1;
    // Each face is listed in its own family.
    const auto addItem = [&](const QString &label, const QString &itemTag, const QString &family) {
        // The count before the row is added is the index the row is about to get.
        if (itemTag == tag)
            selected = m_face->count();
        m_face->addItem(label, itemTag);
        // Only the family differs from the picker's own font, so the rows keep its size.
        QFont font = m_face->font();
        font.setFamily(family);
        m_face->setItemData(m_face->count() - 1, font, Qt::FontRole);
    };
    // A section heading is no choice: neither picked nor stepped onto, and
    // drawn in the tertiary ink. (No flags at all: an empty value would
    // leave the item's own flags, a choice's.)
    const auto addHeading = [&](const QString &title) {
        m_face->addItem(title);
        // Qt::UserRole - 1 is the role under which the picker's standard item model keeps an
        // item's flags. Setting it to NoItemFlags makes the row neither enabled nor selectable.
        m_face->setItemData(m_face->count() - 1, int(Qt::NoItemFlags), Qt::UserRole - 1);
    };
    addHeading(QStringLiteral("Curated"));
    // Each family is listed once: a family a curated face draws stands under
    // "Curated" only.
    QStringList curatedFamilies;
    for (StageTypographySettings::FaceOption face : StageTypographySettings::curated()) {
        // The system face is drawn in the interface family from Typefaces; the others name their
        // family themselves. The name serves both for drawing the row and for leaving the family
        // out of the Installed list below.
        const QString family = face == StageTypographySettings::FaceOption::system
                                   ? Typefaces::family(Typefaces::Role::ui)
                                   : StageTypographySettings::familyName(face);
        curatedFamilies.append(family);
        addItem(StageTypographySettings::label(face), StageTypographySettings::raw(face), family);
    }
    // The separator takes a row of its own, which is why the selected index is taken from count()
    // and not from the position in either list.
    m_face->insertSeparator(m_face->count());
    addHeading(QStringLiteral("Installed"));
    // These rows carry the prefixed tag, so choosing one goes through the installed family branch
    // of applyFaceTag.
    for (const QString &family : StageTypographySettings::installedFamilies())
        if (!curatedFamilies.contains(family))
            addItem(family, kCustomPrefix + family, family);
    // When no row matched the tag this is -1, and the picker shows no choice rather than a wrong
    // one.
    m_face->setCurrentIndex(selected);

    // The slider holds whole numbers from kMinSize to kMaxSize, so it may stand at a rounded or
    // clamped place while the settings keep their exact size.
    m_size->setValue(int(std::lround(m_typography.size())));
    m_sizeValue->setText(sizeLabel(m_typography.size()));
    m_sizeValue->setAccessibleName(m_sizeValue->text());
    // findData gives -1 for a raw value without a row, which leaves the picker blank.
    m_weight->setCurrentIndex(m_weight->findData(m_typography.weightRaw()));
    m_caption->setText(QStringLiteral("Preview · ") + m_typography.displayFaceName());
    m_caption->setAccessibleName(m_caption->text());
    // The sample takes the font from the settings, so the preview shows face, size and weight
    // together.
    m_sample->setFont(m_typography.nsFont());
    m_refreshing = false;
}

// ---- BackgroundSettingsCard --------------------------------------------------------

QString BackgroundSettingsCard::percentLabel(double value)
{
    // Cut, not rounded; the small allowance keeps 0.29 from reading 28%.
    return QString::number(int(std::floor(value * 100 + 1e-9))) + QLatin1Char('%');
}

// The card holds a reference to the settings, which must outlive it. m_wasEnabled starts at the
// present state, so the refresh at the end of the constructor does not count a background that is
// already on as being switched on.
BackgroundSettingsCard::BackgroundSettingsCard(BackgroundSettings &bg, OpenUrl openUrl, QWidget *parent)
    : QWidget(parent)
    , m_bg(bg)
    , m_openUrl(std::move(openUrl))
    , m_wasEnabled(bg.isEnabled())
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(kSpacing));

    column->addWidget(TextStyles::caption(QStringLiteral("Stage image behind the glass."),
                                            WhiteInk::source(WhiteInk::secondary), this)
                          ->wrapping());
    m_enabled = new ToggleSwitch(QStringLiteral("Show background image / video"), this);
    // clicked fires for the user's action and not for setChecked, so refresh can set the switch
    // without writing back. The Motion switch relies on the same.
    connect(m_enabled, &QAbstractButton::clicked, this, [this](bool on) { m_bg.setIsEnabled(on); });
    column->addWidget(m_enabled, 0, Qt::AlignLeft);

    auto *sliders = new QVBoxLayout;
    sliders->setSpacing(int(kSliderSpacing));
    // Stacks a header, with the name left and the percentage right, over a slider. It returns the
    // slider and hands the percentage label back through the pointer, so that refresh can fill in
    // both.
    const auto sliderGroup = [&](const QString &label, const QString &tooltip, StyledLabel **percent) {
        auto *group = new QVBoxLayout;
        group->setSpacing(int(kSliderHeaderSpacing));
        auto *header = new QHBoxLayout;
        header->addWidget(whiteLabel(label, Style::FontSize::body, Style::Weight::regular, WhiteInk::secondary, this));
        header->addStretch(1);
        *percent = whiteLabel(QString(), Style::FontSize::caption, Style::Weight::regular, WhiteInk::tertiary, this)
                       ->monospaced();
        header->addWidget(*percent);
        group->addLayout(header);
        // The slider counts thousandths, 0 to 1000 for an opacity of 0 to 1, so one step of 50
        // moves it by 0.05.
        QSlider *slider = accentSlider(0, kSliderScale, kSliderStep, label, this);
        slider->setToolTip(tooltip);
        group->addWidget(slider);
        sliders->addLayout(group);
        return slider;
    };
    m_stage = sliderGroup(QStringLiteral("Stage"), QStringLiteral("Stage veil — darkens the wallpaper only"),
                          &m_stagePercent);
    m_glass = sliderGroup(QStringLiteral("Text glass"),
                          QStringLiteral("Message pillow strength — independent of the stage veil"), &m_glassPercent);
    column->addLayout(sliders);
    // Only moves by the user reach the settings: a refresh sets the slider
    // without calling back.
    connect(m_stage, &QSlider::sliderMoved, this,
            [this](int value) { m_bg.applyOverlayOpacity(double(value) / kSliderScale); });
    // The cast makes this a fractional division: position 350 gives 0.35, where whole number
    // division would give 0 everywhere below the top.
    connect(m_glass, &QSlider::sliderMoved, this,
            [this](int value) { m_bg.applyBubbleOpacity(double(value) / kSliderScale); });
    for (QSlider *slider : {m_stage, m_glass}) {
        // Covers steps by key or by a click in the groove, for which sliderMoved does not fire.
        // The slider is captured by value because the loop variable is gone by the time the
        // handler runs.
        connect(slider, &QSlider::actionTriggered, this, [this, slider](int action) {
            // A drag raises this action as well and has already been passed on by sliderMoved.
            if (action == QAbstractSlider::SliderMove)
                return;
            // At this signal the position has moved but value() has not: one step up from 350
            // reads 400 here and still 350 from value(), so the position is what must be stored.
            const double value = double(slider->sliderPosition()) / kSliderScale;
            if (slider == m_stage)
                m_bg.applyOverlayOpacity(value);
            else
                m_bg.applyBubbleOpacity(value);
        });
    }

    m_motion = new ToggleSwitch(QStringLiteral("Motion"), this);
    connect(m_motion, &QAbstractButton::clicked, this, [this](bool on) { m_bg.setAnimateKenBurns(on); });
    column->addWidget(m_motion, 0, Qt::AlignLeft);

    // The button pairs sit side by side where they fit and stack otherwise.
    auto *files = new QWidget(this);
    // Lays out the buttons that belong to the container made above; the container is what goes
    // into the column.
    auto *filesFlow = new ButtonPairLayout(int(kButtonSpacing), files);
    auto *chooseImage = new ActionButton(QStringLiteral("Choose image…"), ActionButton::Look::bordered, files);
    connect(chooseImage, &QAbstractButton::clicked, this, [this] { m_bg.pickLocalImage(); });
    auto *chooseVideo = new ActionButton(QStringLiteral("Choose video…"), ActionButton::Look::bordered, files);
    connect(chooseVideo, &QAbstractButton::clicked, this, [this] { m_bg.pickLocalVideo(); });
    filesFlow->addWidget(chooseImage);
    filesFlow->addWidget(chooseVideo);
    column->addWidget(files);

    auto *history = new QWidget(this);
    auto *historyFlow = new ButtonPairLayout(int(kButtonSpacing), history);
    auto *random = new ActionButton(QStringLiteral("Random"), ActionButton::Look::bordered, history);
    connect(random, &QAbstractButton::clicked, this, [this] { m_bg.fetchPicsumRandom(); });
    m_undo = new ActionButton(QStringLiteral("Undo photo"), ActionButton::Look::bordered, history);
    m_undo->setLeadingSymbol(QStringLiteral("arrow.uturn.backward"));
    connect(m_undo, &QAbstractButton::clicked, this, [this] { m_bg.undoWallpaper(); });
    historyFlow->addWidget(random);
    historyFlow->addWidget(m_undo);
    // Side by side the pair carries its tooltips; stacked, neither does.
    historyFlow->setArrangementHandler([random, undo = m_undo](bool sideBySide) {
        // An empty string removes a tooltip, so going from side by side to stacked clears the
        // earlier one. The handler captures the two buttons and not the card.
        random->setToolTip(sideBySide ? QStringLiteral("Random") : QString());
        undo->setToolTip(sideBySide ? QStringLiteral("Undo") : QString());
    });
    column->addWidget(history);

    auto *addressRow = new QHBoxLayout;
    addressRow->setSpacing(int(kButtonSpacing));
    auto *field = new FramedField(QStringLiteral("https://… image URL"), kFieldPadding, kFieldPadding, false, this);
    m_address = field->edit();
    m_address->setAccessibleName(QStringLiteral("Image URL"));
    // textEdited fires for typing and not for setText, so the text refresh puts in is not sent
    // back. The settings thus hold the address as it stands after every edit.
    connect(m_address, &QLineEdit::textEdited, this, [this](const QString &text) { m_bg.setCustomURLString(text); });
    field->setMinimumWidth(0);
    addressRow->addWidget(field, 1);
    m_apply = new ActionButton(QStringLiteral("Apply"), ActionButton::Look::borderedProminent, this);
    m_apply->setToolTip(QStringLiteral("Apply image URL"));
    // Passes no address, because each edit has already stored it in the settings.
    connect(m_apply, &QAbstractButton::clicked, this, [this] { m_bg.applyRemoteURL(); });
    addressRow->addWidget(m_apply);
    column->addLayout(addressRow);

    m_loading = TextStyles::caption(QStringLiteral("Loading…"), WhiteInk::source(WhiteInk::secondary), this);
    column->addWidget(m_loading);
    m_status = TextStyles::caption(QString(), WhiteInk::source(WhiteInk::secondary), this)->wrapping();
    column->addWidget(m_status);

    // Heading, line and link share this container, so refresh can show or hide the whole credit
    // with one call.
    m_credit = new QWidget(this);
    auto *credit = new QVBoxLayout(m_credit);
    credit->setContentsMargins(0, int(kCreditSpacing), 0, 0);
    credit->setSpacing(int(kCreditSpacing));
    credit->addWidget(whiteLabel(QStringLiteral("Photo credit"), Style::FontSize::caption, Style::Weight::semibold,
                                 WhiteInk::tertiary, m_credit));
    m_creditLine = TextStyles::callout(QString(), WhiteInk::source(WhiteInk::secondary), m_credit)->wrapping();
    credit->addWidget(m_creditLine);
    m_creditLink = new ActionButton(QStringLiteral("View on ") + QString::fromUtf16(StagePhotoCatalog::kSiteHost)
                                          + QStringLiteral(" ↗"),
                                      ActionButton::Look::link, m_credit);
    m_creditLink->setTitleWeight(Style::Weight::semibold);
    connect(m_creditLink, &QAbstractButton::clicked, this, [this] {
        // The opener may be an empty function, and calling one would throw. The address is the one
        // refresh stored last, read at the moment of the click.
        if (m_openUrl && m_creditUrl.isValid())
            m_openUrl(m_creditUrl);
    });
    credit->addWidget(m_creditLink, 0, Qt::AlignLeft);
    column->addWidget(m_credit);

    auto *bottom = new QHBoxLayout;
    auto *turnOff = new ActionButton(QStringLiteral("Turn off"), ActionButton::Look::bordered, this);
    turnOff->setDestructive(true);
    // Changes only the settings; the switch and the other controls follow when the change is
    // announced.
    connect(turnOff, &QAbstractButton::clicked, this, [this] { m_bg.clearBackground(); });
    bottom->addWidget(turnOff);
    bottom->addStretch(1);
    auto *service = new ActionButton(QStringLiteral("Picsum"), ActionButton::Look::link, this);
    connect(service, &QAbstractButton::clicked, this, [this] {
        if (m_openUrl)
            m_openUrl(kRandomServiceHome);
    });
    bottom->addWidget(service);
    column->addLayout(bottom);

    column->addWidget(TextStyles::caption2(QStringLiteral("File, URL, random, or video."),
                                             WhiteInk::source(WhiteInk::tertiary), this));

    // Connected after the controls are made, as refresh sets nearly all of them. The direct call
    // then gives them their first values.
    connect(&m_bg, &BackgroundSettings::changed, this, &BackgroundSettingsCard::refresh);
    refresh();
}

// Brings the controls into line with the settings. No flag is needed against writing back, unlike
// in the text card, because the signals connected here fire for user actions and not for values
// set by code.
void BackgroundSettingsCard::refresh()
{
    // Switching on, from here or anywhere else, reads the still again.
    if (m_bg.isEnabled() && !m_wasEnabled)
        m_bg.reloadImage();
    // Remembered for the next call, so only the step from off to on reads the image again, not
    // every change made while the background is on.
    m_wasEnabled = m_bg.isEnabled();

    m_enabled->setChecked(m_bg.isEnabled());
    m_motion->setChecked(m_bg.animateKenBurns());
    // Motion keeps its stored state while the background is off but cannot be changed.
    m_motion->setEnabled(m_bg.isEnabled());
    // While the user holds the handle the slider is left alone, so a change announced in mid-drag
    // cannot pull it away. The percentage below is still updated.
    if (!m_stage->isSliderDown())
        m_stage->setValue(int(std::lround(m_bg.overlayOpacity() * kSliderScale)));
    if (!m_glass->isSliderDown())
        m_glass->setValue(int(std::lround(m_bg.bubbleOpacity() * kSliderScale)));
    m_stagePercent->setText(percentLabel(m_bg.overlayOpacity()));
    m_glassPercent->setText(percentLabel(m_bg.bubbleOpacity()));
    // Setting even the same text would send the cursor to the end, which would disturb typing in
    // the middle of an address, since each edit leads back here.
    if (m_address->text() != m_bg.customURLString())
        m_address->setText(m_bg.customURLString());
    m_undo->setEnabled(m_bg.canUndo());
    m_loading->setVisible(m_bg.isLoadingRemote());
    const std::optional<QString> status = m_bg.statusMessage();
    // A missing message hides the label, so it takes no room in the column.
    m_status->setVisible(status.has_value());
    m_status->setText(status.value_or(QString()));
    m_status->setAccessibleName(m_status->text());

    const std::optional<StagePhotoCredit> credit = m_bg.photoCredit();
    m_credit->setVisible(credit.has_value());
    if (credit) {
        m_creditLine->setText(credit->detailLine());
        m_creditLine->setAccessibleName(credit->detailLine());
        // A credit without its own address links to the photo site. Strict parsing makes a
        // malformed address invalid instead of repairing it.
        m_creditUrl = QUrl(credit->url.value_or(QString::fromUtf16(StagePhotoCatalog::kSiteURL)), QUrl::StrictMode);
        // A string without a scheme, such as "photos/1", still parses as a relative address but
        // cannot be opened, so the link is hidden for it too.
        m_creditLink->setVisible(m_creditUrl.isValid() && !m_creditUrl.scheme().isEmpty());
    }
}

// ---- StageTab ----------------------------------------------------------------------

StageTab::StageTab(SettingsView &view, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *tab = new QVBoxLayout(this);
    tab->setContentsMargins(0, 0, 0, 0);
    tab->setSpacing(int(SettingsView::kColumnSpacing));

    auto *background = new SettingsSection(QStringLiteral("Stage background"),
                                           QStringLiteral("photo.on.rectangle.angled"), this);
    // The handler keeps this pointer as long as the card lives, so the view must outlive the card.
    SettingsView *viewPointer = &view;
    m_background = new BackgroundSettingsCard(
        view.app().background(), [viewPointer](const QUrl &url) { return viewPointer->openUrl(url); }, background);
    background->addContent(m_background);
    tab->addWidget(background);

    auto *text = new SettingsSection(QStringLiteral("Stage text"), QStringLiteral("textformat.size"), this);
    // The card edits the process's shared settings, not a copy, so changes made elsewhere show up
    // here through their signal.
    m_typography = new StageTypographyCard(StageTypographySettings::shared(), text);
    text->addContent(m_typography);
    tab->addWidget(text);

    auto *speech = new SettingsSection(QStringLiteral("Spoken replies"), QStringLiteral("speaker.wave.2.fill"), this);
    speech->addContent(new SpeechControlsCard(SpeechSettings::shared(), SpeechPlayback::shared(), false, speech));
    tab->addWidget(speech);
}
