/*
 * Tests the settings pages for git ignore, the harness files, the stage and imagine, by clicking
 * their real controls and then reading the files and stores behind them. The Fixture adds a
 * project folder and a settings view to a shared model fixture, and show() builds a fresh view on
 * the wanted tab and returns its content. Work with git runs in the background, so tests of the
 * git ignore tab call settle() before they read statuses or files. Several tests run git itself in
 * the project to compare the tab with what git really does. Typography settings and user defaults
 * are shared by the process, apart from any single view.
 */
#include "agent/WorkspaceManager.h"
#include "harness/HarnessFixture.h"
#include "app/SettingsWindow.h"
#include "harness/ProjectHarness.h"
#include "platform/Clock.h"
#include "platform/SecretStore.h"
#include "service/PellumbraAuth.h"
#include "session/AppViewModel.h"
#include "session/AttachmentTempStore.h"
#include "kit/ButtonPairLayout.h"
#include "kit/Reveal.h"
#include "settings/views/ImagineTab.h"
#include "settings/views/ProjectTabs.h"
#include "platform/UserDefaults.h"
#include "store/SettingsStore.h"
#include "kit/ActionButton.h"
#include "kit/FormControls.h"
#include "kit/StyledLabel.h"
#include "settings/views/SettingsView.h"
#include "settings/views/StageTab.h"
#include "stage/BackgroundSettings.h"
#include "theme/StageTypographySettings.h"
#include "store/SecretsStore.h"
#include "support/Shots.h"
#include "support/TempHome.h"
#include "SettingsModelFixture.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"

#include <QDir>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QLineEdit>
#include <QSlider>
#include <QStandardItemModel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QApplication>
#include <QTest>
#include <memory>

namespace {

// A real view model in a temporary home, a project folder in it and the
// settings view over both.
struct Fixture : SettingsModelFixture
{
    // Being a member of the derived struct, the view is destroyed before the base and so before
    // the model it was built over.
    std::unique_ptr<SettingsView> view;
    QString project;

    // The folder is made in either case. Without a project it is just not set as the workspace, so
    // a test can still choose it later.
    explicit Fixture(bool withProject = true)
    {
        project = home.file(QStringLiteral("work/project"));
        QDir().mkpath(project);
        if (withProject)
            model->workspace()->setWorkspace(project);
    }

    // Builds a new view on the given tab and returns its content, or null if the content is not a
    // Tab. The former view is destroyed, so tab pointers from an earlier call are invalid
    // afterwards, while the model and its saved state carry on.
    template <typename Tab> Tab *show(SettingsTab tab)
    {
        view = std::make_unique<SettingsView>(*model);
        view->resize(SettingsWindow::kWidth, SettingsWindow::kDefaultHeight);
        view->setTab(tab);
        view->show();
        QCoreApplication::processEvents();
        return qobject_cast<Tab *>(view->tabContent());
    }

    QString file(const QString &relative) const { return QDir(project).filePath(relative); }
    // Creates the folders on the way and replaces any former content, so tests can also use it to
    // change a file behind a tab's back.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    // The marker text keeps a file that is not there apart from one that is empty; tests compare
    // with it to show that nothing was written.
    static QByteArray read(const QString &path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
    }
    // Returns git's exit code, which the tests compare with 0, or with 1 where check-ignore has to
    // say no.
    int git(const QStringList &arguments) const { return HarnessFixture::git(project, arguments); }

