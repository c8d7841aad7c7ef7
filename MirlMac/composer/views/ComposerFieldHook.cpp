/*
 * Finds the text editors around a zero-size helper widget and restyles them, trying again while
 * none is there yet. A parent change, or a Show in a window other than the recorded one, resets
 * the state and queues a pass. attemptConfigure climbs from the parent to a root, runs configure
 * over its subtree and either settles or sets a timer. configure keeps no state, so
 * ComposerInputCard also calls it directly on its field.
 */
#include "ComposerFieldHook.h"

#include "kit/PromptField.h"
#include "theme/MirlTheme.h"

#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

ComposerFieldHook::ComposerFieldHook(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
    if (parent)
        movedToWindow();
}

bool ComposerFieldHook::event(QEvent *event)
{
    const bool result = QWidget::event(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        // Moving an ancestor to another window sends this widget no ParentChange, so the window is
        // compared again on Show; a Show in the same window leaves a settled hook settled.
        if (window() != m_window || event->type() == QEvent::ParentChange)
            movedToWindow();
    }
    return result;
}

void ComposerFieldHook::movedToWindow()
{
    m_window = window();
    m_settled = false;
    m_attempts = 0;
    scheduleAttempt();
}

void ComposerFieldHook::hostUpdated()
{
    if (!m_settled)
        scheduleAttempt();
}

void ComposerFieldHook::scheduleAttempt()
{
    QTimer::singleShot(0, this, &ComposerFieldHook::attemptConfigure);
}

void ComposerFieldHook::attemptConfigure()
{
    // Timers and host updates can have several passes queued at once; those that arrive after a
    // success do nothing.
    if (m_settled)
        return;
    // Passes from hostUpdated count towards the same limit. Once it is reached no timer follows,
    // but a later host update still gets its one pass.
    ++m_attempts;
    QWidget *root = parentWidget() ? parentWidget() : this;
    for (int i = 0; i < kLevelsAbove && root->parentWidget(); ++i)
        root = root->parentWidget();
    if (configure(root)) {
        m_settled = true;
        return;
    }
    if (m_attempts < kMaxAttempts)
        QTimer::singleShot(kRetryMs, this, &ComposerFieldHook::attemptConfigure);
}

bool ComposerFieldHook::configure(QWidget *root)
{
    if (!root)
        return false;
    const QColor accent = MirlTheme::accent();
    const QColor text = MirlTheme::text();
    bool metEditor = false;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // findChildren leaves out the root itself, which matters when a caller passes the editor
    // directly, as ComposerInputCard::applyLook does.
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        auto *frame = qobject_cast<QAbstractScrollArea *>(widget);
        const bool editor = qobject_cast<QTextEdit *>(widget) || qobject_cast<QPlainTextEdit *>(widget);
        if (editor) {
            metEditor = true;
            if (frame->frameShape() != QFrame::NoFrame)
                frame->setFrameShape(QFrame::NoFrame);
            widget->setAttribute(Qt::WA_MacShowFocusRect, false);
            if (auto *field = qobject_cast<PromptField *>(widget)) {
                field->setInsertionColor(accent);
                // Spelling, its automatic correction and the quote and dash
                // substitutions, each only when off.
                if (!field->isContinuousSpellCheckingEnabled())
                    field->setContinuousSpellCheckingEnabled(true);
                if (!field->isAutomaticQuoteSubstitutionEnabled())
                    field->setAutomaticQuoteSubstitutionEnabled(true);
                if (!field->isAutomaticDashSubstitutionEnabled())
                    field->setAutomaticDashSubstitutionEnabled(true);
                if (!field->isAutomaticSpellingCorrectionEnabled())
                    field->setAutomaticSpellingCorrectionEnabled(true);
            }
            QPalette pal = widget->palette();
            pal.setColor(QPalette::Highlight, MirlTheme::faded(accent, kSelectionOpacity));
            pal.setColor(QPalette::HighlightedText, text);
            widget->setPalette(pal);
            if (auto *rich = qobject_cast<QTextEdit *>(widget); rich && !rich->isUndoRedoEnabled())
                rich->setUndoRedoEnabled(true);
            if (auto *plain = qobject_cast<QPlainTextEdit *>(widget); plain && !plain->isUndoRedoEnabled())
                plain->setUndoRedoEnabled(true);
        } else if (qobject_cast<QLineEdit *>(widget)) {
            // A line edit loses its focus ring but does not count as an editor, so a subtree with
            // line edits alone returns false and the hook keeps looking.
            widget->setAttribute(Qt::WA_MacShowFocusRect, false);
        }
    }
    return metEditor;
}
