/*
 * Draws the tool log panel, from its header and empty state down to the rows of the list, and
 * handles the clicks, keys, menu and tooltips on those rows. ToolLogView owns the model and swaps
 * between the empty state and the list according to the model's row count. ToolLogDelegate::layout
 * is the one place that works out where a row's parts lie; sizing, painting, hit testing and the
 * placing of the result field all ask it, so they agree. Requests to reveal or attach a path go to
 * ToolLogModel.
 */
#include "ToolLogView.h"

#include "session/ToolLogModel.h"
#include "model/LiveOutputText.h"
#include "kit/ListPaint.h"
#include "SidebarControls.h"
#include "session/AppViewModel.h"
#include "session/WorkBoard.h"
#include "kit/ActivitySpinner.h"
#include "stage/BackgroundSettings.h"
#include "theme/FrostedGlass.h"
#include "kit/IconButton.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "theme/UISkin.h"
#include "kit/ViewTheme.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

using D = ToolLogDelegate;

// The cast is unchecked, so the index must be valid and come straight from a ToolLogModel. An
// index from a proxy model put in between would be read as the wrong type.
const ToolLogModel::Row &rowAt(const QModelIndex &index)
{
    return static_cast<const ToolLogModel *>(index.model())->row(index.row());
}

const QFont &nameFont()
{
    return ListPaint::font(Style::FontSize::subheadline, Style::Weight::semibold);
}

const QFont &badgeFont()
{
    return ListPaint::font(Style::FontSize::caption, Style::Weight::semibold);
}

// The caption-sized monospaced face of arguments and results.
const QFont &previewFont()
{
    return ListPaint::monoFont(Style::FontSize::caption);
}

QString revealTitle()
{
    return QStringLiteral("Reveal in Files");
}

QString revealHelp()
{
    return ToolLogModel::revealHelp();
}

const QColor kBlue = QColor::fromRgbF(0.45f, 0.78f, 1.0f);
// The platform's indigo in the dark look the panel keeps.
const QColor kIndigo = QColor(94, 92, 230);

