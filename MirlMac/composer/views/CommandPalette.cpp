/*
 * Shows a searchable list of app actions on a floating glass panel and runs the chosen one.
 * commands() reads the model into a fresh list, filter() narrows it by the typed text, and
 * rebuild(), called when the text, the model or the skin changes, turns the result into PaletteRow
 * widgets. The selection is one index, m_selected, shared by the search field's arrow keys and by
 * rows that take focus. Return in the field goes through submit() and a click through the row's
 * handler; both end in run(), which closes the palette before queueing the action.
 */
#include "CommandPalette.h"
#include "kit/TextField.h"

#include "kit/AppStyle.h"

#include "agent/WorkspaceManager.h"
#include "platform/Desktop.h"
#include "session/AppViewModel.h"
#include "stage/BackgroundSettings.h"
#include "theme/FrostedGlass.h"
#include "kit/IconButton.h"
#include "kit/KeyRoute.h"
#include "theme/MirlTheme.h"
#include "theme/OutsideLinks.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/FocusRing.h"
#include "kit/TabChain.h"
#include "kit/ViewTheme.h"
#include "theme/Typefaces.h"

#include <QAbstractButton>
#include <algorithm>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The scroll bar of a long list, in the glass's dark colours.

// The hint of a menu shortcut, in the words of this desktop ("Ctrl+N").
QString hint(const QKeySequence &keys)
{
    return keys.toString(QKeySequence::NativeText);
}

// A row of the palette: symbol, title over subtitle, and the shortcut badge.
class PaletteRow : public QAbstractButton
{
public:
    static constexpr int kSpacing = 12;
    static constexpr int kPadX = 14;
    static constexpr int kPadY = 10;
    // The symbol is drawn at kIconSize inside a column of kIconFrame, so it starts (24 - 16) / 2 =
    // 4 pixels in, and the text starts after the whole column.
    static constexpr int kIconFrame = 24;
    static constexpr int kIconSize = 16;
    static constexpr int kTextSpacing = 2;
    static constexpr int kBadgePadX = 6;
    static constexpr int kBadgePadY = 2;
    static constexpr double kBadgeRadius = 8;
    static constexpr double kBadgeFillLight = 0.95;
    static constexpr double kBadgeFillDark = 0.55;
    static constexpr double kSelectedFill = 0.22;
    static constexpr double kSelectedInsetX = 6;

    PaletteRow(const PaletteCommand &command, QWidget *parent)
        : QAbstractButton(parent)
        , m_command(command)
    {
        // Tab focus only: clicking a row does not pull the focus out of the search field.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(command.title);
        setAccessibleDescription(command.subtitle);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ViewTheme::follow(this);
    }

    const PaletteCommand &command() const { return m_command; }

