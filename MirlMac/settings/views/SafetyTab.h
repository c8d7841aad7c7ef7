#pragma once
#include "model/AppSettings.h"

#include <QStringList>
#include <QWidget>
#include <functional>

class FramedField;
class QAbstractButton;
class SegmentedPicker;
class ActionButton;
class StyledLabel;
class SettingsStore;
class SettingsView;
class QVBoxLayout;

// One editable list of trusted entries: a row per entry with a remove
// button, or the empty text, and an add row. Entries are added trimmed,
// once (compared without case), at the end; each add or remove stores the
// settings once through `write`.
class TrustListEditor : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSpacing = 8;
    static constexpr double kRowPadX = 10;
    static constexpr double kRowPadY = 6;
    static constexpr double kFieldPadY = 7;

    using Read = std::function<QStringList()>;
    using Write = std::function<void(const QStringList &)>;

    TrustListEditor(Read read, Write write, const QString &placeholder, const QString &emptyLabel,
                    QWidget *parent = nullptr);

    FramedField *field() const { return m_field; }
    ActionButton *addButton() const { return m_add; }
    // The entries shown now; empty while the empty label shows.
    QStringList shownEntries() const;
    StyledLabel *emptyLabel() const { return m_empty; }
    // The remove button of the entry at `index`.
    QAbstractButton *removeButton(int index) const;

    // Clears the draft, then adds what it held.
    void submit();
    void add(const QString &text);
    void remove(int index);
    void refresh();

private:
    Read m_read;
    Write m_write;
    StyledLabel *m_empty;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    FramedField *m_field;
    ActionButton *m_add;
};

// The Safety tab: the application-wide tool guard and the two trust lists.
class SafetyTab : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kYoloRed = QStringLiteral("#F25247");

    explicit SafetyTab(SettingsView &view, QWidget *parent = nullptr);

    // The guard the settings stand for: the stored guard, else yolo for the
    // earlier power-user form with yolo on, else ask.
    static ToolGuardMode shownGuard(const AppSettings &settings);
    static QString guardDescription(ToolGuardMode mode);

    SegmentedPicker *picker() const { return m_picker; }
    StyledLabel *description() const { return m_description; }
    TrustListEditor *pathsEditor() const { return m_paths; }
    TrustListEditor *shellEditor() const { return m_shell; }
    // The line that says agent commands run without walls on this system;
    // none where the walls stand.
    StyledLabel *wallsNote() const { return m_wallsNote; }
    // The line that says what the walls do, while they stand.
    StyledLabel *wallsLine() const { return m_wallsLine; }

private:
    void refresh();

    SettingsView &m_view;
    SettingsStore &m_store;
    SegmentedPicker *m_picker = nullptr;
    StyledLabel *m_description = nullptr;
    TrustListEditor *m_paths = nullptr;
    TrustListEditor *m_shell = nullptr;
    StyledLabel *m_wallsNote = nullptr;
    StyledLabel *m_wallsLine = nullptr;
};