// The panel's header: the wrench and "Tool log".
class ToolLogTitle : public QWidget
{
public:
    explicit ToolLogTitle(QWidget *parent = nullptr) : QWidget(parent)
    {
        setAccessibleName(QStringLiteral("Tool log"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ViewTheme::follow(this);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF m(nameFont());
        // The width is cut to an int and then raised by one, so a title measuring 80.4 asks for 81
        // and its last letter is not clipped.
        return QSize(int(m.horizontalAdvance(QStringLiteral("Tool log")) + Style::FontSize::subheadline
                         + ToolLogView::kHeaderIconGap) + 1,
                     int(std::ceil(m.height())));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double icon = Style::FontSize::subheadline;
        const double midY = height() / 2.0;
        Symbols::paint(p, QRectF(0, midY - icon / 2, icon, icon), QStringLiteral("wrench.and.screwdriver"),
                       MirlTheme::text(), Symbols::Weight::semibold);
        p.setFont(nameFont());
        p.setPen(MirlTheme::text());
        p.drawText(QRectF(icon + ToolLogView::kHeaderIconGap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Tool log"));
    }
};

// What the panel shows before the first tool call.
class ToolLogEmpty : public QWidget
{
public:
    static constexpr double kIconSize = Style::FontSize::title;
    explicit ToolLogEmpty(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("toolLogEmpty"));
        setAccessibleName(QStringLiteral("No tool activity"));
        setAccessibleDescription(detail());
        ViewTheme::follow(this);
    }
    static QString detail() { return QStringLiteral("When Mirl uses files or shell, runs show up here."); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(ToolLogView::kEmptyPadding, ToolLogView::kEmptyPadding,
                                                   -ToolLogView::kEmptyPadding, -ToolLogView::kEmptyPadding);
        const QFont headline = Style::font(Style::FontSize::headline, Style::Weight::semibold);
        const QFont caption = Style::font(Style::FontSize::caption);
        const QFontMetricsF headlineMetrics(headline);
        // Measured with the same width and wrapping as the drawing below, so both break into the
        // same lines. The height of 1000 only gives the text room to run down.
        const QRectF captionBounds = QFontMetricsF(caption).boundingRect(
            QRectF(0, 0, box.width(), 1000), Qt::AlignHCenter | Qt::TextWordWrap, detail());
        const double total = kIconSize + ToolLogView::kEmptySpacing + headlineMetrics.height()
                             + ToolLogView::kEmptySpacing + captionBounds.height();
        // Icon, headline, caption and the two gaps are centred as one block: a block 100 high in a
        // box centred at 300 starts at 250. From there y moves down past each part as it is drawn.
        double y = box.center().y() - total / 2;
        Symbols::paint(p, QRectF(box.center().x() - kIconSize / 2, y, kIconSize, kIconSize),
                       QStringLiteral("wrench.and.screwdriver"), MirlTheme::textTertiary());
        y += kIconSize + ToolLogView::kEmptySpacing;
        p.setFont(headline);
        p.setPen(MirlTheme::text());
        p.drawText(QRectF(box.left(), y, box.width(), headlineMetrics.height()), Qt::AlignCenter,
                   QStringLiteral("No tool activity"));
        y += headlineMetrics.height() + ToolLogView::kEmptySpacing;
        p.setFont(caption);
        p.setPen(MirlTheme::textSecondary());
        p.drawText(QRectF(box.left(), y, box.width(), captionBounds.height()), Qt::AlignHCenter | Qt::TextWordWrap,
                   detail());
    }
};

} // namespace

// ---- ToolLogDelegate ----

// A running command's row shows every line its live output keeps.
static_assert(ToolLogDelegate::kResultLines == LiveOutputText::kKeptLines);

// The paint code writes the badge's word in this colour and fills the capsule behind it with the
// same colour, faded. Theme colours are fetched on each call, so a repaint picks up the current
// ones.
QColor ToolLogDelegate::color(ToolLogEntry::Status status)
{
    switch (status) {
    case ToolLogEntry::Status::pending:
    case ToolLogEntry::Status::running:
        return kBlue;
    case ToolLogEntry::Status::approved:
        return kIndigo;
    case ToolLogEntry::Status::denied:
        return MirlTheme::accent();
    case ToolLogEntry::Status::success:
        return MirlTheme::success();
    case ToolLogEntry::Status::failure:
        return colorFromSkinHex(QStringLiteral("#F25247"));
    case ToolLogEntry::Status::stopped:
        // Stopped by the user: neither done nor failed.
        return MirlTheme::textSecondary();
    }
    // Reached only by a value outside the cases above; it gives the function a result on every
    // path.
    return kBlue;
}

ToolLogDelegate::ToolLogDelegate(QObject *parent) : QAbstractItemDelegate(parent) {}

// Works from the top, left and right of `rect` and ignores its height, which lets sizeHint call it
// before the height is known. The rectangles come back in the coordinates of `rect`: pass the
// row's visual rectangle to compare them with mouse positions.
ToolLogDelegate::Layout ToolLogDelegate::layout(const QModelIndex &index, const QRectF &rect) const
{
    const ToolLogModel::Row &row = rowAt(index);
    Layout out;
    const QRectF box = rect.adjusted(kSide, kPadY, -kSide, -kPadY);
    const QFontMetricsF name(nameFont());
    const QFontMetricsF badge(badgeFont());
    const QString word = toRaw(row.entry.status);
    // The badge is as wide as its word, and the name gets what is left. In a row 300 wide the box
    // runs from 12 to 288; a word 40 wide makes a badge of 52 starting at 236, so the name ends at
    // 228 after the gap of 8.
    const double badgeWidth = badge.horizontalAdvance(word) + 2 * kBadgePadX;
    const double badgeHeight = badge.height() + 2 * kBadgePadY;
    // The first line is as tall as the taller of name and badge; the badge is then centred in it.
    const double lineHeight = std::max(name.height(), badgeHeight);
    out.badge = QRectF(box.right() - badgeWidth, box.top() + (lineHeight - badgeHeight) / 2, badgeWidth, badgeHeight);
    // A badge wider than the row would make this width negative, so it stops at zero and the name
    // is elided away.
    out.name = QRectF(box.left(), box.top(), std::max(0.0, out.badge.left() - kNameGap - box.left()), lineHeight);
    double y = box.top() + lineHeight + kSpacing;
    const QFont &preview = previewFont();
    // The height of the wrapped text, limited to kArgumentLines. The line limit, font and width
    // must match those paint uses, or text would run into the part below.
    const double args = ListPaint::textHeight(row.entry.argumentsPreview, preview, box.width(), kArgumentLines);
    out.arguments = QRectF(box.left(), y, box.width(), args);
    y += args;
    // Without a result the rectangle stays default, thus empty, and no gap is added. The callers
    // test isEmpty() on it instead of looking at the entry again.
    if (!row.entry.resultPreview.isEmpty()) {
        y += kSpacing;
        const double result = ListPaint::textHeight(row.entry.resultPreview, preview, box.width(), kResultLines);
        out.result = QRectF(box.left(), y, box.width(), result);
        y += result;
    }
    if (row.path) {
        y += kSpacing;
        const QFontMetricsF caption(badgeFont());
        // Only as wide as the icon and its title, so a click to the right of the words does not
        // count as a click on the action.
        out.reveal = QRectF(box.left(), y,
                            Style::FontSize::caption + kRevealIconGap + caption.horizontalAdvance(revealTitle()),
                            caption.height());
    }
    return out;
}

QSize ToolLogDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    int width = option.rect.width();
    // Rows are measured at the viewport's width where the view is known, since the text wraps to
    // that width and the rectangle in the option need not be set yet.
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        width = view->viewport()->width();
    const Layout parts = layout(index, QRectF(0, 0, width, 0));
    // The parts are stacked in this order, so the last one that is not empty sets the bottom edge.
    double bottom = parts.arguments.bottom();
    if (!parts.result.isEmpty())
        bottom = parts.result.bottom();
    if (!parts.reveal.isEmpty())
        bottom = parts.reveal.bottom();
    // The top padding is already in the positions, so only the bottom one is added. A last part
    // ending at 61.2 gives 65.2 and is rounded up to 66, so nothing is cut off.
    return {width, int(std::ceil(bottom + kPadY))};
}

void ToolLogDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ToolLogModel::Row &row = rowAt(index);
    const Layout parts = layout(index, option.rect);
    // The view paints its rows with a shared painter; the saved state keeps this row's pen, brush,
    // font and hints from leaking into the next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);