    // The row Return runs: drawn on an accent wash, so the target shows.
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected)
    {
        // select() calls this on each row for every move, so a row whose state stays the same
        // skips the repaint.
        if (m_selected == selected)
            return;
        m_selected = selected;
        // The property mirrors m_selected for TabChain, which enters the list on its current row;
        // the two have to change together.
        setProperty(TabChain::kCurrentRowProperty, selected);
        update();
    }
    // The row taking the keys becomes the selected one, so the list shows
    // one current row; Up and Down on a row move to the row beside it.
    void setOnFocus(std::function<void()> onFocus) { m_onFocus = std::move(onFocus); }
    void setOnStep(std::function<void(int)> onStep) { m_onStep = std::move(onStep); }

    static QFont titleFont() { return Style::font(Style::FontSize::body, Style::Weight::medium); }
    static QFont subtitleFont() { return Style::font(Style::FontSize::caption); }
    static QFont badgeFont()
    {
        // The family comes from the fixed font and the size from the caption style, so the badge
        // keeps step with the subtitle's size.
        QFont font = Typefaces::fixedFont();
        font.setPointSizeF(Style::font(Style::FontSize::caption).pointSizeF());
        return font;
    }

    QSize sizeHint() const override
    {
        // This has to add up the same heights as paintEvent(). With a title of 18 and a subtitle
        // of 14 the text takes 18 + 2 + 14 = 34, and the row 34 + 20 = 54. Without a subtitle the
        // icon frame of 24 is the taller part, which gives 44.
        int text = QFontMetrics(titleFont()).height();
        if (!m_command.subtitle.isEmpty())
            text += kTextSpacing + QFontMetrics(subtitleFont()).height();
        return {CommandPaletteView::kWidth, std::max(kIconFrame, text) + 2 * kPadY};
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return and Enter go through click(), so they raise the same clicked signal as the mouse;
        // Space is left to the base class.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        // Taken before the base class sees them, because QAbstractButton has its own arrow key
        // focus movement. With no step handler set, the keys fall through to it.
        if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && m_onStep) {
            m_onStep(event->key() == Qt::Key_Down ? 1 : -1);
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    void focusInEvent(QFocusEvent *event) override
    {
        // The callback leads to select(), which marks this row and clears the mark on the others.
        QAbstractButton::focusInEvent(event);
        if (m_onFocus)
            m_onFocus();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect inner = rect().adjusted(kPadX, kPadY, -kPadX, -kPadY);
        if (m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(MirlTheme::faded(MirlTheme::accent(), kSelectedFill));
            painter.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(kSelectedInsetX, 0, -kSelectedInsetX, 0),
                                                   Style::Radius::field));
        }
        const QRectF icon(inner.left() + (kIconFrame - kIconSize) / 2.0, inner.center().y() - kIconSize / 2.0 + 0.5,
                          kIconSize, kIconSize);
        Symbols::paint(painter, icon, m_command.systemImage, MirlTheme::accent(), Symbols::Weight::semibold);

        // The right limit for the text: the inner edge, unless a badge is drawn, which pulls it in
        // to the badge's left side less kSpacing.
        int right = inner.right();
        if (m_command.shortcutHint) {
            const QFontMetrics metrics(badgeFont());
            const int w = metrics.horizontalAdvance(*m_command.shortcutHint) + 2 * kBadgePadX;
            const int h = metrics.height() + 2 * kBadgePadY;
            // QRect::right() is the last pixel inside, not the edge, hence the + 1. In a row 400
            // wide inner.right() is 385, so a badge 50 wide runs from 336 to 386, and the text has
            // to end at 336 - 12 = 324.
            const QRectF badge(inner.right() - w + 1, inner.center().y() - h / 2.0 + 0.5, w, h);
            const double fill = SkinStore::shared().current().isLight() ? kBadgeFillLight : kBadgeFillDark;
            painter.setPen(Qt::NoPen);
            painter.setBrush(MirlTheme::faded(MirlTheme::elevated2(), fill));
            painter.drawPath(continuousRoundedRect(badge, kBadgeRadius));
            painter.setFont(badgeFont());
            painter.setPen(MirlTheme::textTertiary());
            painter.drawText(badge, Qt::AlignCenter, *m_command.shortcutHint);
            right = int(badge.left()) - kSpacing;
        }

        const int textX = inner.left() + kIconFrame + kSpacing;
        // A row narrower than its icon and badge would give a negative width, so it stops at zero
        // and the text is elided away.
        const int textWidth = std::max(0, right - textX);
        const QFontMetrics title(titleFont());
        const QFontMetrics subtitle(subtitleFont());
        int textHeight = title.height();
        if (!m_command.subtitle.isEmpty())
            textHeight += kTextSpacing + subtitle.height();
        // Centres the title and subtitle as one block. In a row 54 high the inner centre is 26, so
        // a block of 34 starts at 26 - 17 + 1 = 10, which is the top padding; the subtitle then
        // starts at 10 + 18 + 2 = 30.
        int y = inner.center().y() - textHeight / 2 + 1;
        painter.setFont(titleFont());
        painter.setPen(MirlTheme::text());
        painter.drawText(QRect(textX, y, textWidth, title.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         title.elidedText(m_command.title, Qt::ElideRight, textWidth));
        // Elided in the middle because a subtitle can be a file path, where both the start and the
        // file or folder name at the end matter.
        if (!m_command.subtitle.isEmpty()) {
            y += title.height() + kTextSpacing;
            painter.setFont(subtitleFont());
            painter.setPen(MirlTheme::textSecondary());
            painter.drawText(QRect(textX, y, textWidth, subtitle.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             subtitle.elidedText(m_command.subtitle, Qt::ElideMiddle, textWidth));
        }
        FocusRing::noteOutline(this, continuousRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), Style::Radius::field));
    }

private:
    PaletteCommand m_command;
    bool m_selected = false;
    std::function<void()> m_onFocus;
    std::function<void(int)> m_onStep;
};

