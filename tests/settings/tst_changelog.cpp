/*
 * Checks the path of release notes from file to screen: load() chooses the text, parse() turns it
 * into ChangelogEntry values, and isOpen() and toggled() decide which entry is unfolded. The
 * accordion keeps no state of its own; the caller holds an optional id, passes it in and stores
 * what toggled() returns.
 */
#include "settings/Changelog.h"
#include "support/TempHome.h"

#include <QTest>

// Lets the list travel through QVariant, which the test table's column and QFETCH depend on.
Q_DECLARE_METATYPE(QList<ChangelogEntry>)

namespace {
// The heading serves as both id and title, just as parse() is expected to fill them.
ChangelogEntry entry(const QString &title, const QStringList &bullets)
{
    return {title, title, bullets};
}
} // namespace

class TestChangelog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<ChangelogEntry>>("expected");
        QTest::newRow("empty") << QString() << QList<ChangelogEntry>{};
        QTest::newRow("two releases in order")
            << "# Changelog\n\n## 1.1 (2)\n\n- b\n- c\n\n## 1.0 (1)\n- a"
            << QList<ChangelogEntry>{entry("1.1 (2)", {"b", "c"}), entry("1.0 (1)", {"a"})};
        // Spaces and tabs around a line are stripped, and so are the extra ones between the hyphen
        // and the note.
        QTest::newRow("indented notes and heading, tabs")
            << "  ## 1.0 (1) \t\n\t- a  \n   -  b" << QList<ChangelogEntry>{entry("1.0 (1)", {"a", "b"})};
        // "##1.0" has no space after the marks and "### Sub" is a deeper level, so neither opens a
        // release and the orphan note belongs to none. "-nospace" fails as a note for the same
        // lack of a space.
        QTest::newRow("other headings and text ignored")
            << "##1.0\n### Sub\n- orphan\n## 1.0 (1)\ntext\n-nospace\n- kept"
            << QList<ChangelogEntry>{entry("1.0 (1)", {"kept"})};
        QTest::newRow("notes before first heading discarded")
            << "- early\n## 1.0 (1)\n- a" << QList<ChangelogEntry>{entry("1.0 (1)", {"a"})};
        // Release 2 loses three notes for their content and a fourth for being blank, so its
        // heading goes too. "user/Users" stays: it contains "/Users" but no slash after it.
        QTest::newRow("private notes dropped, empty release disappears")
            << "## 2\n- see /Users/me/x\n- Grant: yes\n- in `app/Foo\n-   \n## 1\n- ok\n- user/Users"
            << QList<ChangelogEntry>{entry("1", {"ok", "user/Users"})};
        QTest::newRow("hyphen only line is not a note") << "## 1\n-\n- \n" << QList<ChangelogEntry>{};
        // U+2028 ends a line just as a newline does, so the text after it is a third note and not
        // the tail of "b".
        QTest::newRow("CR LF and unicode separators") << "## 1\r\n- a\r\n- b\u2028- c"
                                                      << QList<ChangelogEntry>{entry("1", {"a", "b", "c"})};
        QTest::newRow("equal headings stay two entries, equal notes two notes")
            << "## 1\n- a\n- a\n## 1\n- b" << QList<ChangelogEntry>{entry("1", {"a", "a"}), entry("1", {"b"})};
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(QList<ChangelogEntry>, expected);
        QCOMPARE(Changelog::parse(text), expected);
    }

    void builtInNotes()
    {
        const QString text = Changelog::builtInNotes();
        QVERIFY(text.size() < 900);
        QVERIFY(!text.endsWith(QLatin1Char('\n')));
        const QList<ChangelogEntry> entries = Changelog::parse(text);
        // Titles are compared in order and notes are counted over all entries, so a dropped, added
        // or reordered release shows up without every note being spelled out here.
        QStringList titles;
        qsizetype bullets = 0;
        for (const ChangelogEntry &e : entries) {
            titles << e.title;
            bullets += e.bullets.size();
        }
        // The whole heading makes the title, number in parentheses included; without it the four
        // 2.0.0 releases would share one id.
        QCOMPARE(titles, (QStringList{"2.0.2 (57)", "2.0.1 (56)", "2.0.0 (55)", "2.0.0 (53)", "2.0.0 (51)",
                                      "2.0.0 (50)", "1.1.0 (19)", "1.1.0 (12)"}));
        QCOMPARE(bullets, 17);
        QCOMPARE(entries.first().bullets,
                 (QStringList{"Gallery close is reliable: canvas, Hide Gallery, shelf edges",
                              "Surprise Me centers the landed pack in the catalog",
                              "Video wallpaper and image-tray thumbs clean up properly",
                              "Light-stage speech stays readable"}));
        QCOMPARE(entries[3].bullets.first(), QStringLiteral("Tray chips that read on busy stages"));
        QVERIFY(entries[3].bullets.last().startsWith(QStringLiteral("Check for Updates via ")));
        QCOMPARE(entries.last().bullets, QStringList{"First notarized Developer ID build"});
        // The shipped resource carries the same notes.
        QCOMPARE(Changelog::bundledEntries(), entries);
    }

    void loadFallsBack()
    {
        TempHome home;
        // A missing file, a blank one and one with invalid UTF-8 all give the built-in notes. In
        // the last, the good heading before the bad bytes does not save the file.
        QCOMPARE(Changelog::load(home.file("missing.md")), Changelog::builtInNotes());
        QCOMPARE(Changelog::load(home.write("blank.md", " \n\t\r\n")), Changelog::builtInNotes());
        QCOMPARE(Changelog::load(home.write("bad.md", "## 1\n- \xff\xfe bad")), Changelog::builtInNotes());
        // A readable file is taken as read, even when it yields no entries.
        QCOMPARE(Changelog::load(home.write("own.md", "\n## 1\n- a\n")), QStringLiteral("\n## 1\n- a\n"));
        // A heading without notes parses to an empty list, yet the text comes back unchanged:
        // load() judges whether the file is readable, not what it yields.
        QCOMPARE(Changelog::load(home.write("none.md", "## 1\n")), QStringLiteral("## 1\n"));
    }

    void accordion()
    {
        const QList<ChangelogEntry> three{entry("c", {"x"}), entry("b", {"x"}), entry("a", {"x"})};
        // No value means that nothing has been chosen yet, in which case the first entry counts as
        // open.
        std::optional<QString> open;
        const auto openOnes = [&](const QList<ChangelogEntry> &list) {
            QStringList ids;
            for (const ChangelogEntry &e : list)
                if (Changelog::isOpen(e.id, open, list))
                    ids << e.id;
            return ids;
        };
        QCOMPARE(openOnes(three), QStringList{"c"});
        open = Changelog::toggled("c", open, three); // the open first card stays open
        QCOMPARE(openOnes(three), QStringList{"c"});
        open = Changelog::toggled("a", open, three); // opening the third closes the first
        QCOMPARE(openOnes(three), QStringList{"a"});
        open = Changelog::toggled("a", open, three); // closing it reopens the first
        QCOMPARE(openOnes(three), QStringList{"c"});

        open.reset();
        const QList<ChangelogEntry> one{entry("only", {"x"})};
        // With a single entry there is nothing else to open, so toggling it leaves it open.
        open = Changelog::toggled("only", open, one);
        QCOMPARE(openOnes(one), QStringList{"only"});

        open.reset();
        QCOMPARE(openOnes({}), QStringList{});
        // With no entries there is no first one to fall back on, and an empty id must not match
        // that absence.
        QVERIFY(!Changelog::isOpen(QString(), open, {}));

        // Equal headings share an id and so an open state.
        const QList<ChangelogEntry> twins{entry("1", {"a"}), entry("1", {"b"})};
        QCOMPARE(openOnes(twins), (QStringList{"1", "1"}));
    }
};

// These tests use no windows, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestChangelog)
#include "tst_changelog.moc"
