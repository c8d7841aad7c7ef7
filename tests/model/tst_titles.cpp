/*
 * Checks the rules that name a session from its prompt: which names are placeholders, how a title
 * and a longer phrase are cut from the first line of text, and when a title only repeats the
 * prompt. Each _data slot fills a table, and Qt Test then calls the slot of the same name once for
 * each row. Many rows sit right at a limit, so the tables pin the numbers: 36 characters for a
 * title, 56 for a phrase and 48 for a repeated prompt.
 */
#include "model/RailTitle.h"
#include "platform/Text.h"

#include <QTest>

namespace {
QString run(char c, int n)
{
    return QString(n, QLatin1Char(c));
}
} // namespace

class TestTitles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void placeholders();
    void titleAndPhrase_data();
    void titleAndPhrase();
    void promptDump_data();
    void promptDump();
};

void TestTitles::placeholders()
{
    // The size and the six lookups together pin the exact set: a seventh name fails here, a
    // renamed one in the loop.
    QCOMPARE(RailTitle::fresh().size(), 6);
    for (const char *title : {"New session", "New Session", "New Build session", "New Build Session", "New build",
                              "New Chat"})
        QVERIFY(RailTitle::fresh().contains(QString::fromLatin1(title)));
    QVERIFY(!RailTitle::fresh().contains(QStringLiteral("new chat")));
    QVERIFY(!RailTitle::fresh().contains(QStringLiteral("New Chat ")));
}

void TestTitles::titleAndPhrase_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("phrase");

    const QString exact = run('a', 20) + ' ' + run('b', 15);
    QTest::newRow("36 kept whole") << exact << exact << exact;
    // One character too long for a title. The last space within the first 36 is at 20, so the
    // title stops there, while the phrase has room for all 37.
    const QString thirtySeven = run('a', 20) + ' ' + run('b', 16);
    QTest::newRow("37, space at 20") << thirtySeven << run('a', 20) << thirtySeven;
    const QString earlySpace = run('a', 5) + ' ' + run('b', 34);
    QTest::newRow("space at 5 cuts in a word") << earlySpace << earlySpace.left(36) << earlySpace;
    QTest::newRow("no space") << run('x', 40) << run('x', 36) << run('x', 40);
    // A space counts as a word break for a title only from position 11 on. At 10, in the next row,
    // it is ignored and the cut falls at 36, among the b's.
    const QString atEleven = run('a', 11) + ' ' + run('b', 30);
    QTest::newRow("space at 11 is a word cut") << atEleven << run('a', 11) << atEleven;
    const QString atTen = run('a', 10) + ' ' + run('b', 31);
    QTest::newRow("space at 10 is not") << atTen << atTen.left(36) << atTen;
    QTest::newRow("space just past the cut") << run('a', 36) + " b" << run('a', 36) << run('a', 36) + " b";
    // Spaces at 30 and 50 in 60 characters: the title goes back to the first, the phrase to the
    // second, so the last space that fits is the one used.
    const QString sixty = run('a', 30) + ' ' + run('b', 19) + ' ' + run('c', 9);
    QTest::newRow("phrase is longer") << sixty << run('a', 30) << sixty.left(50);
    const QString phraseTwelve = run('a', 12) + ' ' + run('b', 50);
    QTest::newRow("phrase space at 12") << phraseTwelve << run('a', 12) << phraseTwelve.left(56);
    // For a phrase the break must be at 13 or later; with it at 12, the row above cuts in a word
    // at 56.
    const QString phraseThirteen = run('a', 13) + ' ' + run('b', 50);
    QTest::newRow("phrase space at 13") << phraseThirteen << run('a', 13) << run('a', 13);
    QTest::newRow("first line only") << QStringLiteral("Fix it\nThis second line is long enough to be cut somewhere")
                                     << QStringLiteral("Fix it") << QStringLiteral("Fix it");
    QTest::newRow("leading blank lines") << QStringLiteral("\n\n   Hello world\nmore") << QStringLiteral("Hello world")
                                         << QStringLiteral("Hello world");
    QTest::newRow("first line keeps its trailing spaces") << QStringLiteral("Hello   \nnext")
                                                          << QStringLiteral("Hello   ") << QStringLiteral("Hello   ");
    QTest::newRow("crlf") << QStringLiteral("Hi\r\nthere") << QStringLiteral("Hi") << QStringLiteral("Hi");
    QTest::newRow("line separator") << QStringLiteral("Hi\u2028there") << QStringLiteral("Hi") << QStringLiteral("Hi");
    QTest::newRow("empty") << QString() << QString() << QString();
    QTest::newRow("all white") << QStringLiteral(" \n\t \n") << QString() << QString();
    // One visible character of 11 UTF-16 units: four surrogate pairs and three joiners. A cut
    // counted in QString units would split a family and fail these rows.
    const QString family = QStringLiteral("👨‍👩‍👧‍👦");
    QTest::newRow("counted in characters") << family.repeated(40) << family.repeated(36) << family.repeated(40);
    QTest::newRow("words of emoji") << family.repeated(20) + ' ' + family.repeated(20) << family.repeated(20)
                                    << family.repeated(20) + ' ' + family.repeated(20);
}

void TestTitles::titleAndPhrase()
{
    QFETCH(QString, prompt);
    QFETCH(QString, title);
    QFETCH(QString, phrase);
    QCOMPARE(RailTitle::fromPrompt(prompt), title);
    QCOMPARE(RailTitle::displayPhrase(prompt), phrase);
}

void TestTitles::promptDump_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<std::optional<QString>>("firstUser");
    QTest::addColumn<bool>("dump");

    const QString prompt = QStringLiteral("Please look at the parser and make it accept trailing commas everywhere");
    // Title and message are equal, which makes a dump in the "short prompt whole" row; being a
    // placeholder overrides that.
    QTest::newRow("placeholder") << "New Build session" << std::optional<QString>("New Build session") << false;
    QTest::newRow("placeholder with blanks") << "  New Chat " << std::optional<QString>("New Chat") << false;
    QTest::newRow("no first message") << RailTitle::fromPrompt(prompt) << std::optional<QString>() << false;
    QTest::newRow("blank first message") << "Fix" << std::optional<QString>(" \n ") << false;
    QTest::newRow("empty title") << "  " << std::optional<QString>(prompt) << false;
    QTest::newRow("first 48 characters") << Text::prefix(prompt, 48) << std::optional<QString>(prompt) << true;
    QTest::newRow("47 characters") << Text::prefix(prompt, 47) << std::optional<QString>(prompt) << false;
    // At most 36 characters, so the 48-character rule cannot match it; it counts because cutting
    // the prompt again gives the same title.
    QTest::newRow("made from the prompt") << RailTitle::fromPrompt(prompt) << std::optional<QString>(prompt) << true;
    QTest::newRow("prompt with blanks around") << "\t" + Text::prefix(prompt, 48)
                                               << std::optional<QString>("\n  " + prompt + "  ") << true;
    QTest::newRow("short prompt whole") << "Fix the build" << std::optional<QString>("Fix the build") << true;
    QTest::newRow("typed by the user") << "Trailing commas" << std::optional<QString>(prompt) << false;
}

void TestTitles::promptDump()
{
    QFETCH(QString, title);
    QFETCH(std::optional<QString>, firstUser);
    QFETCH(bool, dump);
    QCOMPARE(RailTitle::isPromptDump(title, firstUser), dump);
}

QTEST_GUILESS_MAIN(TestTitles)
#include "tst_titles.moc"