    void shoot(const QString &name) const
    {
        QWidget *content = view->tabContent();
        // Sizes the content to its own hint, so that the second picture shows the page by itself
        // and not only as the window frames it.
        content->adjustSize();
        saveShot(view.get(), name);
        saveShot(content, name + QStringLiteral("-content"));
    }
};

// Waits until the tab's running tracked check has finished.
bool settle(GitIgnoreTab *tab)
{
    // The spy is set up before the first look at isChecking(), so a signal sent during a wait is
    // not lost. The state is asked again after each signal, because another check may have started
    // in the meantime.
    QSignalSpy spy(tab, &GitIgnoreTab::settled);
    while (tab->isChecking()) {
        if (!spy.wait(mirl::test::patient(15000)))
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs the slots in the order declared here, whatever the order of the definitions below.
// A slot ending in _data is not a test; it supplies the rows for the slot of the same name.
class TestSettingsTabPages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void noProjectOffersOpenProject_data();
    void noProjectOffersOpenProject();
    void gitIgnoreSwitchWritesTheFile();
    void gitIgnoreParentBoard();
    void gitIgnoreTrackedInRealRepository();
    void gitIgnoreOddFileNameIgnoresOnlyItself();
    void gitIgnoreLeavingMidCheckIsSafe();
    void gitIgnoreRowsFitTheWindowColumn();
    void harnessLoadSaveAndMarks();
    void harnessUnreadableFileIsKept();
    void harnessHandoffCreatesFolder();
    void stagePercentLabels_data();
    void stagePercentLabels();
    void stageMotionFollowsWallpaper();
    void stageApplyEmptyAddress();
    void stageButtonPairsFitTheWidth();
    void typographySizeLabel_data();
    void typographySizeLabel();
    void typographyFaceTags();
    void typographyResetAndFamilies();
    void imagineChecklistKeepsOneKey();
    void imagineDisclosureAndLinks();
    void shots();
};

void TestSettingsTabPages::noProjectOffersOpenProject_data()
{
    // The tab travels as an int and is cast back in the test, so the enum needs no registration as
    // a test data type.
    QTest::addColumn<int>("tab");
    QTest::newRow("harness") << int(SettingsTab::harness);
    QTest::newRow("git ignore") << int(SettingsTab::gitIgnore);
}

void TestSettingsTabPages::noProjectOffersOpenProject()
{
    QFETCH(int, tab);
    Fixture f(false);
    // A focused session without a folder, and no default one: the tab offers
    // to open one, and the folder chosen becomes that session's.
    f.model->newChat();
    // Taken now, while this session has the focus; a second chat takes the focus further down.
    const QUuid first = *f.model->focusedSessionID();
    QString chosen = f.project;
    AppViewModel::Panels panels;
    // Stands in for the folder dialog and answers with the project folder. It reads the local
    // variable by reference, so that variable has to live until the button has been clicked.
    panels.chooseFolder = [&chosen](const auto &) { return std::optional<QString>(chosen); };
    f.model->setPanels(panels);
    auto *view = f.show<ProjectTabBase>(SettingsTab(tab));
    QVERIFY(view);
    QVERIFY(!view->projectRoot());
    QVERIFY(view->openProjectButton());
    view->openProjectButton()->click();
    QCoreApplication::processEvents();
    // The choice must reach two places: the session that had the focus, and the tab, which then
    // shows the folder in place of the button.
    QCOMPARE(f.model->sessionProjectURL(first), std::optional<QUrl>(QUrl::fromLocalFile(f.project)));
    QCOMPARE(view->projectRoot(), std::optional<QString>(f.project));
    QVERIFY(!view->openProjectButton());

    // Focusing a session with a folder of its own shows that folder, at once.
    const QString other = f.home.file(QStringLiteral("work/other"));
    QDir().mkpath(other);
    f.model->newChat();
    // The second chat gets its folder while it has the focus, and the tab must follow without
    // being built again; the same view pointer is used throughout.
    f.model->setSessionProject(f.model->focusedSessionID(), QUrl::fromLocalFile(other));
    QCoreApplication::processEvents();
    QCOMPARE(view->projectRoot(), std::optional<QString>(other));
    QVERIFY(!view->openProjectButton());
    // Besides projectRoot(), a label the user can see has to show the new path. The start is
    // compared, so a label may carry more text after the path.
    const auto paths = view->findChildren<StyledLabel *>();
    QVERIFY(std::any_of(paths.begin(), paths.end(), [&](StyledLabel *label) {
        return label->isVisibleTo(view) && label->text().startsWith(other);
    }));
}

// Switches one pattern on, a second one on and the first one off, and compares the whole file
// after the first and the last step, so that stray or doubled lines would show.
void TestSettingsTabPages::gitIgnoreSwitchWritesTheFile()
{
    Fixture f;
    Fixture::write(f.file(QStringLiteral("notes.txt")), "n");
    auto *tab = f.show<GitIgnoreTab>(SettingsTab::gitIgnore);
    QVERIFY(tab);
    QVERIFY(settle(tab));
    QVERIFY(tab->toggleFor(QStringLiteral("notes.txt")));
    QVERIFY(!tab->toggleFor(QStringLiteral(".env"))->isChecked());

    tab->toggleFor(QStringLiteral(".env"))->click();
    QVERIFY(settle(tab));
    QCOMPARE(tab->status(), QStringLiteral("Ignored .env."));
    // The project had no ignore file before; the comment line comes in together with the first
    // pattern.
    QCOMPARE(Fixture::read(f.file(QStringLiteral(".gitignore"))), QByteArray("# Pellumbra private desk\n.env\n"));
    QVERIFY(tab->toggleFor(QStringLiteral(".env"))->isChecked());

    tab->toggleFor(QStringLiteral("notes.txt"))->click();
    QVERIFY(settle(tab));
    tab->toggleFor(QStringLiteral(".env"))->click();
    QVERIFY(settle(tab));
    QCOMPARE(tab->status(), QStringLiteral("Stopped ignoring .env."));
    // Switching .env off removes its line and appends "!.env". In git the last matching pattern
    // decides, so an exception at the end also outweighs any earlier rule that covers the file.
    QCOMPARE(Fixture::read(f.file(QStringLiteral(".gitignore"))),
             QByteArray("# Pellumbra private desk\nnotes.txt\n!.env\n"));
    QVERIFY(!tab->toggleFor(QStringLiteral(".env"))->isChecked());
    QVERIFY(tab->toggleFor(QStringLiteral("notes.txt"))->isChecked());
}

void TestSettingsTabPages::gitIgnoreParentBoard()
{
    Fixture f;
    const QString parent = QFileInfo(f.project).absolutePath();
    // The board lies beside the project and not in it: the project is work/project and the file is
    // work/RELAY.md.
    Fixture::write(QDir(parent).filePath(QStringLiteral("RELAY.md")), "board");
    auto *tab = f.show<GitIgnoreTab>(SettingsTab::gitIgnore);
    QVERIFY(settle(tab));
    tab->toggleFor(QStringLiteral("RELAY.md"))->click();
    QVERIFY(settle(tab));
    QCOMPARE(Fixture::read(QDir(parent).filePath(QStringLiteral(".gitignore"))),
             QByteArray("# Pellumbra private desk\nRELAY.md\n"));
    // An ignore file in the project could not cover a file above it, so the line goes into the
    // parent's file and none is created here.
    QCOMPARE(Fixture::read(f.file(QStringLiteral(".gitignore"))), QByteArray("<missing>"));
    QVERIFY(tab->toggleFor(QStringLiteral("RELAY.md"))->isChecked());
}

void TestSettingsTabPages::gitIgnoreTrackedInRealRepository()
{
    Fixture f;
    // One file is committed and the other is left untracked, so the warning has to tell them apart
    // and not just appear in every repository.
    Fixture::write(f.file(QStringLiteral("AGENTS.md")), "a");
    Fixture::write(f.file(QStringLiteral("loose.txt")), "l");
    QCOMPARE(f.git({QStringLiteral("init"), QStringLiteral("-q")}), 0);
    QCOMPARE(f.git({QStringLiteral("add"), QStringLiteral("AGENTS.md")}), 0);
    QCOMPARE(f.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("x")}), 0);
    auto *tab = f.show<GitIgnoreTab>(SettingsTab::gitIgnore);
    // The rows are there at once; the warnings come with the finished check.
    QVERIFY(tab->toggleFor(QStringLiteral("AGENTS.md")));
    QVERIFY(settle(tab));
    QCOMPARE(tab->trackedPatterns(), QSet<QString>{QStringLiteral("AGENTS.md")});
    QVERIFY(tab->trackedNoteFor(QStringLiteral("AGENTS.md")));
    QCOMPARE(tab->trackedNoteFor(QStringLiteral("AGENTS.md"))->text(),
             QStringLiteral("Already in git. The old copy stays until you take it out."));
    QVERIFY(!tab->trackedNoteFor(QStringLiteral("loose.txt")));
    // Ignoring changes nothing for a file git already tracks, as ignore patterns apply to
    // untracked files. The switch still writes the pattern, and both the status and the note must
    // say that the old copy remains.
    tab->toggleFor(QStringLiteral("AGENTS.md"))->click();
    QVERIFY(settle(tab));
    QCOMPARE(tab->status(),
             QStringLiteral("Ignored AGENTS.md. It is already tracked, so the old copy stays in git until you take it out."));
    QVERIFY(tab->trackedNoteFor(QStringLiteral("AGENTS.md")));
}

