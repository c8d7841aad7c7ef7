// The composer's text field and its hook, driven with real key, input-method,
// focus and clipboard events: submit and line-break keys, composition, the
// palette shortcut, text from the host, growing and clamping, the held caret
// and the hook that gives nearby text fields the composer's look.
#include "composer/views/ChipFlowLayout.h"
#include "composer/views/ComposerFieldHook.h"
#include "kit/PromptField.h"
#include "composer/SpellDictionary.h"
#include "theme/MirlTheme.h"
#include "support/WaitPast.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using Range = ComposerFieldRules::Range;
using Update = ComposerFieldRules::Update;

namespace {

// A shown, active window holding one composer field (and whatever else a test adds).
struct Window
{
    QWidget window;
    QVBoxLayout *layout = new QVBoxLayout(&window);
    PromptField *field = new PromptField;

    Window()
    {
        field->setHeights(22, 168);
        layout->addWidget(field);
        window.resize(360, 400);
    }
    bool show()
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        field->setFocus(Qt::OtherFocusReason);
        return field->hasFocus();
    }
};

QString lines(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("line %1").arg(i));
    return list.join(QLatin1Char('\n'));
}

} // namespace

class TestComposerField : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void returnKeys_data();
    void returnKeys();
    void returnWhileComposingFinishesTheComposition();
    void ctrlKReachesTheWindow();
    void hostTextAndRevisions();
    void growsAndClamps();
    void heldCaretByFocusReason();
    void pasteTakesPlainText();
    void hookFindsLateFields();
    void hookGivesUpAfterTwentyAttempts();
    void chipFlowLayoutWraps();
    void spellingUnderlinesSuggestsAndLearns();
    void spellingListReadOnWorker();
    void substitutions_data();
    void substitutions();
    void spellingCorrectsAFinishedWord_data();
    void spellingCorrectsAFinishedWord();
};

void TestComposerField::returnKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("submits");
    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
    QTest::newRow("Meta+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::MetaModifier) << true;
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
    QTest::newRow("Alt+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier) << false;
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
}

void TestComposerField::returnKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, submits);
    Window w;
    QVERIFY(w.show());
    QSignalSpy submitted(w.field, &PromptField::submitted);
    QSignalSpy edited(w.field, &PromptField::textEdited);
    QTest::keyClicks(w.field, QStringLiteral("ab"));
    QCOMPARE(edited.last().first().toString(), QStringLiteral("ab"));
    QTest::keyClick(w.field, Qt::Key(key), modifiers);
    QCOMPARE(submitted.size(), submits ? 1 : 0);
    // A submit inserts nothing; a line break is a plain "\n" the host sees.
    QCOMPARE(w.field->toPlainText(), submits ? QStringLiteral("ab") : QStringLiteral("ab\n"));
    QCOMPARE(edited.last().first().toString(), w.field->toPlainText());
}

void TestComposerField::returnWhileComposingFinishesTheComposition()
{
    Window w;
    QVERIFY(w.show());
    QSignalSpy submitted(w.field, &PromptField::submitted);
    QTest::keyClicks(w.field, QStringLiteral("ab"));
    QInputMethodEvent compose(QStringLiteral("ni"), {});
    QApplication::sendEvent(w.field, &compose);
    QCOMPARE(w.field->preeditText(), QStringLiteral("ni"));

    QTest::keyClick(w.field, Qt::Key_Return);
    QCOMPARE(submitted.size(), 0);
    QCOMPARE(w.field->preeditText(), QString());
    QCOMPARE(w.field->toPlainText(), QStringLiteral("abni"));

    // With nothing left to compose, Return submits again.
    QTest::keyClick(w.field, Qt::Key_Return);
    QCOMPARE(submitted.size(), 1);
}

