/*
 * Draws one peeked file partly with widgets and partly by hand: the buttons and the scrolling text
 * are children, while the panel, icon, path, summary, placeholder and edges are painted around
 * them. The constructor's layout reserves the strips that paintEvent fills, so spacings and
 * margins there must change together with the painting. setFile stores the record and fills the
 * text block, and paintEvent reads the same record, so both show the same file. The close button
 * only clears the view model's peeked file.
 */
#include "FilePeekView.h"

#include "platform/Desktop.h"
#include "kit/KeyRoute.h"
#include "session/AppViewModel.h"
#include "kit/CapsuleChip.h"
#include "theme/FrostedGlass.h"
#include "kit/IconButton.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/ViewTheme.h"
#include "theme/Typefaces.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

constexpr int kPadH = 14;
constexpr int kPadV = 10;
constexpr int kHeaderSpacing = 10;
constexpr double kTitleSpacing = 2;
constexpr double kIconSize = Style::IconSize::medium;
constexpr double kTextOpacity = 0.92;
constexpr double kEdgeOpacity = 0.08;
constexpr double kPlaceholderSymbol = 28;
constexpr double kPlaceholderSpacing = 8;
// The pane's bottom edge: a rule, then a soft shadow falling on the
// transcript below, so the pane's last line never runs into the chat's text.
constexpr int kBottomRule = 1;
constexpr double kShadowOpacity = 0.22;

QFont pathFont()
{
    return Style::font(Style::FontSize::subheadline, Style::Weight::semibold);
}
QFont metaFont()
{
    return Style::font(Style::FontSize::caption);
}
// The header is as tall as its two text lines or a tray button, whichever is taller, rounded up so
// that fractional font heights are not clipped. If the lines come to 31.2 and the button is lower,
// the result is 32 + 2 * 10 = 52.
int headerHeight()
{
    const double titles = QFontMetricsF(pathFont()).height() + kTitleSpacing + QFontMetricsF(metaFont()).height();
    return int(std::ceil(std::max<double>(titles, Style::ControlSize::trayButton))) + 2 * kPadV;
}

} // namespace

// An error wins over the counts even when both are set. Without one, 12 lines and 340 bytes read
// "12 lines · 340 bytes".
QString FilePeekView::metaLine(const PeekedFile &file)
{
    if (file.errorMessage)
        return *file.errorMessage;
    return QString::number(file.lineCount) + QStringLiteral(" lines · ") + QString::number(file.byteCount)
        + QStringLiteral(" bytes");
}

