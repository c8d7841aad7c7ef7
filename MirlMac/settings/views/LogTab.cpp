/*
 * Builds a changelog as a column of cards whose notes unfold beneath a clickable header. A header
 * click goes to LogTab::toggle(), which stores the resulting id in the view's openChangelogID, and
 * refresh() then pushes the open state derived from that id to the cards. ChangelogCard::setOpen()
 * passes the state to its header at once and animates the notes by moving their maximum height, so
 * the layout follows the clip. The id lives in the view, not here, so a rebuilt tab comes up with
 * the same card open.
 */
#include "LogTab.h"

#include "kit/StyledLabel.h"
#include "SettingsSection.h"
#include "SettingsView.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/ViewTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
const QString kCollapseHint = QStringLiteral("Collapse release notes");
const QString kExpandHint = QStringLiteral("Expand release notes");
const QString kBulletMark = QString(QChar(0x2022));
// Shared by measuring and drawing, so the title wraps in paintEvent() exactly where titleRect()
// assumed it would.
constexpr int kTitleFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
} // namespace

ChangelogHeader::ChangelogHeader(const QString &title, QWidget *parent) : GlassControl(parent), m_title(title)
{
    setAccessibleName(title);
    setAccessibleDescription(kExpandHint);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
}

void ChangelogHeader::setOpen(bool open)
{
    m_open = open;
    setAccessibleDescription(open ? kCollapseHint : kExpandHint);
    update();
}

QFont ChangelogHeader::titleFont() const
{
    return Style::font(kTitleSize, Style::Weight::semibold);
}

// Lays the title out in what the padding, gap and chevron leave over: at width 360 that is 360 -
// 24 - 10 - 11 = 315. Very narrow widths would go negative, so the text width stops at 1. The 1e6
// height lets the text wrap freely, and an empty title still gets the height of one line.
QRectF ChangelogHeader::titleRect(double width) const
{
    const double textWidth = std::max(1.0, width - 2 * kPadding - kSpacing - kChevronSize);
    const QFontMetricsF metrics(titleFont());
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, textWidth, 1e6), kTitleFlags, m_title);
    return QRectF(kPadding, kPadding, textWidth, std::max(bounds.height(), metrics.height()));
}

int ChangelogHeader::heightForWidth(int width) const
{
    // Rounded up so a fractional text height doesn't cut the last line: 17.2 + 24 = 41.2 becomes
    // 42.
    return int(std::ceil(titleRect(width).height() + 2 * kPadding));
}

QSize ChangelogHeader::sizeHint() const
{
    const int width = 360;
    return {width, heightForWidth(width)};
}

QSize ChangelogHeader::minimumSizeHint() const
{
    return {int(2 * kPadding + kSpacing + kChevronSize) + 40, heightForWidth(200)};
}

void ChangelogHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF title = titleRect(width());
    p.setFont(titleFont());
    p.setPen(MirlTheme::text());
    p.drawText(title, kTitleFlags, m_title);

    // The chevron sits at the trailing edge, centred on the whole header.
    const QRectF chevron(width() - kPadding - kChevronSize, (height() - kChevronSize) / 2, kChevronSize, kChevronSize);
    // Turns about the chevron's own centre by moving the origin there and back. With y pointing
    // down, 90 degrees is clockwise, so the right-pointing symbol points down. The restore keeps
    // the state outline below unrotated.
    p.save();
    p.translate(chevron.center());
    if (m_open)
        p.rotate(90);
    p.translate(-chevron.center());
    Symbols::paint(p, chevron, QStringLiteral("chevron.right"), MirlTheme::textTertiary(), Symbols::Weight::semibold);
    p.restore();

    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), ChangelogCard::kRadius, ChangelogCard::kRadius);
    paintStateOverlays(p, outline);
}