void TestComposerField::ctrlKReachesTheWindow()
{
    Window w;
    auto *palette = new QAction(&w.window);
    palette->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    palette->setShortcutContext(Qt::WindowShortcut);
    w.window.addAction(palette);
    QSignalSpy triggered(palette, &QAction::triggered);
    QVERIFY(w.show());
    QTest::keyClicks(w.field, QStringLiteral("keep this"));
    QTextCursor cursor = w.field->textCursor();
    cursor.setPosition(0);
    w.field->setTextCursor(cursor);

    QTest::keyClick(w.field, Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(triggered.size(), 1);
    // The field did not take it as delete-to-end-of-line.
    QCOMPARE(w.field->toPlainText(), QStringLiteral("keep this"));
}

void TestComposerField::hostTextAndRevisions()
{
    Window w;
    QVERIFY(w.show());
    QSignalSpy edited(w.field, &PromptField::textEdited);
    QTest::keyClicks(w.field, QStringLiteral("hello"));
    QTextCursor cursor = w.field->textCursor();
    cursor.setPosition(2);
    w.field->setTextCursor(cursor);
    edited.clear();

    // A bump with equal text changes nothing, and the revision counts as taken.
    QCOMPARE(w.field->syncWithHost(QStringLiteral("hello"), 1), Update::remeasure);
    QCOMPARE(w.field->appliedRevision(), quint64(1));
    QCOMPARE(w.field->selectionRange(), (Range{2, 0}));
    QCOMPARE(w.field->syncWithHost(QStringLiteral("hello"), 1), Update::remeasure);

    // A bump with new text: taken, caret after the last character, grown at once.
    const QString restored = lines(4);
    QCOMPARE(w.field->syncWithHost(restored, 2), Update::takeAtEnd);
    QCOMPARE(w.field->toPlainText(), restored);
    QCOMPARE(w.field->selectionRange(), (Range{int(restored.size()), 0}));
    QVERIFY(w.field->preferredHeight() > 22);
    QVERIFY(edited.isEmpty());

    // Without a bump the focused field keeps its text and hands it back.
    QCOMPARE(w.field->syncWithHost(QStringLiteral("stale"), 2), Update::keepField);
    QCOMPARE(w.field->toPlainText(), restored);
    QCOMPARE(edited.size(), 1);
    QCOMPARE(edited.first().first().toString(), restored);

    // An empty field that is neither focused nor being edited takes the host's
    // text with the caret at the start.
    w.field->clearFocus();
    w.field->applyExternalString(QString(), PromptField::CaretPolicy::end);
    QVERIFY(!w.field->hasFocus());
    QCOMPARE(w.field->syncWithHost(QStringLiteral("parked"), 2), Update::takePreserve);
    QCOMPARE(w.field->toPlainText(), QStringLiteral("parked"));
    QCOMPARE(w.field->selectionRange(), (Range{0, 0}));
    // A non-empty idle field keeps its own.
    QCOMPARE(w.field->syncWithHost(QStringLiteral("other"), 2), Update::keepField);
    QCOMPARE(w.field->toPlainText(), QStringLiteral("parked"));
}

void TestComposerField::growsAndClamps()
{
    Window w;
    QVERIFY(w.show());
    QSignalSpy heights(w.field, &PromptField::preferredHeightChanged);
    QCOMPARE(w.field->preferredHeight(), 22.0);
    QVERIFY(!w.field->showsScroller());

    QTest::keyClicks(w.field, QStringLiteral("one"));
    QTest::keyClick(w.field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(w.field, QStringLiteral("two"));
    const double two = w.field->preferredHeight();
    QVERIFY(two > 22);
    QCOMPARE(two, std::ceil(two));
    QVERIFY(!heights.isEmpty());

    // Taller than the maximum: stays at the maximum and scrolls.
    w.field->syncWithHost(lines(40), 1);
    QCOMPARE(w.field->preferredHeight(), 168.0);
    QVERIFY(w.field->showsScroller());
    QCOMPARE(w.field->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QApplication::processEvents();
    QCOMPARE(w.field->height(), 168);

    // Shrinking back hides the scroller and the field follows the text.
    w.field->syncWithHost(QStringLiteral("one\ntwo"), 2);
    QVERIFY(!w.field->showsScroller());
    QCOMPARE(w.field->preferredHeight(), two);
    w.field->syncWithHost(QString(), 3);
    QCOMPARE(w.field->preferredHeight(), 22.0);
}

void TestComposerField::heldCaretByFocusReason()
{
    Window w;
    auto *button = new QPushButton(QStringLiteral("Other"));
    auto *otherComposer = new PromptField;
    auto *line = new QLineEdit;
    w.layout->addWidget(button);
    w.layout->addWidget(otherComposer);
    w.layout->addWidget(line);
    button->setFocusPolicy(Qt::StrongFocus);
    QSignalSpy claimed(w.field, &PromptField::focusClaimed);
    QVERIFY(w.show());
    QTRY_COMPARE(claimed.size(), 1);
    QTest::keyClicks(w.field, QStringLiteral("0123456789"));
    QTextCursor cursor = w.field->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    w.field->setTextCursor(cursor);
    QVERIFY(w.field->holdsCaret());

    // Focus taken by something other than the user: the caret comes back,
    // clamped to text the host shortened meanwhile.
    button->setFocus(Qt::OtherFocusReason);
    QVERIFY(w.field->holdsCaret());
    QCOMPARE(w.field->heldRange(), (Range{2, 3}));
    w.field->syncWithHost(QStringLiteral("0123"), 1);
    w.field->restoreCaretIfHeld();
    QVERIFY(w.field->hasFocus());
    QCOMPARE(w.field->selectionRange(), (Range{2, 2}));
    QCOMPARE(w.field->heldRange(), (Range{2, 2}));
    // The restored focus announces itself once more, a turn later.
    QTRY_COMPARE(claimed.size(), 2);

    // The user clicked or tabbed elsewhere: the focus stays there.
    for (Qt::FocusReason reason : {Qt::MouseFocusReason, Qt::TabFocusReason}) {
        w.field->setFocus(Qt::OtherFocusReason);
        QVERIFY(w.field->holdsCaret());
        button->setFocus(reason);
        QVERIFY(!w.field->holdsCaret());
        w.field->restoreCaretIfHeld();
        QVERIFY(button->hasFocus());
    }

    // Another composer or a text field with the focus ends the hold.
    for (QWidget *other : {static_cast<QWidget *>(otherComposer), static_cast<QWidget *>(line)}) {
        w.field->setFocus(Qt::OtherFocusReason);
        other->setFocus(Qt::OtherFocusReason);
        QVERIFY(w.field->holdsCaret());
        w.field->restoreCaretIfHeld();
        QVERIFY(other->hasFocus());
        QVERIFY(!w.field->holdsCaret());
    }
}

void TestComposerField::pasteTakesPlainText()
{
    Window w;
    QVERIFY(w.show());
    auto *rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>bold</b> text"));
    rich->setText(QStringLiteral("bold\r\n  text\ttab\rend"));
    QApplication::clipboard()->setMimeData(rich);
    QSignalSpy edited(w.field, &PromptField::textEdited);
    w.field->paste();
    // Plain text only; spaces and tabs stay, each line ending is one break.
    QCOMPARE(w.field->toPlainText(), QStringLiteral("bold\n  text\ttab\nend"));
    QCOMPARE(edited.last().first().toString(), w.field->toPlainText());
    QVERIFY(w.field->holdsCaret());
    QCOMPARE(w.field->heldRange(), (Range{int(w.field->toPlainText().size()), 0}));

    // An image with no text goes to the host as PNG bytes.
    auto *picture = new QMimeData;
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    picture->setImageData(image);
    QApplication::clipboard()->setMimeData(picture);
    QSignalSpy pasted(w.field, &PromptField::imagePasted);
    w.field->paste();
    QCOMPARE(pasted.size(), 1);
    QVERIFY(QImage::fromData(pasted.first().first().toByteArray(), "PNG").size() == QSize(8, 8));
    QCOMPARE(w.field->toPlainText(), QStringLiteral("bold\n  text\ttab\nend"));
}

void TestComposerField::hookFindsLateFields()
{
    QWidget window;
    auto *card = new QWidget(&window);
    auto *inner = new QWidget(card);
    auto *hook = new ComposerFieldHook(inner);
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The fields appear a few tries after the hook: it keeps trying.
    QTRY_VERIFY_WITH_TIMEOUT(hook->attempts() >= 3, 30000);
    QVERIFY(!hook->isSettled());
    QVERIFY(hook->attempts() < ComposerFieldHook::kMaxAttempts);
    auto *composer = new PromptField(card);
    auto *plain = new QPlainTextEdit(&window);
    plain->setFrameShape(QFrame::StyledPanel);
    plain->setUndoRedoEnabled(false);
    QTRY_VERIFY(hook->isSettled());
    QVERIFY(hook->attempts() <= ComposerFieldHook::kMaxAttempts);
    // Both text views under the reach got the look.
    for (QWidget *editor : {static_cast<QWidget *>(composer), static_cast<QWidget *>(plain)}) {
        QCOMPARE(editor->palette().color(QPalette::Highlight), MirlTheme::faded(MirlTheme::accent(), 0.28));
        QCOMPARE(editor->palette().color(QPalette::HighlightedText), MirlTheme::text());
    }
    QCOMPARE(composer->insertionColor(), MirlTheme::accent());
    QCOMPARE(plain->frameShape(), QFrame::NoFrame);
    QVERIFY(plain->isUndoRedoEnabled());

    // Moving to another window starts over and configures again.
    QWidget other;
    other.resize(300, 200);
    auto *otherField = new QPlainTextEdit(&other);
    other.show();
    inner->setParent(&other);
    inner->show();
    QVERIFY(!hook->isSettled());
    QTRY_VERIFY(hook->isSettled());
    QCOMPARE(hook->attempts(), 1);
    QCOMPARE(otherField->palette().color(QPalette::HighlightedText), MirlTheme::text());
}

void TestComposerField::hookGivesUpAfterTwentyAttempts()
{
    QWidget window;
    auto *hook = new ComposerFieldHook(&window);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(hook->attempts(), ComposerFieldHook::kMaxAttempts, 30000);
    QVERIFY(mirl::test::waitPast(4 * ComposerFieldHook::kRetryMs)); // a retry armed by the last attempt has run
    QCOMPARE(hook->attempts(), ComposerFieldHook::kMaxAttempts);
    QVERIFY(!hook->isSettled());

    // A host update still brings one pass, which settles once a field exists.
    new QPlainTextEdit(&window);
    hook->hostUpdated();
    QTRY_VERIFY(hook->isSettled());
    QCOMPARE(hook->attempts(), ComposerFieldHook::kMaxAttempts + 1);
}

void TestComposerField::chipFlowLayoutWraps()
{
    QWidget dock;
    auto *flow = new ChipFlowLayout(5, 5, &dock);
    QList<QWidget *> chips;
    for (int i = 0; i < 7; ++i) {
        auto *chip = new QWidget;
        chip->setFixedSize(100, i == 4 ? 30 : 24);
        flow->addWidget(chip);
        chips.append(chip);
    }
    chips[6]->hide();
    QVERIFY(flow->hasHeightForWidth());
    // Six shown chips of 100 at width 310: rows of three, three (the hidden one takes no place).
    QCOMPARE(flow->heightForWidth(310), 24 + 5 + 30);
    dock.resize(310, flow->heightForWidth(310));
    dock.show();
    QApplication::processEvents();
    QCOMPARE(chips[2]->geometry(), QRect(210, 0, 100, 24));
    QCOMPARE(chips[3]->geometry(), QRect(0, 29, 100, 24));
    QCOMPARE(chips[4]->geometry(), QRect(105, 29, 100, 30));
    // Narrower than one row of three: the third chip moves down.
    QCOMPARE(flow->heightForWidth(309), 24 + 5 + 30 + 5 + 24);
    QCOMPARE(flow->sizeHint(), QSize(625, 30));
}

// A word list read on a worker: until it is in every word counts as known
// (no underline, nothing held up); once in, the field underlines at once.
void TestComposerField::spellingListReadOnWorker()
{
    const SpellDictionary::Paths installed = SpellDictionary::defaultPaths();
    if (!QFileInfo::exists(installed.dictionary))
        QSKIP("no US English hunspell dictionary installed");
    QTemporaryDir config;
    SpellDictionary dictionary({installed.affix, installed.dictionary, config.filePath(QStringLiteral("words.txt"))},
                               SpellDictionary::Load::onWorker);
    QSignalSpy ready(&dictionary, &SpellDictionary::ready);
    QVERIFY(!dictionary.isReady());
    QVERIFY(dictionary.isKnown(QStringLiteral("teh")));

    Window w;
    QVERIFY(w.show());
    w.field->setSpellDictionary(&dictionary);
    w.field->setContinuousSpellCheckingEnabled(true);
    QTest::keyClicks(w.field, QStringLiteral("teh cat"));
    QVERIFY(w.field->misspelledRanges().isEmpty());
    QVERIFY(ready.wait(mirl::test::patient(10000)));
    QVERIFY(dictionary.isReady() && dictionary.isAvailable());
    QVERIFY(!dictionary.isKnown(QStringLiteral("teh")));
    QCOMPARE(w.field->misspelledRanges(), (QList<QPair<int, int>>{{0, 3}}));
}

// Unknown words are underlined; the context menu over one offers the
// dictionary's guesses and "Add to dictionary", which the user's word file
// keeps; the switch turns the underlines off. Underlining is no edit.
void TestComposerField::spellingUnderlinesSuggestsAndLearns()
{
    const SpellDictionary::Paths installed = SpellDictionary::defaultPaths();
    if (!QFileInfo::exists(installed.dictionary))
        QSKIP("no US English hunspell dictionary installed");
    QTemporaryDir config;
    const QString words = config.filePath(QStringLiteral("spelling-words.txt"));
    SpellDictionary dictionary({installed.affix, installed.dictionary, words});
    QVERIFY(dictionary.isAvailable());

    Window w;
    QVERIFY(w.show());
    w.field->setSpellDictionary(&dictionary);
    QTest::keyClicks(w.field, QStringLiteral("teh cat sat"));
    QVERIFY(w.field->misspelledRanges().isEmpty()); // the switch is off
    QSignalSpy edited(w.field, &PromptField::textEdited);
    w.field->setContinuousSpellCheckingEnabled(true);
    QCOMPARE(w.field->misspelledRanges(), (QList<QPair<int, int>>{{0, 3}}));
    QCOMPARE(edited.size(), 0);

    // The guesses replace the word; "Add to dictionary" learns it.
    const auto pointAt = [&](int position) {
        QTextCursor cursor(w.field->document());
        cursor.setPosition(position);
        return w.field->cursorRect(cursor).center();
    };
    std::unique_ptr<QMenu> menu(w.field->buildContextMenu(pointAt(1)));
    QStringList items;
    for (QAction *action : menu->actions())
        items << action->text();
    QVERIFY2(items.contains(QStringLiteral("the")) && items.contains(QStringLiteral("Add to dictionary")),
             qPrintable(items.join(u'|')));
    QVERIFY(items.indexOf(QStringLiteral("the")) < items.indexOf(QStringLiteral("Add to dictionary")));
    menu->actions().at(items.indexOf(QStringLiteral("the")))->trigger();
    QCOMPARE(w.field->toPlainText(), QStringLiteral("the cat sat"));
    QVERIFY(w.field->misspelledRanges().isEmpty());

    QTest::keyClicks(w.field, QStringLiteral(" zorblaxian"));
    QCOMPARE(w.field->misspelledRanges(), (QList<QPair<int, int>>{{12, 10}}));
    menu.reset(w.field->buildContextMenu(pointAt(15)));
    for (QAction *action : menu->actions())
        if (action->text() == QLatin1String("Add to dictionary"))
            action->trigger();
    QVERIFY(w.field->misspelledRanges().isEmpty());
    QVERIFY(SpellDictionary({installed.affix, installed.dictionary, words}).isKnown(QStringLiteral("zorblaxian")));
    // A known word's menu has no spelling rows.
    menu.reset(w.field->buildContextMenu(pointAt(5)));
    for (QAction *action : menu->actions())
        QVERIFY(action->text() != QLatin1String("Add to dictionary"));

    QTest::keyClicks(w.field, QStringLiteral(" wrold"));
    QCOMPARE(w.field->misspelledRanges().size(), 1);
    w.field->setContinuousSpellCheckingEnabled(false);
    QVERIFY(w.field->misspelledRanges().isEmpty());

    // The composer hook turns spelling and both substitutions on.
    PromptField fresh;
    QVERIFY(ComposerFieldHook::configure(&fresh));
    QVERIFY(fresh.isContinuousSpellCheckingEnabled());
    QVERIFY(fresh.isAutomaticQuoteSubstitutionEnabled());
    QVERIFY(fresh.isAutomaticDashSubstitutionEnabled());
    QVERIFY(fresh.isAutomaticSpellingCorrectionEnabled());
}

void TestComposerField::substitutions_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("shown");
    QTest::newRow("double quotes") << "say \"hi\" (\"ok\")" << true << "say \u201Chi\u201D (\u201Cok\u201D)";
    QTest::newRow("single quotes and apostrophe") << "'it's' fine" << true << "\u2018it\u2019s\u2019 fine";
    QTest::newRow("two hyphens") << "wait--what" << true << "wait\u2014what";
    QTest::newRow("one hyphen stays") << "well-known" << true << "well-known";
    QTest::newRow("off") << "\"a\" it's a--b" << false << "\"a\" it's a--b";
}

void TestComposerField::substitutions()
{
    QFETCH(QString, typed);
    QFETCH(bool, on);
    QFETCH(QString, shown);
    Window w;
    QVERIFY(w.show());
    w.field->setAutomaticQuoteSubstitutionEnabled(on);
    w.field->setAutomaticDashSubstitutionEnabled(on);
    QSignalSpy edited(w.field, &PromptField::textEdited);
    QTest::keyClicks(w.field, typed);
    QCOMPARE(w.field->toPlainText(), shown);
    QCOMPARE(edited.last().first().toString(), shown); // the host gets what is shown
    if (on && typed.contains(QStringLiteral("--"))) {
        // The dash is one step of undo: back to the two hyphens' first.
        w.field->undo();
        QVERIFY(!w.field->toPlainText().contains(QChar(0x2014)));
    }
}

void TestComposerField::spellingCorrectsAFinishedWord_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("shown");
    QTest::newRow("swapped letters, then a space") << "Teh cat" << true << "The cat";
    QTest::newRow("an extra letter, then a full stop") << "It waits untill." << true << "It waits until.";
    QTest::newRow("swapped letters, then a comma") << "thier own, freind" << true << "their own, freind";
    QTest::newRow("the switch off") << "Teh cat" << false << "Teh cat";
    QTest::newRow("two edits away") << "helo there" << true << "helo there";
    QTest::newRow("inside a code span") << "run `teh --fast` now" << true << "run `teh --fast` now";
    QTest::newRow("a capital inside") << "my iPhnoe is" << true << "my iPhnoe is";
    QTest::newRow("the end of a path") << "see /usr/teh now" << true << "see /usr/teh now";
    QTest::newRow("further than one edit") << "zorblaxian cat" << true << "zorblaxian cat";
}

// A word finished with a space or punctuation that the dictionary does not
// know becomes its first suggestion when that is one edit away; code, names
// and paths are left as typed. The correction is one step of undo.
void TestComposerField::spellingCorrectsAFinishedWord()
{
    QFETCH(QString, typed);
    QFETCH(bool, on);
    QFETCH(QString, shown);
    const SpellDictionary::Paths installed = SpellDictionary::defaultPaths();
    if (!QFileInfo::exists(installed.dictionary))
        QSKIP("no US English hunspell dictionary installed");
    QTemporaryDir config;
    SpellDictionary dictionary({installed.affix, installed.dictionary, config.filePath(QStringLiteral("words.txt"))});
    Window w;
    QVERIFY(w.show());
    w.field->setSpellDictionary(&dictionary);
    w.field->setAutomaticSpellingCorrectionEnabled(on);
    QSignalSpy edited(w.field, &PromptField::textEdited);
    QTest::keyClicks(w.field, typed);
    QCOMPARE(w.field->toPlainText(), shown);
    QCOMPARE(edited.last().first().toString(), shown);
    if (on && shown != typed) {
        // One undo gives back the word as typed.
        w.field->clear();
        QTest::keyClicks(w.field, QStringLiteral("Teh "));
        QCOMPARE(w.field->toPlainText(), QStringLiteral("The "));
        w.field->undo();
        QCOMPARE(w.field->toPlainText(), QStringLiteral("Teh"));
    }
}

QTEST_MAIN(TestComposerField)
#include "tst_composer_field.moc"
