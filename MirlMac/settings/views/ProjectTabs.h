#pragma once
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QPlainTextEdit;
class QVBoxLayout;
class ActionButton;
class StyledLabel;
class ToggleSwitch;
class SettingsView;

// What the two project tabs share: the project folder they show (the
// focused session's, else the default one), the title and intro lines and
// the no-project block with "Open Project".
class ProjectTabBase : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSpacing = 12;
    static constexpr double kPathFontSize = 11;

    // The focused session's project folder, else the default one; read
    // afresh on every call.
    std::optional<QString> projectRoot() const;
    // "Open Project": asks for the focused session's folder (the default one
    // without a session), the one this tab shows.
    void openProject();
    ActionButton *openProjectButton() const { return m_openProject; }

protected:
    ProjectTabBase(SettingsView &view, QWidget *parent);
    // Replaces everything under the intro line with a fresh build.
    void rebuild();
    // Calls `changed` each time `projectRoot()` comes to name another folder.
    void followProjectRoot(std::function<void()> changed);
    // Builds the part under the intro for `root` into `column`.
    virtual void buildBody(QVBoxLayout *column, const QString &root) = 0;
    virtual QString title() const = 0;
    virtual QString intro() const = 0;
    virtual QString noProjectText() const = 0;

    SettingsView &m_view;

private:
    QVBoxLayout *m_layout;
    QWidget *m_body = nullptr;
    ActionButton *m_openProject = nullptr;
    std::optional<QString> m_followedRoot;
};

// The Git Ignore tab: one switch per harness name and top-level item of the
// project folder it shows, each writing that folder's .gitignore.
class GitIgnoreTab : public ProjectTabBase
{
    Q_OBJECT
public:
    static constexpr double kRowSpacing = 4;
    static constexpr double kRowPadY = 6;
    static constexpr double kHeadSpacing = 10;
    static constexpr double kPatternFontSize = 13;
    static constexpr double kRecommendFontSize = 11;
    static constexpr double kMinGap = 8;
    // The fewest characters a pattern is cut to before the row stops shrinking.
    static constexpr int kPatternMinChars = 8;

    explicit GitIgnoreTab(SettingsView &view, QWidget *parent = nullptr);

    QString status() const { return m_status; }
    QSet<QString> trackedPatterns() const { return m_tracked; }
    // Whether a tracked check or a switch change is under way.
    bool isChecking() const { return m_checking || m_toggling > 0; }
    // The switch of the row for `pattern`; null when there is none.
    ToggleSwitch *toggleFor(const QString &pattern) const;
    // The "Already in git…" line of that row; null when not shown.
    StyledLabel *trackedNoteFor(const QString &pattern) const;

    // Switches `pattern` as its switch does: writes .gitignore, shows the
    // reply, rebuilds the rows and checks again what git tracks.
    void setIgnored(const QString &pattern, bool on);

Q_SIGNALS:
    // A tracked check or a switch change has finished.
    void settled();

protected:
    void buildBody(QVBoxLayout *column, const QString &root) override;
    QString title() const override;
    QString intro() const override;
    QString noProjectText() const override;

private:
    QWidget *ignoreRow(const QString &root, const QString &pattern, const QString &note, bool recommendOn,
                       bool tracked);
    void reloadTracked();
    static QCoro::Task<void> runTrackedCheck(QPointer<GitIgnoreTab> tab, quint64 tick, QString root,
                                             QStringList patterns);
    static QCoro::Task<void> runToggle(QPointer<GitIgnoreTab> tab, QString root, QString pattern, bool on);

    QString m_status;
    QSet<QString> m_tracked;
    quint64 m_tick = 0;
    bool m_checking = false;
    int m_toggling = 0;
    QHash<QString, ToggleSwitch *> m_toggles;
    QHash<QString, StyledLabel *> m_trackedNotes;
};

// The Harness tab: the board facts of the project folder it shows and its
// harness files, each opened in a plain-text editor, saved or revealed.
class HarnessTab : public ProjectTabBase
{
    Q_OBJECT
public:
    static constexpr double kRowSpacing = 8;
    static constexpr double kMarkFontSize = 11;
    static constexpr double kEditorFontSize = 12;
    static constexpr double kEditorMinHeight = 180;
    static constexpr double kEditorPadding = 8;
    static constexpr double kEditorRadius = 8;
    static constexpr double kEditorFill = 0.04; // white

    static inline const QString kNotOnDisk =
        QStringLiteral("Not on disk yet. Save creates it. A lane claim creates RELAY.md if you leave it.");
    static inline const QString kUnreadable =
        QStringLiteral("This file is not UTF-8 text, so it is not shown here. Save does not replace it.");

    explicit HarnessTab(SettingsView &view, QWidget *parent = nullptr);

    std::optional<QString> selected() const { return m_selected; }
    QString draft() const { return m_draft; }
    void setDraft(const QString &text);
    QString status() const { return m_status; }
    QPlainTextEdit *editor() const { return m_editor; }
    // The ignore note shown now (filled in once its git check is done).
    QString ignoreNote() const { return m_ignoreNote; }
    // The mark ("on disk" or "not yet") of the file row named `name`.
    QString markFor(const QString &name) const;
    ActionButton *fileButton(const QString &name) const { return m_fileButtons.value(name); }

    void load(const QString &path);
    void save();
    void reveal(const QString &path, bool exists);

Q_SIGNALS:
    void ignoreNoteReady();

protected:
    void buildBody(QVBoxLayout *column, const QString &root) override;
    QString title() const override;
    QString intro() const override;
    QString noProjectText() const override;

private:
    static QCoro::Task<void> runIgnoreNote(QPointer<HarnessTab> tab, quint64 tick, QString root);

    std::optional<QString> m_selected;
    QString m_draft;
    QString m_status;
    // The selected file is there but not UTF-8 text: Save leaves it alone.
    bool m_selectedUnreadable = false;
    QString m_ignoreNote;
    quint64 m_tick = 0;
    QPlainTextEdit *m_editor = nullptr;
    StyledLabel *m_noteLabel = nullptr;
    QHash<QString, ActionButton *> m_fileButtons;
    QHash<QString, StyledLabel *> m_marks;
};