    const QFont &name = nameFont();
    painter->setFont(name);
    painter->setPen(MirlTheme::text());
    // A name too long for the space beside the badge is shortened with an ellipsis at its end.
    painter->drawText(parts.name, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(name).elidedText(row.entry.name, Qt::ElideRight, parts.name.width()));

    const QColor status = color(row.entry.status);
    painter->setPen(Qt::NoPen);
    painter->setBrush(MirlTheme::faded(status, kBadgeFillOpacity));
    painter->drawPath(FrostShape::capsule().path(parts.badge));
    painter->setFont(badgeFont());
    painter->setPen(status);
    painter->drawText(parts.badge, Qt::AlignCenter, toRaw(row.entry.status));

    const QFont &preview = previewFont();
    painter->setPen(MirlTheme::faded(MirlTheme::text(), kArgumentOpacity));
    ListPaint::drawText(*painter, row.entry.argumentsPreview, preview, parts.arguments.width(), kArgumentLines,
                      parts.arguments.topLeft());
    if (!parts.result.isEmpty()) {
        painter->setPen(MirlTheme::faded(MirlTheme::text(), kResultOpacity));
        ListPaint::drawText(*painter, row.entry.resultPreview, preview, parts.result.width(), kResultLines,
                          parts.result.topLeft());
    }
    if (!parts.reveal.isEmpty()) {
        const double icon = Style::FontSize::caption;
        ListPaint::icon(*painter, QRectF(parts.reveal.left(), parts.reveal.center().y() - icon / 2, icon, icon),
                       QStringLiteral("folder"), MirlTheme::accent(), Symbols::Weight::semibold);
        painter->setFont(badgeFont());
        painter->setPen(MirlTheme::accent());
        // The words start after the icon and its gap, the same sum that layout used for the width
        // of this part.
        painter->drawText(parts.reveal.adjusted(icon + kRevealIconGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          revealTitle());
    }
    painter->restore();
}

// Called by the view when ToolLogList opens a row for editing. The text is filled in here because
// the delegate does not override setEditorData; output that arrives later therefore does not
// change an open field. It does not override setModelData either, so closing the field writes
// nothing back.
QWidget *ToolLogDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The result, selectable: a read-only field that looks like the painted text.
    auto *field = new QPlainTextEdit(parent);
    field->setObjectName(QStringLiteral("resultText"));
    field->setAccessibleName(QStringLiteral("Result"));
    field->setReadOnly(true);
    field->setFrameShape(QFrame::NoFrame);
    field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    field->setFont(previewFont());
    // Without the document's usual margin the text starts at the corner of the field, where the
    // painted text starts.
    field->document()->setDocumentMargin(0);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, MirlTheme::faded(Qt::black, 0.2));
    palette.setColor(QPalette::Text, MirlTheme::faded(MirlTheme::text(), kResultOpacity));
    palette.setColor(QPalette::Highlight, MirlTheme::faded(MirlTheme::accent(), 0.45));
    palette.setColor(QPalette::HighlightedText, MirlTheme::text());
    field->setPalette(palette);
    // The whole preview goes in, not just the lines painted in the row; lines beyond the field's
    // height are reached by scrolling.
    field->setPlainText(rowAt(index).entry.resultPreview);
    return field;
}

void ToolLogDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                           const QModelIndex &index) const
{
    // Covers just the result part of the row. Rounding outwards to whole pixels keeps the field
    // from being smaller than the painted text.
    editor->setGeometry(layout(index, option.rect).result.toAlignedRect());
}

// ---- ToolLogList ----

ToolLogList::ToolLogList(ToolLogModel &model, QWidget *parent)
    : QListView(parent), m_model(model), m_delegate(new ToolLogDelegate(this))
{
    setObjectName(QStringLiteral("toolLogList"));
    setAccessibleName(QStringLiteral("Tool calls"));
    setModel(&m_model);
    setItemDelegate(m_delegate);
    prepareClearList(*this);
}

// Returns null for a row out of range as well as for one without a path, so callers must check.
// The menu is a child of the list; contextMenuEvent makes it delete itself on closing, and another
// caller has to dispose of it.
QMenu *ToolLogList::buildMenu(int row)
{
    if (row < 0 || row >= m_model.rowCount() || !m_model.row(row).path)
        return nullptr;
    // The path is copied now, because the menu stays open while new calls may be inserted and the
    // row number may then mean another entry. The guarded pointer likewise covers a model
    // destroyed before an action is chosen.
    const QString path = *m_model.row(row).path;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("toolLogMenu"));
    QPointer<ToolLogModel> model(&m_model);
    QAction *reveal = menu->addAction(revealTitle());
    reveal->setToolTip(revealHelp());
    reveal->setStatusTip(revealHelp());
    connect(reveal, &QAction::triggered, menu, [model, path] {
        if (model)
            model->reveal(path);
    });
    connect(menu->addAction(QStringLiteral("Attach path to message")), &QAction::triggered, menu, [model, path] {
        if (model)
            model->attach(path);
    });
    return menu;
}