void setInk(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    // Works on a copy of the widget's palette, so the roles that are not named keep their colours.
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

} // namespace

QList<PaletteCommand> CommandPaletteView::commands(AppViewModel &model)
{
    // A QPointer turns null when the model is destroyed, which is what lets the wrapped actions
    // below check it at the time they run.
    QPointer<AppViewModel> app(&model);
    // Each action runs later; the model may be gone by then.
    const auto with = [app](auto body) {
        // Turns a body that takes the model into an action that takes nothing. The closure holds
        // copies of the pointer and the body, so it can outlive this call.
        return [app, body] {
            if (app)
                body(*app);
        };
    };
    // These values are a snapshot that sets titles, subtitles and symbols. Most actions read the
    // model again when they run, so a toggle flips the state of that moment rather than the one
    // shown here.
    const bool sidebar = model.showSidebar();
    const bool imagine = model.stageMode() == StageMode::imagine;
    const std::optional<QUuid> focused = model.focusedSessionID();
    const bool running = focused && model.runningSessionIDs().contains(*focused);
    const bool hidden = model.isBossSafeHidden();
    // Empty both when the model has no workspace and when the workspace has no root; either way
    // the reveal row reads "No project open".
    const std::optional<QString> root = model.workspace() ? model.workspace()->rootPath() : std::nullopt;
    const int attached = int(model.attachments().size());

    QList<PaletteCommand> list;
    list.append({QStringLiteral("new-session"), QStringLiteral("New Build Session"),
                 QStringLiteral("Start a fresh build thread"), QStringLiteral("plus.square.on.square"),
                 hint(QKeySequence(Qt::CTRL | Qt::Key_N)),
                 {QStringLiteral("new"), QStringLiteral("chat"), QStringLiteral("session")},
                 with([](AppViewModel &m) { m.newChat(); })});
    // The id stays the same while the title flips between Hide and Show. Clicks look commands up
    // by id, so ids must be unique in this list and must not depend on state.
    list.append({QStringLiteral("toggle-sidebar"), sidebar ? QStringLiteral("Hide Sidebar") : QStringLiteral("Show Sidebar"),
                 QStringLiteral("Session rail"), sidebar ? QStringLiteral("sidebar.left") : QStringLiteral("sidebar.right"),
                 hint(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)),
                 {QStringLiteral("sidebar"), QStringLiteral("sessions"), QStringLiteral("rail"), QStringLiteral("collapse")},
                 with([](AppViewModel &m) { m.setShowSidebar(!m.showSidebar()); })});
    list.append({QStringLiteral("toggle-files"),
                 model.showProjectPanel() ? QStringLiteral("Hide Files") : QStringLiteral("Show Files"),
                 QStringLiteral("Project file tree"), QStringLiteral("folder"), std::nullopt,
                 {QStringLiteral("files"), QStringLiteral("tree"), QStringLiteral("project")},
                 with([](AppViewModel &m) { m.setShowProjectPanel(!m.showProjectPanel()); })});
    list.append({QStringLiteral("toggle-tools"), model.showToolLog() ? QStringLiteral("Hide Tools") : QStringLiteral("Show Tools"),
                 QStringLiteral("Tool activity log"), QStringLiteral("wrench.and.screwdriver"), std::nullopt,
                 {QStringLiteral("tools"), QStringLiteral("log"), QStringLiteral("shell")},
                 with([](AppViewModel &m) { m.setShowToolLog(!m.showToolLog()); })});
    // "Back to Build" returns to the build surface whether the Imagine gallery
    // is open or not; the title-bar operation would only fold the gallery.
    list.append({QStringLiteral("imagine"), imagine ? QStringLiteral("Back to Build") : QStringLiteral("Open Imagine"),
                 QStringLiteral("Generate images with Mirl Imagine"), QStringLiteral("sparkles"), std::nullopt,
                 {QStringLiteral("imagine"), QStringLiteral("image"), QStringLiteral("picture"), QStringLiteral("generate"),
                  QStringLiteral("art"), QStringLiteral("draw")},
                 with([imagine](AppViewModel &m) {
                     // Uses the captured flag instead of asking the model again, so the action
                     // does what its own title says even if the mode has changed since the list
                     // was built.
                     if (imagine)
                         m.enterBuild();
                     else
                         m.openImagineFromTitlebar();
                 })});
    list.append({QStringLiteral("open-project"), QStringLiteral("Open Project Folder…"),
                 QStringLiteral("Choose which folder Mirl can touch"), QStringLiteral("folder.badge.plus"),
                 hint(QKeySequence(Qt::CTRL | Qt::Key_O)),
                 {QStringLiteral("open"), QStringLiteral("folder"), QStringLiteral("workspace"), QStringLiteral("project")},
                 with([](AppViewModel &m) { m.pickWorkspace(m.focusedSessionID()); })});
    list.append({QStringLiteral("reveal-project"), QStringLiteral("Reveal Project in Files"),
                 root ? *root : QStringLiteral("No project open"), QStringLiteral("folder"), std::nullopt,
                 {QStringLiteral("files"), QStringLiteral("reveal")},
                 with([](AppViewModel &m) { m.revealProjectInFinder(std::nullopt); })});
    list.append({QStringLiteral("terminal"), QStringLiteral("Open Project in Terminal"),
                 QStringLiteral("cd into the project root"), QStringLiteral("terminal"), std::nullopt,
                 {QStringLiteral("terminal"), QStringLiteral("shell"), QStringLiteral("cli")},
                 with([](AppViewModel &m) { m.openProjectInTerminal(std::nullopt); })});
    list.append({QStringLiteral("export"), QStringLiteral("Export Session…"), QStringLiteral("Save as Markdown"),
                 QStringLiteral("square.and.arrow.up"), hint(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)),
                 {QStringLiteral("export"), QStringLiteral("markdown"), QStringLiteral("save")},
                 with([](AppViewModel &m) { m.exportSelectedSession(); })});
    list.append({QStringLiteral("compact"), QStringLiteral("Compact Session"),
                 QStringLiteral("Fold the model's input. Stage stays."), QStringLiteral("rectangle.compress.vertical"),
                 hint(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K)),
                 {QStringLiteral("compact"), QStringLiteral("context"), QStringLiteral("fold"), QStringLiteral("compress")},
                 with([](AppViewModel &m) { m.compactSelectedSession(std::nullopt); })});
    // The row stays in the list when nothing is running and only its subtitle changes, so the rows
    // below it do not shift as a run starts or ends.
    list.append({QStringLiteral("stop"), QStringLiteral("Stop Generation"),
                 running ? QStringLiteral("Cancel this chair") : QStringLiteral("This chair is idle"),
                 QStringLiteral("stop.fill"), QStringLiteral("Esc"), {QStringLiteral("stop"), QStringLiteral("cancel")},
                 with([](AppViewModel &m) { m.stop(m.focusedSessionID(), std::nullopt); })});
    list.append({QStringLiteral("settings"), QStringLiteral("Settings…"),
                 QStringLiteral("Pellumbra, model, wallpaper, safety"), QStringLiteral("gearshape"),
                 hint(QKeySequence(Qt::CTRL | Qt::Key_Comma)),
                 {QStringLiteral("settings"), QStringLiteral("prefs"), QStringLiteral("auth"), QStringLiteral("model")},
                 with([](AppViewModel &m) { m.setShowSettings(true); })});
    // Without a tip link this build has nothing to open: no row then.
    if (Donation::isConfigured()) {
        list.append({QStringLiteral("donate"), QStringLiteral("Donate with PayPal…"),
                     QStringLiteral("App is free. Optional tip."), QStringLiteral("heart.fill"), std::nullopt,
                     {QStringLiteral("donate"), QStringLiteral("tip"), QStringLiteral("cash"),
                      QStringLiteral("support"), QStringLiteral("free"), QStringLiteral("pay"),
                      QStringLiteral("paypal")},
                     with([](AppViewModel &m) {
                         // The palette has been told to close by the time this runs, so a page
                         // that did not open is reported through the model's error message.
                         if (!Donation::openTipJar())
                             m.setErrorMessage(Desktop::pageNotOpened(*Donation::tipJarURL()));
                     })});
    }
    list.append({QStringLiteral("wallpaper-toggle"), hidden ? QStringLiteral("Show Stage") : QStringLiteral("Boss-Safe Hide"),
                 QStringLiteral("Eye — stage off, canvas clear, drawer shut. Gallery kept."),
                 hidden ? QStringLiteral("eye") : QStringLiteral("eye.slash"), std::nullopt,
                 {QStringLiteral("wallpaper"), QStringLiteral("background"), QStringLiteral("eye"), QStringLiteral("boss"),
                  QStringLiteral("panic"), QStringLiteral("hide"), QStringLiteral("nsfw")},
                 with([](AppViewModel &m) {
                     // The state is asked for again here, not taken from the captured title.
                     // Showing the stage takes two steps: the background is enabled first and its
                     // image is then loaded again.
                     if (m.isBossSafeHidden()) {
                         m.background().setIsEnabled(true);
                         auto task = m.background().reloadImage();
                         Q_UNUSED(task);
                     } else {
                         m.bossSafeHide();
                     }
                 })});
    // With three files attached the subtitle reads "3 file(s) on next send"; with none the row is
    // still listed.
    list.append({QStringLiteral("clear-attachments"), QStringLiteral("Clear Attachments"),
                 attached > 0 ? QString::number(attached) + QStringLiteral(" file(s) on next send")
                              : QStringLiteral("None pending"),
                 QStringLiteral("paperclip"), std::nullopt,
                 {QStringLiteral("attach"), QStringLiteral("clear"), QStringLiteral("files")},
                 with([](AppViewModel &m) { m.clearAttachments(); })});
    list.append({QStringLiteral("close-peek"), QStringLiteral("Close File Peek"),
                 model.peekedFile() ? model.peekedFile()->displayPath : QStringLiteral("No file open"),
                 QStringLiteral("doc.text"), std::nullopt,
                 {QStringLiteral("peek"), QStringLiteral("close"), QStringLiteral("file")},
                 with([](AppViewModel &m) { m.setPeekedFile(std::nullopt); })});
    return list;
}

