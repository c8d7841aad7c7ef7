/*
 * Drives the Model, Agent and Safety tabs of the settings view with simulated clicks and keys,
 * then checks three places: the live settings store, the settings.json behind it and the labels on
 * screen. A test builds its own Fixture, puts settings into the store or agent folders on disk,
 * and calls show(), which builds a new view on the chosen tab. Signal spies started after the
 * set-up count how often the store changes, so a test can tell one write from two or none. The
 * memories tests compare file bytes before and after, and the walls tests set simulated answers in
 * AgentWalls that must be in place before a tab is built.
 */
#include "agent/AgentWalls.h"
#include "app/SettingsWindow.h"
#include "harness/AgentMemoryStore.h"
#include "model/ModelCatalog.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/SecretStore.h"
#include "service/PellumbraAuth.h"
#include "session/AppViewModel.h"
#include "session/AttachmentTempStore.h"
#include "settings/views/AgentTab.h"
#include "settings/views/ModelTab.h"
#include "settings/views/SafetyTab.h"
#include "kit/ActionButton.h"
#include "kit/FormControls.h"
#include "kit/StyledLabel.h"
#include "settings/views/SettingsSection.h"
#include "settings/views/SettingsView.h"
#include "store/SecretsStore.h"
#include "store/SettingsStore.h"
#include "support/Shots.h"
#include "support/TempHome.h"
#include "SettingsModelFixture.h"
#include "theme/SkinStore.h"
#include "theme/UISkin.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTest>
#include <memory>

namespace {

// A real view model in a temporary home and the settings view over it.
struct Fixture : SettingsModelFixture
{
    // Null until show() runs, so a test must call show() before it touches the view. As a member
    // of the derived struct it is destroyed before the base class, so the view goes away before
    // the model it refers to.
    std::unique_ptr<SettingsView> view;

    // The write is handed to the base class as a callback because this constructor's body runs
    // only after the base is built, too late for anything the base reads on the way. With empty
    // JSON no file is written at all, so the test starts without stored settings.
    explicit Fixture(const QByteArray &settingsJson = {})
        : SettingsModelFixture([&settingsJson] {
              if (!settingsJson.isEmpty())
                  writeSettings(settingsJson);
          })
    {
    }

