/*
 * A multi-line text entry on top of QTextEdit that mirrors a string held by its host, sizes itself
 * to its text and checks spelling. An edit arrives through the document's contentsChanged signal
 * and leaves as textEdited, while host text enters through syncWithHost; m_applyingExternal keeps
 * that second path from being echoed back as an edit. Typed characters go through word correction
 * and quote or dash substitution before QTextEdit sees them. Changes of text, font, width or
 * height limits lead to applyIntrinsicHeight, which announces a new height and switches the scroll
 * bar. The last selection is held in m_heldRange, so that restoreCaretIfHeld can bring focus and
 * caret back.
 */
#include "PromptField.h"

#include "FocusRing.h"
#include "composer/SpellDictionary.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QImage>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <cmath>

using namespace ComposerFieldRules;

namespace {

bool isPaletteShortcut(const QKeyEvent *event)
{
    // With the keypad flag masked out Control must be the sole modifier, so Ctrl+Shift+K does not
    // match.
    return event->key() == Qt::Key_K && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

} // namespace

namespace {

// The underline of an unknown word: the desktop's usual red wave.
const QColor kMisspelledInk(0xE0, 0x40, 0x40);

// The words of a paragraph: (start, length) of each run the word breaker
// finds that holds a letter.
QList<QPair<int, int>> wordsOf(const QString &text)
{
    QList<QPair<int, int>> words;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    qsizetype start = 0;
    // The finder stops on both sides of a word, and only a stop that ends one is recorded; the
    // others just move `start` past spaces and punctuation. "Hi, you" stops at 2, 3, 4 and 7 and
    // gives (0, 2) and (4, 3).
    while (finder.toNextBoundary() >= 0) {
        const qsizetype end = finder.position();
        if (finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem)
            words.append({int(start), int(end - start)});
        start = end;
    }
    return words;
}

} // namespace

// Underlines unknown words paragraph by paragraph. The document asks again
// only for the paragraphs an edit touched, and the dictionary remembers each
// word's answer, so typing checks a handful of words a keystroke.
class PromptField::SpellHighlighter : public QSyntaxHighlighter
{
public:
    SpellHighlighter(QTextDocument *document, SpellDictionary *dictionary)
        : QSyntaxHighlighter(document), m_dictionary(dictionary)
    {
    }
    void setDictionary(SpellDictionary *dictionary)
    {
        m_dictionary = dictionary;
        // Edits revisit only the paragraphs they touch, so without this the others would keep the
        // old dictionary's underlines.
        rehighlight();
    }
    SpellDictionary *dictionary() const { return m_dictionary; }
    // Both the underlining and the context menu ask here, so the menu offers guesses by the same
    // rule that draws the wave. Without a dictionary no word is unknown.
    bool isUnknown(const QString &word) const
    {
        return m_dictionary && SpellDictionary::isCheckable(word) && !m_dictionary->isKnown(word);
    }

protected:
    // The wave goes into the block layout's extra formats, not into the document's own text or
    // formats, so undo and toPlainText never see it. misspelledRanges reads it back from there.
    void highlightBlock(const QString &text) override
    {
        QTextCharFormat unknown;
        unknown.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
        unknown.setUnderlineColor(kMisspelledInk);
        for (const auto &[start, length] : wordsOf(text))
            if (isUnknown(text.mid(start, length)))
                setFormat(start, length, unknown);
    }

private:
    // Not owned: the guarded pointer turns null if the dictionary is destroyed first.
    QPointer<SpellDictionary> m_dictionary;
};

PromptField::PromptField(QWidget *parent)
    : QTextEdit(parent)
{
    setAcceptRichText(false);
    // The caret is the field's focus mark: no ring round the prompt.
    FocusRing::setNone(this);
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(0, 0, 0, 0);
    // With no margin the document's height is that of its lines alone, which is what
    // applyIntrinsicHeight measures.
    document()->setDocumentMargin(0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    // Tab moves on to the next control instead of being typed into the text.
    setTabChangesFocus(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The fixed vertical policy makes a layout take the height from sizeHint, hence from
    // m_preferredHeight.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursorWidth(int(kCaretWidth));
    setAccessibleName(QStringLiteral("Message"));
    m_preferredHeight = m_minHeight;

    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);

    connect(document(), &QTextDocument::contentsChanged, this, &PromptField::contentsEdited);
    // The layout's size also changes when lines wrap anew without an edit, which contentsChanged
    // would not report.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { applyIntrinsicHeight(false); });
    applyIntrinsicHeight(true);
}

void PromptField::setHeights(double minHeight, double maxHeight)
{
    if (m_minHeight == minHeight && m_maxHeight == maxHeight)
        return;
    m_minHeight = minHeight;
    m_maxHeight = maxHeight;
    // Forced, because new limits can change the target height while the text stays as it was.
    applyIntrinsicHeight(true);
}

void PromptField::setFieldFont(const QFont &font)
{
    if (this->font() == font && document()->defaultFont() == font)
        return;
    setFont(font);
    document()->setDefaultFont(font);
    applyIntrinsicHeight(true);
}

void PromptField::setTextColor(const QColor &color)
{
    if (m_textColor == color)
        return;
    m_textColor = color;
    // A repaint is enough: paintEvent reads the colour as it draws, and no format in the document
    // carries it.
    viewport()->update();
}

void PromptField::setInsertionColor(const QColor &color)
{
    if (m_insertionColor == color)
        return;
    m_insertionColor = color;
    viewport()->update();
}

// Brings field and host together: decideUpdate weighs both texts, whether the revision moved and
// whether the user is editing, and the switch carries out its verdict. A read-only field becomes
// editable again with each sync.
ComposerFieldRules::Update PromptField::syncWithHost(const QString &hostText, quint64 externalRevision)
{
    if (isReadOnly())
        setReadOnly(false);
    const bool revisionMoved = m_appliedRevision != externalRevision;
    m_appliedRevision = externalRevision;
    // Must be set before the switch, as syncHostFromField compares against it. If the field holds
    // "abc" and the host passes "ab", keepField then emits "abc"; with the old "abc" still noted
    // here, the host would hear nothing.
    m_hostText = hostText;
    const Update action = decideUpdate(toPlainText(), hostText, revisionMoved, m_editing || hasFocus());
    switch (action) {
    case Update::remeasure:
        applyIntrinsicHeight(false);
        break;
    case Update::takeAtEnd:
        applyExternalString(hostText, CaretPolicy::end);
        break;
    case Update::takePreserve:
        applyExternalString(hostText, CaretPolicy::preserve);
        break;
    case Update::keepField:
        syncHostFromField();
        break;
    }
    return action;
}

void PromptField::applyExternalString(const QString &text, CaretPolicy caret)
{
    // setPlainText fires contentsChanged before it returns; the flag makes contentsEdited ignore
    // it, so the host's text is neither sent back nor taken for typing.
    m_applyingExternal = true;
    // Read before setPlainText, which moves the caret to the start.
    const int oldLocation = textCursor().position();
    setPlainText(text);
    // characterCount includes the final paragraph separator: "abc" counts 4, so the last caret
    // position is 3. A preserved caret at 10 would be brought back to 3.
    const int length = int(document()->characterCount()) - 1;
    QTextCursor cursor = textCursor();
    cursor.setPosition(caret == CaretPolicy::preserve ? std::min(length, oldLocation) : length);
    setTextCursor(cursor);
    m_hostText = text;
    m_applyingExternal = false;
    applyIntrinsicHeight(true);
    ensureCursorVisible();
}

void PromptField::syncHostFromField()
{
    const QString text = toPlainText();
    if (text != m_hostText) {
        // Noted before the signal, so a handler that leads back here finds the texts equal and
        // does not emit again.
        m_hostText = text;
        Q_EMIT textEdited(text);
    }
    applyIntrinsicHeight(false);
}

void PromptField::contentsEdited()
{
    if (m_applyingExternal)
        return;
    // Stays set until the focus leaves, and tells syncWithHost that the user is at work on this
    // text.
    m_editing = true;
    syncHostFromField();
    ensureCursorVisible();
}

// Turns the laid-out document height into a target within the limits' rules and announces it when
// it differs enough. `force` only bears on appliesHeight; the half-unit threshold below holds
// either way.
void PromptField::applyIntrinsicHeight(bool force)
{
    const double used = document()->documentLayout()->documentSize().height();
    const double measured = measuredHeight(used);
    const double target = targetHeight(measured, m_minHeight, m_maxHeight);
    if (appliesHeight(target, m_lastIntrinsic, force)) {
        m_lastIntrinsic = target;
        // Differences of up to half a unit are not announced, which spares the parent a new
        // layout: from 40, a target of 40.3 changes nothing and 41 does.
        if (std::abs(m_preferredHeight - target) > 0.5) {
            m_preferredHeight = target;
            updateGeometry();
            Q_EMIT preferredHeightChanged(target);
        }
    }
    // Judged by the measured height rather than the target, since the question is whether the text
    // outgrows the maximum.
    const bool scroller = wantsScroller(measured, m_maxHeight);
    if (scroller != m_showsScroller) {
        // Recorded before the policy changes: a scroll bar can narrow the viewport, rewrap the
        // text and re-enter this method, which must then find the state already settled.
        m_showsScroller = scroller;
        setVerticalScrollBarPolicy(scroller ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    }
}

QSize PromptField::sizeHint() const
{
    // Rounded up so that a fractional last line is not cut: 40.2 asks for 41.
    return QSize(200, int(std::ceil(m_preferredHeight)));
}

QSize PromptField::minimumSizeHint() const
{
    return QSize(40, int(std::ceil(m_preferredHeight)));
}

ComposerFieldRules::Range PromptField::selectionRange() const
{
    // Start and length do not tell which end the caret was at, so a selection made backwards is
    // restored with its caret at the far end.
    const QTextCursor cursor = textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

void PromptField::noteSelection()
{
    m_heldRange = selectionRange();
}

QString PromptField::preeditText() const
{
    // Text still being composed lives in the block's layout, not in the document, so toPlainText
    // does not contain it.
    const QTextLayout *layout = textCursor().block().layout();
    return layout ? layout->preeditAreaText() : QString();
}

void PromptField::commitPreedit()
{
    // The composed text becomes ordinary text, and the input method drops its
    // own copy so it is not committed twice.
    QInputMethodEvent commit;
    commit.setCommitString(preeditText());
    QTextEdit::inputMethodEvent(&commit);
    QGuiApplication::inputMethod()->reset();
}

bool PromptField::event(QEvent *event)
{
    // Ctrl+K is the command palette's, not delete-to-end-of-line: leaving the
    // override unaccepted lets the window's shortcut fire.
    if (event->type() == QEvent::ShortcutOverride && isPaletteShortcut(static_cast<QKeyEvent *>(event))) {
        event->ignore();
        return true;
    }
    return QTextEdit::event(event);
}

void PromptField::setSpellDictionary(SpellDictionary *dictionary)
{
    // With checking off there is no highlighter, so the dictionary waits in m_pendingDictionary,
    // where setContinuousSpellCheckingEnabled and correctFinishedWord look for it.
    if (!m_highlighter) {
        m_pendingDictionary = dictionary;
        return;
    }
    m_highlighter->setDictionary(dictionary);
}

void PromptField::setContinuousSpellCheckingEnabled(bool enabled)
{
    if (enabled == m_spelling)
        return;
    m_spelling = enabled;
    // The earlier value is put back at the end rather than false, so a call made while host text
    // is being applied does not lift that guard.
    const bool applying = m_applyingExternal;
    m_applyingExternal = true; // the underlines are no edit of the text
    if (enabled) {
        SpellDictionary *dictionary = m_pendingDictionary ? m_pendingDictionary.data() : &SpellDictionary::shared();
        m_highlighter = new SpellHighlighter(document(), dictionary);
        // The highlighter is the receiver, so the connection ends when it is deleted.
        connect(dictionary, &SpellDictionary::wordsChanged, m_highlighter, &QSyntaxHighlighter::rehighlight);
        m_highlighter->rehighlight(); // at once, not on the next turn

    } else {
        // Deleting the highlighter also clears the formats it had set, and the underlines go with
        // it.
        delete m_highlighter;
        m_highlighter = nullptr;
    }
    m_applyingExternal = applying;
}

QList<QPair<int, int>> PromptField::misspelledRanges() const
{
    QList<QPair<int, int>> ranges;
    if (!m_highlighter)
        return ranges;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Format ranges count from the start of their block: a range at 3 in a block that begins
        // at 10 is reported as 13.
        for (const QTextLayout::FormatRange &range : block.layout()->formats())
            if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                ranges.append({block.position() + range.start, range.length});
    }
    return ranges;
}

// Puts spelling entries above the standard ones when the click falls on an unknown word. The
// caller owns the returned menu.
QMenu *PromptField::buildContextMenu(const QPoint &viewportPos)
{
    QMenu *menu = createStandardContextMenu(viewportPos);
    if (!m_highlighter || isReadOnly())
        return menu;
    QTextCursor at = cursorForPosition(viewportPos);
    const QTextBlock block = at.block();
    const int inBlock = at.position() - block.position();
    for (const auto &[start, length] : wordsOf(block.text())) {
        // Both ends count as a hit, so a click just behind the last letter still finds the word:
        // one at 4 of length 3 takes positions 4 to 7.
        if (inBlock < start || inBlock > start + length)
            continue;
        const QString word = block.text().mid(start, length);
        if (!m_highlighter->isUnknown(word))
            break;
        // Each new entry goes in before this one, which keeps the suggestions in the dictionary's
        // order. It is null for an empty menu, and insertAction then appends.
        QAction *first = menu->actions().value(0);
        const int from = block.position() + start;
        QPointer<PromptField> self(this);
        const QStringList suggestions = m_highlighter->dictionary()->suggestions(word);
        for (const QString &suggestion : suggestions) {
            QAction *replace = new QAction(suggestion, menu);
            connect(replace, &QAction::triggered, this, [self, from, length, suggestion] {
                if (!self)
                    return;
                // A cursor of its own selects and replaces the word in one undo step and leaves
                // the field's own selection alone. The change reaches the host through
                // contentsEdited like typing.
                QTextCursor cursor(self->document());
                cursor.setPosition(from);
                cursor.setPosition(from + length, QTextCursor::KeepAnchor);
                cursor.insertText(suggestion);
            });
            menu->insertAction(first, replace);
        }
        if (suggestions.isEmpty()) {
            QAction *none = new QAction(QStringLiteral("No Guesses Found"), menu);
            none->setEnabled(false);
            menu->insertAction(first, none);
        }
        QPointer<SpellDictionary> dictionary(m_highlighter->dictionary());
        QAction *learn = new QAction(QStringLiteral("Add to dictionary"), menu);
        connect(learn, &QAction::triggered, this, [dictionary, word] {
            if (dictionary)
                dictionary->addWord(word);
        });
        menu->insertAction(first, learn);
        menu->insertSeparator(first);
        break;
    }
    return menu;
}

void PromptField::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = buildContextMenu(viewport()->mapFromGlobal(event->globalPos()));
    // popup returns at once, so the menu has to outlive this call and frees itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Runs before the typed character is in the text. True means that the corrected word and the
// character have both been inserted, so the caller must not insert it again.
bool PromptField::correctFinishedWord(const QString &typed)
{
    // What ends a word here: a space, or punctuation that closes a phrase.
    static const QString enders = QStringLiteral(" .,;:!?)");
    if (!m_autoCorrect || typed.size() != 1 || !enders.contains(typed.at(0)))
        return false;
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection() || !preeditText().isEmpty())
        return false;
    // Correction does not depend on underlining: with checking off it uses the pending dictionary,
    // or else the shared one.
    SpellDictionary *dictionary = m_highlighter ? m_highlighter->dictionary()
                                  : m_pendingDictionary ? m_pendingDictionary.data()
                                                        : &SpellDictionary::shared();
    if (!dictionary)
        return false;
    const QString line = cursor.block().text();
    const int end = cursor.positionInBlock();
    int start = end;
    // Walks back from the caret over letters and straight or curly apostrophes. In "say teh" the
    // caret is at 7 and the word starts at 4.
    while (start > 0 && (line.at(start - 1).isLetter() || line.at(start - 1) == u'\'' || line.at(start - 1) == QChar(0x2019)))
        --start;
    if (start == end)
        return false;
    // Only a word standing on its own: not the tail of a path, a name, an
    // address or a number.
    if (start > 0) {
        const QChar before = line.at(start - 1);
        if (!before.isSpace() && !QStringLiteral("\"(\u201C\u2018").contains(before))
            return false;
    }
    // Not inside code: an odd count of backticks before the word means an
    // open `code` span or fence.
    const int wordStart = cursor.block().position() + start;
    // Counted from the start of the whole document, so a fence opened paragraphs earlier still
    // protects the word. "run `teh" has one backtick and is left alone; "`a` teh" has two and may
    // be corrected.
    if (document()->toPlainText().left(wordStart).count(u'`') % 2 != 0)
        return false;
    const std::optional<QString> better = dictionary->correction(line.mid(start, end - start));
    if (!better)
        return false;
    // The correction and the key that finished the word are one undo step.
    cursor.beginEditBlock();
    // `wordStart` counts from the document's start but `end` from the block's, hence the block
    // position added to the latter.
    cursor.setPosition(wordStart);
    cursor.setPosition(cursor.block().position() + end, QTextCursor::KeepAnchor);
    cursor.insertText(*better + typed);
    cursor.endEditBlock();
    setTextCursor(cursor);
    return true;
}

// Inserts something else in place of a typed character. True means the key is fully dealt with;
// false leaves it to the ordinary handling.
bool PromptField::substituteTyped(const QString &typed)
{
    // Keys without text, such as arrows, fail the size test. The read-only test also covers
    // correctFinishedWord, which makes none of its own.
    if (typed.size() != 1 || isReadOnly())
        return false;
    if (correctFinishedWord(typed))
        return true;
    const QChar c = typed.at(0);
    QTextCursor cursor = textCursor();
    // A selection is about to be replaced, so what stands before it is not looked at: a quote
    // typed over one opens, and a hyphen typed over one stays a hyphen.
    const QString before = cursor.hasSelection() ? QString() : cursor.block().text().left(cursor.positionInBlock());
    const QChar previous = before.isEmpty() ? QChar(u' ') : before.back();
    if (m_smartQuotes && (c == u'"' || c == u'\'')) {
        // Opening after a space, an opening bracket or a dash, or at the start.
        const bool opening = previous.isSpace() || QStringLiteral("([{<\u2014\u2013\u201C\u2018").contains(previous);
        // In "say "hi"" the first quote follows a space and opens, the second follows a letter and
        // closes. The apostrophe in "don't" follows a letter too and becomes U+2019.
        const QChar curly = c == u'"' ? (opening ? QChar(0x201C) : QChar(0x201D))
                                      : (opening ? QChar(0x2018) : QChar(0x2019));
        cursor.insertText(QString(curly));
        setTextCursor(cursor);
        return true;
    }
    if (m_smartDashes && c == u'-' && previous == u'-' && !before.isEmpty()) {
        // Two hyphens make one em dash, as one step of undo.
        cursor.beginEditBlock();
        // A third hyphen finds the dash before it, not a hyphen, and is typed as it is.
        cursor.deletePreviousChar();
        cursor.insertText(QString(QChar(0x2014)));
        cursor.endEditBlock();
        setTextCursor(cursor);
        return true;
    }
    return false;
}

void PromptField::keyPressEvent(QKeyEvent *event)
{
    m_holdCaret = true;
    // Shift is let through because it belongs to ordinary typing; with Control, Alt or Meta held
    // the key may be a command, whose text must not be substituted.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        && substituteTyped(event->text())) {
        event->accept();
        ensureCursorVisible();
        noteSelection();
        return;
    }
    if (isReturnKey(event->key())) {
        event->accept();
        // Return during composition only accepts the composed text; it takes another press to
        // submit.
        if (!preeditText().isEmpty()) {
            commitPreedit();
        } else if (submitsOnReturn(event->key(), event->modifiers())) {
            Q_EMIT submitted();
            return;
        } else if (!isReadOnly()) {
            textCursor().insertText(QStringLiteral("\n"));
            ensureCursorVisible();
        }
        noteSelection();
        return;
    }
    QTextEdit::keyPressEvent(event);
    noteSelection();
}

void PromptField::focusInEvent(QFocusEvent *event)
{
    QTextEdit::focusInEvent(event);
    m_holdCaret = true;
    // While a restore is under way the cursor is not yet the held one, and noting it here would
    // overwrite the range about to be put back.
    if (!m_restoreInFlight)
        noteSelection();
    // Announced a turn later and only if the focus is still here, so a focus that merely passes
    // through claims nothing.
    QTimer::singleShot(0, this, [this] {
        if (hasFocus())
            Q_EMIT focusClaimed();
    });
}

void PromptField::focusOutEvent(QFocusEvent *event)
{
    if (!m_restoreInFlight)
        noteSelection();
    QTextEdit::focusOutEvent(event);
    if (focusLossEndsHold(event->reason()))
        m_holdCaret = false;
    // Editing ends with the focus; the host gets the final text.
    m_editing = false;
    // m_editing is cleared first, so a syncWithHost made in answer to textEdited no longer finds
    // the field marked as being edited.
    syncHostFromField();
}

void PromptField::restoreCaretIfHeld()
{
    if (!m_holdCaret || m_restoreInFlight || !isVisible())
        return;
    // The window remembers its focus widget even while inactive, so this can be the field itself
    // although hasFocus is false; the restore then goes ahead.
    QWidget *focus = window()->focusWidget();
    if (focus == this && hasFocus())
        return;
    // Another text entry with the focus ends the hold for good, whereas focus on any other kind of
    // control, such as a button, is taken back.
    if (focus && focus != this && (qobject_cast<PromptField *>(focus) || qobject_cast<QLineEdit *>(focus))) {
        m_holdCaret = false;
        return;
    }
    m_restoreInFlight = true;
    setFocus(Qt::OtherFocusReason);
    // The text may have become shorter since the range was noted, so it is fitted to the present
    // length.
    const Range range = clampedRange(m_heldRange, int(document()->characterCount()) - 1);
    QTextCursor cursor = textCursor();
    cursor.setPosition(range.location);
    cursor.setPosition(range.location + range.length, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    m_heldRange = range;
    m_restoreInFlight = false;
}

void PromptField::paintEvent(QPaintEvent *event)
{
    // The text in the host's colour, the selection in the skin's, and the
    // caret in its own colour (the stock caret takes the text colour).
    QPainter painter(viewport());
    painter.setClipRect(event->rect());
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    painter.translate(offset);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    if (m_textColor.isValid())
        context.palette.setColor(QPalette::Text, m_textColor);
    // The layout clips in document coordinates: scrolled down by 30, the viewport's top edge is y
    // 30 there.
    context.clip = QRectF(event->rect()).translated(-offset);
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = cursor;
        selection.format.setBackground(palette().color(QPalette::Highlight));
        selection.format.setForeground(palette().color(QPalette::HighlightedText));
        context.selections.append(selection);
    }
    document()->documentLayout()->draw(&painter, context);
    // The context is given no cursor position, so the layout draws no caret of its own beside this
    // one.
    if (hasFocus() && !cursor.hasSelection() && !isReadOnly()) {
        const QRectF caret = cursorRect();
        // cursorRect is already in viewport coordinates; with the scroll offset still applied the
        // caret would be shifted twice.
        painter.resetTransform();
        painter.fillRect(QRectF(caret.left(), caret.top(), kCaretWidth, caret.height()),
                         m_insertionColor.isValid() ? m_insertionColor : context.palette.color(QPalette::Text));
    }
}

QRectF PromptField::placeholderRect() const
{
    // Measured at the start of the document, so the result does not follow the caret.
    const QRect start = cursorRect(QTextCursor(document()));
    const QPointF caret = viewport()->mapTo(parentWidget(), start.topLeft());
    const double left = caret.x() + kCaretWidth + kPlaceholderGap;
    const QRectF field(geometry());
    // In the parent's coordinates. QRectF's right edge already comes from a whole QRect here, and
    // the width never drops below zero in a field too narrow for the gap.
    return QRectF(left, field.top(), std::max(0.0, field.right() + 1 - left), field.height());
}

void PromptField::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // A new width rewraps the lines and so can change the height they need.
    applyIntrinsicHeight(false);
}

void PromptField::dropEvent(QDropEvent *event)
{
    // QTextEdit's drop handling calls the two mime methods below; the flag makes them refuse
    // images there, while a paste still takes them.
    m_inDrop = true;
    QTextEdit::dropEvent(event);
    m_inDrop = false;
}

bool PromptField::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText() || (!m_inDrop && source->hasImage());
}

void PromptField::insertFromMimeData(const QMimeData *source)
{
    if (isReadOnly())
        return;
    // Text wins when the source offers both text and an image.
    if (source->hasText()) {
        // Only the plain form of rich text. The document keeps lines, not
        // line-ending characters: a CR LF pair or a lone CR is one line break
        // (each CR would otherwise break the line once more).
        QString text = source->text();
        // Pairs go first: "a\r\nb" becomes one break, whereas replacing lone CRs first would leave
        // two.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        textCursor().insertText(text);
        ensureCursorVisible();
        m_holdCaret = true;
        noteSelection();
        return;
    }
    if (!m_inDrop && source->hasImage()) {
        const QImage image = qvariant_cast<QImage>(source->imageData());
        if (image.isNull())
            return;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The picture is handed over as PNG bytes and nothing is inserted into the text.
        Q_EMIT imagePasted(png);
    }
}