QList<PaletteCommand> CommandPaletteView::filter(const QList<PaletteCommand> &commands, const QString &query)
{
    // The trimmed, lower-case query is matched as one piece of text, not word by word: "chat"
    // finds New Build Session through a keyword, but "new chat" does not. A query of blanks counts
    // as empty and keeps the whole list.
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return commands;
    QList<PaletteCommand> kept;
    for (const PaletteCommand &command : commands) {
        bool match = command.title.toLower().contains(q) || command.subtitle.toLower().contains(q);
        // Keywords are compared as written, unlike the title and subtitle, so a keyword has to be
        // in lower case to be found. Kept commands stay in their original order; there is no
        // ranking.
        for (const QString &keyword : command.keywords)
            match = match || keyword.contains(q);
        if (match)
            kept.append(command);
    }
    return kept;
}

CommandPaletteView::CommandPaletteView(AppViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("commandPalette"));
    setAccessibleName(QStringLiteral("Command Palette"));
    setFixedWidth(kWidth);
    // Lets the corners outside the rounded outline that paintEvent() fills stay clear.
    setAttribute(Qt::WA_TranslucentBackground);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    // The wide left margin leaves room for the search symbol, which is no widget: paintEvent()
    // draws it there from the same constants, so the two have to change together.
    headerRow->setContentsMargins(kHeaderPadding + kSearchSymbolSize + kHeaderSpacing, kHeaderPadding, kHeaderPadding,
                                  kHeaderPadding);
    headerRow->setSpacing(kHeaderSpacing);
    m_field = new TextField(header);
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("Jump to action…"));
    m_field->setFont(Style::font(Style::FontSize::title3));
    m_field->setAccessibleName(QStringLiteral("Search commands"));
    m_field->setAutoFillBackground(false);
    QPalette plain = m_field->palette();
    // With a transparent base the panel's glass shows behind the typed text.
    plain.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(plain);
    // The filter sees Return, the arrows and Esc before the line edit does.
    m_field->installEventFilter(this);
    headerRow->addWidget(m_field, 1);
    m_clear = new IconButton(QStringLiteral("xmark.circle.fill"), QStringLiteral("Clear search"), header);
    m_clear->setFrameSize(Style::IconSize::medium);
    m_clear->setVisible(false);
    headerRow->addWidget(m_clear);
    column->addWidget(header);
    // Clearing the text triggers rebuild(), which hides this very button, so the focus is then put
    // back in the field.
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        m_field->clear();
        m_field->setFocus();
    });
    connect(m_field, &QLineEdit::textChanged, this, [this] { rebuild(); });

    // Only holds the space between header and list; the line itself is drawn by paintEvent().
    auto *rule = new QWidget(this);
    rule->setObjectName(QStringLiteral("rule"));
    rule->setFixedHeight(kRuleHeight);
    column->addWidget(rule);

    m_scroll = new QScrollArea(this);
    m_scroll->setAccessibleName(QStringLiteral("Commands"));
    // The list is one Tab stop, entered on the selected row.
    m_scroll->setProperty(TabChain::kListProperty, true);
    // The scroll area takes no focus of its own, so Tab reaches the rows and not the frame around
    // them.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AppStyle::keepShownWhileScrollable(m_scroll->verticalScrollBar());
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list = new QWidget;
    m_list->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, kListPaddingY, 0, kListPaddingY);
    m_listLayout->setSpacing(kListSpacing);
    // The label lives in the list's layout for good, ahead of the stretch. It is shown or hidden
    // rather than recreated, and rows are inserted before it.
    m_empty = new QLabel(QStringLiteral("No matches"), m_list);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(Style::font(Style::FontSize::callout));
    m_empty->setContentsMargins(kEmptyPadding, kEmptyPadding, kEmptyPadding, kEmptyPadding);
    m_listLayout->addWidget(m_empty);
    m_listLayout->addStretch(1);
    // setWidget() takes ownership of m_list, which was made without a parent, and also turns its
    // background fill on. The call that turns the fill off therefore has to be repeated after this
    // one.
    m_scroll->setWidget(m_list);
    // The list lies on the panel's glass: nothing of it fills a background.
    m_list->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    column->addWidget(m_scroll);

    // Esc closes the palette wherever the focus is in the window, unless a
    // control there (or a surface opened over it) takes the key first.
    KeyRoute::addSurface(this, [this] {
        m_model.setShowCommandPalette(false);
        return true;
    });

    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
    // The model's signal does not say what changed, so each one leads here; rebuild() compares
    // keys and leaves the rows alone when they would read the same.
    connect(&model, &AppViewModel::changed, this, [this] { rebuild(); });
    connect(&SkinStore::shared(), &SkinStore::changed, this, [this] {
        // A new skin changes no command text, so the key would still match and the rows would be
        // kept. Emptying it forces new rows whenever there are matches.
        m_shownKey.clear();
        rebuild();
    });
    // Comes last because rebuild() uses the field, the clear button, the list and the empty label.
    // It also gives the panel its first height.
    rebuild();
}

