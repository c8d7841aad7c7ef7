// The two tabs about the focused session's project folder: the harness files
// and the .gitignore switches.
#include "ProjectTabs.h"

#include "kit/ActionButton.h"
#include "kit/FormControls.h"
#include "kit/StyledLabel.h"
#include "SettingsView.h"
#include "harness/HarnessFiles.h"
#include "harness/ProjectHarness.h"
#include "platform/Desktop.h"
#include "session/AppViewModel.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "agent/WorkspaceManager.h"
#include "theme/Typefaces.h"

#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// These return a function rather than a colour, so the theme is asked when the function is called,
// not when the label is built.
StyledLabel::ColorSource themeText() { return [] { return MirlTheme::text(); }; }
StyledLabel::ColorSource themeSecondary() { return [] { return MirlTheme::textSecondary(); }; }
StyledLabel::ColorSource themeTertiary() { return [] { return MirlTheme::textTertiary(); }; }

// A path shown for copying: small, monospaced, selectable.
StyledLabel *pathLabel(const QString &path, QWidget *parent)
{
    auto *label = (new StyledLabel(path, ProjectTabBase::kPathFontSize, Style::Weight::regular, themeTertiary(),
                                     parent))
                      ->monospaced()
                      ->selectable();
    label->setWordWrap(true);
    return label;
}

// The frame behind the harness editor: a faint white fill, rounded.
class EditorFrame : public QWidget
{
public:
    explicit EditorFrame(QWidget *parent)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(WhiteInk::white(HarnessTab::kEditorFill));
        painter.drawRoundedRect(QRectF(rect()), HarnessTab::kEditorRadius, HarnessTab::kEditorRadius);
    }
};

// A row's pattern: monospaced on one line, shortened from its start by whole
// folders when the column is narrower than the name (a path keeps its last
// folder and its file name),
// so the switch, the name and the recommendation always fit the row. The
// whole pattern stays in the tooltip and the accessible name.
class PatternLabel : public StyledLabel
{
public:
    PatternLabel(const QString &pattern, QWidget *parent)
        : StyledLabel(pattern, GitIgnoreTab::kPatternFontSize, Style::Weight::regular, themeText(), parent)
    {
        // The label keeps the full pattern as its text, and shortening happens at paint time only,
        // so the tooltip, the accessible name and text() agree whatever the width.
        monospaced();
        setToolTip(pattern);
        setAccessibleName(pattern);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // A plain one-line label asks for its whole text as minimum width, which would stop the row
    // from shrinking. This minimum is the width of an ellipsis times kPatternMinChars: were these
    // 8 pixels and 10, the label could shrink to 80.
    QSize minimumSizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(QStringLiteral("…")) * GitIgnoreTab::kPatternMinChars, sizeHint().height()};
    }

    // What is drawn now: the pattern, or, when it does not fit, the pattern
    // with leading folders dropped (the part that tells skills apart stays).
    QString shownText() const { return TextStyles::elidePath(text(), fontMetrics(), contentsRect().width()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(color());
        // Drawn here instead of by the base class, which would draw the full text. The shortened
        // form is worked out from the current width on each paint, so a resize needs no further
        // step.
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }
};

} // namespace

// ---- ProjectTabBase ------------------------------------------------------------

