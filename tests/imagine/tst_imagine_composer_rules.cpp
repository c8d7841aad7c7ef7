/*
 * Checks the pure rule functions behind the Imagine composer and its gallery by comparing their
 * return values with literal expected texts, symbols, sizes and flags. Qt Test pairs each slot
 * with the slot of the same name plus "_data": the data slot fills a table, then the test slot
 * runs once per row and fetches the columns by name. Slots without a table hold their cases
 * inline. The rows share nothing but two constant sample results, one still and one video, so
 * tests can run alone or in any order.
 */
#include "imagine/ImagineComposerRules.h"

#include <QTest>

using namespace ImagineComposer;

namespace {
// Sets just the id, kind and prompt; the other fields keep their defaults. Each call draws a new
// random UUID, so two results with the same kind and prompt still have different ids.
ImagineResult make(ImagineMediaKind kind, const QString &prompt = QStringLiteral("p"))
{
    ImagineResult item;
    item.id = QUuid::createUuid();
    item.kind = kind;
    item.prompt = prompt;
    return item;
}
const auto still = make(ImagineMediaKind::still);
const auto video = make(ImagineMediaKind::video);
} // namespace

class TestImagineComposerRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The card's states: title, placeholder, film and Sparkle buttons.
    void cardStates_data()
    {
        // Each row must stream its values in this column order and with these exact types, because
        // Qt Test checks the type of every value against its column. A plain "" or "x" is accepted
        // for a QString column since Qt Test converts C strings.
        QTest::addColumn<std::optional<ImagineResult>>("selected");
        QTest::addColumn<std::optional<ImagineResult>>("reference");
        QTest::addColumn<bool>("armed");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<bool>("filmEnabled");
        QTest::addColumn<QString>("sparkleSymbol");
        QTest::addColumn<bool>("sparkleEnabled");
        QTest::addColumn<QString>("sparkleHelp");
        // A typed empty optional is needed here: a bare std::nullopt has another type and would
        // not match the column.
        const std::optional<ImagineResult> none;
        const QString fresh = QStringLiteral("Imagine \u2014 describe the image, then Sparkle");
        const QString edit = QStringLiteral("Imagine edit \u2014 describe changes to this image\u2026");
        const QString motion = QStringLiteral("Imagine video \u2014 describe the motion\u2026 (optional), then Sparkle");
        QTest::newRow("nothing, no prompt") << none << none << false << false << "" << "New still" << fresh << false
                                            << "sparkles" << false << "Generate still (Ctrl+Return)";
        QTest::newRow("nothing, prompt") << none << none << false << false << "fox" << "New still" << fresh << false
                                         << "sparkles" << true << "Generate still (Ctrl+Return)";
        // Whitespace alone must count as no prompt, so Sparkle stays disabled just as for "".
        QTest::newRow("blank prompt is empty") << none << none << false << false << " \t\n " << "New still" << fresh << false
                                               << "sparkles" << false << "Generate still (Ctrl+Return)";
        QTest::newRow("still on canvas") << std::optional(still) << none << false << false << "x" << "Edit still" << edit << true
                                         << "sparkles" << true << "Edit canvas still (Ctrl+Return)";
        // A video on the canvas can be neither edited nor used as the source of a new video, so
        // the card falls back to the new-still texts and the film button is off.
        QTest::newRow("video on canvas") << std::optional(video) << none << false << false << "" << "New still" << fresh << false
                                         << "sparkles" << false << "Generate still (Ctrl+Return)";
        // The reference alone is enough to enable film, yet title and placeholder depend on the
        // canvas selection and so stay those of a new still.
        QTest::newRow("kept reference, empty canvas") << none << std::optional(still) << false << false << "" << "New still"
                                                      << fresh << true << "sparkles" << false << "Generate still (Ctrl+Return)";
        // When armed, the prompt is optional: Sparkle is enabled with an empty one, unlike in the
        // unarmed rows above.
        QTest::newRow("armed, no prompt") << std::optional(still) << none << true << false << "" << "Make Video" << motion << true
                                          << "film.fill" << true << "Make video from canvas still (Ctrl+Return)";
        // A running job turns Sparkle into an enabled Stop button, while film goes off because
        // canMakeVideo is given the running flag.
        QTest::newRow("running") << std::optional(still) << none << false << true << "x" << "Edit still" << edit << false
                                 << "stop.fill" << true << "Stop";
        // canMakeVideo gets the same arguments as in the row above, where film ended up disabled,
        // so here it is the armed flag that keeps film enabled during a job.
        QTest::newRow("armed and running") << std::optional(still) << none << true << true << "" << "Make Video" << motion << true
                                           << "stop.fill" << true << "Stop";
    }
    void cardStates()
    {
        QFETCH(std::optional<ImagineResult>, selected);
        QFETCH(std::optional<ImagineResult>, reference);
        QFETCH(bool, armed);
        QFETCH(bool, running);
        QFETCH(QString, prompt);
        QFETCH(QString, title);
        QFETCH(QString, placeholder);
        QFETCH(bool, filmEnabled);
        QFETCH(QString, sparkleSymbol);
        QFETCH(bool, sparkleEnabled);
        QFETCH(QString, sparkleHelp);
        QCOMPARE(modeTitle(armed, selected), title);
        // The namespace is spelled out because the fetched local variable named placeholder hides
        // the function.
        QCOMPARE(ImagineComposer::placeholder(armed, selected), placeholder);
        const bool canVideo = canMakeVideo(running, reference, selected);
        const auto film = filmButton(armed, canVideo);
        QCOMPARE(film.enabled, filmEnabled);
        // The symbol follows the armed flag alone, so it is derived here instead of taking a
        // column.
        QCOMPARE(film.symbol, armed ? QStringLiteral("film.fill") : QStringLiteral("film"));
        const bool selectedIsStill = selected && selected->isStill();
        // The result of canMakeVideo feeds both the film button and canGenerate, so one wrong
        // answer there can show up in either button.
        const auto sparkle = sparkleButton(running, armed, canGenerate(running, armed, canVideo, prompt), selectedIsStill);
        QCOMPARE(sparkle.symbol, sparkleSymbol);
        QCOMPARE(sparkle.enabled, sparkleEnabled);
        QCOMPARE(sparkle.lit, sparkleEnabled);
        QCOMPARE(sparkle.help, sparkleHelp);
        // The armed look (1.5-point ring) only while no job runs.
        QCOMPARE(sparkle.armedLook, armed && !running);
    }

    void fieldHeights_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("minHeight");
        QTest::addColumn<double>("maxHeight");
        // This row and the one for 30 fit size + 8 and 10 * size + 20: 15 gives 23 and 170, 30
        // gives 38 and 320. For 10 the same sums would give 18 and 120, but the floors raise them
        // to 22 and 140.
        QTest::newRow("15") << 15.0 << 23.0 << 170.0;
        QTest::newRow("10: both floors") << 10.0 << 22.0 << 140.0;
        QTest::newRow("30") << 30.0 << 38.0 << 320.0;
    }
    void fieldHeights()
    {
        QFETCH(double, size);
        QFETCH(double, minHeight);
        QFETCH(double, maxHeight);
        // Qualified because inside this slot the bare name would find the slot itself, not the
        // namespace function.
        const auto heights = ImagineComposer::fieldHeights(size);
        QCOMPARE(heights.minHeight, minHeight);
        QCOMPARE(heights.maxHeight, maxHeight);
    }

    void optionRowAndLabels()
    {
        using C = OptionChip;
        // The lists are compared in order, so moving a chip fails the test too. The outer
        // parentheses keep the preprocessor from splitting the braced list at its commas.
        QCOMPARE(optionChips(ImagineQuality::imagine2, false), (QList<C>{C::model, C::renderQuality, C::resolution, C::aspect, C::count}));
        QCOMPARE(optionChips(ImagineQuality::imagine1, true), (QList<C>{C::model, C::aspect, C::count, C::sources}));
        QCOMPARE(optionChips(ImagineQuality::quality, false), (QList<C>{C::model, C::aspect, C::count}));
        QCOMPARE(modelChipTitle(ImagineQuality::imagine2), QStringLiteral("2.0"));
        QCOMPARE(modelRowText(ImagineQuality::imagine2), QStringLiteral("Imagine 2.0 \u00B7 Default \u00B7 mirl-imagine-image-2.0"));
        QCOMPARE(renderQualityRowText(ImagineRenderQuality::automatic), QStringLiteral("Auto \u00B7 Low for new stills, medium for edits"));
        QCOMPARE(label(ImagineResolution::twoK), QStringLiteral("2K"));
        QCOMPARE(title(ImagineAspect::phoneTall), QStringLiteral("9:19.5"));
        QCOMPARE(aspectRowText(ImagineAspect::automatic), QStringLiteral("Auto \u00B7 Model picks"));
        QCOMPARE(countRowText(1), QStringLiteral("1 still"));
        QCOMPARE(countRowText(10), QStringLiteral("10 stills"));
        QCOMPARE(sourcesChipTitle(1), QStringLiteral("1 sources"));
    }

    void countLabel_data()
    {
        QTest::addColumn<int>("stills");
        QTest::addColumn<int>("videos");
        QTest::addColumn<QString>("text");
        // A kind with no items is left out of the text, and "Empty" appears only when both counts
        // are zero.
        QTest::newRow("empty") << 0 << 0 << "Empty";
        QTest::newRow("one still") << 1 << 0 << "1 image";
        QTest::newRow("stills") << 12 << 0 << "12 images";
        QTest::newRow("one video") << 0 << 1 << "1 video";
        QTest::newRow("videos") << 0 << 2 << "2 videos";
        QTest::newRow("3+1") << 3 << 1 << "3 images \u00B7 1 video";
        QTest::newRow("1+1") << 1 << 1 << "1 image \u00B7 1 video";
    }
    void countLabel()
    {
        QFETCH(int, stills);
        QFETCH(int, videos);
        QFETCH(QString, text);
        QList<ImagineResult> items;
        // Videos go in first although the expected text names images first. For "3+1" the list is
        // one video, then three stills, and the label must still read "3 images · 1 video", so it
        // cannot follow list order.
        for (int i = 0; i < videos; ++i)
            items << make(ImagineMediaKind::video);
        for (int i = 0; i < stills; ++i)
            items << make(ImagineMediaKind::still);
        QCOMPARE(galleryCountLabel(items), text);
    }

    void borderPrecedence()
    {
        // The accent has little green, 20 of 255 or about 0.08, so the check for more than 0.8
        // below cannot pass if the accent colour is returned by mistake.
        const QColor accent(10, 20, 200);
        const auto both = galleryThumbBorder(true, true, accent);
        QCOMPARE(both.width, 2.0);
        QCOMPARE(both.color.greenF() > 0.8f, true); // the green reference border wins
        const auto selected = galleryThumbBorder(true, false, accent);
        // rgb() drops the alpha value, so this compares the red, green and blue parts only.
        QCOMPARE(selected.color.rgb(), accent.rgb());
        QCOMPARE(selected.width, 2.0);
        QCOMPARE(galleryThumbBorder(false, false, accent).width, 1.0);
    }

    void accessibilityLabel()
    {
        // Surrounding whitespace is trimmed from the prompt, and passing true adds the "on stage"
        // ending.
        QCOMPARE(galleryAccessibilityLabel(make(ImagineMediaKind::still, QStringLiteral("  a red fox \n")), true),
                 QStringLiteral("Gallery still, a red fox, on stage"));
        // A prompt that is blank after trimming is replaced by a fallback word, here "Video".
        QCOMPARE(galleryAccessibilityLabel(make(ImagineMediaKind::video, QStringLiteral("   ")), false),
                 QStringLiteral("Gallery video, Video"));
        // Eighty characters is the longest prompt kept whole. With 81, the first 80 remain and an
        // ellipsis is added.
        const QString eighty(80, QLatin1Char('a'));
        QCOMPARE(galleryAccessibilityLabel(make(ImagineMediaKind::still, eighty), false), QStringLiteral("Gallery still, ") + eighty);
        QCOMPARE(galleryAccessibilityLabel(make(ImagineMediaKind::still, eighty + QLatin1Char('b')), false),
                 QStringLiteral("Gallery still, ") + eighty + QStringLiteral("\u2026"));
    }

    void thumbMenus()
    {
        // Separators become "-", so a single list comparison covers the wording, the order and the
        // grouping of the menu.
        auto titles = [](const QList<ThumbMenuEntry> &entries) {
            QStringList out;
            for (const auto &entry : entries)
                out << (entry.action == ThumbAction::separator ? QStringLiteral("-") : entry.title);
            return out;
        };
        QCOMPARE(titles(galleryThumbMenu(still, false)),
                 (QStringList{"Put on canvas", "Add as edit source", "Make video from this", "-", "Make wallpaper",
                              "Save to Downloads", "Copy image", "Reveal in Files", "Clear canvas", "-",
                              "Delete from Gallery\u2026"}));
        // A video's menu lacks the canvas, edit source and make-video entries and copies a file
        // instead of an image. "Undo delete" is expected here, where the flag is true, and not in
        // the list above.
        QCOMPARE(titles(galleryThumbMenu(video, true)),
                 (QStringList{"Make video wallpaper", "Save to Downloads", "Copy file", "Reveal in Files", "Clear canvas", "-",
                              "Undo delete", "Delete from Gallery\u2026"}));
        // last() needs a non-empty list. The comparison above leaves the slot when it fails, so
        // this line is reached only with the full menu.
        QVERIFY(galleryThumbMenu(video, true).last().destructive);
    }

    void stillActions()
    {
        auto titles = [](const QList<ActionSegment> &segments) {
            QStringList out;
            for (const auto &segment : segments)
                out << segment.title;
            return out;
        };
        QCOMPARE(titles(stillActionSegments(still, false)),
                 (QStringList{"Copy", "Save", "Reveal", "Make Wallpaper", "Make Video", "Clear"}));
        // Index 4 is the "Make Video" position in the list above; with true, that same segment
        // becomes "Go". Inserting a segment before it means updating this index.
        QCOMPARE(stillActionSegments(still, true)[4].title, QStringLiteral("Go"));
        QCOMPARE(stillActionSegments(still, true)[4].help, QStringLiteral("Start video now with current prompt"));
        // A video gets no such segment even when the flag is true, which leaves five.
        QCOMPARE(titles(stillActionSegments(video, true)), (QStringList{"Copy", "Save", "Reveal", "Make Wallpaper", "Clear"}));
        QCOMPARE(trayStillSegments().size(), 5);
    }

    void dropNames_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("jpeg") << "image/jpeg" << "drop.jpg";
        QTest::newRow("webp") << "image/webp" << "drop.webp";
        QTest::newRow("tiff") << "image/tiff" << "drop.tiff";
        QTest::newRow("gif") << "image/gif" << "drop.gif";
        QTest::newRow("png") << "image/png" << "drop.png";
        // A type that names no concrete image format falls back to the png name.
        QTest::newRow("generic image") << "application/x-qt-image" << "drop.png";
    }
    void dropNames()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QCOMPARE(dropSuggestedName(type), name);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed, but the functions tested must
// not rely on a GUI application either. The moc file is included afterwards because the Q_OBJECT
// class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestImagineComposerRules)
#include "tst_imagine_composer_rules.moc"