QList<PaletteCommand> CommandPaletteView::filtered() const
{
    // Built from the model on each call, so the result can differ from the rows on screen.
    return filter(commands(m_model), m_field->text());
}

void CommandPaletteView::run(const PaletteCommand &command)
{
    // Closed first; the command runs on a later turn, never inside the
    // click or key that chose it.
    m_model.setShowCommandPalette(false);
    // The timer is tied to the model, not to this view: the action still runs if the palette is
    // gone by then, and is dropped if the model is. Callers pass an entry of their own local list,
    // so the reference stays good through the close above, whatever happens to the rows.
    QTimer::singleShot(0, &m_model, command.action);
}

void CommandPaletteView::submit()
{
    const QList<PaletteCommand> matches = filtered();
    if (matches.isEmpty())
        return;
    // The index was set against the rows on screen while the matches are fresh, so it is clamped:
    // with m_selected at 5 and three matches left, the one at index 2 runs.
    run(matches.at(std::clamp(m_selected, 0, int(matches.size()) - 1)));
}

void CommandPaletteView::select(int index)
{
    // Any index is accepted. Callers pass m_selected + 1 or - 1 unchecked, and the clamp below
    // stops at the ends instead of wrapping: Up on row 0 stays on row 0.
    const QList<QWidget *> shown = rows();
    if (shown.isEmpty()) {
        m_selected = 0;
        return;
    }
    m_selected = std::clamp(index, 0, int(shown.size()) - 1);
    // Every row is told, so exactly one ends up marked. The cast holds because rebuild() puts
    // nothing but PaletteRow widgets into m_rows.
    for (int i = 0; i < shown.size(); ++i)
        static_cast<PaletteRow *>(shown.at(i))->setSelected(i == m_selected);
    // The vertical margin brings the list's padding into view too when the first or last row is
    // selected.
    m_scroll->ensureWidgetVisible(shown.at(m_selected), 0, kListPaddingY);
}