    // Worked out anew on each call, so it follows whatever data folder AppPaths gives at that
    // moment.
    static QString settingsPath() { return QDir(AppPaths::dataDir()).filePath(SettingsStore::fileName()); }
    static void writeSettings(const QByteArray &json)
    {
        // Opening a QFile does not create missing folders, so the data folder has to be made
        // first.
        QDir().mkpath(AppPaths::dataDir());
        QFile file(settingsPath());
        // On failure this returns from the helper only: the test is marked as failed, but its
        // caller carries on.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    // Reads the file itself, not the store's copy in memory, so a check through it proves that a
    // change reached the disk. An unreadable file or broken JSON gives an empty object, in which a
    // looked-up key turns into an empty string, 0 or false.
    static QJsonObject storedJson()
    {
        QFile file(settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    SettingsStore &store() const { return *model->settingsStore(); }

    // Builds a new view for every call, even for the tab already shown. The previous view is
    // deleted by the assignment, so tab and widget pointers from an earlier call are dead and must
    // be fetched again. Gives null when the tab's content is not a Tab, which is why callers check
    // the result.
    template <typename Tab> Tab *show(SettingsTab tab)
    {
        view = std::make_unique<SettingsView>(*model);
        view->resize(SettingsWindow::kWidth, SettingsWindow::kDefaultHeight);
        view->setTab(tab);
        view->show();
        // Lets the pending show and layout events run, so widgets have their final places before a
        // test clicks them.
        QCoreApplication::processEvents();
        return qobject_cast<Tab *>(view->tabContent());
    }

    // Counts the writes of settings.json from now on.
    std::unique_ptr<QSignalSpy> writes() const
    {
        // Counts the store's change signal, not file operations. The count starts at zero here, so
        // call it after the set-up's own setSettings(), or those changes are counted too.
        return std::make_unique<QSignalSpy>(&store(), &SettingsStore::settingsChanged);
    }

    // Saves a picture of the window and one of the whole content column at
    // the column's own width, for looking at. The live column keeps its size:
    // resizing it here would widen it under the scroll bar.
    void shoot(const QString &name) const
    {
        saveShot(view.get(), name);
        QWidget *column = view->scrollArea()->widget();
        const QSize shown = column->size();
        // Wrapped text needs more height the narrower it is, so a column that depends on its width
        // is asked for the height at the width it has now; otherwise the size hint is enough.
        const int height = column->hasHeightForWidth() ? column->heightForWidth(shown.width())
                                                       : column->sizeHint().height();
        // Grows the column but never shrinks it: shown at 500 and needing 900 it becomes 900,
        // while needing only 300 it stays at 500.
        column->resize(shown.width(), std::max(shown.height(), height));
        saveShot(column, name + QStringLiteral("-content"));
        // Puts the live size back, so a later picture or check sees the column as the scroll area
        // laid it out.
        column->resize(shown);
    }
};

QStringList titles(const QList<ChoiceRow *> &rows)
{
    QStringList out;
    for (ChoiceRow *row : rows)
        out << row->title();
    return out;
}

// Returns a list instead of a single title so that a comparison also fails when two rows are
// selected at once, and so that "nothing selected" can be expected as an empty list.
QStringList selectedTitles(const QList<ChoiceRow *> &rows)
{
    QStringList out;
    for (ChoiceRow *row : rows)
        if (row->isSelected())
            out << row->title();
    return out;
}

QStringList labelTexts(QWidget *root)
{
    QCoreApplication::processEvents(); // widgets added to a shown layout appear on the next turn
    QStringList out;
    // Visibility is asked relative to the root, so a label hidden inside the card is left out,
    // while the answer does not depend on the root itself being on screen.
    for (StyledLabel *label : root->findChildren<StyledLabel *>())
        if (label->isVisibleTo(root))
            out << label->text();
    return out;
}

// Compared as a whole list with the titles of the effort rows, so the order here is part of what
// is tested.
const QStringList kAllEfforts{QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High"),
                              QStringLiteral("Extra High")};
// The rows expected for a model that does not take xhigh.
const QStringList kThreeEfforts{QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")};

// A missing file and an empty one both give empty bytes. Tests that need to tell them apart ask
// QFile::exists().
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under `root`, path to bytes.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // Keyed by full path, so comparing two snapshots finds added and removed files as well as
    // changed bytes. Hidden files and the archive subfolders are included.
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, readBytes(path));
    }
    return files;
}

// Creates the parent folders as well, which lets writeAgent() write into an archive folder that
// does not exist yet.
void writeFile(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

// An agent folder written by hand: card, and a list file per kind.
void writeAgent(const QString &name, const QString &mark, const QString &tagline, const QString &who,
                const QStringList &work, const QStringList &memories)
{
    // The name serves unchanged as the folder name and as the card's heading, so it must be valid
    // as a file name.
    const QString folder = QDir(AgentMemoryStore::baseURL()).filePath(name);
    // All four values go into one arg() call, which fills the places in a single pass; a percent
    // sign with a digit inside a value is therefore not replaced again. An empty value still
    // leaves its line in the card, such as "Mark: " with nothing after it.
    writeFile(folder + QStringLiteral("/Card.md"), QStringLiteral("# %1\n\nMark: %2\nTagline: %3\nWho: %4\n")
                                                       .arg(name, mark, tagline, who));
    // Puts a free line of text between the heading and the bullets, as a person might. For the
    // title Work and the one line w1 the file reads "# Work", "hand note" and "- w1", with blank
    // lines between them.
    auto list = [](const QString &title, const QStringList &lines) {
        QString text = QStringLiteral("# ") + title + QStringLiteral("\n\nhand note\n\n");
        for (const QString &line : lines)
            text += QStringLiteral("- ") + line + QLatin1Char('\n');
        return text;
    };
    writeFile(folder + QStringLiteral("/Work.md"), list(QStringLiteral("Work"), work));
    writeFile(folder + QStringLiteral("/Memories.md"), list(QStringLiteral("Top 10 Memories"), memories));
    // Both archives are written even when the lists are empty, so a delete test can see that one
    // of them goes and the other stays.
    writeFile(folder + QStringLiteral("/archive/work.md"), QStringLiteral("- old work\n"));
    writeFile(folder + QStringLiteral("/archive/memories.md"), QStringLiteral("- old memory\n"));
}

// Counts from 1: numberedLines(3, "w") gives w1, w2, w3, and a count of 0 gives an empty list. The
// numbers let a test recognise the first and the last line on screen.
QStringList numberedLines(int count, const QString &stem)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << stem + QString::number(i);
    return lines;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is
// not a test of its own: it fills the table for the slot with the same name, which then runs once
// per row. The class has no data members, so tests do not hand objects to each other.
class TstSettingsTabs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modelEffortRows_data();
    void modelEffortRows();
    void modelRowClickLowersExtraHigh();
    void customIdTypedKeyByKey();
    void customIdStoredAsTyped();

    void runCardLabelsAndSteps();
    void runStepperBounds_data();
    void runStepperBounds();
    void runTogglesWriteOnce();
    void infiniteTimeoutDoesNotCrash();

    void shownGuard_data();
    void shownGuard();
    void choosingGuardStoresTriple_data();
    void choosingGuardStoresTriple();
    void trustListAddRemoveSurvivesRelaunch();
    void safetySaysWhenCommandsRunWithoutWalls();

    void memoriesEmptyAndChooseName();
    void memoriesDetailNumberedLines();
    void memoriesDeleteWorkKeepsTheRest();
    void memoriesDeleteDialogShowsTheNameAsWritten();
    void memoriesCancelLeavesFilesByteIdentical();
    void memoriesToggleWritesTwice();
    void memoriesFocusFollowsTheClickAndEveryButtonIsNamed();

    void columnStaysBesideTheScrollBar();
    void shots();
};

// ---- Model ------------------------------------------------------------------

void TstSettingsTabs::modelEffortRows_data()
{
    // The table pins two separate rules. Selecting a model row needs the exact id: other capitals
    // or a leading space select nothing. The Effort card, by contrast, is hidden for non-reasoning
    // ids even when they are not in the catalogue and are spelled without the hyphen, as in
    // Beta-NonReasoning. Other unknown ids, and the empty one, are offered all four efforts.
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("efforts"); // empty: no Effort card
    // An empty string means that no model row may be selected.
    QTest::addColumn<QString>("selectedModel");
    QTest::newRow("non-reasoning catalogue id") << "mirl-4.20-0309-non-reasoning" << QStringList() << "mirl-4.20-0309-non-reasoning";
    QTest::newRow("custom non-reasoning") << "Beta-NonReasoning" << QStringList() << "";
    QTest::newRow("4.6 has no xhigh") << "mirl-4.6" << kThreeEfforts << "mirl-4.6";
    QTest::newRow("4.20 reasoning") << "mirl-4.20-0309-reasoning" << kAllEfforts << "mirl-4.20-0309-reasoning";
    QTest::newRow("4.20 multi-agent") << "mirl-4.20-multi-agent-0309" << kAllEfforts << "mirl-4.20-multi-agent-0309";
    QTest::newRow("custom id") << "my-model" << kAllEfforts << "";
    QTest::newRow("empty id") << "" << kAllEfforts << "";
    QTest::newRow("flagship in capitals") << "MIRL-4.7" << kAllEfforts << "";
    QTest::newRow("flagship with a space") << " mirl-4.7" << kAllEfforts << "";
}

void TstSettingsTabs::modelEffortRows()
{
    QFETCH(QString, model);
    QFETCH(QStringList, efforts);
    QFETCH(QString, selectedModel);
    Fixture f;
    AppSettings s = f.store().settings();
    s.model = model;
    // High is in both effort lists, so it stays a valid choice for every row of the table that has
    // an Effort card.
    s.reasoningEffort = ReasoningEffort::high;
    f.store().setSettings(s);
    ModelTab *tab = f.show<ModelTab>(SettingsTab::model);
    QVERIFY(tab);
    // Asked relative to the tab, so this tests whether the section itself is hidden.
    QCOMPARE(tab->effortSection()->isVisibleTo(tab), !efforts.isEmpty());
    QCOMPARE(titles(tab->effortRows()), efforts);
    QCOMPARE(tab->customField()->edit()->text(), model);
    QStringList selectedIds;
    // The rows carry the model id as their object name, so the check does not depend on the titles
    // shown to the user.
    for (ChoiceRow *row : tab->modelRows())
        if (row->isSelected())
            selectedIds << row->objectName();
    QCOMPARE(selectedIds, selectedModel.isEmpty() ? QStringList() : QStringList{selectedModel});
    if (!efforts.isEmpty())
        QCOMPARE(selectedTitles(tab->effortRows()), QStringList{QStringLiteral("High")});
}

void TstSettingsTabs::modelRowClickLowersExtraHigh()
{
    Fixture f;
    AppSettings s = f.store().settings();
    s.reasoningEffort = ReasoningEffort::xhigh;
    f.store().setSettings(s);
    ModelTab *tab = f.show<ModelTab>(SettingsTab::model);
    // Shows that the starting model takes Extra High. Without this, the drop to High below could
    // not be put down to the click on the other model.
    QCOMPARE(selectedTitles(tab->effortRows()), QStringList{QStringLiteral("Extra High")});

    auto writes = f.writes();
    ChoiceRow *row = tab->findChild<ChoiceRow *>(QStringLiteral("mirl-4.6"));
    QVERIFY(row);
    QTest::mouseClick(row, Qt::LeftButton);
    QCOMPARE(f.store().settings().model, QStringLiteral("mirl-4.6"));
    QCOMPARE(f.store().settings().reasoningEffort, ReasoningEffort::high);
    // The file stores the lower-case name of the effort, not the title on the row.
    QCOMPARE(Fixture::storedJson().value(QStringLiteral("reasoningEffort")).toString(), QStringLiteral("high"));
    QCOMPARE(selectedTitles(tab->effortRows()), QStringList{QStringLiteral("High")});
    QCOMPARE(tab->customField()->edit()->text(), QStringLiteral("mirl-4.6"));

    // A click on the selected row writes again.
    QTest::mouseClick(row, Qt::LeftButton);
    // Two clicks, two changes: the first click stored the new model and the lowered effort
    // together, not one after the other.
    QCOMPARE(writes->count(), 2);

    // xhigh stored with a model that does not take it: no effort row selected.
    s = f.store().settings();
    s.reasoningEffort = ReasoningEffort::xhigh;
    // Goes straight to the store, past the tab's click handling, so nothing lowers the effort this
    // time. The open tab still has to follow the change.
    f.store().setSettings(s);
    QCOMPARE(selectedTitles(tab->effortRows()), QStringList());
    // Effort rows are found by their stored value, just as model rows are found by id.
    QTest::mouseClick(tab->findChild<ChoiceRow *>(QStringLiteral("low")), Qt::LeftButton);
    QCOMPARE(f.store().settings().reasoningEffort, ReasoningEffort::low);
}

void TstSettingsTabs::customIdTypedKeyByKey()
{
    Fixture f;
    AppSettings s = f.store().settings();
    s.reasoningEffort = ReasoningEffort::xhigh;
    f.store().setSettings(s);
    ModelTab *tab = f.show<ModelTab>(SettingsTab::model);
    QLineEdit *edit = tab->customField()->edit();
    edit->setFocus();
    edit->selectAll();
    // Clears the whole field in one edit, and the empty id is stored at once, without waiting for
    // Return or for the focus to leave.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(f.store().settings().model, QString());

    auto writes = f.writes();
    const QString typed = QStringLiteral("mirl-4.3");
    // Each key stores the text so far. From "m" to "mirl-4." the stored id is just an unfinished
    // one and xhigh stays; the last key, "3", completes an id that does not take xhigh, and the
    // effort drops to high.
    for (int i = 0; i < typed.size(); ++i) {
        QTest::keyClicks(edit, typed.mid(i, 1));
        QCOMPARE(f.store().settings().model, typed.left(i + 1));
        const bool complete = i + 1 == typed.size();
        QCOMPARE(f.store().settings().reasoningEffort, complete ? ReasoningEffort::high : ReasoningEffort::xhigh);
        QCOMPARE(Fixture::storedJson().value(QStringLiteral("model")).toString(), typed.left(i + 1));
    }
    // Eight characters give eight changes, so the last key, which alters both model and effort,
    // still counts once.
    QCOMPARE(writes->count(), typed.size());
    QCOMPARE(edit->text(), typed);
    QCOMPARE(edit->cursorPosition(), int(typed.size()));
    // Typing on does not bring Extra High back.
    QTest::keyClicks(edit, QStringLiteral("-x"));
    QCOMPARE(f.store().settings().model, QStringLiteral("mirl-4.3-x"));
    QCOMPARE(f.store().settings().reasoningEffort, ReasoningEffort::high);
}

void TstSettingsTabs::customIdStoredAsTyped()
{
    Fixture f;
    ModelTab *tab = f.show<ModelTab>(SettingsTab::model);
    QLineEdit *edit = tab->customField()->edit();
    edit->selectAll();
    // The spaces at both ends must survive: the id is stored exactly as typed, unlike the trust
    // list entries on the Safety tab, which are trimmed.
    QTest::keyClicks(edit, QStringLiteral("  Odd Id  "));
    QCOMPARE(f.store().settings().model, QStringLiteral("  Odd Id  "));
    // An id that matches no catalogue row leaves all rows unselected, yet every effort is still
    // offered.
    QCOMPARE(selectedTitles(tab->modelRows()), QStringList());
    QCOMPARE(titles(tab->effortRows()), kAllEfforts);
}

// ---- Agent: Run card ---------------------------------------------------------

void TstSettingsTabs::runCardLabelsAndSteps()
{
    Fixture f;
    AgentTab *tab = f.show<AgentTab>(SettingsTab::agent);
    QVERIFY(tab);
    // The labels of an untouched store, which fix the defaults at 80 and 120 seconds.
    QCOMPARE(tab->budgetStepper()->label()->text(), QStringLiteral("Soft tool budget: 80"));
    QCOMPARE(tab->timeoutStepper()->label()->text(), QStringLiteral("Shell timeout: 120s"));
    // The memories card stands above the Run card.
    QVERIFY(tab->memories()->geometry().bottom() < tab->budgetStepper()->mapTo(tab, QPoint()).y());

    // Stored values shown unchanged; the first step clamps the budget and
    // drops the time-out's fraction.
    AppSettings s = f.store().settings();
    s.maxAgentIterations = 1000;
    s.shellTimeoutSeconds = 120.7;
    f.store().setSettings(s);
    QCOMPARE(tab->budgetStepper()->label()->text(), QStringLiteral("Soft tool budget: 1000"));
    QCOMPARE(tab->timeoutStepper()->label()->text(), QStringLiteral("Shell timeout: 120s"));
    QTest::mouseClick(tab->budgetStepper()->minusButton(), Qt::LeftButton);
    // One step of 5 down from 1000 would be 995; the result is held to the upper bound of 200
    // instead.
    QCOMPARE(f.store().settings().maxAgentIterations, 200);
    QTest::mouseClick(tab->timeoutStepper()->plusButton(), Qt::LeftButton);
    // The fraction goes first and then the step of 15 is added: 120.7 becomes 120, then 135.
    QCOMPARE(f.store().settings().shellTimeoutSeconds, 135.0);
    QCOMPARE(Fixture::storedJson().value(QStringLiteral("shellTimeoutSeconds")).toDouble(), 135.0);

    // Off-grid budget moves by the step.
    s = f.store().settings();
    s.maxAgentIterations = 42;
    f.store().setSettings(s);
    QTest::mouseClick(tab->budgetStepper()->plusButton(), Qt::LeftButton);
    // The step is added to the value as it stands, 42 + 5 = 47, not rounded to a multiple of 5.
    // Two steps down then give 37.
    QCOMPARE(f.store().settings().maxAgentIterations, 47);
    QTest::mouseClick(tab->budgetStepper()->minusButton(), Qt::LeftButton);
    QTest::mouseClick(tab->budgetStepper()->minusButton(), Qt::LeftButton);
    QCOMPARE(f.store().settings().maxAgentIterations, 37);
    QCOMPARE(tab->budgetStepper()->label()->text(), QStringLiteral("Soft tool budget: 37"));
}

// Each row sits at or past one bound, so exactly one arrow is enabled. The last row lies well
// above the upper bound: the minus arrow must still work there, as it is the way back into the
// range.
void TstSettingsTabs::runStepperBounds_data()
{
    QTest::addColumn<bool>("budget");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<bool>("minus");
    QTest::addColumn<bool>("plus");
    QTest::newRow("budget at 5") << true << qint64(5) << false << true;
    QTest::newRow("budget at 200") << true << qint64(200) << true << false;
    QTest::newRow("time-out at 15") << false << qint64(15) << false << true;
    QTest::newRow("time-out at 600") << false << qint64(600) << true << false;
    QTest::newRow("time-out at 5000") << false << qint64(5000) << true << false;
}

void TstSettingsTabs::runStepperBounds()
{
    QFETCH(bool, budget);
    QFETCH(qint64, value);
    QFETCH(bool, minus);
    QFETCH(bool, plus);
    Fixture f;
    AgentTab *tab = f.show<AgentTab>(SettingsTab::agent);
    AppSettings s = f.store().settings();
    if (budget)
        s.maxAgentIterations = value;
    else
        s.shellTimeoutSeconds = double(value);
    f.store().setSettings(s);
    Stepper *stepper = budget ? tab->budgetStepper() : tab->timeoutStepper();
    QCOMPARE(stepper->minusButton()->isEnabled(), minus);
    QCOMPARE(stepper->plusButton()->isEnabled(), plus);
    auto writes = f.writes();
    // Picks the arrow that should be disabled. This relies on every table row having exactly one
    // of minus and plus set to true.
    QTest::mouseClick(minus ? stepper->plusButton() : stepper->minusButton(), Qt::LeftButton);
    QCOMPARE(writes->count(), 0); // the disabled arrow does nothing
}

void TstSettingsTabs::runTogglesWriteOnce()
{
    Fixture f;
    AgentTab *tab = f.show<AgentTab>(SettingsTab::agent);
    QVERIFY(tab->webSearchToggle()->isChecked());
    // Started after the view is up, so only the clicks below are counted: one change for each of
    // the three.
    auto writes = f.writes();
    QTest::mouseClick(tab->webSearchToggle(), Qt::LeftButton);
    // Read between the two clicks, because the second one puts the value back to true.
    QCOMPARE(Fixture::storedJson().value(QStringLiteral("webSearchEnabled")).toBool(), false);
    QTest::mouseClick(tab->webSearchToggle(), Qt::LeftButton);
    QCOMPARE(writes->count(), 2);
    QVERIFY(f.store().settings().webSearchEnabled);
    QTest::mouseClick(tab->autoCompactToggle(), Qt::LeftButton);
    QCOMPARE(f.store().settings().autoCompact, false);
    QCOMPARE(writes->count(), 3);
}

void TstSettingsTabs::infiniteTimeoutDoesNotCrash()
{
    // 1e999 is past the double range: the JSON reader gives infinity or fails the record.
    Fixture f(QByteArrayLiteral(R"({"shellTimeoutSeconds": 1e999, "maxAgentIterations": 80})"));
    // Either outcome of reading the number is accepted and merely logged, so the test does not
    // depend on how the JSON reader treats it.
    const double stored = f.store().settings().shellTimeoutSeconds;
    qInfo() << "shellTimeoutSeconds read from 1e999:" << stored << "load error:" << f.store().loadError().value_or(QStringLiteral("none"));
    // Taken before the tab is built, so that a write made while building or showing it would be
    // noticed.
    const QByteArray before = readBytes(Fixture::settingsPath());
    AgentTab *tab = f.show<AgentTab>(SettingsTab::agent);
    QVERIFY(tab);
    const QString label = tab->timeoutStepper()->label()->text();
    // Only the shape of the label is checked, since the number in it depends on what the reader
    // made of the stored value.
    QVERIFY2(label.startsWith(QStringLiteral("Shell timeout: ")) && label.endsWith(QLatin1Char('s')), qPrintable(label));
    QCOMPARE(readBytes(Fixture::settingsPath()), before); // showing writes nothing
    // Converting a double that does not fit into a 64-bit integer is undefined in C++, so
    // wholeSeconds() has to catch such values first: too large gives the largest qint64, too small
    // the smallest. Values in range lose their fraction, so 120.7 gives 120.
    QCOMPARE(AgentTab::wholeSeconds(std::numeric_limits<double>::infinity()), std::numeric_limits<qint64>::max());
    QCOMPARE(AgentTab::wholeSeconds(1e300), std::numeric_limits<qint64>::max());
    QCOMPARE(AgentTab::wholeSeconds(-1e300), std::numeric_limits<qint64>::min());
    QCOMPARE(AgentTab::wholeSeconds(120.7), qint64(120));
    // A step from an unshowable value lands inside the bounds.
    AppSettings s = f.store().settings();
    // Set through the store, so this part has a true infinity to work with whatever the reader did
    // with the file above.
    s.shellTimeoutSeconds = std::numeric_limits<double>::infinity();
    f.store().setSettings(s);
    QCOMPARE(tab->timeoutStepper()->label()->text(), QStringLiteral("Shell timeout: 9223372036854775807s"));
    QTest::mouseClick(tab->timeoutStepper()->minusButton(), Qt::LeftButton);
    // One step below the largest integer is still far too large, so the result is the upper bound
    // of 600.
    QCOMPARE(f.store().settings().shellTimeoutSeconds, 600.0);
}

// ---- Safety -------------------------------------------------------------------

void TstSettingsTabs::shownGuard_data()
{
    // A plain int, because the stored mode is optional and the table needs a value that stands for
    // none.
    QTest::addColumn<int>("guard"); // -1: none stored
    QTest::addColumn<bool>("powerUser");
    QTest::addColumn<bool>("yolo");
    QTest::addColumn<QString>("segment");
    // A stored mode wins over the two older settings, whatever they say. Without one, YOLO is
    // shown only when power user and yolo are both set; either of them alone falls back to Ask.
    QTest::newRow("stored balanced wins") << int(ToolGuardMode::balanced) << true << true << "Balanced";
    QTest::newRow("stored ask wins") << int(ToolGuardMode::ask) << true << true << "Ask";
    QTest::newRow("legacy power user with yolo") << -1 << true << true << "YOLO";
    QTest::newRow("legacy power user without yolo") << -1 << true << false << "Ask";
    QTest::newRow("legacy tiered with yolo") << -1 << false << true << "Ask";
}

void TstSettingsTabs::shownGuard()
{
    QFETCH(int, guard);
    QFETCH(bool, powerUser);
    QFETCH(bool, yolo);
    QFETCH(QString, segment);
    Fixture f;
    AppSettings s = f.store().settings();
    // A negative number stores no mode at all, which leaves the choice to the policy mode and the
    // yolo flag set below.
    s.toolGuardMode = guard < 0 ? std::nullopt : std::optional(ToolGuardMode(guard));
    s.policyMode = powerUser ? PolicyMode::powerUser : PolicyMode::tiered;
    s.yoloEnabled = yolo;
    f.store().setSettings(s);
    SafetyTab *tab = f.show<SafetyTab>(SettingsTab::safety);
    QVERIFY(tab);
    // The picker reports an index, and value() returns an empty string for an index outside the
    // list, so a bad selection fails the comparison instead of reading past the end.
    QCOMPARE(tab->picker()->titles().value(tab->picker()->selected()), segment);
    const ToolGuardMode shown = SafetyTab::shownGuard(s);
    // The text is compared with what the tab's own functions give for the same settings; the
    // segment name from the table is the independent check of the mode.
    QCOMPARE(tab->description()->text(), SafetyTab::guardDescription(shown));
    const QColor expected = segment == QLatin1String("YOLO") ? colorFromSkinHex(SafetyTab::kYoloRed)
                                                             : WhiteInk::white(WhiteInk::secondary);
    QCOMPARE(tab->description()->color(), expected);
}

void TstSettingsTabs::choosingGuardStoresTriple_data()
{
    QTest::addColumn<int>("segment");
    QTest::addColumn<QString>("guard");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<bool>("yolo");
    // One click has to store three fields that agree with each other. Only YOLO goes with
    // powerUser and the yolo flag; Ask and Balanced both store tiered and false, so the guard
    // field alone tells those two apart.
    QTest::newRow("Ask") << 0 << "ask" << "tiered" << false;
    QTest::newRow("Balanced") << 1 << "balanced" << "tiered" << false;
    QTest::newRow("YOLO") << 2 << "yolo" << "powerUser" << true;
}

void TstSettingsTabs::choosingGuardStoresTriple()
{
    QFETCH(int, segment);
    QFETCH(QString, guard);
    QFETCH(QString, policy);
    QFETCH(bool, yolo);
    Fixture f;
    AppSettings s = f.store().settings();
    s.toolGuardMode = segment == 2 ? ToolGuardMode::ask : ToolGuardMode::yolo; // start elsewhere
    f.store().setSettings(s);
    SafetyTab *tab = f.show<SafetyTab>(SettingsTab::safety);
    SegmentedPicker *picker = tab->picker();
    const QRect r = picker->rect();
    // Clicks the middle of one of three equal segments. At a width of 300 the points are 300 * 1 /
    // 6 = 50, 300 * 3 / 6 = 150 and 300 * 5 / 6 = 250.
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(r.width() * (2 * segment + 1) / 6, r.height() / 2));
    const QJsonObject json = Fixture::storedJson();
    QCOMPARE(json.value(QStringLiteral("toolGuardMode")).toString(), guard);
    QCOMPARE(json.value(QStringLiteral("policyMode")).toString(), policy);
    QCOMPARE(json.value(QStringLiteral("yoloEnabled")).toBool(), yolo);
    QCOMPARE(picker->selected(), segment);
}

void TstSettingsTabs::trustListAddRemoveSurvivesRelaunch()
{
    Fixture f;
    SafetyTab *tab = f.show<SafetyTab>(SettingsTab::safety);
    // The pointers to this editor and its field are kept for the whole test, while its rows change
    // underneath; only the remove buttons are fetched again each time.
    TrustListEditor *paths = tab->pathsEditor();
    QLineEdit *edit = paths->field()->edit();
    QVERIFY(paths->emptyLabel()->isVisibleTo(paths));
    QVERIFY(!paths->addButton()->isEnabled());

    auto writes = f.writes();
    // Return on a blank draft clears it and writes nothing.
    QTest::keyClicks(edit, QStringLiteral("   "));
    QVERIFY(!paths->addButton()->isEnabled());
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(edit->text(), QString());
    QCOMPARE(writes->count(), 0);

    QTest::keyClicks(edit, QStringLiteral("  Notes \t"));
    QTest::keyClick(edit, Qt::Key_Return);
    // The entry is stored without the white space around it.
    QCOMPARE(f.store().settings().trustedWritePathPrefixes, QStringList{QStringLiteral("Notes")});
    QCOMPARE(writes->count(), 1);
    // Duplicates by case are refused; the draft is cleared anyway.
    for (const QString &dup : {QStringLiteral("notes"), QStringLiteral(" NOTES ")}) {
        QTest::keyClicks(edit, dup);
        // The button looks only at whether the draft is blank. The duplicate is turned down when
        // it is added, so the button stays enabled for it.
        QVERIFY(paths->addButton()->isEnabled());
        QTest::mouseClick(paths->addButton(), Qt::LeftButton);
        QCOMPARE(edit->text(), QString());
    }
    QCOMPARE(writes->count(), 1);
    for (const QString &entry : {QStringLiteral("docs/vault"), QStringLiteral("Zeta")}) {
        QTest::keyClicks(edit, entry);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    QCOMPARE(writes->count(), 3);
    // Entries keep the order in which they were added, with capitals as typed.
    QCOMPARE(paths->shownEntries(), (QStringList{"Notes", "docs/vault", "Zeta"}));
    // Gives the new rows a turn of the event loop to be laid out, so the click lands on a button
    // that is in its place.
    QCoreApplication::processEvents();
    // Index 1 is docs/vault, the middle entry, which shows that the right one is removed and its
    // neighbours stay.
    QTest::mouseClick(paths->removeButton(1), Qt::LeftButton);
    QCOMPARE(writes->count(), 4);
    QCoreApplication::processEvents();
    QCOMPARE(paths->shownEntries(), (QStringList{"Notes", "Zeta"}));

    // The shell list keeps an inner space whole and is stored on its own.
    TrustListEditor *shell = tab->shellEditor();
    QTest::keyClicks(shell->field()->edit(), QStringLiteral("git status"));
    QTest::keyClick(shell->field()->edit(), Qt::Key_Return);
    QCOMPARE(writes->count(), 5);

    // A fresh store reads what was written.
    SettingsStore relaunched;
    QCOMPARE(relaunched.settings().trustedWritePathPrefixes, (QStringList{"Notes", "Zeta"}));
    QCOMPARE(relaunched.settings().trustedShellPrefixes, QStringList{QStringLiteral("git status")});

    // Removing every entry shows the empty label again.
    QTest::mouseClick(paths->removeButton(0), Qt::LeftButton);
    QCoreApplication::processEvents();
    QTest::mouseClick(paths->removeButton(0), Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(paths->emptyLabel()->isVisibleTo(paths));
    QCOMPARE(paths->shownEntries(), QStringList());
    // Another new store, because the one above loaded its lists before these removals.
    QCOMPARE(SettingsStore().settings().trustedWritePathPrefixes, QStringList());
}

// ---- Memories -------------------------------------------------------------------

void TstSettingsTabs::memoriesEmptyAndChooseName()
{
    Fixture f;
    AgentTab *tab = f.show<AgentTab>(SettingsTab::agent);
    QStringList texts = labelTexts(tab->memories()->content());
    // The whole list is compared, so the card may show no other label while there are no agents.
    QCOMPARE(texts, QStringList{QStringLiteral("No names yet. A session stays unnamed until you grant one.")});

    writeAgent(QStringLiteral("Ada"), QString(), QStringLiteral("quiet one"), QString(), {}, {});
    tab = f.show<AgentTab>(SettingsTab::agent); // the card reads the roster when it comes on screen
    QVERIFY(labelTexts(tab->memories()->content()).contains(QStringLiteral("Choose a name.")));
    tab->memories()->selectName(QStringLiteral("Ada"));
    texts = labelTexts(tab->memories()->content());
    // Tagline alone without the dot; empty lists show their empty text.
    QVERIFY2(texts.contains(QStringLiteral("quiet one")), qPrintable(texts.join('|')));
    QVERIFY(texts.contains(QStringLiteral("No work lines yet.")));
    QVERIFY(!texts.contains(QStringLiteral("Choose a name.")));
    tab->memories()->selectPane(SettingsView::MemoryPane::memories);
    QVERIFY(labelTexts(tab->memories()->content()).contains(QStringLiteral("No memories yet.")));

    // A selection whose folder went away is dropped at the next reload.
    QDir(QDir(AgentMemoryStore::baseURL()).filePath(QStringLiteral("Ada"))).removeRecursively();
    tab->memories()->reloadMemories();
    // The selected name is kept on the view, not in the memories section, so that is where it has
    // to be cleared.
    QVERIFY(!f.view->selectedMemoryName);
}

void TstSettingsTabs::memoriesDetailNumberedLines()
{
    Fixture f;
    // Twelve work lines are over the limit of ten that the card mentions, and ten memories are
    // exactly at it, so one agent covers both sides of the notice.
    writeAgent(QStringLiteral("Bo"), QStringLiteral("◆"), QStringLiteral("steady"), QStringLiteral("Sam"),
               numberedLines(12, QStringLiteral("w")), numberedLines(10, QStringLiteral("m")));
    writeAgent(QStringLiteral("Cy"), QString(), QString(), QString(), {QStringLiteral("x")}, {});
    AgentTab *tab = f.show<AgentTab>(SettingsTab::agent);
    tab->memories()->selectName(QStringLiteral("Bo"));
    QStringList texts = labelTexts(tab->memories()->content());
    // With both a mark and a tagline the two are joined by a dot.
    QVERIFY(texts.contains(QStringLiteral("◆ · steady")));
    QVERIFY(texts.contains(QStringLiteral("Who: Sam")));
    QVERIFY(texts.contains(QStringLiteral("1. w1")));
    // All twelve lines are listed; being over ten adds a notice but cuts nothing off.
    QVERIFY(texts.contains(QStringLiteral("12. w12")));
    QVERIFY(texts.contains(QStringLiteral("The agent keeps ten. This file has 12.")));
    tab->memories()->selectPane(SettingsView::MemoryPane::memories);
    texts = labelTexts(tab->memories()->content());
    QVERIFY(texts.contains(QStringLiteral("10. m10")));
    // Ten lines are not too many, so the notice must be gone on this pane.
    QVERIFY(!texts.join('|').contains(QStringLiteral("keeps ten")));
    // Another agent keeps the chosen pane.
    tab->memories()->selectName(QStringLiteral("Cy"));
    QCOMPARE(f.view->memoryPane, SettingsView::MemoryPane::memories);
    texts = labelTexts(tab->memories()->content());
    QVERIFY(texts.contains(QStringLiteral("No memories yet.")));
    // A card with a blank Who gets no such line, not a line with an empty value.
    QVERIFY(!texts.join('|').contains(QStringLiteral("Who:")));
}

// Clicking a name or a pane tile leaves the keyboard on what was clicked
// (not on the run card's steppers below), and every button of the card is a
// named push button to assistive tools.
void TstSettingsTabs::memoriesFocusFollowsTheClickAndEveryButtonIsNamed()
{
    Fixture f;
    writeAgent(QStringLiteral("Bo"), QString(), QStringLiteral("steady"), QString(), {QStringLiteral("w")}, {});
    writeAgent(QStringLiteral("Cy"), QString(), QString(), QString(), {}, {});
    AgentTab *tab = f.show<AgentTab>(SettingsTab::agent);
    QWidget *window = tab->window();
    window->activateWindow();
    // Qt reports no focus widget while none of the application's windows is active, so the focus
    // checks would fail without this wait.
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Searches the card again for every name, so the loop does not rely on a button from before an
    // earlier click still existing.
    const auto button = [&](const QString &name) -> QAbstractButton * {
        for (QAbstractButton *b : tab->memories()->content()->findChildren<QAbstractButton *>())
            if (b->accessibleName() == name && b->isVisible())
                return b;
        return nullptr;
    };
    for (const QString &name : {QStringLiteral("Bo"), QStringLiteral("Top 10 Memories"), QStringLiteral("Cy")}) {
        QAbstractButton *target = button(name);
        QVERIFY2(target, qPrintable(name));
        QTest::mouseClick(target, Qt::LeftButton);
        QCoreApplication::processEvents();
        QWidget *focus = QApplication::focusWidget();
        // Compares accessible names instead of pointers, so the check also holds if the clicked
        // button was replaced by a new one of the same name, provided that the focus moved with
        // it.
        QVERIFY2(focus && focus->accessibleName() == name,
                 qPrintable(name + QStringLiteral(" clicked, focus on ") + (focus ? focus->accessibleName() : QStringLiteral("nothing"))));
    }
    for (QAbstractButton *b : tab->memories()->content()->findChildren<QAbstractButton *>()) {
        if (!b->isVisible())
            continue;
        // Asks for what a screen reader would be given, which is more than the accessibleName
        // property: it includes the role and a name the widget supplies by itself.
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(b);
        QVERIFY(face);
        QVERIFY2(!face->text(QAccessible::Name).isEmpty(), b->metaObject()->className());
        QVERIFY2(face->role() == QAccessible::Button, qPrintable(face->text(QAccessible::Name)));
    }
}

void TstSettingsTabs::memoriesDeleteDialogShowsTheNameAsWritten()
{
    Fixture f;
    // A name that reads as markup is shown as it is written, never interpreted.
    const QString name = QStringLiteral("<i>Cy");
    writeAgent(name, QString(), QStringLiteral("odd"), QString(), numberedLines(2, QStringLiteral("w")), {});
    AgentTab *tab = f.show<AgentTab>(SettingsTab::agent);
    MemoriesSection *memories = tab->memories();
    memories->selectName(name);
    // Has to return while the dialog is still open, since the test goes on to inspect it and then
    // closes it itself.
    memories->requestDelete(SettingsView::MemoryPane::work);
    QMessageBox *dialog = memories->deleteDialog();
    QVERIFY(dialog);
    QStringList shown;
    for (const QLabel *label : dialog->findChildren<QLabel *>()) {
        // Labels without text, such as one that holds only an icon, have nothing that could be
        // read as markup.
        if (label->text().isEmpty())
            continue;
        // A QLabel left at its default format guesses whether its text is rich text, and a tag in
        // the name could tip that guess. Only the explicit plain format makes sure that the tag is
        // shown as characters.
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName() + QLatin1Char(' ') + label->text()));
        shown.append(label->text());
    }
    QVERIFY(shown.contains(QStringLiteral("Delete all work lines for <i>Cy?")));
    QVERIFY(shown.join(QLatin1Char('|')).contains(QStringLiteral("every work line for <i>Cy,")));
    dialog->reject();
}

void TstSettingsTabs::memoriesDeleteWorkKeepsTheRest()
{
    Fixture f;
    // Twelve memories, hand-written: deleting work must not cut them to ten.
    writeAgent(QStringLiteral("Bo"), QStringLiteral("◆"), QStringLiteral("steady"), QStringLiteral("Sam"),
               numberedLines(3, QStringLiteral("w")), numberedLines(12, QStringLiteral("m")));
    const QString folder = QDir(AgentMemoryStore::baseURL()).filePath(QStringLiteral("Bo"));
    // Kept as raw bytes, because a file that was parsed and written again could hold the same
    // lines and still have lost the hand-written note.
    const QByteArray memoriesBefore = readBytes(folder + QStringLiteral("/Memories.md"));
    const QByteArray cardBefore = readBytes(folder + QStringLiteral("/Card.md"));
    AgentTab *tab = f.show<AgentTab>(SettingsTab::agent);
    MemoriesSection *memories = tab->memories();
    memories->selectName(QStringLiteral("Bo"));
    memories->requestDelete(SettingsView::MemoryPane::work);
    QVERIFY(memories->deleteDialog());
    QCOMPARE(memories->deleteDialog()->text(), QStringLiteral("Delete all work lines for Bo?"));
    QCOMPARE(memories->deleteDialogMessage(),
             QStringLiteral("This removes every work line for Bo, including the archive of that list. Top 10 Memories "
                            "stay. The name stays. You cannot undo this from here."));
    QAbstractButton *del = nullptr;
    // Found by the text on the button, so the test presses what a user would read as Delete.
    for (QAbstractButton *b : memories->deleteDialog()->buttons())
        if (b->text() == QLatin1String("Delete"))
            del = b;
    QVERIFY(del);
    del->click();
    // Polls until the view has no pending delete, as the request may be finished in a later turn
    // of the event loop. The file checks below must not run before that.
    QTRY_VERIFY(!f.view->pendingMemoryDelete);
    QCOMPARE(AgentMemoryStore::card(QStringLiteral("Bo"))->work, QStringList());
    // The archive of the deleted list goes with it, while the archive of the other list keeps its
    // single line.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/archive/work.md")));
    QCOMPARE(readBytes(folder + QStringLiteral("/Memories.md")), memoriesBefore);
    QCOMPARE(readBytes(folder + QStringLiteral("/archive/memories.md")), QByteArray("- old memory\n"));
    QCOMPARE(readBytes(folder + QStringLiteral("/Card.md")), cardBefore);
    // The agent stays selected, now with an empty work list, instead of the card going back to
    // "Choose a name."
    QCOMPARE(f.view->selectedMemoryName, std::optional(QStringLiteral("Bo")));
    QVERIFY(labelTexts(memories->content()).contains(QStringLiteral("No work lines yet.")));
}

void TstSettingsTabs::memoriesCancelLeavesFilesByteIdentical()
{
    Fixture f;
    writeAgent(QStringLiteral("Bo"), QStringLiteral("◆"), QStringLiteral("steady"), QString(),
               numberedLines(2, QStringLiteral("w")), numberedLines(2, QStringLiteral("m")));
    // Taken before the view exists, so showing the tab and switching names and panes must not
    // alter a file either.
    const QMap<QString, QByteArray> before = snapshot(AgentMemoryStore::baseURL());
    AgentTab *tab = f.show<AgentTab>(SettingsTab::agent);
    MemoriesSection *memories = tab->memories();
    memories->selectName(QStringLiteral("Bo"));
    memories->selectPane(SettingsView::MemoryPane::memories);
    memories->requestDelete(SettingsView::MemoryPane::memories);
    QCOMPARE(memories->deleteDialogTitle(), QStringLiteral("Delete all memories for Bo?"));
    for (QAbstractButton *b : memories->deleteDialog()->buttons())
        if (b->text() == QLatin1String("Cancel"))
            b->click();
    // The first request has to be over before the next one is made, or the Escape below would be
    // tested against leftovers of this one.
    QTRY_VERIFY(!f.view->pendingMemoryDelete);
    // Dismissed with Escape: nothing either.
    memories->requestDelete(SettingsView::MemoryPane::work);
    QTest::keyClick(memories->deleteDialog(), Qt::Key_Escape);
    QTRY_VERIFY(!f.view->pendingMemoryDelete);
    // One comparison covers both ways of backing out, across every file of every agent.
    QCOMPARE(snapshot(AgentMemoryStore::baseURL()), before);
}

void TstSettingsTabs::memoriesToggleWritesTwice()
{
    Fixture f;
    AppSettings s = f.store().settings();
    // Starts switched on, so the click below turns it off.
    s.namedAgentsEnabled = true;
    f.store().setSettings(s);
    writeAgent(QStringLiteral("Bo"), QString(), QString(), QString(), {}, {});
    AgentTab *tab = f.show<AgentTab>(SettingsTab::agent);
    auto writes = f.writes();
    QTest::mouseClick(tab->memories()->collectToggle(), Qt::LeftButton);
    // A single click changes the store twice. Afterwards the feature is off and the question
    // whether to use it counts as asked.
    QCOMPARE(writes->count(), 2);
    QCOMPARE(f.store().settings().namedAgentsEnabled, false);
    QCOMPARE(f.store().settings().namedAgentsAsked, true);
    QCOMPARE(Fixture::storedJson().value(QStringLiteral("namedAgentsAsked")).toBool(), true);
    // Switching the feature off does not hide the agents already on disk: the card still invites a
    // choice.
    QVERIFY(labelTexts(tab->memories()->content()).contains(QStringLiteral("Choose a name.")));
}

// ---- Pictures -----------------------------------------------------------------------

void TstSettingsTabs::columnStaysBesideTheScrollBar()
{
    // Every tab's column fits the viewport, the scroll bar shown or not, at
    // the window's default size and at its narrowest.
    Fixture f;
    // Both sizes have the same width. The second only lowers the height to 360, so that content
    // taller than the viewport needs the scroll bar.
    for (const QSize size : {QSize(SettingsWindow::kWidth, SettingsWindow::kDefaultHeight), QSize(SettingsWindow::kWidth, 360)}) {
        for (const SettingsTab tab : allSettingsTabs()) {
            // Asks for a plain QWidget because the loop runs over all tabs, whose content types
            // differ.
            f.show<QWidget>(tab);
            f.view->resize(size);
            QCoreApplication::processEvents();
            QScrollArea *scroll = f.view->scrollArea();
            // Says in a failure message which tab and size it was and whether the bar was showing,
            // as one check serves all the combinations.
            const QString what = QStringLiteral("tab %1 at %2 × %3, bar %4")
                                     .arg(int(tab))
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(scroll->verticalScrollBar()->isVisible() ? "shown" : "hidden");
            // A visible bar that takes up room makes the viewport narrower, so a column wider than
            // the viewport would lie partly under the bar.
            QVERIFY2(scroll->widget()->width() <= scroll->viewport()->width(), qPrintable(what));
        }
    }
}

void TstSettingsTabs::safetySaysWhenCommandsRunWithoutWalls()
{
    for (const bool offers : {true, false}) {
        // Set before the fixture and the tab are built, because the tab decides between note and
        // line from this answer.
        AgentWalls::simulateKernelForTesting(offers);
        Fixture f;
        SafetyTab *tab = f.show<SafetyTab>(SettingsTab::safety);
        // Cleared right after the tab is built and before the checks: a failed check leaves the
        // function at once, and the simulated answer would otherwise carry over into later tests.
        AgentWalls::simulateKernelForTesting(std::nullopt);
        QVERIFY(tab);
        // The note and the line exclude each other: with walls the note is null and the line
        // exists, without them it is the other way round.
        QCOMPARE(tab->wallsNote() != nullptr, !offers);
        // While they stand, one line says what they do.
        QCOMPARE(tab->wallsLine() != nullptr, offers);
        if (offers) {
            QVERIFY(tab->wallsLine()->isVisible());
            QVERIFY(tab->wallsLine()->text().startsWith(QLatin1String("Agent commands run inside walls:")));
        }
        if (!offers) {
            QVERIFY(tab->wallsNote()->isVisible());
            QCOMPARE(tab->wallsNote()->text(), QStringLiteral("This system cannot wall in agent commands: they run "
                                                              "with your account's full access."));
        }
    }
    // A part of the walls the system leaves open is named in one line.
    AgentWalls::simulateKernelForTesting(true);
    // The kernel offers walls here but one part is reported as missing, so the note appears
    // although the first loop expected none for a kernel with walls.
    AgentWalls::simulateMissingForTesting(false, true);
    Fixture f;
    SafetyTab *tab = f.show<SafetyTab>(SettingsTab::safety);
    AgentWalls::simulateKernelForTesting(std::nullopt);
    QVERIFY(tab && tab->wallsNote());
    QVERIFY2(tab->wallsNote()->text().startsWith(QLatin1String("On this system agent commands can still reach your "
                                                               "sockets, display, terminals and other processes")),
             qPrintable(tab->wallsNote()->text()));
    // The sentence may wrap on screen, but it must not contain a line break of its own.
    QVERIFY(!tab->wallsNote()->text().contains(QLatin1Char('\n')));
}

void TstSettingsTabs::shots()
{
    // Pictures are for a person to look at and check nothing, so a normal run skips them. A
    // variable that is set but empty counts as not set.
    if (qEnvironmentVariableIsEmpty("MIRL_SHOTS"))
        QSKIP("MIRL_SHOTS is not set");
    Fixture f;
    AppSettings s = f.store().settings();
    // One short entry and one far too long for a row, so the picture shows how a path is shortened
    // beside one that fits.
    s.trustedWritePathPrefixes = {QStringLiteral("Notes"), QStringLiteral("docs/vault/a/very/long/path/that/needs/to/be/shortened/in/the/middle/of/the/row")};
    s.toolGuardMode = ToolGuardMode::yolo;
    f.store().setSettings(s);
    writeAgent(QStringLiteral("Bo"), QStringLiteral("◆"), QStringLiteral("steady hands"), QStringLiteral("Sam"),
               numberedLines(12, QStringLiteral("shipped the thing ")), numberedLines(3, QStringLiteral("m")));
    writeAgent(QStringLiteral("Cy"), QString(), QString(), QString(), {}, {});
    f.show<ModelTab>(SettingsTab::model);
    f.shoot(QStringLiteral("settings-model"));
    f.show<SafetyTab>(SettingsTab::safety);
    f.shoot(QStringLiteral("settings-safety"));
    // Closes the old view before the simulated answer changes, so that only the view built next is
    // made under it.
    f.view.reset();
    AgentWalls::simulateKernelForTesting(false);
    f.show<SafetyTab>(SettingsTab::safety);
    AgentWalls::simulateKernelForTesting(std::nullopt);
    f.shoot(QStringLiteral("settings-safety-no-walls"));
    f.view.reset();
    AgentWalls::simulateMissingForTesting(false, true);
    f.show<SafetyTab>(SettingsTab::safety);
    AgentWalls::simulateKernelForTesting(std::nullopt);
    f.shoot(QStringLiteral("settings-safety-walls-gap"));
    f.view.reset();
    f.show<AgentTab>(SettingsTab::agent);
    qobject_cast<AgentTab *>(f.view->tabContent())->memories()->selectName(QStringLiteral("Bo"));
    // Lets the labels of the chosen agent appear and be laid out before the picture is taken.
    QCoreApplication::processEvents();
    f.shoot(QStringLiteral("settings-agent"));
}

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(TstSettingsTabs)
#include "tst_settings_tabs.moc"