void TestSettingsTabPages::gitIgnoreOddFileNameIgnoresOnlyItself()
{
    Fixture f;
    // The name is full of ignore syntax: a leading # starts a comment, ! can negate, and [a] is a
    // class that matches the single letter a. Written as it stands, the line would be a comment
    // and ignore nothing.
    const QString odd = QStringLiteral("#notes !x [a].md");
    // Names that a badly escaped pattern could hit. With [a] read as a class, "#notes !x a.md"
    // would match; the others lack the leading sign or are mere pieces of the name.
    const QStringList others{QStringLiteral("#notes !x a.md"), QStringLiteral("notes !x [a].md"),
                             QStringLiteral("a.md"), QStringLiteral("x")};
    Fixture::write(f.file(odd), "o");
    for (const QString &other : others)
        Fixture::write(f.file(other), "n");
    QCOMPARE(f.git({QStringLiteral("init"), QStringLiteral("-q")}), 0);
    auto *tab = f.show<GitIgnoreTab>(SettingsTab::gitIgnore);
    QVERIFY(settle(tab));
    QVERIFY(tab->toggleFor(odd));
    tab->toggleFor(odd)->click();
    QVERIFY(settle(tab));
    QCOMPARE(tab->status(), QStringLiteral("Ignored ") + odd + QLatin1Char('.'));
    QVERIFY(tab->toggleFor(odd)->isChecked());
    // Git has the last word here: check-ignore exits with 0 for an ignored path and with 1 for one
    // that is not. The "--" ends the options, so the name is taken as a path.
    QCOMPARE(f.git({QStringLiteral("check-ignore"), QStringLiteral("-q"), QStringLiteral("--"), odd}), 0);
    for (const QString &other : others) {
        QCOMPARE(f.git({QStringLiteral("check-ignore"), QStringLiteral("-q"), QStringLiteral("--"), other}), 1);
        QVERIFY2(!tab->toggleFor(other)->isChecked(), qPrintable(other));
    }
}

// The tab is taken away while git still works for it. Late answers must not reach a deleted tab,
// yet the change the user has already made has to end up in the file.
void TestSettingsTabPages::gitIgnoreLeavingMidCheckIsSafe()
{
    Fixture f;
    for (int i = 0; i < 20; ++i)
        Fixture::write(f.file(QStringLiteral("f%1.txt").arg(i)), "x");
    QCOMPARE(f.git({QStringLiteral("init"), QStringLiteral("-q")}), 0);
    auto *tab = f.show<GitIgnoreTab>(SettingsTab::gitIgnore);
    // No settle() before this: the test needs the first check to be still running.
    QVERIFY(tab->isChecking());
    // Turns null by itself when the tab is deleted, so the test can watch for that without
    // touching a dead pointer.
    QPointer<GitIgnoreTab> watched(tab);
    // A switch change and a check are both under way when the tab goes.
    tab->toggleFor(QStringLiteral("f1.txt"))->click();
    f.view->setTab(SettingsTab::about);
    QCoreApplication::processEvents();
    // Waited for, since the view may delete the former content only after control is back in the
    // event loop.
    QTRY_VERIFY(!watched);
    // The git processes still finish; their answers find no tab and do nothing.
    QTest::qWait(1500);
    // The click counted although its tab was gone. There is no comment line at the top as there is
    // with .env or RELAY.md; with an ordinary project file as the first pattern, the file starts
    // with the pattern itself.
    QCOMPARE(Fixture::read(f.file(QStringLiteral(".gitignore"))), QByteArray("f1.txt\n"));
}