QList<QWidget *> CommandPaletteView::rows() const
{
    QList<QWidget *> result;
    // Rows that have been destroyed read as null and are left out, so an index is a position among
    // the living rows, the same numbering select() uses.
    for (const QPointer<QWidget> &row : m_rows) {
        if (row)
            result.append(row);
    }
    return result;
}

bool CommandPaletteView::showsNoMatches() const
{
    // isHidden() tells whether the label itself was hidden, so the answer also holds while the
    // palette is not on screen; isVisible() would be false then.
    return !m_empty->isHidden();
}

void CommandPaletteView::rebuild()
{
    // The clear button and the inks are brought up to date before the early return below, since
    // both can change while the list of matches stays the same.
    m_clear->setVisible(!m_field->text().isEmpty());
    const QList<PaletteCommand> matches = filtered();
    // The key holds what a row shows of its command, apart from the shortcut hint. Actions are not
    // part of it and need not be, because a click looks its command up again by id.
    QStringList key;
    for (const PaletteCommand &command : matches)
        key << command.id << command.title << command.subtitle << command.systemImage;
    // The inks follow the skin.
    setInk(m_field, QPalette::Text, MirlTheme::text());
    setInk(m_field, QPalette::PlaceholderText, MirlTheme::textTertiary());
    setInk(m_empty, QPalette::WindowText, MirlTheme::textSecondary());
    // Returning here keeps the selection, the scroll position and the focused row through model
    // changes that do not touch the list. An empty key can mean "no matches" or "cleared by a skin
    // change", so the presence of rows is compared as well.
    if (key == m_shownKey && !m_rows.isEmpty() == !matches.isEmpty())
        return;
    m_shownKey = key;
    for (const QPointer<QWidget> &row : std::as_const(m_rows))
        delete row.data();
    m_rows.clear();
    int index = 0;
    for (const PaletteCommand &command : matches) {
        auto *row = new PaletteRow(command, m_list);
        // The index is looked up when the focus arrives. Capturing the bare row pointer is fine
        // because the row itself holds this closure.
        row->setOnFocus([this, row] { select(int(rows().indexOf(row))); });
        // The selection moves first and the focus follows to the selected row, whose focus handler
        // then selects the same index again with no effect. At either end the clamp leaves both
        // where they are.
        row->setOnStep([this](int step) {
            select(m_selected + step);
            if (QWidget *now = rows().value(m_selected))
                now->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        });
        // Captures the id by value, since command refers to a list that is gone once rebuild()
        // returns. If no command has that id any more, the click does nothing.
        connect(row, &QAbstractButton::clicked, this, [this, id = command.id] {
            // Runs the command as it reads now.
            for (const PaletteCommand &current : commands(m_model)) {
                if (current.id == id) {
                    run(current);
                    return;
                }
            }
        });
        // Counting up from 0 keeps the order of the matches and puts each row ahead of the empty
        // label and the stretch.
        m_listLayout->insertWidget(index++, row);
        m_rows.append(row);
    }
    m_empty->setVisible(matches.isEmpty());
    // Lay the new rows out now, so the next frame shows them in place.
    m_listLayout->activate();
    // The height is settled before select(0), because scrolling a row into view depends on the
    // size of the viewport and the place of the rows.
    fitHeight();
    // A new list selects its first row, the one Return runs.
    select(0);
    update();
}