ProjectTabBase::ProjectTabBase(SettingsView &view, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
    , m_layout(new QVBoxLayout(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(int(kSpacing));
}

// Gives the folder as a cleaned local path, or nothing when there is no folder or its URL is not a
// local file. The cleaning matters to followProjectRoot, which compares paths as text:
// "/home/a/../b/" and "/home/b" count as the same folder.
std::optional<QString> ProjectTabBase::projectRoot() const
{
    // The focused session's folder, else the default one: the folder the
    // session's agent works in.
    const AppViewModel &app = m_view.app();
    if (const std::optional<QUrl> folder = app.sessionProjectURL(app.focusedSessionID()); folder && folder->isLocalFile())
        return QDir::cleanPath(folder->toLocalFile());
    return std::nullopt;
}

void ProjectTabBase::openProject()
{
    // The folder chosen becomes the focused session's (the default one when
    // no session is focused), which is the one this tab shows.
    m_view.app().pickWorkspace(m_view.app().focusedSessionID());
}

// Calls `changed` when the project folder differs from the one seen last. It does not call it for
// the folder found now, so a tab's constructor does its own first rebuild.
void ProjectTabBase::followProjectRoot(std::function<void()> changed)
{
    m_followedRoot = projectRoot();
    const auto check = [this, changed = std::move(changed)] {
        const std::optional<QString> root = projectRoot();
        // The signals below do not say what changed, so the folder is compared. Without this test
        // a signal about something else would rebuild the tab and replace its widgets while they
        // are in use.
        if (root == m_followedRoot)
            return;
        // Stored before the callback runs, so a signal raised during the rebuild finds the folder
        // unchanged and stops above.
        m_followedRoot = root;
        changed();
    };
    // Another session focused, a folder chosen for it, or the default folder changed.
    AppViewModel &app = m_view.app();
    connect(&app, &AppViewModel::changed, this, check);
    // Both signals may report the same change; the second one then finds nothing new. With the tab
    // as context, both connections end with it.
    if (WorkspaceManager *workspace = app.workspace())
        connect(workspace, &WorkspaceManager::changed, this, check);
}

// Replaces the whole body with a new one: title and intro first, then either the tab's own
// buildBody or the "Open Project" button. It calls the subclass's virtual methods, so the subclass
// constructors call it; from the base constructor those overrides would not be reached.
void ProjectTabBase::rebuild()
{
    if (m_body) {
        // The call may come from a button inside this very body, such as Save or a file name, so
        // the body is hidden now and deleted only when control is back in the event loop.
        m_body->hide();
        m_body->deleteLater();
    }
    // Pointed into the old body. A buildBody override has to reset its own widget pointers in the
    // same way.
    m_openProject = nullptr;
    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(kSpacing));
    column->addWidget(new StyledLabel(title(), Style::FontSize::title3, Style::Weight::semibold, themeText(), m_body));
    column->addWidget(TextStyles::callout(intro(), themeSecondary(), m_body)->wrapping());
    if (const std::optional<QString> root = projectRoot()) {
        // The column stands on m_body, which is how buildBody finds the parent for its widgets
        // through column->parentWidget().
        buildBody(column, *root);
    } else {
        column->addWidget(TextStyles::callout(noProjectText(), themeSecondary(), m_body)->wrapping());
        m_openProject = new ActionButton(QStringLiteral("Open Project"), ActionButton::Look::borderedProminent, m_body);
        connect(m_openProject, &QAbstractButton::clicked, this, &ProjectTabBase::openProject);
        column->addWidget(m_openProject, 0, Qt::AlignLeft);
    }
    m_layout->addWidget(m_body);
    // Shown now, not on the layout's next turn, so the tab never shows blank.
    m_body->show();
}

// ---- GitIgnoreTab --------------------------------------------------------------

GitIgnoreTab::GitIgnoreTab(SettingsView &view, QWidget *parent)
    : ProjectTabBase(view, parent)
{
    // The rows appear at once; reloadTracked then asks git in the background and rebuilds them
    // only if the answer differs from m_tracked.
    followProjectRoot([this] {
        rebuild();
        reloadTracked();
    });
    rebuild();
    reloadTracked();
}

QString GitIgnoreTab::title() const { return QStringLiteral("Git Ignore"); }

QString GitIgnoreTab::intro() const
{
    return QStringLiteral("Each switch writes this folder's .gitignore. On keeps the file out of git. Off removes "
                          "that line. It does not delete the file, and it does not unpublish a copy that is already "
                          "tracked.");
}

QString GitIgnoreTab::noProjectText() const
{
    return QStringLiteral("Open a project folder. The switches write that folder's .gitignore.");
}

// Null for a pattern without a row. The pointer is good only until the next rebuild, which makes
// new switches.
ToggleSwitch *GitIgnoreTab::toggleFor(const QString &pattern) const { return m_toggles.value(pattern); }

// Null as well for a pattern whose row has no note because git was not found to track it.
StyledLabel *GitIgnoreTab::trackedNoteFor(const QString &pattern) const { return m_trackedNotes.value(pattern); }

void GitIgnoreTab::buildBody(QVBoxLayout *column, const QString &root)
{
    // The entries belong to the body being replaced, so both maps are emptied before ignoreRow
    // fills them again.
    m_toggles.clear();
    m_trackedNotes.clear();
    QWidget *body = column->parentWidget();
    column->addWidget(pathLabel(root, body));
    for (const ProjectHarness::GitIgnoreRow &row : ProjectHarness::ignoreRows(root))
        column->addWidget(ignoreRow(root, row.pattern, row.note, row.recommendOn, m_tracked.contains(row.pattern)));
    if (!m_status.isEmpty())
        column->addWidget(TextStyles::caption(m_status, themeSecondary(), body)->wrapping());
}

QWidget *GitIgnoreTab::ignoreRow(const QString &root, const QString &pattern, const QString &note, bool recommendOn,
                                 bool tracked)
{
    auto *row = new QWidget;
    auto *stack = new QVBoxLayout(row);
    stack->setContentsMargins(0, int(kRowPadY), 0, int(kRowPadY));
    stack->setSpacing(int(kRowSpacing));

    auto *head = new QHBoxLayout;
    head->setSpacing(int(kHeadSpacing));
    auto *toggle = new ToggleSwitch(QString(), row);
    toggle->setAccessibleName(pattern);
    // The switch shows what the .gitignore says now; it keeps no state of its own.
    toggle->setChecked(ProjectHarness::patternIsIgnored(root, pattern));
    // A rebuild can happen while a change is still being written, for instance when the project
    // changes; the new switches then start disabled too, which keeps a second change from starting
    // beside the first.
    toggle->setEnabled(m_toggling == 0);
    // Connected to clicked, not toggled: clicked comes from the user, while setChecked above emits
    // only toggled, so drawing a row can never write to the .gitignore.
    connect(toggle, &QAbstractButton::clicked, this, [this, pattern](bool on) { setIgnored(pattern, on); });
    m_toggles.insert(pattern, toggle);
    head->addWidget(toggle, 0, Qt::AlignTop);
    // The name takes all the spare width of the row and is the part that gives way when the column
    // is narrow.
    auto *name = new PatternLabel(pattern, row);
    name->setObjectName(QStringLiteral("ignorePattern"));
    head->addWidget(name, 1, Qt::AlignTop);
    head->addSpacing(int(kMinGap));
    auto *recommend = new StyledLabel(recommendOn ? QStringLiteral("Recommend on") : QStringLiteral("Recommend off"),
                                        kRecommendFontSize, Style::Weight::semibold,
                                        recommendOn ? StyledLabel::ColorSource([] { return MirlTheme::accent(); })
                                                    : themeTertiary(),
                                        row);
    head->addWidget(recommend, 0, Qt::AlignTop);
    stack->addLayout(head);

    stack->addWidget(TextStyles::caption(note, themeSecondary(), row)->wrapping());
    if (tracked) {
        auto *warning = TextStyles::caption(QStringLiteral("Already in git. The old copy stays until you take it out."),
                                              themeTertiary(), row)
                            ->wrapping();
        m_trackedNotes.insert(pattern, warning);
        stack->addWidget(warning);
    }
    return row;
}

void GitIgnoreTab::setIgnored(const QString &pattern, bool on)
{
    // Read again at the click, so the change goes to the folder that is the project at that
    // moment; without one nothing happens.
    const std::optional<QString> root = projectRoot();
    if (!root)
        return;
    // The switches wait while one change is written and git is asked about it.
    ++m_toggling;
    // The present switches are disabled one by one instead of by a rebuild, so the row that was
    // clicked stays in place until the reply is in.
    for (ToggleSwitch *toggle : std::as_const(m_toggles))
        toggle->setEnabled(false);
    runToggle(this, *root, pattern, on);
}

// Takes its arguments by value because the caller has returned by the time the coroutine resumes;
// references would dangle. The root is the one from the click, so choosing another project
// meanwhile does not redirect the write.
QCoro::Task<void> GitIgnoreTab::runToggle(QPointer<GitIgnoreTab> tab, QString root, QString pattern, bool on)
{
    auto change = ProjectHarness::setPatternIgnoredAsync(root, pattern, on);
    const QString reply = co_await change;
    // The tab may have been closed while git answered.
    if (!tab)
        co_return;
    // Must come before the rebuild, or the new switches would be built disabled. Since ignoreRow
    // reads the .gitignore again, a switch whose change was not written shows its old state, with
    // the reply below the rows.
    --tab->m_toggling;
    tab->m_status = reply;
    tab->rebuild();
    // This starts a new check, which also ends one begun before the change.
    tab->reloadTracked();
}

void GitIgnoreTab::reloadTracked()
{
    // A new check supersedes the running one: only the latest result is shown.
    const quint64 tick = ++m_tick;
    const std::optional<QString> root = projectRoot();
    if (!root) {
        // The count went up here too, so a check still running for the former folder cannot bring
        // its result back. With no git call to wait for, settled() is emitted at once.
        m_tracked.clear();
        m_checking = false;
        Q_EMIT settled();
        return;
    }
    QStringList patterns;
    for (const ProjectHarness::GitIgnoreRow &row : ProjectHarness::ignoreRows(*root))
        patterns.append(row.pattern);
    m_checking = true;
    runTrackedCheck(this, tick, *root, patterns);
}

// Results gather in a local set and replace m_tracked in one go, so a check that is given up half
// way leaves the shown notes as they were.
QCoro::Task<void> GitIgnoreTab::runTrackedCheck(QPointer<GitIgnoreTab> tab, quint64 tick, QString root,
                                                QStringList patterns)
{
    // One git process at a time, each awaited without blocking the window.
    QSet<QString> tracked;
    for (const QString &pattern : std::as_const(patterns)) {
        auto check = ProjectHarness::patternIsTrackedAsync(root, pattern);
        // The tab may be deleted or a newer check started during this wait, so both are tested
        // after every reply and before the tab is touched. The order matters: m_tick can be read
        // only once the tab is known to exist.
        const bool isTracked = co_await check;
        // Leaving the tab, or a newer check, ends this one.
        if (!tab || tab->m_tick != tick)
            co_return;
        if (isTracked)
            tracked.insert(pattern);
    }
    tab->m_checking = false;
    // An unchanged answer skips the rebuild, which would replace the switches for nothing.
    if (tracked != tab->m_tracked) {
        // Stored before the rebuild, since buildBody reads m_tracked to decide which rows get a
        // note.
        tab->m_tracked = tracked;
        // A switch change under way rebuilds the rows when it is done.
        if (tab->m_toggling == 0)
            tab->rebuild();
    }
    // Reached only by a check that ran to its end; one that was superseded emits nothing.
    Q_EMIT tab->settled();
}

// ---- HarnessTab ----------------------------------------------------------------

HarnessTab::HarnessTab(SettingsView &view, QWidget *parent)
    : ProjectTabBase(view, parent)
{
    followProjectRoot([this] { rebuild(); });
    rebuild();
}

QString HarnessTab::title() const { return QStringLiteral("Harness"); }

QString HarnessTab::intro() const
{
    return QStringLiteral("These files live in the project. An update does not replace them.");
}

QString HarnessTab::noProjectText() const
{
    return QStringLiteral("Open a project folder. The board and the skills live there, not in the app.");
}

// Gives the text beside a file, "on disk" or "not yet", as of the last rebuild, and an empty
// string for a name that is not listed.
QString HarnessTab::markFor(const QString &name) const
{
    const StyledLabel *mark = m_marks.value(name);
    return mark ? mark->text() : QString();
}

void HarnessTab::setDraft(const QString &text)
{
    // m_draft is the text that counts; the editor only shows it and may be absent. The comparison
    // avoids setPlainText for equal text, which would reset the cursor and the undo history.
    m_draft = text;
    if (m_editor && m_editor->toPlainText() != text)
        m_editor->setPlainText(text);
}

void HarnessTab::buildBody(QVBoxLayout *column, const QString &root)
{
    QWidget *body = column->parentWidget();
    m_fileButtons.clear();
    m_marks.clear();
    // Stays null when no file is selected or the file is unreadable; setDraft then only stores the
    // text.
    m_editor = nullptr;
    const HarnessBoard board = ProjectHarness::resolve(root);
    column->addWidget(TextStyles::callout(board.reason, themeText(), body)->wrapping());
    column->addWidget(pathLabel(board.relayURL, body));
    // The note may ask git whether the board is tracked: it is filled in when
    // that answer comes, never by waiting for it here.
    m_noteLabel = TextStyles::callout(m_ignoreNote, themeSecondary(), body)->wrapping();
    m_noteLabel->setVisible(!m_ignoreNote.isEmpty());
    column->addWidget(m_noteLabel);
    // Started after m_noteLabel is set, because the coroutine fills that label. The raised count
    // makes the answer to an earlier rebuild's question void.
    runIgnoreNote(this, ++m_tick, root);
    column->addWidget(
        TextStyles::callout(board.usesExistingLibrary
                                  ? QStringLiteral("Skills stay in the library this project already has. This "
                                                   "folder's Skills/ still gets a missing harness name. A name already "
                                                   "there is left alone.")
                                  : QStringLiteral("Skills for this folder live in Skills/. A missing harness name is "
                                                   "added. A name already there is left alone."),
                              themeSecondary(), body)
            ->wrapping());

    for (const ProjectHarness::HarnessFileEntry &entry : ProjectHarness::fileList(root)) {
        auto *row = new QHBoxLayout;
        row->setSpacing(int(kRowSpacing));
        auto *name = new ActionButton(entry.name, ActionButton::Look::link, body);
        // The tint is chosen once, at build time; the accent moves to another name because load()
        // rebuilds the tab. With nothing selected no entry matches.
        name->setTint(entry.url == m_selected ? MirlTheme::accent() : MirlTheme::text());
        name->setAccessibleName(entry.name);
        // Copied because `entry` lives only for this turn of the loop, while the click comes
        // later.
        const QString url = entry.url;
        connect(name, &QAbstractButton::clicked, this, [this, url] { load(url); });
        m_fileButtons.insert(entry.name, name);
        row->addWidget(name);
        row->addStretch(1);
        auto *mark = new StyledLabel(entry.exists ? QStringLiteral("on disk") : QStringLiteral("not yet"),
                                       kMarkFontSize, Style::Weight::regular, themeTertiary(), body);
        m_marks.insert(entry.name, mark);
        row->addWidget(mark);
        auto *reveal = new ActionButton(QStringLiteral("Reveal"), ActionButton::Look::link, body);
        reveal->setTint(MirlTheme::textSecondary());
        reveal->setAccessibleName(QStringLiteral("Reveal ") + entry.name);
        const bool exists = entry.exists;
        // Written as this->reveal because the local button of the same name hides the method.
        connect(reveal, &QAbstractButton::clicked, this, [this, url, exists] { this->reveal(url, exists); });
        row->addWidget(reveal);
        column->addLayout(row);
    }

    // With no file selected there is neither an editor nor a Save row.
    if (!m_selected)
        return;
    if (!m_selectedUnreadable) {
        auto *frame = new EditorFrame(body);
        auto *frameLayout = new QVBoxLayout(frame);
        const int pad = int(kEditorPadding);
        frameLayout->setContentsMargins(pad, pad, pad, pad);
        m_editor = new QPlainTextEdit(frame);
        m_editor->setFrameShape(QFrame::NoFrame);
        // The viewport and the editor both stop filling their background, and the Base colour
        // below is transparent, so that the rounded EditorFrame shows through.
        m_editor->viewport()->setAutoFillBackground(false);
        m_editor->setAutoFillBackground(false);
        QFont font = Typefaces::fixedFont();
        font.setPointSizeF(kEditorFontSize);
        m_editor->setFont(font);
        m_editor->setMinimumHeight(int(kEditorMinHeight));
        m_editor->setAccessibleName(QStringLiteral("Harness file text"));
        QPalette palette = m_editor->palette();
        palette.setColor(QPalette::Text, MirlTheme::text());
        palette.setColor(QPalette::Base, Qt::transparent);
        m_editor->setPalette(palette);
        // Filled before textChanged is connected, so putting the draft in does not count as an
        // edit.
        m_editor->setPlainText(m_draft);
        // Copies every edit to m_draft at once. A rebuild throws the editor away, and the unsaved
        // text comes back from there.
        connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { m_draft = m_editor->toPlainText(); });
        frameLayout->addWidget(m_editor);
        column->addWidget(frame);
    }
    auto *saveRow = new QHBoxLayout;
    auto *saveButton = new ActionButton(QStringLiteral("Save"), ActionButton::Look::borderedProminent, body);
    // An unreadable file keeps its Save row, so the status can say why, but the button cannot be
    // pressed.
    saveButton->setEnabled(!m_selectedUnreadable);
    connect(saveButton, &QAbstractButton::clicked, this, &HarnessTab::save);
    saveRow->addWidget(saveButton);
    // Either the status or a stretch takes the rest of the row, which keeps the button at the left
    // in its own size.
    if (!m_status.isEmpty())
        saveRow->addWidget(TextStyles::caption(m_status, themeSecondary(), body)->wrapping(), 1);
    else
        saveRow->addStretch(1);
    column->addLayout(saveRow);
}