void TestSettingsTabPages::gitIgnoreRowsFitTheWindowColumn()
{
    Fixture f;
    // The file inside makes its folder a row of its own, whose name ends in a slash and is too
    // long for the column.
    Fixture::write(f.file(QStringLiteral("an-uncommonly-long-folder-name-for-a-project/x")), "x");
    auto *tab = f.show<GitIgnoreTab>(SettingsTab::gitIgnore);
    QVERIFY(settle(tab));
    QTRY_VERIFY(tab->isVisible());
    // Climbs to the viewport of the scroll area, which Qt gives this object name. The tab itself
    // may be wider than what is seen, so comparing with the tab's own width would prove nothing.
    QWidget *viewport = tab->parentWidget();
    while (viewport && viewport->objectName() != QStringLiteral("qt_scrollarea_viewport"))
        viewport = viewport->parentWidget();
    QVERIFY(viewport);
    QCoreApplication::processEvents();
    const QRect column = viewport->rect();
    const QList<QLabel *> patterns = tab->findChildren<QLabel *>(QStringLiteral("ignorePattern"));
    // Makes sure that the loop below really has rows to look at; with an empty list it would pass
    // without checking anything.
    QVERIFY(patterns.size() >= 16);
    bool cut = false;
    for (QLabel *pattern : patterns) {
        // Every row's switch, name and recommendation lie inside the column.
        QWidget *row = pattern->parentWidget();
        // Rows and labels have different parents, so their rectangles are mapped to the viewport
        // before their right edges are compared.
        const QRect onViewport(row->mapTo(viewport, QPoint(0, 0)), row->size());
        QVERIFY2(onViewport.right() <= column.right(), qPrintable(pattern->text()));
        for (QLabel *label : row->findChildren<QLabel *>()) {
            const QRect at(label->mapTo(viewport, QPoint(0, 0)), label->size());
            QVERIFY2(at.right() <= column.right(), qPrintable(label->text()));
        }
        // The whole pattern stays readable in its tooltip and accessible name.
        QCOMPARE(pattern->toolTip(), pattern->text());
        QCOMPARE(pattern->accessibleName(), pattern->text());
        if (pattern->text() == QStringLiteral("Skills/the-ship-is-yours/SKILL.md")
            || pattern->text() == QStringLiteral("an-uncommonly-long-folder-name-for-a-project/"))
            cut = cut || pattern->width() < pattern->fontMetrics().horizontalAdvance(pattern->text());
    }
    // At this width the longest names are the ones that had to give.
    QVERIFY(cut);
}

// Takes a board that does not exist yet through opening, editing and saving, and then loads a
// second file. Before anything is chosen there must be neither a selection nor an editor.
void TestSettingsTabPages::harnessLoadSaveAndMarks()
{
    Fixture f;
    auto *tab = f.show<HarnessTab>(SettingsTab::harness);
    QVERIFY(tab);
    QVERIFY(!tab->selected());
    QVERIFY(!tab->editor());
    QCOMPARE(tab->markFor(QStringLiteral("RELAY.md")), QStringLiteral("not yet"));
    // The note arrives from work in the background. The spy is set up before the note is asked
    // for, and the wait is left out if the note is already there, as no further signal might come.
    QSignalSpy note(tab, &HarnessTab::ignoreNoteReady);
    if (tab->ignoreNote().isEmpty())
        QVERIFY(note.wait(mirl::test::patient(10000)));
    QCOMPARE(tab->ignoreNote(), QStringLiteral("RELAY.md is not in .gitignore yet."));

    tab->fileButton(QStringLiteral("RELAY.md"))->click();
    QVERIFY(tab->editor());
    // A file that does not exist opens as an empty draft with an editor, so that it can be created
    // here. An unreadable one gets no editor, as the next test shows.
    QCOMPARE(tab->draft(), QString());
    QCOMPARE(tab->status(), HarnessTab::kNotOnDisk);
    // The colour of the name marks the selection: the chosen file has the accent, another one the
    // normal text colour.
    QCOMPARE(tab->fileButton(QStringLiteral("RELAY.md"))->inkColor(), MirlTheme::accent());
    QCOMPARE(tab->fileButton(QStringLiteral("AGENTS.md"))->inkColor(), MirlTheme::text());
    // The text is full of Markdown signs, so a save that went through formatted text and not plain
    // text would alter the bytes compared below.
    tab->editor()->setPlainText(QStringLiteral("# board *x* _y_\n"));
    tab->save();
    QCOMPARE(tab->status(), QStringLiteral("Saved."));
    QCOMPARE(Fixture::read(f.file(QStringLiteral("RELAY.md"))), QByteArray("# board *x* _y_\n"));
    QCOMPARE(tab->markFor(QStringLiteral("RELAY.md")), QStringLiteral("on disk"));

    // Loading another file clears the status; loading the saved one reads it back.
    Fixture::write(f.file(QStringLiteral("AGENTS.md")), "agents ü\n");
    // Loaded by path, not by its button. The letter outside ASCII shows that the bytes are decoded
    // as UTF-8, and the draft and the editor are compared separately because both hold the text.
    tab->load(f.file(QStringLiteral("AGENTS.md")));
    QCOMPARE(tab->status(), QString());
    QCOMPARE(tab->draft(), QStringLiteral("agents ü\n"));
    QCOMPARE(tab->editor()->toPlainText(), QStringLiteral("agents ü\n"));
}