void CommandPaletteView::fitHeight()
{
    // Say the padding is 8, the spacing 4, the maximum 200 and each row 54. Three rows need 16 +
    // 54 + 58 + 58 = 186 and are shown in full. Four need 244, too much, so the list takes 8 + 3 *
    // (54 + 4) = 182: three whole rows and the gap after the third.
    int listHeight = 2 * kListPaddingY;
    if (m_rows.isEmpty()) {
        listHeight += m_empty->sizeHint().height();
    } else {
        // A list that scrolls shows, at rest, the rows that fit whole within
        // the highest list and the gap after the last of them, and its bar
        // stays in view, rather than cutting a row flush at the edge.
        int shown = kListPaddingY + kListSpacing;
        bool first = true;
        for (const QPointer<QWidget> &row : std::as_const(m_rows)) {
            // The first row has no gap before it; each later one brings its own. The trailing gap
            // is already in the starting value of shown.
            const int step = row->sizeHint().height() + (first ? 0 : kListSpacing);
            listHeight += step;
            if (shown + step <= kListMaxHeight)
                shown += step;
            first = false;
        }
        if (listHeight > kListMaxHeight)
            listHeight = shown;
    }
    // The minimum also caps the "No matches" label, which is not measured against the maximum
    // above. adjustSize() then shrinks or grows the panel around the new list height.
    m_scroll->setFixedHeight(std::min(kListMaxHeight, listHeight));
    adjustSize();
}