FilePeekView::FilePeekView(AppViewModel &model, QWidget *parent) : QWidget(parent), m_vm(model)
{
    setObjectName(QStringLiteral("filePeek"));
    setAccessibleName(QStringLiteral("File peek"));
    setMaximumHeight(kMaxHeight);
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);

    auto *column = new QVBoxLayout(this);
    // Keeps the children out of the bottom strip where paintEvent draws the rule and the shadow: 1
    // + 6 = 7 pixels.
    column->setContentsMargins(0, 0, 0, kBottomRule + kShadowHeight);
    column->setSpacing(0);
    m_header = new QWidget(this);
    m_header->setFixedHeight(headerHeight());
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(kPadH, kPadV, kPadH, kPadV);
    header->setSpacing(kHeaderSpacing);
    // Pushes the buttons to the trailing edge. The room left of them belongs to the painted icon,
    // path and summary.
    header->addStretch(1);
    m_attach = new CapsuleChip(QStringLiteral("Attach"), QStringLiteral("paperclip"), this);
    m_attach->setObjectName(QStringLiteral("peekAttach"));
    m_attach->setChipSize(CapsuleChip::Size::small);
    m_attach->setToolTip(QStringLiteral("Attach this file to your next message so Mirl sees it as context."));
    m_reveal = new CapsuleChip(QString(), QStringLiteral("folder"), this);
    m_reveal->setObjectName(QStringLiteral("peekReveal"));
    m_reveal->setChipSize(CapsuleChip::Size::small);
    m_reveal->setAccessibleName(QStringLiteral("Reveal in Files"));
    m_reveal->setToolTip(QStringLiteral("Reveal in Files"));
    m_close = new IconButton(QStringLiteral("xmark"), QStringLiteral("Close peek"), this);
    m_close->setObjectName(QStringLiteral("peekClose"));
    m_close->setToolTip(QStringLiteral("Close peek"));
    m_close->setTint(MirlTheme::textTertiary());
    header->addWidget(m_attach);
    header->addWidget(m_reveal);
    header->addWidget(m_close);
    column->addWidget(m_header);
    column->addSpacing(1); // the rule, painted

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("peekText"));
    m_text->setAccessibleName(QStringLiteral("File text"));
    m_text->setReadOnly(true);
    // Must come after setReadOnly, which replaces the interaction flags itself and would drop
    // selection by keyboard.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFrameShape(QFrame::NoFrame);
    // Neither the editor nor its viewport fills its background, so the frosted panel painted by
    // this view shows behind the text.
    m_text->setAutoFillBackground(false);
    m_text->viewport()->setAutoFillBackground(false);
    // The same inset as the header's, so the text starts in line with the file icon above it.
    m_text->document()->setDocumentMargin(kPadH);
    QFont mono = Typefaces::fixedFont();
    // One point is one logical pixel, as everywhere in the interface.
    mono.setPixelSize(int(Style::FontSize::caption));
    m_text->setFont(mono);
    column->addWidget(m_text, 1);
    // Takes the room of the text while the placeholder shows, so the header stays on top.
    column->addStretch(0);
    // Needs m_text and m_close, so it runs after both are built. The palette holds fixed colours,
    // so a skin change has to set them again.
    applyInks();
    connect(&SkinStore::shared(), &SkinStore::changed, this, &FilePeekView::applyInks);

    // The file is read at the click, not captured here, so the buttons act on whatever setFile
    // stored last.
    connect(m_attach, &QAbstractButton::clicked, this, [this] { m_vm.attachFile(m_file.url); });
    connect(m_reveal, &QAbstractButton::clicked, this,
            [this] { Desktop::shared().reveal(m_file.url.toLocalFile()); });
    connect(m_close, &QAbstractButton::clicked, this, [this] { m_vm.setPeekedFile(std::nullopt); });
    // Escape closes the peek wherever the focus is in the window while it is shown.
    KeyRoute::addSurface(this, [this] {
        // Goes through the button, so Escape and a click close the peek along one path.
        m_close->click();
        return true;
    });
}

void FilePeekView::setFile(const PeekedFile &file)
{
    // Compared before m_file is overwritten. Setting the text again would lose the reader's scroll
    // position and selection, so equal content leaves the editor alone; an empty document has
    // neither to lose and is simply filled.
    const bool sameText = file.content == m_file.content;
    m_file = file;
    if (!sameText || m_text->document()->isEmpty())
        m_text->setPlainText(file.content.value_or(QString()));
    // No content differs from empty content: an empty file keeps its empty text block, while a
    // file without content hides it and leaves the room to the placeholder.
    m_text->setVisible(file.content.has_value());
    m_attach->setAccessibleDescription(file.displayPath);
    // The path, icon and summary are painted rather than held by labels, so they change only with
    // a repaint.
    update();
}

void FilePeekView::applyInks()
{
    // Starts from the editor's present palette, so the roles not set here keep their colours.
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Text, MirlTheme::faded(MirlTheme::text(), kTextOpacity));
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Highlight, MirlTheme::faded(MirlTheme::accent(), 0.35));
    palette.setColor(QPalette::HighlightedText, MirlTheme::text());
    m_text->setPalette(palette);
    m_close->setTint(MirlTheme::textTertiary());
    update();
}

// The painted header follows the laid-out widget, so a change to the layout moves the icon and
// texts with it.
QRectF FilePeekView::headerRect() const
{
    return QRectF(m_header->geometry());
}