// The root and the tab are held by value, as the tab may be gone when git answers. A tab rebuilt
// meanwhile has a higher m_tick, and this answer is dropped.
QCoro::Task<void> HarnessTab::runIgnoreNote(QPointer<HarnessTab> tab, quint64 tick, QString root)
{
    auto note = ProjectHarness::relayIgnoreNoteAsync(root);
    const QString line = co_await note;
    if (!tab || tab->m_tick != tick)
        co_return;
    // Kept beside the label so that the next rebuild can show it straight away.
    tab->m_ignoreNote = line;
    if (tab->m_noteLabel) {
        tab->m_noteLabel->setText(line);
        tab->m_noteLabel->setAccessibleName(line);
        tab->m_noteLabel->setVisible(!line.isEmpty());
    }
    Q_EMIT tab->ignoreNoteReady();
}

void HarnessTab::load(const QString &path)
{
    // The status and the flag are reset before the file is read, or those of the file selected
    // before would stay on. Everything is set before rebuild(), which draws from these fields.
    m_selected = path;
    m_status.clear();
    m_selectedUnreadable = false;
    if (const std::optional<QString> text = HarnessFiles::readUtf8(path)) {
        m_draft = *text;
    } else if (HarnessFiles::isUnreadableText(path)) {
        // A file that is there but not UTF-8 is not shown as an empty draft:
        // saving that draft would replace the file's content with nothing.
        m_draft.clear();
        m_selectedUnreadable = true;
        m_status = kUnreadable;
    } else {
        // A file that is not there yet opens as an empty draft with Save enabled, unlike an
        // unreadable one.
        m_draft.clear();
        m_status = kNotOnDisk;
    }
    rebuild();
}