void CommandPaletteView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    const QPainterPath outline = continuousRoundedRect(bounds, kCornerRadius);
    // The clip keeps the glass inside the rounded outline. It is lifted again before the symbol,
    // the rule and the edge are drawn.
    painter.setClipPath(outline);
    // It floats over the transcript: the glass covers its words with the
    // stage hidden as well as shown.
    FrostPanelBackground{MirlTheme::FrostRole::panel, true}.paint(painter, bounds,
                                                                  StageBackdrop::of(this)->contextFor(this));
    painter.setClipping(false);
    // The search symbol, and the rule under the header.
    const QWidget *header = m_field->parentWidget();
    // Sits in the header's left margin, centred on its height: a symbol of 18 in a header of 48
    // starts 15 below the header's top.
    const QRectF symbol(kHeaderPadding, header->y() + (header->height() - kSearchSymbolSize) / 2.0, kSearchSymbolSize,
                        kSearchSymbolSize);
    Symbols::paint(painter, symbol, QStringLiteral("magnifyingglass"), MirlTheme::textTertiary());
    // QRect::bottom() is the last row inside the header, so + 1 is the first one below it, where
    // the spacer widget lies.
    painter.fillRect(QRectF(0, header->geometry().bottom() + 1, width(), kRuleHeight), MirlTheme::border());
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(Style::ControlState::edgeOpacity)), 1));
    painter.setBrush(Qt::NoBrush);
    // Moving the path in by half a pixel puts the one-pixel line wholly inside the panel; the
    // radius shrinks by the same amount so the curve stays parallel to the outline.
    painter.drawPath(continuousRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5));
}

void CommandPaletteView::keyPressEvent(QKeyEvent *event)
{
    // Serves an Esc that a focused child, such as a row, has passed up; the search field's own Esc
    // is taken in eventFilter().
    if (event->key() == Qt::Key_Escape) {
        m_model.setShowCommandPalette(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CommandPaletteView::eventFilter(QObject *watched, QEvent *event)
{
    // One filter serves two objects: the search field, watched since the constructor, and the
    // overlay, watched since factory(). Returning true keeps the key from the line edit.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            submit();
            return true;
        }
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
            // Moves only the selection. The focus stays in the field, so typing can go on between
            // arrow presses.
            select(m_selected + (key->key() == Qt::Key_Down ? 1 : -1));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            m_model.setShowCommandPalette(false);
            return true;
        }
    }
    // Centres the panel again when the overlay changes size and keeps its height on the page: for
    // a panel 600 wide in an overlay of 1000, x becomes 200.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        move((parentWidget()->width() - width()) / 2, y());
    return QWidget::eventFilter(watched, event);
}

void CommandPaletteView::showEvent(QShowEvent *event)
{
    // The focus is asked for on the next turn of the event loop, once the show event has been
    // dealt with. The timer goes away with the field.
    QWidget::showEvent(event);
    // Typing goes straight into the search field.
    QTimer::singleShot(0, m_field, [field = QPointer<QLineEdit>(m_field)] {
        if (field)
            field->setFocus(Qt::OtherFocusReason);
    });
}

std::function<QWidget *(QWidget *)> CommandPaletteView::factory(AppViewModel &model)
{
    // Holds the model by reference, so the returned function must not be called after the model is
    // gone. The overlay becomes the palette's parent and with that its owner.
    return [&model](QWidget *overlay) -> QWidget * {
        auto *palette = new CommandPaletteView(model, overlay);
        // The width is fixed and the constructor has already built the list, so the panel can be
        // centred before it is first shown.
        palette->move((overlay->width() - palette->width()) / 2, 0);
        // From here on the palette's eventFilter() hears of the overlay's resizes and repeats the
        // centring done above.
        overlay->installEventFilter(palette);
        return palette;
    };
}
