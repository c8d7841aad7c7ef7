// The pure decisions of speech: text cleaning and cutting for read-aloud, the
// joining of dictated text to the draft, the stored rate, and the ordering
// and scoring of voices.
#include "speech/SpeechCapture.h"
#include "speech/SpeechPlayback.h"
#include "speech/SpeechSettings.h"

#include <QJsonValue>
#include <QTest>

// Test columns travel as meta types, so the list type is declared before the first addColumn or
// QFETCH that names it.
Q_DECLARE_METATYPE(QList<SpeechVoice>)

namespace {

// The first field joins language and name, so voice("Kim", "en-US", 2) gets "en-US/Kim". Two
// voices called Kim in different languages therefore still differ in that field.
SpeechVoice voice(const QString &name, const QString &language, int quality)
{
    return SpeechVoice{language + QLatin1Char('/') + name, name, language, quality};
}

// Keeps the order of the list, so one comparison checks both which voices remain and how they are
// sorted. Voices that share a name can't be told apart this way; pickerOrder() looks at the
// language for that case.
QStringList names(const QList<SpeechVoice> &voices)
{
    QStringList out;
    for (const SpeechVoice &v : voices)
        out.append(v.name);
    return out;
}

} // namespace

class TestSpeechText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleaning_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("spoken");
        // The whole fence, language tag and body included, is read as "code block."; the single
        // newlines around it turn into spaces.
        QTest::newRow("fenced code") << "See\n```swift\nlet x = 1\n```\nhere" << "See code block. here";
        QTest::newRow("inline code") << "Run `make` now" << "Run make now";
        // A blank line becomes ". " whatever stands before it, so a paragraph that already ends in
        // a full stop gets a second one.
        QTest::newRow("paragraph after a full stop") << "Line one.\n\nLine two" << "Line one.. Line two";
        // A run of newlines is one paragraph break: four of them give one ". ", not two.
        QTest::newRow("many newlines") << "A\n\n\n\nB" << "A. B";
        // "\r\n\r\n" must count as a paragraph break and a lone "\r\n" as a space, with no
        // carriage return left over.
        QTest::newRow("crlf paragraphs") << "A\r\n\r\nB\r\nC" << "A. B C";
        QTest::newRow("link") << "Read [docs](a.md) first" << "Read docs first";
        // Only the link part is unwrapped to its text, so the "!" in front stays.
        QTest::newRow("image with alt text") << "![chart](c.png)" << "!chart";
        // With no alt text the image goes completely, "!" included, and the two spaces left around
        // it collapse into one.
        QTest::newRow("image without alt text") << "x ![](c.png) y" << "x y";
        QTest::newRow("marks anywhere") << "**Bold** and __it__ #tag" << "Bold and it tag";
        // Marks need not come in pairs: a single "*" or "_" inside a word is dropped too, without
        // a space in its place.
        QTest::newRow("single marks") << "a*b_c~~d" << "abcd";
        QTest::newRow("spaces collapse and trim") << "  a    b  \n" << "a b";
        QTest::newRow("only marks") << "***" << "";
        QTest::newRow("lone hash") << "#" << "";
    }
    void cleaning()
    {
        QFETCH(QString, input);
        QFETCH(QString, spoken);
        QCOMPARE(SpeechPlayback::cleanForSpeech(input), spoken);
    }

    void chunking_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("pieces");
        // Blank text gives no pieces at all, rather than one empty piece.
        QTest::newRow("empty") << "  \n " << 700 << QStringList();
        // The limit is inclusive: 700 characters stay whole, and the next row shows that 701
        // without any place to cut are split hard at 700.
        QTest::newRow("exactly the limit") << QString(700, u'a') << 700 << QStringList{QString(700, u'a')};
        QTest::newRow("one over, no marks") << QString(701, u'a') << 700
                                            << QStringList{QString(700, u'a'), QStringLiteral("a")};
        {
            // "." at character 10 wins over "?" at character 650.
            QString text = QString(9, u'a') + u'.' + QString(639, u'b') + u'?' + QString(100, u'c');
            // The text has 10 + 640 + 100 = 750 characters. The first cut falls after the full
            // stop at 10, though the question mark at 650 would fill the piece better. The
            // remaining 740 are still over 700, so they are cut after the question mark, and the
            // last 100 fit.
            QTest::newRow("full stop wins over a later question mark")
                << text << 700
                << QStringList{QString(9, u'a') + u'.', QString(639, u'b') + u'?', QString(100, u'c')};
        }
        // The first 12 characters are "one, two thr"; the comma wins over the later space. The
        // rest, "two three four", has 14 characters and no comma, so it is cut at its last space
        // within the limit.
        QTest::newRow("cut after comma, then space") << "one, two three four" << 12
                                                     << QStringList{"one,", "two three", "four"};
        // The spaces behind the cut belong to neither piece. Without them "There." has exactly 6
        // characters and fits.
        QTest::newRow("trailing whitespace after cut") << "Hi.   There." << 6 << QStringList{"Hi.", "There."};
        {
            // Characters, not code units: an emoji is one character.
            const QString smile = QStringLiteral("\U0001F600");
            // Each smile takes two UTF-16 units, so three of them have a QString size of 6 and
            // would be cut if the limit counted units.
            QTest::newRow("grapheme count") << smile.repeated(3) << 3 << QStringList{smile.repeated(3)};
            QTest::newRow("grapheme cut") << smile.repeated(4) << 3 << QStringList{smile.repeated(3), smile};
        }
    }
    void chunking()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QStringList, pieces);
        QCOMPARE(SpeechPlayback::speechChunks(text, limit), pieces);
    }

    void dictationJoin_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("heard");
        QTest::addColumn<QString>("joined");
        QTest::newRow("space added") << "Fix the" << "login page" << "Fix the login page";
        QTest::newRow("after a space") << "Fix the " << "login page" << "Fix the login page";
        // Any whitespace at the end of the draft will do: the newline is kept and no space is put
        // after it.
        QTest::newRow("after a newline") << "Fix:\n" << "login" << "Fix:\nlogin";
        // A draft of nothing but whitespace is thrown away, so the dictated text doesn't start on
        // a stray second line.
        QTest::newRow("blank draft replaced") << " \n  " << "login" << "login";
        QTest::newRow("empty draft") << "" << "login" << "login";
    }
    void dictationJoin()
    {
        QFETCH(QString, draft);
        QFETCH(QString, heard);
        QFETCH(QString, joined);
        QCOMPARE(SpeechCapture::joined(draft, heard), joined);
    }

    void storedRate_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<float>("loaded");
        QTest::newRow("below") << QJsonValue(0.2) << 0.35f;
        QTest::newRow("above") << QJsonValue(0.9) << 0.65f;
        // 0.35f widened to a double is not the same number as 0.35. The edge has to survive the
        // way through JSON and back to the same float.
        QTest::newRow("lower edge") << QJsonValue(double(0.35f)) << 0.35f;
        QTest::newRow("upper edge") << QJsonValue(double(0.65f)) << 0.65f;
        QTest::newRow("inside") << QJsonValue(0.42) << 0.42f;
        // 1e300 has no float value, so the range has to be settled without relying on a plain
        // conversion; the result is the nearer edge.
        QTest::newRow("beyond a float") << QJsonValue(1e300) << 0.65f;
        QTest::newRow("beyond a float, negative") << QJsonValue(-1e300) << 0.35f;
        // A value that is no number gives the default rate and not an edge of the range.
        QTest::newRow("text") << QJsonValue(QStringLiteral("fast")) << SpeechSettings::defaultRate;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << SpeechSettings::defaultRate;
    }
    void storedRate()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(float, loaded);
        // Loading takes two steps: storedRate() gives an optional, the default fills in when it is
        // empty, and the result is clamped. The default passes through the clamp as well, so it
        // must itself lie between 0.35 and 0.65.
        QCOMPARE(SpeechSettings::clampedRate(SpeechSettings::storedRate(stored).value_or(SpeechSettings::defaultRate)),
                 loaded);
    }

    void voiceScoring_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("novelty");
        QTest::addColumn<int>("bias");
        QTest::newRow("plain") << "Alex" << false << 0;
        QTest::newRow("good news") << "Good News" << true << 0;
        // Novelty words match as part of a name, so an ordinary name that happens to contain one
        // is marked too.
        QTest::newRow("inside a longer word") << "Fredrik" << true << 0;
        QTest::newRow("pipe organ") << "Pipe Organ" << true << 0;
        QTest::newRow("organ alone") << "Organic" << true << 0;
        QTest::newRow("one preferred") << "Samantha" << false << 2;
        // Each different preferred word adds 2, so Zoe and Tom together give 4. A repeated word
        // counts once, as the next row shows.
        QTest::newRow("two preferred") << "Zoe Tom" << false << 4;
        QTest::newRow("one preferred twice") << "Ava Ava" << false << 2;
        QTest::newRow("inside another word") << "Tomas" << false << 2;
    }
    void voiceScoring()
    {
        QFETCH(QString, name);
        QFETCH(bool, novelty);
        QFETCH(int, bias);
        QCOMPARE(SpeechSettings::isNoveltyName(name), novelty);
        QCOMPARE(SpeechSettings::modernBias(name), bias);
    }

    void automaticChoice_data()
    {
        QTest::addColumn<QList<SpeechVoice>>("voices");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("candidates");
        // The list order matters: it is the engine order that decides between voices that are
        // otherwise equal.
        const QList<SpeechVoice> mixed = {
            voice("Anna", "de-DE", 3),    voice("Daniel", "en-GB", 2), voice("Marie", "fr-FR", 3),
            voice("Good News", "en-US", 3), voice("Petra", "de-DE", 2),  voice("Kim", "en-US", 2),
        };
        // Marie is dropped for her language and Good News as a novelty, despite quality 3. English
        // voices stay candidates for German, and within quality 2 Daniel goes ahead of Petra, who
        // speaks the language asked for.
        QTest::newRow("german: premium german first, then preferred name")
            << mixed << "de" << QStringList{"Anna", "Daniel", "Petra", "Kim"};
        QTest::newRow("english: other languages dropped") << mixed << "en" << QStringList{"Daniel", "Kim"};
        // "EN-us" doesn't match the prefix "en", so the better voice, of quality 3, is lost and
        // the one of quality 1 remains.
        QTest::newRow("tag prefix is case-sensitive")
            << QList<SpeechVoice>{voice("Low", "EN-us", 3), voice("Up", "en-US", 1)} << "en" << QStringList{"Up"};
        QTest::newRow("equal keep engine order")
            << QList<SpeechVoice>{voice("B", "en-US", 1), voice("A", "en-US", 1)} << "en" << QStringList{"B", "A"};
        // Were 7 compared as a number, Seven would lead. Counted as standard it ties with Zoe,
        // whose preferred name then decides.
        QTest::newRow("odd quality counts as standard")
            << QList<SpeechVoice>{voice("Seven", "en-US", 7), voice("Zoe", "en-US", 1)} << "en"
            << QStringList{"Zoe", "Seven"};
    }
    void automaticChoice()
    {
        QFETCH(QList<SpeechVoice>, voices);
        QFETCH(QString, language);
        QFETCH(QStringList, candidates);
        QCOMPARE(names(SpeechSettings::autoCandidates(voices, language)), candidates);
    }

    void pickerOrder_data()
    {
        QTest::addColumn<QList<SpeechVoice>>("voices");
        QTest::addColumn<QStringList>("order");
        // Here the language outranks quality: Kim with 1 stands before Marie with 3.
        QTest::newRow("english before premium french")
            << QList<SpeechVoice>{voice("Marie", "fr-FR", 3), voice("Kim", "en-US", 1)} << QStringList{"Kim", "Marie"};
        // Names compare by character code, where "Z" comes before "a"; a comparison that ignores
        // case would turn this round.
        QTest::newRow("upper-case before lower-case")
            << QList<SpeechVoice>{voice("alex", "en-US", 1), voice("Zoe", "en-US", 1)} << QStringList{"Zoe", "alex"};
        // Unlike the automatic choice, the picker keeps novelty voices. Bells falls behind Zed of
        // the same quality but stays ahead of Amy, whose quality is lower.
        QTest::newRow("novelty sinks within its quality")
            << QList<SpeechVoice>{voice("Bells", "en-US", 2), voice("Zed", "en-US", 2), voice("Amy", "en-US", 1)}
            << QStringList{"Zed", "Bells", "Amy"};
        QTest::newRow("quality first")
            << QList<SpeechVoice>{voice("Amy", "en-US", 1), voice("Bob", "en-US", 3), voice("Cy", "en-US", 2)}
            << QStringList{"Bob", "Cy", "Amy"};
        QTest::newRow("same name keeps engine order")
            << QList<SpeechVoice>{voice("Kim", "en-GB", 1), voice("Kim", "en-AU", 1)} << QStringList{"Kim", "Kim"};
    }
    void pickerOrder()
    {
        QFETCH(QList<SpeechVoice>, voices);
        QFETCH(QStringList, order);
        const QList<SpeechVoice> sorted = SpeechSettings::pickerOrder(voices);
        QCOMPARE(names(sorted), order);
        // Both names are "Kim", so the comparison above can't see a swap. The language can:
        // sorting by it would have put en-AU first.
        if (QTest::currentDataTag() == QByteArray("same name keeps engine order"))
            QCOMPARE(sorted.first().language, QStringLiteral("en-GB"));
    }
};

QTEST_GUILESS_MAIN(TestSpeechText)
#include "tst_speech_text.moc"