void TestSettingsTabPages::harnessUnreadableFileIsKept()
{
    Fixture f;
    // The byte 0xE9 would open a sequence of three bytes in UTF-8, but a space follows it, so the
    // content cannot be decoded as text.
    const QByteArray latin1("caf\xe9 notes\n");
    Fixture::write(f.file(QStringLiteral("AGENTS.md")), latin1);
    auto *tab = f.show<HarnessTab>(SettingsTab::harness);
    // The mark speaks of the file being there, not of its being readable.
    QCOMPARE(tab->markFor(QStringLiteral("AGENTS.md")), QStringLiteral("on disk"));
    tab->fileButton(QStringLiteral("AGENTS.md"))->click();
    // Never an empty editor that Save would write over the file.
    QVERIFY(!tab->editor());
    QCOMPARE(tab->status(), HarnessTab::kUnreadable);
    // Saving with no editor open must leave the file as it is, byte for byte.
    tab->save();
    QCOMPARE(Fixture::read(f.file(QStringLiteral("AGENTS.md"))), latin1);

    // A text file that turns into something else before Save is left alone too.
    Fixture::write(f.file(QStringLiteral("SKILLS.md")), "skills\n");
    tab->load(f.file(QStringLiteral("SKILLS.md")));
    QVERIFY(tab->editor());
    tab->editor()->setPlainText(QStringLiteral("edited"));
    Fixture::write(f.file(QStringLiteral("SKILLS.md")), latin1);
    // The draft was loaded from good text, so this save can refuse only by looking at the file on
    // disk once more before it writes.
    tab->save();
    QCOMPARE(Fixture::read(f.file(QStringLiteral("SKILLS.md"))), latin1);
    QCOMPARE(tab->status(), HarnessTab::kUnreadable);
}

// The button carries the bare file name, but the file belongs in .pellumbra inside the project.
// That folder does not exist at the start, so saving has to create it first.
void TestSettingsTabPages::harnessHandoffCreatesFolder()
{
    Fixture f;
    auto *tab = f.show<HarnessTab>(SettingsTab::harness);
    QCOMPARE(tab->markFor(QStringLiteral("HANDOFF.md")), QStringLiteral("not yet"));
    tab->fileButton(QStringLiteral("HANDOFF.md"))->click();
    tab->setDraft(QStringLiteral("handoff"));
    tab->save();
    QCOMPARE(tab->status(), QStringLiteral("Saved."));
    QCOMPARE(Fixture::read(f.file(QStringLiteral(".pellumbra/HANDOFF.md"))), QByteArray("handoff"));
    QCOMPARE(tab->markFor(QStringLiteral("HANDOFF.md")), QStringLiteral("on disk"));
}

void TestSettingsTabPages::stagePercentLabels_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("label");
    // 0.355 is 35.5 percent and the half is dropped. 0.29 times 100 comes out just below 29 in
    // floating point, so cutting it off directly would give 28; the label must still say 29.
    QTest::newRow("cut, not rounded") << 0.355 << QStringLiteral("35%");
    QTest::newRow("just under a whole") << 0.29 << QStringLiteral("29%");
    QTest::newRow("plain") << 0.62 << QStringLiteral("62%");
    QTest::newRow("none") << 0.0 << QStringLiteral("0%");
    QTest::newRow("full") << 1.0 << QStringLiteral("100%");
}

void TestSettingsTabPages::stagePercentLabels()
{
    QFETCH(double, value);
    QFETCH(QString, label);
    QCOMPARE(BackgroundSettingsCard::percentLabel(value), label);
}

void TestSettingsTabPages::stageMotionFollowsWallpaper()
{
    Fixture f;
    BackgroundSettings &bg = f.model->background();
    bg.setIsEnabled(false);
    // Set before the tab is built, so the label has to pick up the stored value: 0.355 shows as
    // 35%.
    bg.setOverlayOpacity(0.355);
    auto *tab = f.show<StageTab>(SettingsTab::stage);
    QVERIFY(tab);
    BackgroundSettingsCard *card = tab->backgroundCard();
    // With the wallpaper off there is nothing to move, so the motion switch is disabled; the two
    // sliders do not depend on the wallpaper and stay usable.
    QVERIFY(!card->motionToggle()->isEnabled());
    QVERIFY(card->stageSlider()->isEnabled());
    QVERIFY(card->glassSlider()->isEnabled());
    QCOMPARE(card->stagePercent()->text(), QStringLiteral("35%"));
    card->enabledToggle()->click();
    QVERIFY(bg.isEnabled());
    QVERIFY(card->motionToggle()->isEnabled());
    // Read first and compared with its opposite, so the test does not depend on the default value.
    const bool motion = bg.animateKenBurns();
    card->motionToggle()->click();
    QCOMPARE(bg.animateKenBurns(), !motion);
    // A change made elsewhere shows at once.
    bg.setIsEnabled(false);
    // Read with no events processed in between, so the card has to follow the model's change
    // directly.
    QVERIFY(!card->enabledToggle()->isChecked());
    QVERIFY(!card->motionToggle()->isEnabled());
}

void TestSettingsTabPages::stageApplyEmptyAddress()
{
    Fixture f;
    // The launch has put its address in the field; the user types over it.
    QTRY_VERIFY(!f.model->background().isDecodingImage());
    auto *tab = f.show<StageTab>(SettingsTab::stage);
    BackgroundSettingsCard *card = tab->backgroundCard();
    QVERIFY(card->applyButton()->isEnabled());
    // Selects the present address so that the typed characters replace it and are not added to it.
    card->addressField()->selectAll();
    // Two spaces are not empty, yet they are no address. The model receives them untrimmed, and
    // only applying them brings the message.
    QTest::keyClicks(card->addressField(), QStringLiteral("  "));
    QTRY_COMPARE(f.model->background().customURLString(), QStringLiteral("  "));
    card->applyButton()->click();
    QTRY_COMPARE(card->statusLabel()->text(), QStringLiteral("Enter a valid http(s) image URL."));
    QVERIFY(card->statusLabel()->isVisibleTo(card));
}