void HarnessTab::save()
{
    if (!m_selected)
        return;
    const QString path = *m_selected;
    // Tested on disk again and not only by the flag from load(), since the file may have changed
    // while the draft was being edited.
    if (m_selectedUnreadable || HarnessFiles::isUnreadableText(path)) {
        // Something that is not text appeared meanwhile: it stays as it is.
        if (!m_selectedUnreadable && HarnessFiles::exists(path))
            m_status = kUnreadable;
        rebuild();
        return;
    }
    // The write stays inside the folder the file belongs to: the project,
    // or the folder of a board found above it.
    const std::optional<QString> root = projectRoot();
    // Picks the folder the write may not leave, in three steps: the project, the root of the board
    // found for it, and last the file's own folder. With the project /home/u/app, a file
    // /home/u/app/Skills/a.md is confined to /home/u/app, while /home/u/board.md fails that test
    // and is tried against relayRoot.
    QString confineTo = root ? HarnessFiles::standardized(*root) : HarnessFiles::parentOf(path);
    // The slash is part of the test, so that /home/u/app2/a.md does not pass as lying inside
    // /home/u/app.
    if (!path.startsWith(confineTo + QLatin1Char('/'))) {
        if (root)
            confineTo = ProjectHarness::resolve(*root).relayRoot;
        if (!path.startsWith(confineTo + QLatin1Char('/')))
            confineTo = HarnessFiles::parentOf(path);
    }
    // Whatever the outcome, m_draft keeps its text, so a refused or failed write loses no edits
    // and can be tried again.
    const HarnessFiles::WriteResult written = HarnessFiles::writeConfined(confineTo, path, m_draft.toUtf8());
    if (written.ok())
        m_status = QStringLiteral("Saved.");
    else if (written.kind == HarnessFiles::WriteResult::Kind::outside)
        m_status = HarnessFiles::outsideRefusal(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    else
        m_status = written.error;
    // Shows the status and lists the files afresh, so that a file just created changes from "not
    // yet" to "on disk".
    rebuild();
}

void HarnessTab::reveal(const QString &path, bool exists)
{
    // `exists` was noted when the row was built. A file that was not there then has nothing to
    // show, so the project folder is revealed instead, and without a project nothing happens.
    if (exists)
        Desktop::shared().reveal(path);
    else if (const std::optional<QString> root = projectRoot())
        Desktop::shared().reveal(*root);
}
