#pragma once
#include "composer/ComposerRules.h"

#include <QColor>
#include <QPointer>
#include <QTextEdit>
#include <QUuid>
#include <optional>

class QMenu;
class SpellDictionary;

// The input of a prompt (the composer's message, Imagine's description): a
// plain-text field without background, border or insets (its host draws the
// card and the placeholder and gives the paddings) that grows with its text
// between a minimum and a maximum height and then scrolls. Return submits; Shift, Alt or Ctrl with Return inserts a
// line break; Return while an input method is still composing finishes the
// composition instead. Ctrl+K is left to the window (the command palette).
//
// Its host owns the draft. The host calls `syncWithHost` with its text and its
// external revision on each change it makes; the field answers edits with
// `textEdited`. A host that replaces the draft from outside (a restored
// draft, dictation) bumps the revision, otherwise a focused or non-empty
// field keeps its own text.
//
// The field holds its caret: when a re-render or another control takes the
// focus by itself, `restoreCaretIfHeld` gives focus and selection back; a
// click elsewhere, Tab, or another composer field ends the hold.
class PromptField : public QTextEdit
{
    Q_OBJECT
public:
    enum class CaretPolicy { end, preserve };

    // The width of the caret, in points.
    static constexpr double kCaretWidth = 2;
    // Space between the caret's right edge and a placeholder, in points:
    // enough that the caret and a first letter that is a bar ("I", "l")
    // never read as one glyph.
    static constexpr double kPlaceholderGap = 4;

    explicit PromptField(QWidget *parent = nullptr);

    // The session whose draft this is; none for a field without a session.
    std::optional<QUuid> sessionID() const { return m_sessionID; }
    void setSessionID(const std::optional<QUuid> &id) { m_sessionID = id; }

    void setHeights(double minHeight, double maxHeight);
    double minHeight() const { return m_minHeight; }
    double maxHeight() const { return m_maxHeight; }
    // Each is applied only when it differs from the current one.
    void setFieldFont(const QFont &font);
    void setTextColor(const QColor &color);
    QColor textColor() const { return m_textColor; }
    void setInsertionColor(const QColor &color);
    QColor insertionColor() const { return m_insertionColor; }

    // The host's render: reconciles the field with the host's text.
    ComposerFieldRules::Update syncWithHost(const QString &hostText, quint64 externalRevision);
    quint64 appliedRevision() const { return m_appliedRevision; }
    // Replaces the text; the selection collapses to a caret at the end, or at
    // its old place clamped to the new text.
    void applyExternalString(const QString &text, CaretPolicy caret);
    // Measures the text and moves the preferred height; a change of half a
    // point or less is applied only when forced.
    void applyIntrinsicHeight(bool force);
    double preferredHeight() const { return m_preferredHeight; }
    bool showsScroller() const { return m_showsScroller; }
    // Between the field's first edit (or focus) and the end of editing.
    bool isEditing() const { return m_editing; }

    bool holdsCaret() const { return m_holdCaret; }
    ComposerFieldRules::Range heldRange() const { return m_heldRange; }
    ComposerFieldRules::Range selectionRange() const;
    void restoreCaretIfHeld();

    // The text being composed by an input method, not yet committed.
    QString preeditText() const;

    // Spelling: unknown words are underlined as the text is laid out, and
    // the context menu over one offers the dictionary's suggestions and
    // "Add to dictionary". Off by default; the composer hook turns it on.
    void setContinuousSpellCheckingEnabled(bool enabled);
    bool isContinuousSpellCheckingEnabled() const { return m_spelling; }
    // Typed straight quotes become curly ones, opening or closing by what
    // stands before them; a second hyphen typed after one becomes an em dash.
    void setAutomaticQuoteSubstitutionEnabled(bool enabled) { m_smartQuotes = enabled; }
    bool isAutomaticQuoteSubstitutionEnabled() const { return m_smartQuotes; }
    void setAutomaticDashSubstitutionEnabled(bool enabled) { m_smartDashes = enabled; }
    bool isAutomaticDashSubstitutionEnabled() const { return m_smartDashes; }
    // A word just finished (by a space or punctuation) that the dictionary
    // does not know becomes its first suggestion when that is one edit away,
    // as one step of undo. Words inside `code` spans or fences, and words
    // glued to a path or name (after "/", "_", ".", "@" …), are left alone.
    void setAutomaticSpellingCorrectionEnabled(bool enabled) { m_autoCorrect = enabled; }
    bool isAutomaticSpellingCorrectionEnabled() const { return m_autoCorrect; }
    // The dictionary the field checks with (the app's by default).
    void setSpellDictionary(SpellDictionary *dictionary);
    // The unknown words underlined in the text now: (start, length) pairs.
    QList<QPair<int, int>> misspelledRanges() const;
    // The context menu at a point of the viewport, spelling rows first.
    QMenu *buildContextMenu(const QPoint &viewportPos);

    // Where a host paints the placeholder of the empty field, in the field's
    // parent's coordinates: from just past the caret at the text's start, so
    // that the caret never stands on its first letter.
    QRectF placeholderRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // Return without Shift, Alt or Ctrl.
    void submitted();
    // The user changed the text: the host's draft takes it.
    void textEdited(const QString &text);
    // One event-loop turn after the field took the focus, if it still has it.
    void focusClaimed();
    void preferredHeightChanged(double height);
    // A paste that held an image and no text, as PNG bytes.
    void imagePasted(const QByteArray &png);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void contentsEdited();
    void syncHostFromField();
    void noteSelection();
    void commitPreedit();
    bool substituteTyped(const QString &typed);
    bool correctFinishedWord(const QString &typed);

    class SpellHighlighter;
    SpellHighlighter *m_highlighter = nullptr;
    QPointer<SpellDictionary> m_pendingDictionary;
    bool m_spelling = false;
    bool m_smartQuotes = false;
    bool m_smartDashes = false;
    bool m_autoCorrect = false;

    std::optional<QUuid> m_sessionID;
    double m_minHeight = 22;
    double m_maxHeight = 160;
    QColor m_textColor;
    QColor m_insertionColor;
    double m_preferredHeight = 44;
    double m_lastIntrinsic = -1;
    bool m_showsScroller = false;
    bool m_applyingExternal = false;
    quint64 m_appliedRevision = 0;
    bool m_editing = false;
    // The text as last handed to (or taken from) the host.
    QString m_hostText;
    bool m_holdCaret = false;
    ComposerFieldRules::Range m_heldRange;
    bool m_restoreInFlight = false;
    bool m_inDrop = false;
};