// The file and history pairs stand side by side where both fit and stack
// otherwise; only side by side do "Random" and "Undo photo" carry tooltips.
void TestSettingsTabPages::stageButtonPairsFitTheWidth()
{
    Fixture f;
    auto *tab = f.show<StageTab>(SettingsTab::stage);
    // Finds a button by its visible title and gives null if there is none, which the check after
    // the four lookups catches.
    const auto button = [&](const QString &title) -> ActionButton * {
        for (auto *b : tab->findChildren<ActionButton *>())
            if (b->title() == title)
                return b;
        return nullptr;
    };
    ActionButton *random = button(QStringLiteral("Random"));
    ActionButton *undo = button(QStringLiteral("Undo photo"));
    ActionButton *image = button(QStringLiteral("Choose image…"));
    ActionButton *video = button(QStringLiteral("Choose video…"));
    QVERIFY(random && undo && image && video);
    // The tooltip depends on how the pair was laid out, so it may appear only after the first
    // layout pass. The button titled "Undo photo" carries the shorter text "Undo".
    QTRY_COMPARE(random->toolTip(), QStringLiteral("Random"));
    QCOMPARE(undo->toolTip(), QStringLiteral("Undo"));
    QCOMPARE(random->y(), undo->y());
    QCOMPARE(image->y(), video->y());

    // The same pair in a column narrower than both: stacked, leading-aligned, no tooltips.
    QWidget *history = random->parentWidget();
    auto *pair = static_cast<ButtonPairLayout *>(history->layout());
    // The narrowest width at which the pair fits: both hinted widths and the gap. If the hints
    // were 80 and 100 and the gap 8, then 188 would fit and 187 would stack.
    const int both = random->sizeHint().width() + undo->sizeHint().width() + int(BackgroundSettingsCard::kButtonSpacing);
    QVERIFY(pair->fitsSideBySide(both));
    QVERIFY(!pair->fitsSideBySide(both - 1));
    // Sets the layout's rectangle directly, so the narrow case can be tested to the pixel without
    // resizing the window.
    pair->setGeometry(QRect(0, 0, both - 1, pair->heightForWidth(both - 1)));
    QCOMPARE(random->x(), undo->x());
    QCOMPARE(undo->y(), random->y() + random->height() + int(BackgroundSettingsCard::kButtonSpacing));
    QCOMPARE(random->toolTip(), QString());
    QCOMPARE(undo->toolTip(), QString());
    QCOMPARE(pair->heightForWidth(both - 1), random->height() + undo->height() + int(BackgroundSettingsCard::kButtonSpacing));
    // One pixel more brings the row and the tooltips back, so stacking must not leave anything
    // behind.
    pair->setGeometry(QRect(0, 0, both, pair->heightForWidth(both)));
    QCOMPARE(random->y(), undo->y());
    QCOMPARE(undo->toolTip(), QStringLiteral("Undo"));
}

void TestSettingsTabPages::typographySizeLabel_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<QString>("label");
    QTest::newRow("whole") << 15.0 << QStringLiteral("15 pt");
    // 15.5 and 15.49 lie on either side of the rounding step: the first is shown as 16, the second
    // as 15. Unlike the percentages on this tab, sizes are rounded and not cut.
    QTest::newRow("half goes up") << 15.5 << QStringLiteral("16 pt");
    QTest::newRow("under half") << 15.49 << QStringLiteral("15 pt");
    QTest::newRow("lowest") << 12.0 << QStringLiteral("12 pt");
    QTest::newRow("highest") << 22.0 << QStringLiteral("22 pt");
}

void TestSettingsTabPages::typographySizeLabel()
{
    QFETCH(double, size);
    QFETCH(QString, label);
    QCOMPARE(StageTypographyCard::sizeLabel(size), label);
}

void TestSettingsTabPages::typographyFaceTags()
{
    Fixture f;
    // The typography settings are shared by the process. They are reset before the reference is
    // taken and again at the end, so a face chosen here does not reach another test.
    StageTypographySettings::resetShared();
    StageTypographySettings &typography = StageTypographySettings::shared();
    typography.resetToDefault();
    auto *tab = f.show<StageTab>(SettingsTab::stage);
    StageTypographyCard *card = tab->typographyCard();
    // The tag is what the picker stores for a choice: the bare name of a curated face, or
    // "custom:" followed by the family.
    QCOMPARE(StageTypographyCard::faceTag(typography), QStringLiteral("system"));
    QCOMPARE(card->facePicker()->currentData().toString(), QStringLiteral("system"));

    StageTypographyCard::applyFaceTag(typography, QStringLiteral("newYork"));
    QCOMPARE(typography.faceRaw(), QStringLiteral("newYork"));
    QCOMPARE(card->facePicker()->currentText(), QStringLiteral("Noto Serif"));
    // An installed family that a curated face draws with picks that face.
    StageTypographyCard::applyFaceTag(typography, QStringLiteral("custom:DejaVu Sans Mono"));
    // Choosing DejaVu Sans Mono by its family ends up as the curated "menlo", so one look is not
    // stored in two ways. In the same way "SF Pro" below becomes "system".
    QCOMPARE(typography.faceRaw(), QStringLiteral("menlo"));
    StageTypographyCard::applyFaceTag(typography, QStringLiteral("custom:SF Pro"));
    QCOMPARE(typography.faceRaw(), QStringLiteral("system"));
    StageTypographyCard::applyFaceTag(typography, QStringLiteral("custom:Some Family"));
    QCOMPARE(typography.faceRaw(), QStringLiteral("custom"));
    // A family that no curated face stands for keeps its name, and the tag has to come back
    // exactly as it was given.
    QCOMPARE(StageTypographyCard::faceTag(typography), QStringLiteral("custom:Some Family"));
    QCOMPARE(card->previewCaption()->text(), QStringLiteral("Preview · Some Family"));
    // An unknown tag changes nothing.
    StageTypographyCard::applyFaceTag(typography, QStringLiteral("comic"));
    // "comic" is no curated name and lacks the "custom:" prefix, so the custom face from before
    // has to stay.
    QCOMPARE(typography.faceRaw(), QStringLiteral("custom"));
    StageTypographySettings::resetShared();
}

