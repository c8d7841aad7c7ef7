/*
 * Shows staged files as chips and sets them in one row that scrolls sideways. A chip decodes its
 * thumbnail once when built, then paints from that image. The strip rebuilds its chips when it is
 * given a different list, and the shared scroll offset ties the rest together: wheel and keyboard
 * focus both change it through `scrollTo()`, and `relayout()` turns it into chip positions and
 * fade visibility. A click on a remove button only sends the file's id outward; the chip stays
 * until a new list arrives.
 */
#include "AttachmentChip.h"

#include "agent/WorkspaceManager.h"
#include "composer/ComposerRules.h"
#include "theme/FrostedGlass.h"
#include "kit/IconButton.h"
#include "theme/MirlTheme.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/ViewTheme.h"
#include "session/AttachmentTempStore.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace {

constexpr double kChipRadius = Style::Radius::row;
constexpr double kRemoveSymbolSize = Style::FontSize::symbolSmall;
constexpr double kTileEdgeOpacity = 0.14;

QFont titleFont()
{
    return Style::font(AttachmentChip::kTitleSize, Style::Weight::semibold);
}

QFont sizeFont()
{
    return Style::font(AttachmentChip::kSizeLineSize, Style::Weight::medium);
}

// The staged image at the tile's size (device pixels included), filling the
// square; null when the file is gone or not an image.
QImage loadThumbnail(const AttachedFile &file, double devicePixelRatio)
{
    if (!file.isImage || !file.url.isLocalFile())
        return {};
    // Read as every attachment is: a pipe put in the copy's place is never
    // waited on, a secret never read.
    WorkspaceManager::FileBytes bytes;
    // A failed read is not reported: the chip falls back to its symbol, as it does for each null
    // image returned here.
    try {
        bytes = WorkspaceManager::readFileAt(file.url.toLocalFile(), file.displayPath, AttachmentTempStore::maxItemBytes);
    } catch (const MirlError &) {
        return {};
    }
    if (bytes.size > AttachmentTempStore::maxItemBytes)
        return {};
    // The buffer reads the byte array in place, so `bytes` has to outlive the reader.
    QBuffer buffer(&bytes.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The scaled size below applies before the image is turned. That is harmless here, since both
    // sides are at least the tile's side and still cover it once swapped.
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // Rounded up so a fractional ratio cannot leave the image short of the tile. At ratio 2 the
    // side is 72, and a 4000 x 3000 photo is decoded at 96 x 72.
    const int side = int(std::ceil(AttachmentChip::kTile * devicePixelRatio));
    if (full.isValid() && full.width() > 0 && full.height() > 0)
        reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // `paintEvent()` divides by this ratio to get the drawn size: 96 x 72 at ratio 2 covers 48 x
    // 36.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace

AttachmentChip::AttachmentChip(const AttachedFile &file, QWidget *parent)
    : QWidget(parent)
    , m_file(file)
{
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
    setToolTip(AttachmentLabels::tooltip(file));
    setAccessibleName(file.displayPath);
    setAccessibleDescription(AttachmentLabels::sizeLine(file));
    // Decoded once per chip: the strip makes new chips when the staging changes.
    m_thumbnail = loadThumbnail(file, devicePixelRatioF());
    m_remove = new IconButton(QStringLiteral("xmark"), QStringLiteral("Remove attachment"), this);
    m_remove->setSymbolSize(kRemoveSymbolSize);
    m_remove->setFrameSize(kRemoveSide);
    m_remove->setWeight(Symbols::Weight::bold);
    m_remove->setTint(MirlTheme::textTertiary());
    m_remove->setToolTip(QStringLiteral("Remove attachment"));
    connect(m_remove, &IconButton::clicked, this, [this] { Q_EMIT removeRequested(m_file.id); });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString AttachmentChip::tileSymbol() const
{
    if (!m_thumbnail.isNull())
        return {};
    return m_file.isImage ? QStringLiteral("photo") : QStringLiteral("doc.text");
}

QString AttachmentChip::sizeLine() const
{
    return AttachmentLabels::sizeLine(m_file);
}

QSize AttachmentChip::sizeHint() const
{
    const double textWidth = std::min(kMaxTextWidth,
                                      std::max(QFontMetricsF(titleFont()).horizontalAdvance(m_file.displayPath),
                                               QFontMetricsF(sizeFont()).horizontalAdvance(sizeLine())));
    const double width = kPadLeading + kTile + kSpacing + std::ceil(textWidth) + kSpacing + kRemoveSide + kPadTrailing;
    return QSize(int(std::ceil(width)), int(kPadVertical * 2 + kTile));
}

void AttachmentChip::resizeEvent(QResizeEvent *)
{
    m_remove->setGeometry(int(width() - kPadTrailing - kRemoveSide), int((height() - kRemoveSide) / 2),
                          int(kRemoveSide), int(kRemoveSide));
}

void AttachmentChip::paintEvent(QPaintEvent *)
{
    // The remove button keeps the tertiary ink of the current skin.
    m_remove->setTint(MirlTheme::textTertiary());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const FrostContext context = StageBackdrop::of(this)->contextFor(this);
    FrostShapeBackground{MirlTheme::FrostRole::chip, FrostShape::roundedRect(kChipRadius), true, false}.paint(
        p, QRectF(rect()), context);

    const QRectF tile(kPadLeading, (height() - kTile) / 2, kTile, kTile);
    if (!m_thumbnail.isNull()) {
        // The image covers the tile and may stick out on its longer side, so it is centred and
        // clipped: one shown at 48 x 36 loses 6 on the left and on the right.
        const QPainterPath clip = continuousRoundedRect(tile, kTileRadius);
        p.save();
        p.setClipPath(clip);
        const QSizeF shown = QSizeF(m_thumbnail.size()) / m_thumbnail.devicePixelRatio();
        p.drawImage(QRectF(tile.center().x() - shown.width() / 2, tile.center().y() - shown.height() / 2,
                           shown.width(), shown.height()),
                    m_thumbnail);
        p.restore();
        QPen edge(MirlTheme::faded(Qt::white, kTileEdgeOpacity), 1);
        p.setPen(edge);
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset keeps the 1-wide stroke wholly inside the tile, and the radius
        // shrinks by the same half to stay parallel to the clip.
        p.drawPath(continuousRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), kTileRadius - 0.5));
    } else {
        FrostShapeBackground{MirlTheme::FrostRole::chip, FrostShape::roundedRect(kTileRadius), false, false}.paint(
            p, tile, context);
        const QRectF symbol(tile.center().x() - kTileSymbolSize / 2, tile.center().y() - kTileSymbolSize / 2,
                            kTileSymbolSize, kTileSymbolSize);
        Symbols::paint(p, symbol, tileSymbol(), MirlTheme::accent(), Symbols::Weight::semibold);
    }

    const double textLeft = tile.right() + kSpacing;
    // Reaches zero when the strip squeezes the chip to 82 or less (48 before the text, 34 after
    // it); the clamp keeps the width from going negative.
    const double textWidth = std::max(0.0, width() - textLeft - kSpacing - kRemoveSide - kPadTrailing);
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF sizeMetrics(sizeFont());
    const double block = titleMetrics.height() + kLineSpacing + sizeMetrics.height();
    const double top = (height() - block) / 2;
    p.setFont(titleFont());
    p.setPen(MirlTheme::text());
    p.drawText(QRectF(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(m_file.displayPath, Qt::ElideMiddle, textWidth));
    p.setFont(sizeFont());
    p.setPen(MirlTheme::textTertiary());
    p.drawText(QRectF(textLeft, top + titleMetrics.height() + kLineSpacing, textWidth, sizeMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, sizeMetrics.elidedText(sizeLine(), Qt::ElideRight, textWidth));
}

// One edge of the strip while chips lie beyond it: the strip's underlay
// painted over the chips, from clear on the inside to whole at the edge.
class AttachmentStrip::EdgeFade : public QWidget
{
public:
    EdgeFade(AttachmentStrip *strip, bool leading)
        : QWidget(strip)
        , m_strip(strip)
        , m_leading(leading)
    {
        // Clicks and wheel turns pass through to the chip beneath, whose remove button may lie
        // under the fade.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    // Composed in an image of its own, because the masking step applied straight to the widget
    // would also cut into the chips already painted below.
    void paintEvent(QPaintEvent *) override
    {
        QWidget *host = m_strip->parentWidget();
        if (!host || !m_strip->m_underlay)
            return;
        const QPixmap under = m_strip->m_underlay();
        if (under.isNull())
            return;
        const double ratio = under.devicePixelRatio();
        const QPoint origin = mapTo(host, QPoint(0, 0));
        QImage faded((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        faded.setDevicePixelRatio(ratio);
        faded.fill(Qt::transparent);
        {
            QPainter p(&faded);
            // The underlay is in the host's coordinates, and the source rectangle counts device
            // pixels: an origin of (10, 20) at ratio 2 reads from (20, 40).
            p.drawPixmap(QRectF(rect()), under, QRectF(QPointF(origin) * ratio, QSizeF(size()) * ratio));
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            // The ramp runs from the inner side to the outer edge, and only its alpha counts. For
            // a leading fade 28 wide, x = 28 is clear, x = 14 is half and x = 0 is whole.
            QLinearGradient ramp(m_leading ? QPointF(width(), 0) : QPointF(0, 0),
                                 m_leading ? QPointF(0, 0) : QPointF(width(), 0));
            ramp.setColorAt(0, Qt::transparent);
            ramp.setColorAt(1, Qt::black);
            p.fillRect(rect(), ramp);
        }
        QPainter(this).drawImage(0, 0, faded);
    }

private:
    AttachmentStrip *m_strip;
    bool m_leading;
};

AttachmentStrip::AttachmentStrip(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_fadeLeading = new EdgeFade(this, true);
    m_fadeTrailing = new EdgeFade(this, false);
}

// The function is called at each paint of a visible fade, so whatever it captures must stay alive
// as long as it is set here.
void AttachmentStrip::setUnderlay(std::function<QPixmap()> underlay)
{
    m_underlay = std::move(underlay);
    update();
}

void AttachmentStrip::setAttachments(const QList<AttachedFile> &files)
{
    // An equal list keeps the chips, and with them their decoded thumbnails and the focus.
    if (files == m_files)
        return;
    m_files = files;
    // The chips go at once, so pointers taken earlier from `chips()` are dead after this.
    qDeleteAll(m_chips);
    m_chips.clear();
    for (const AttachedFile &file : files) {
        auto *chip = new AttachmentChip(file, this);
        connect(chip, &AttachmentChip::removeRequested, this, &AttachmentStrip::removeRequested);
        // Lets `eventFilter()` see when the button takes the focus.
        chip->removeButton()->installEventFilter(this);
        // A child added to a parent that is already visible stays hidden until shown.
        chip->show();
        m_chips.append(chip);
    }
    // The old offset is kept as far as the new content allows, so removing one chip does not jump
    // the row back to its start.
    relayout();
    updateGeometry();
}

int AttachmentStrip::chipWidth(const AttachmentChip *chip) const
{
    // Never wider than the strip, so even a lone chip keeps its remove button.
    return std::min(chip->sizeHint().width(), std::max(width(), 1));
}

// Built on `chipWidth()`, as `relayout()` is, so the scroll limit matches the real positions.
// Three chips of 203 give 609 + 16 = 625.
int AttachmentStrip::contentWidth() const
{
    int width = 0;
    for (const AttachmentChip *chip : m_chips)
        width += chipWidth(chip);
    if (m_chips.size() > 1)
        width += int(kChipSpacing) * int(m_chips.size() - 1);
    return width;
}

QSize AttachmentStrip::sizeHint() const
{
    int height = 0;
    for (const AttachmentChip *chip : m_chips)
        height = std::max(height, chip->sizeHint().height());
    return QSize(contentWidth(), height);
}

void AttachmentStrip::resizeEvent(QResizeEvent *)
{
    relayout();
}

void AttachmentStrip::wheelEvent(QWheelEvent *event)
{
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // The stronger axis wins, so a plain vertical wheel scrolls the row too. Pixel deltas are used
    // as they are and angles are halved: a notch of 120 moves the row by 60.
    const int delta = !pixels.isNull() ? (std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y())
                                       : (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) / 2;
    const int limit = std::max(0, contentWidth() - width());
    const int offset = std::clamp(m_offset - delta, 0, limit);
    // At either end the event is left for the parent, so a surrounding view can scroll.
    if (offset == m_offset) {
        event->ignore();
        return;
    }
    scrollTo(offset);
    event->accept();
}

bool AttachmentStrip::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        for (const AttachmentChip *chip : std::as_const(m_chips)) {
            if (chip->removeButton() == watched)
                ensureChipVisible(chip);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AttachmentStrip::ensureChipVisible(const AttachmentChip *chip)
{
    // The chip's place in the content, then the least scroll that shows it
    // whole and clear of the fades where more chips lie beyond.
    const int left = chip->x() + m_offset;
    const int right = left + chip->width();
    int offset = m_offset;
    const int fade = contentWidth() > width() ? kFadeWidth : 0;
    // With a strip 300 wide, content 625 and offset 0, a chip from 211 to 414 passes 300 - 28, so
    // the offset becomes 414 - 300 + 28 = 142. The last chip has no fade to clear.
    if (right > offset + width() - (right < contentWidth() ? fade : 0))
        offset = right - width() + (right < contentWidth() ? fade : 0);
    // Tested last, so a chip too wide to clear both fades is placed by its left side.
    if (left < offset + (left > 0 ? fade : 0))
        offset = left - (left > 0 ? fade : 0);
    scrollTo(offset);
}

void AttachmentStrip::scrollTo(int offset)
{
    offset = std::clamp(offset, 0, std::max(0, contentWidth() - width()));
    if (offset == m_offset)
        return;
    m_offset = offset;
    relayout();
}

void AttachmentStrip::relayout()
{
    // Clamped again because the strip's width or its chips may have changed: with content 625,
    // widening from 300 to 500 lowers the limit from 325 to 125. The fade checks below rely on the
    // clamped value.
    m_offset = std::clamp(m_offset, 0, std::max(0, contentWidth() - width()));
    int x = -m_offset;
    for (AttachmentChip *chip : m_chips) {
        const QSize size(chipWidth(chip), chip->sizeHint().height());
        chip->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
        x += size.width() + int(kChipSpacing);
    }
    // At most half the strip each, so the two fades do not overlap when it is narrower than 56.
    const int fade = std::min(kFadeWidth, width() / 2);
    m_fadeLeading->setGeometry(0, 0, fade, height());
    m_fadeTrailing->setGeometry(width() - fade, 0, fade, height());
    m_fadeLeading->setVisible(moreBefore());
    m_fadeTrailing->setVisible(moreAfter());
    // Chips made after the fades stack above them, so the fades are lifted again.
    m_fadeLeading->raise();
    m_fadeTrailing->raise();
    m_fadeLeading->update();
    m_fadeTrailing->update();
}