bool ToolLogList::viewportEvent(QEvent *event)
{
    // The reveal button's help shows over the button alone.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex at = indexAt(help->pos());
        // The checks run from left to right: the row is read only for a valid index, and the
        // layout is worked out only for a row that has a path.
        const bool overReveal = at.isValid() && m_model.row(at.row()).path
                                && m_delegate->layout(at, visualRect(at)).reveal.contains(QPointF(help->pos()));
        if (overReveal)
            QToolTip::showText(help->globalPos(), revealHelp(), viewport());
        else
            QToolTip::hideText();
        // The event counts as handled even when nothing is shown, so the base view does not add a
        // tooltip of its own.
        return true;
    }
    return QListView::viewportEvent(event);
}

// A left click on the reveal action or on the result is used up here; other clicks go to the base
// class. The event position and visualRect are both in viewport coordinates, so they can be
// compared directly.
void ToolLogList::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && at.isValid()) {
        // Done before the early returns, which skip the base class and with it the usual change of
        // current row. Return and the menu key then act on the row just clicked.
        setCurrentIndex(at);
        const ToolLogDelegate::Layout parts = m_delegate->layout(at, visualRect(at));
        const QPointF p = event->position();
        if (!parts.reveal.isEmpty() && parts.reveal.contains(p)) {
            // Safe to dereference: layout gives a reveal rectangle only when the row has a path.
            m_model.reveal(*m_model.row(at.row()).path);
            return;
        }
        if (!parts.result.isEmpty() && parts.result.contains(p)) {
            edit(at);
            return;
        }
    }
    QListView::mousePressEvent(event);
}

void ToolLogList::contextMenuEvent(QContextMenuEvent *event)
{
    // A menu asked for from the keyboard has no useful mouse position, so it belongs to the
    // current row and opens at that row's bottom-left corner.
    const QModelIndex at = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    QMenu *menu = at.isValid() ? buildMenu(at.row()) : nullptr;
    if (!menu)
        return;
    // popup() returns at once and the menu outlives this function, so it has to free itself when
    // it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPoint where = event->reason() == QContextMenuEvent::Mouse
                             ? event->globalPos()
                             : viewport()->mapToGlobal(visualRect(at).bottomLeft());
    menu->popup(where);
}

void ToolLogList::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex at = currentIndex();
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && at.isValid()) {
        if (const auto &path = m_model.row(at.row()).path)
            m_model.reveal(*path);
        // Return is used up even when the row has no path; the base class sees it only if there is
        // no current row.
        return;
    }
    QListView::keyPressEvent(event);
}

void ToolLogList::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // Row heights depend on the wrapping width, so a new width needs every row measured again. The
    // delayed layout lets several resizes in a row share one pass.
    scheduleDelayedItemsLayout();
}

// ---- ToolLogView ----