void TestSettingsTabPages::typographyResetAndFamilies()
{
    Fixture f;
    StageTypographySettings::resetShared();
    StageTypographySettings &typography = StageTypographySettings::shared();
    auto *tab = f.show<StageTab>(SettingsTab::stage);
    StageTypographyCard *card = tab->typographyCard();
    card->sizeSlider()->setValue(22);
    QCOMPARE(typography.size(), 22.0);
    QCOMPARE(card->sizeValue()->text(), QStringLiteral("22 pt"));
    card->weightPicker()->setCurrentIndex(card->weightPicker()->findText(QStringLiteral("Bold")));
    // A combo box sends activated() for a choice by the user, not for setCurrentIndex(), so the
    // test sends it by hand to stand for the user's pick.
    Q_EMIT card->weightPicker()->activated(card->weightPicker()->currentIndex());
    QCOMPARE(typography.weightRaw(), QStringLiteral("bold"));
    // Size and weight were changed above, so the reset has something to undo: back to 15 pt and
    // Regular, with the system face in the picker and in the preview.
    card->resetButton()->click();
    QCOMPARE(card->facePicker()->currentText(), QStringLiteral("System (Inter)"));
    QCOMPARE(card->sizeValue()->text(), QStringLiteral("15 pt"));
    QCOMPARE(card->weightPicker()->currentText(), QStringLiteral("Regular"));
    QCOMPARE(card->previewCaption()->text(), QStringLiteral("Preview · System (Inter)"));

    // The installed section: every family the font manager lists but the
    // hidden ones and those a curated face draws (listed there), in the
    // settings' order; each family stands in one group only.
    QStringList shown;
    QStringList curated;
    // Turns true at the "Installed" heading and sorts the items: families before it go to the
    // curated list, tags after it to the shown one.
    bool installed = false;
    const auto *items = qobject_cast<QStandardItemModel *>(card->facePicker()->model());
    QVERIFY(items);
    for (int i = 0; i < card->facePicker()->count(); ++i) {
        const QString tag = card->facePicker()->itemData(i).toString();
        // The family is read from the item's font, because a curated tag such as "menlo" does not
        // say which family draws it.
        const QString family = card->facePicker()->itemData(i, Qt::FontRole).value<QFont>().family();
        // The two headings are no choices: the list neither picks nor steps onto them.
        const QString text = card->facePicker()->itemText(i);
        if (text == QStringLiteral("Curated") || text == QStringLiteral("Installed"))
            QCOMPARE(items->item(i)->flags(), Qt::NoItemFlags);
        if (text == QStringLiteral("Installed"))
            installed = true;
        else if (installed && tag.startsWith(QStringLiteral("custom:")))
            shown.append(tag.mid(7));
        else if (!installed && !tag.isEmpty())
            curated.append(family);
    }
    // Both names must have been found, or the subtraction below would work with a wrong list and
    // the comparison would mean little.
    QVERIFY(curated.contains(QStringLiteral("DejaVu Sans Mono")));
    QVERIFY(curated.contains(QStringLiteral("Inter")));
    QStringList expected = StageTypographySettings::installedFamilies();
    // Removing entries keeps the order of the rest, so the next line compares the order of the
    // families as well as their names.
    expected.removeIf([&](const QString &family) { return curated.contains(family); });
    QCOMPARE(shown, expected);
    for (const QString &family : std::as_const(shown))
        QVERIFY(!family.startsWith(QLatin1Char('.')));
    StageTypographySettings::resetShared();
}

// The tick is a private reminder kept under one key of the user defaults. The test also watches
// the settings store, which must neither change nor report a change.
void TestSettingsTabPages::imagineChecklistKeepsOneKey()
{
    Fixture f;
    UserDefaults &defaults = UserDefaults::shared();
    // At the start the key is absent, which is not the same as false: after ticking and unticking,
    // an explicit false is stored.
    QVERIFY(!defaults.contains(ImagineTab::kNoteKey));
    const AppSettings before = f.model->settingsStore()->settings();
    // Set up before the tab is built, so a write caused by merely opening the page would be
    // counted too.
    QSignalSpy settingsWrites(f.model->settingsStore(), &SettingsStore::settingsChanged);
    auto *tab = f.show<ImagineTab>(SettingsTab::imagine);
    QVERIFY(tab);
    QVERIFY(!tab->checkbox()->isChecked());
    tab->checkbox()->click();
    QCOMPARE(defaults.boolean(ImagineTab::kNoteKey), std::optional<bool>(true));
    // A new view reads it back.
    auto *again = f.show<ImagineTab>(SettingsTab::imagine);
    QVERIFY(again->checkbox()->isChecked());
    again->checkbox()->click();
    QCOMPARE(defaults.boolean(ImagineTab::kNoteKey), std::optional<bool>(false));
    QCOMPARE(settingsWrites.count(), 0);
    QVERIFY(f.model->settingsStore()->settings() == before);
}