ChangelogCard::ChangelogCard(const ChangelogEntry &entry, QWidget *parent)
    : QWidget(parent)
    , m_entry(entry)
    , m_header(new ChangelogHeader(entry.title, this))
    , m_notes(new QWidget(this))
{
    auto *list = new QVBoxLayout(m_notes);
    list->setContentsMargins(int(kInset), 0, int(kInset), int(kInset));
    list->setSpacing(int(kListSpacing));
    // One row per note, by position: equal texts are two rows.
    for (const QString &bullet : entry.bullets) {
        auto *row = new QHBoxLayout();
        row->setSpacing(int(kRowSpacing));
        auto *mark = new StyledLabel(kBulletMark, kBulletSize, Style::Weight::bold,
                                       [] { return MirlTheme::faded(MirlTheme::accent(), kMarkOpacity); });
        mark->setAccessibleName({});
        auto *text = (new StyledLabel(bullet, kBulletSize, Style::Weight::regular,
                                        [] { return MirlTheme::textSecondary(); }))->wrapping();
        m_bullets.append(text);
        row->addWidget(mark, 0, Qt::AlignTop);
        row->addWidget(text, 1, Qt::AlignTop);
        // The row has no parent until now; adding it to the list makes m_notes the parent of its
        // labels.
        list->addLayout(row);
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(m_notes);
    // Starts closed, in step with m_notesOpen and the header's own flag.
    m_notes->hide();
    ViewTheme::follow(this);
}

// Takes one of three paths: nothing to change, a jump to the end state, or an animation from the
// current height. A call during an animation restarts it from where it stands, even when the
// target is the same.
void ChangelogCard::setOpen(bool open)
{
    // The header may already show the new state (a click toggles it); the
    // card compares with what its notes last showed.
    const bool changes = open != m_notesOpen;
    m_notesOpen = open;
    m_header->setOpen(open);
    if (!changes && !isAnimating()) {
        m_notes->setVisible(open);
        return;
    }
    // A card not on screen, as while the tab is being built, takes its final state directly.
    // stop() doesn't emit finished, so the height limit a cut-off animation left behind has to be
    // lifted here.
    if (!isVisible() || MotionPreference::shared().reduceMotion()) {
        if (m_unfold)
            m_unfold->stop();
        m_notes->setMaximumHeight(QWIDGETSIZE_MAX);
        m_notes->setVisible(open);
        return;
    }
    // The notes' full height at the card's width; the unfolding clips them.
    QLayout *list = m_notes->layout();
    const int full = list->hasHeightForWidth() ? list->totalHeightForWidth(width()) : list->totalSizeHint().height();
    if (!m_unfold) {
        m_unfold = new QVariantAnimation(this);
        m_unfold->setDuration(kOpenMs);
        m_unfold->setEasingCurve(Style::easeInOut());
        connect(m_unfold, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &value) { m_notes->setMaximumHeight(value.toInt()); });
        // Lifts the limit at the end so open notes can grow again when a narrower card wraps them
        // onto more lines. Reading m_notesOpen rather than a captured value lets this one
        // connection serve both directions.
        connect(m_unfold, &QVariantAnimation::finished, this, [this] {
            m_notes->setMaximumHeight(QWIDGETSIZE_MAX);
            m_notes->setVisible(m_notesOpen);
        });
    }
    // Must be read before stop(), after which isAnimating() is false. Notes of 120 closed again
    // while unfolding at 70 fold from 70 to 0 without a jump.
    const int from = isAnimating() ? m_notes->maximumHeight() : (open ? 0 : m_notes->height());
    m_unfold->stop();
    // The limit is set before show(), so opening notes don't appear at full height first.
    m_notes->setMaximumHeight(from);
    m_notes->show();
    m_unfold->setStartValue(from);
    m_unfold->setEndValue(open ? full : 0);
    m_unfold->start();
}

bool ChangelogCard::isAnimating() const
{
    return m_unfold && m_unfold->state() == QAbstractAnimation::Running;
}

void ChangelogCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1-wide pen is centred on the path, so half a unit of inset keeps the whole border inside
    // the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(kBorderOpacity)), 1));
    p.setBrush(MirlTheme::faded(MirlTheme::elevated2(), kFillOpacity));
    p.drawRoundedRect(r, kRadius, kRadius);
}

LogTab::LogTab(SettingsView &view, QWidget *parent) : LogTab(view, Changelog::bundledEntries(), parent) {}

LogTab::LogTab(SettingsView &view, QList<ChangelogEntry> entries, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
    , m_entries(std::move(entries))
{
    auto *section = new SettingsSection(QStringLiteral("Changelog"), QStringLiteral("list.bullet.rectangle"), this);
    m_caption = TextStyles::caption(kCaption, [] { return MirlTheme::textTertiary(); })->wrapping();
    section->addContent(m_caption);
    for (const ChangelogEntry &entry : std::as_const(m_entries)) {
        auto *card = new ChangelogCard(entry);
        // The lambda holds its own copy of the entry, so it doesn't depend on the loop's
        // reference.
        connect(card->header(), &QAbstractButton::clicked, this, [this, entry] { toggle(entry); });
        m_cards.append(card);
        section->addContent(card);
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(section);
    refresh();
}

void LogTab::toggle(const ChangelogEntry &entry)
{
    m_view.openChangelogID = Changelog::toggled(entry.id, m_view.openChangelogID, m_entries);
    refresh();
}

void LogTab::refresh()
{
    // Cards whose state is unchanged and at rest leave setOpen() early, so in a switch only the
    // closing and opening cards animate.
    for (ChangelogCard *card : std::as_const(m_cards))
        card->setOpen(Changelog::isOpen(card->entry().id, m_view.openChangelogID, m_entries));
}