ToolLogView::ToolLogView(AppViewModel &app, QWidget *parent)
    : QWidget(parent), m_app(app), m_model(new ToolLogModel(app, this))
{
    setObjectName(QStringLiteral("toolLog"));
    setAccessibleName(QStringLiteral("Tool log"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Leaves the band under the title bar free, so the header starts 52 below the top edge.
    column->addSpacing(int(kTitleBand));

    m_header = new QWidget();
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(int(kHeaderPadX), int(kHeaderPadY), int(kHeaderPadX), int(kHeaderPadY));
    header->addWidget(new ToolLogTitle(), 1);
    m_spinner = new ActivitySpinner(ActivitySpinner::kSmallSide);
    header->addWidget(m_spinner);
    m_close = new IconButton(QStringLiteral("xmark"), QStringLiteral("Hide Tools panel"));
    m_close->setObjectName(QStringLiteral("toolLogClose"));
    m_close->setToolTip(QStringLiteral("Hide Tools panel"));
    m_close->setFrameSize(Style::IconSize::medium);
    m_close->setSymbolSize(Style::FontSize::subheadline);
    m_close->setTint(MirlTheme::textTertiary());
    // The tint is handed over as a plain colour, so it has to be set again whenever the skin
    // changes. With the button as context the connection ends with it.
    connect(&SkinStore::shared(), &SkinStore::changed, m_close, [this] { m_close->setTint(MirlTheme::textTertiary()); });
    header->addWidget(m_close);
    column->addWidget(m_header);
    column->addWidget(new PanelDivider());

    m_stack = new QStackedLayout();
    m_empty = new ToolLogEmpty();
    // Takes the model by reference, so the model must exist first; the initialiser list creates
    // it.
    m_list = new ToolLogList(*m_model);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_list);
    column->addLayout(m_stack, 1);

    // The panel does not hide itself: it changes the setting in the app model and leaves the
    // hiding to whoever follows that.
    connect(m_close, &QAbstractButton::clicked, this, [this] { m_app.setShowToolLog(false); });
    connect(&m_app, &AppViewModel::changed, this, &ToolLogView::follow);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &ToolLogView::follow);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ToolLogView::follow);
    connect(&m_app.background(), &BackgroundSettings::changed, this, qOverload<>(&QWidget::update));
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
    // The signals report only later changes, so the first state is set by hand, once the spinner,
    // stack and both pages exist.
    follow();
}

bool ToolLogView::showsEmptyState() const
{
    return m_model->rowCount() == 0;
}

// Sets everything from the current state rather than from what changed, so it may be called at any
// time and repeatedly. The model's signals matter for the first entry, which switches the page
// from the empty state to the list.
void ToolLogView::follow()
{
    m_spinner->setVisible(m_app.isRunning());
    m_stack->setCurrentWidget(showsEmptyState() ? m_empty : static_cast<QWidget *>(m_list));
}

void ToolLogView::paintEvent(QPaintEvent *event)
{
    // The frosted backdrop is painted once into a picture and copied while
    // the list scrolls over it.
    StageBackdrop *stage = StageBackdrop::of(this);
    const qreal ratio = devicePixelRatioF();
    // Holds what the painted backdrop depends on: panel size, pixel ratio, skin, stage picture,
    // window size and the panel's place on the stage. A new input to the background must join the
    // key, or the old picture would stay on screen.
    const PanelKey key{size(), ratio, SkinStore::shared().selectedID(), stage->picture().cacheKey(),
                       stage->window() ? stage->window()->size() : QSize(), StageBackdrop::originOf(this)};
    if (m_panel.isNull() || !(key == m_panelKey)) {
        m_panelKey = key;
        // Allocated in device pixels: a panel of 300 by 600 at ratio 2 gets 600 by 1200. With the
        // ratio set on it, the painter below still works in the widget's own units.
        m_panel = QPixmap((QSizeF(size()) * ratio).toSize());
        m_panel.setDevicePixelRatio(ratio);
        // A new pixmap has undefined contents, so it is cleared before anything translucent is
        // painted on it.
        m_panel.fill(Qt::transparent);
        QPainter g(&m_panel);
        FrostPanelBackground background{MirlTheme::FrostRole::panel};
        background.paint(g, QRectF(rect()), stage->contextFor(this));
    }
    QPainter p(this);
    // Copies only the exposed part. The source rectangle is in the pixmap's pixels, hence the
    // factor: at ratio 2, an area at (10, 20) sized 100 by 50 is read from (20, 40) sized 200 by
    // 100.
    p.drawPixmap(event->rect(), m_panel, QRectF(QPointF(event->rect().topLeft()) * ratio, QSizeF(event->rect().size()) * ratio));
    p.fillRect(QRectF(0, 0, kRuleWidth, height()), MirlTheme::border());
}