void TestSettingsTabPages::imagineDisclosureAndLinks()
{
    Fixture f;
    QList<QUrl> opened;
    SettingsView::Environment environment;
    environment.openUrl = [&opened](const QUrl &url) {
        opened.append(url);
        return true;
    };
    // Built by hand and not through show(), because this test passes a browser callback of its own
    // to the view.
    f.view = std::make_unique<SettingsView>(*f.model, environment);
    f.view->setTab(SettingsTab::imagine);
    f.view->show();
    auto *tab = qobject_cast<ImagineTab *>(f.view->tabContent());
    QVERIFY(tab);
    QVERIFY(!tab->explanation()->isVisibleTo(tab));
    tab->disclosure()->click();
    QVERIFY(tab->explanation()->isVisibleTo(tab));
    QTRY_COMPARE(tab->disclosure()->turn(), 1.0);
    // It comes to rest where its layout puts it: under the disclosure row,
    // not over the note and checkbox above it.
    QTRY_VERIFY(!tab->explanationReveal()->isRunning());
    QApplication::processEvents();
    // The row and the explanation may have different parents, so both are mapped to the tab before
    // their edges are compared.
    const QRect row(tab->disclosure()->mapTo(tab, QPoint()), tab->disclosure()->size());
    const QRect explanation(tab->explanation()->mapTo(tab, QPoint()), tab->explanation()->size());
    QVERIFY2(explanation.top() > row.bottom(), qPrintable(QStringLiteral("explanation at %1, row ends at %2")
                                                               .arg(explanation.top())
                                                               .arg(row.bottom())));
    QCOMPARE(explanation.left(), row.left());
    // The open state survives a switch to another tab and back.
    f.view->setTab(SettingsTab::about);
    f.view->setTab(SettingsTab::imagine);
    // The view builds its content per tab, so the pointer is fetched again; that the explanation
    // is open must come from outside the old tab.
    tab = qobject_cast<ImagineTab *>(f.view->tabContent());
    QVERIFY(tab->explanation()->isVisibleTo(tab));
    tab->disclosure()->click();
    QTRY_VERIFY(!tab->explanation()->isVisibleTo(tab)); // after its fade

    // Clicked in order, so the list below also shows that each of the four buttons leads to its
    // own page and that no click opened two.
    for (int i = 0; i < 4; ++i)
        tab->linkButton(i)->click();
    QCOMPARE(opened,
             (QList<QUrl>{ImagineTab::contentSettingsURL(), ImagineTab::docsURL(), ImagineTab::faqURL(),
                          ImagineTab::usePolicyURL()}));
    // The comparison above takes its expected address from the same function and would not notice
    // a lost fragment. Without it the page would open at the top and not at this answer.
    QCOMPARE(ImagineTab::faqURL().fragment(),
             QStringLiteral("i-enabled-nsfw-but-content-is-still-being-blocked-or-moderated"));
    for (const QUrl &url : std::as_const(opened))
        QCOMPARE(url.scheme(), QStringLiteral("https"));
}

void TestSettingsTabPages::shots()
{
    // Makes pictures for people to look at, so it is skipped when the variable is unset or empty.
    if (qEnvironmentVariableIsEmpty("MIRL_SHOTS"))
        QSKIP("MIRL_SHOTS is not set");
    Fixture f;
    Fixture::write(f.file(QStringLiteral("AGENTS.md")), "# Agents\nWork in small steps.\n");
    Fixture::write(f.file(QStringLiteral("#notes !x [a].md")), "o");
    QDir().mkpath(f.file(QStringLiteral("docs")));
    QCOMPARE(f.git({QStringLiteral("init"), QStringLiteral("-q")}), 0);
    QCOMPARE(f.git({QStringLiteral("add"), QStringLiteral("AGENTS.md")}), 0);
    QCOMPARE(f.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("x")}), 0);
    auto *git = f.show<GitIgnoreTab>(SettingsTab::gitIgnore);
    QVERIFY(settle(git));
    git->toggleFor(QStringLiteral(".env"))->click();
    QVERIFY(settle(git));
    f.shoot(QStringLiteral("settings-git-ignore"));
    // Each show() replaces the view, so the tab pointer from the page before must not be used from
    // here on.
    auto *harness = f.show<HarnessTab>(SettingsTab::harness);
    QSignalSpy note(harness, &HarnessTab::ignoreNoteReady);
    // The result is not checked, because the picture can be taken with or without the note.
    note.wait(5000);
    harness->fileButton(QStringLiteral("AGENTS.md"))->click();
    f.shoot(QStringLiteral("settings-harness"));
    f.show<ImagineTab>(SettingsTab::imagine)->disclosure()->click();
    f.shoot(QStringLiteral("settings-imagine"));
    auto *stage = f.show<StageTab>(SettingsTab::stage);
    QVERIFY(stage);
    f.shoot(QStringLiteral("settings-stage"));
    // A second home with no workspace set, for the state in which the page offers to open a
    // project.
    Fixture none(false);
    none.show<GitIgnoreTab>(SettingsTab::gitIgnore);
    none.shoot(QStringLiteral("settings-git-ignore-no-project"));
}

// Supplies a main() with a QApplication, which has to exist before any widget is made.
QTEST_MAIN(TestSettingsTabPages)
#include "tst_settings_tab_pages.moc"