void FilePeekView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = panelRect();
    FrostPanelBackground{MirlTheme::FrostRole::panel}.paint(painter, panel, StageBackdrop::of(this)->contextFor(this));

    const QRectF header = headerRect();
    const QRectF icon(kPadH, header.center().y() - kIconSize / 2, kIconSize, kIconSize);
    Symbols::paint(painter, icon, m_file.isBinary ? QStringLiteral("doc") : QStringLiteral("doc.text"),
                   MirlTheme::accent());
    const double textLeft = icon.right() + kHeaderSpacing;
    // The button's position is relative to the header, which begins at this view's left edge, so
    // it can be used here unconverted.
    const double textRight = m_attach->geometry().left() - kHeaderSpacing;
    const QFontMetricsF pathMetrics(pathFont()), metaMetrics(metaFont());
    // The two lines are centred as one block: in a header 52 high, a block of 32 starts at 10.
    const double block = pathMetrics.height() + kTitleSpacing + metaMetrics.height();
    const double top = header.center().y() - block / 2;
    painter.setFont(pathFont());
    painter.setPen(MirlTheme::text());
    // Cut in the middle, so that a long path keeps both its beginning and the file name at its
    // end.
    painter.drawText(QRectF(textLeft, top, textRight - textLeft, pathMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     pathMetrics.elidedText(m_file.displayPath, Qt::ElideMiddle, textRight - textLeft));
    painter.setFont(metaFont());
    painter.setPen(MirlTheme::textTertiary());
    const QString meta = metaLine(m_file);
    painter.drawText(QRectF(textLeft, top + pathMetrics.height() + kTitleSpacing, textRight - textLeft,
                            metaMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, metaMetrics.elidedText(meta, Qt::ElideRight, textRight - textLeft));
    // Fills the one pixel that the column leaves free between header and text.
    painter.fillRect(QRectF(0, header.bottom(), width(), 1), MirlTheme::border());

    // The same condition by which setFile hides the text block, so the placeholder and the text
    // never overlap.
    if (!m_file.content) {
        // The placeholder: why there is nothing to show.
        const QRectF body(0, header.bottom() + 1, width(), panel.bottom() - kBottomRule - header.bottom() - 1);
        const QFont caption = Style::font(Style::FontSize::caption);
        // The box is given a practically endless height, so only the width limits the wrapping and
        // the result tells how tall the message is.
        const QRectF textBox = QFontMetricsF(caption).boundingRect(
            QRectF(0, 0, body.width() - 2 * kPadH, 1e6), Qt::AlignHCenter | Qt::TextWordWrap,
            m_file.errorMessage.value_or(QString()));
        // Symbol, gap and message are centred as one block: with a message of 16 the total is 28 +
        // 8 + 16 = 52, which starts 74 down in a body of 200. If the message is taller than the
        // body, the offset stays 0 and the symbol remains below the header.
        const double total = kPlaceholderSymbol + kPlaceholderSpacing + textBox.height();
        const double y = body.top() + std::max(0.0, (body.height() - total) / 2);
        Symbols::paint(painter, QRectF(body.center().x() - kPlaceholderSymbol / 2, y, kPlaceholderSymbol, kPlaceholderSymbol),
                       QStringLiteral("doc.questionmark"), MirlTheme::textTertiary());
        painter.setFont(caption);
        painter.setPen(MirlTheme::textSecondary());
        painter.drawText(QRectF(kPadH, y + kPlaceholderSymbol + kPlaceholderSpacing, body.width() - 2 * kPadH,
                                textBox.height()),
                         Qt::AlignHCenter | Qt::TextWordWrap, m_file.errorMessage.value_or(QString()));
    }
    // A thin white edge inside the pane's outline.
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, kEdgeOpacity), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the centre of the one-pixel pen inside whole pixels; on the edge
    // itself the line would blur over two.
    painter.drawRect(panel.adjusted(0.5, 0.5, -0.5, -0.5));
    // The bottom edge: the rule, and the shadow under it fading out.
    painter.fillRect(QRectF(0, panel.bottom() - kBottomRule, width(), kBottomRule), MirlTheme::border());
    QLinearGradient shadow(0, panel.bottom(), 0, height());
    shadow.setColorAt(0, QColor::fromRgbF(0, 0, 0, kShadowOpacity));
    shadow.setColorAt(1, Qt::transparent);
    painter.fillRect(QRectF(0, panel.bottom(), width(), height() - panel.bottom()), shadow);
}

// At the full height of 280 the panel takes 274 and the shadow 6. A widget lower than the shadow
// gives an empty panel instead of a negative height.
QRectF FilePeekView::panelRect() const
{
    return QRectF(0, 0, width(), std::max(0, height() - kShadowHeight));
}
