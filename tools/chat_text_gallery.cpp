// Renders the transcript's message text (headings, prose, lists, a table and
// a long code block), the activity marks and the Connect capsule over a
// generated stage picture, under a dark and a light skin, into PNG files:
// chat_text_gallery <output folder>.
#include "GalleryPhoto.h"
#include "GalleryStage.h"
#include "chat/views/ActivityMarks.h"
#include "chat/views/ConnectEmberCapsule.h"
#include "chat/views/MarkdownTextView.h"
#include "chat/MessageInks.h"
#include "kit/FrostedSurface.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// The sample is joined from three pieces, and their order matters: the first leaves the cpp fence
// open, the generated lines fill it, and the last closes it before adding a fence without a
// language.
QString reply()
{
    QString code;
    // The single arg() fills both %1 marks, so the first line reads items[1] and ends in "item 1".
    for (int i = 1; i <= 36; ++i)
        code += QStringLiteral("    total += weigh(items[%1], \"kg\");  // item %1\n").arg(i);
    return QStringLiteral(
               "## Plan for the importer\n"
               "First we **read** the file, then *patch `main.cpp`* and run the ~~old~~ new tests. "
               "See [the notes](https://example.com/notes) and keep <span style='color:transparent'>this</span> visible.\n"
               "\n"
               "1. Build the parser\n"
               "   - with `ninja`\n"
               "   - and ***strong emphasis***\n"
               "2. Run the suite\n"
               "10. Ship it\n"
               "\n"
               "### Timings\n"
               "| step | time | notes | owner | dropped |\n"
               "|---|---|---|---|---|\n"
               "| build | 2 s | with **ccache** | Ana | x |\n"
               "| test | 14 s | `ctest -j8` | Bo | x |\n"
               "| package | 40 s | a long note that wraps inside its cell | Cy | x |\n"
               "\n"
               "```cpp\n"
               "int weighAll(const QList<Item> &items)\n"
               "{\n"
               "    int total = 0;\n")
        + code
        + QStringLiteral("    // A very long line that does not fit the card and must wrap inside it instead of widening the card or scrolling sideways.\n"
                         "    return total;\n"
                         "}\n"
                         "```\n"
                         "\n"
                         "```\n"
                         "plain fence, no language\n"
                         "```\n"
                         "Done.");
}

// Prints the outcome with the full path, for a failed write too, and hands the result back to the
// caller.
bool save(const QImage &image, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    const bool ok = image.save(path);
    QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << '\n';
    return ok;
}

// Lays out one window for the given skin and writes it at two pixel densities. The window lives on
// the stack and is the parent, directly or through a card, of the widgets made with new here, so
// they are deleted with it on return.
void sheet(const QImage &photo, const QString &folder, const QString &skin)
{
    SkinStore::shared().apply(skin, false);
    GalleryStage window(photo);
    const int cardWidth = 700;
    auto *card = new FrostedSurface(MirlTheme::FrostRole::card, FrostShape::roundedRect(Style::Radius::card), &window);
    card->setStroke(true);
    auto *text = new MarkdownTextView(card);
    // The ink a message row gives its text over a drawn bubble on a dark stage.
    const QColor ink = MessageInks::rowInks(1.0, 0.2).text;
    text->setInk(ink);
    text->setMarkdown(reply());
    // The text must be set before its height is asked for, since the height follows from how it
    // wraps at this width. The card leaves 20 pixels on each side: 700 - 40 = 660 for the text.
    const int textWidth = cardWidth - 40;
    const int textHeight = text->heightForWidth(textWidth);
    text->setGeometry(20, 20, textWidth, textHeight);
    card->setGeometry(24, 24, cardWidth, textHeight + 40);

    // The same text still streaming: tables once their delimiter row came, no copy buttons.
    auto *streaming = new FrostedSurface(MirlTheme::FrostRole::card, FrostShape::roundedRect(Style::Radius::card), &window);
    streaming->setStroke(true);
    auto *live = new MarkdownTextView(streaming);
    live->setInk(ink);
    // The bash fence is left unclosed, as in a reply cut off midway.
    live->setMarkdown(QStringLiteral("Working through it:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```bash\nninja -C build\n"), true);
    live->setGeometry(16, 16, 340, live->heightForWidth(340));
    // The text's 16 pixel margins give 340 + 32 = 372. The left edge at 760 clears the first card,
    // which spans 24 to 724.
    streaming->setGeometry(760, 24, 372, live->height() + 32);

    // Marks: resting at 13 and 26; breathing at 18, 32 and 54, faint (0.4)
    // and tinted.
    const int y = streaming->geometry().bottom() + 30;
    (new RestingActivityMark(13, &window))->move(780, y + 20);
    (new RestingActivityMark(26, &window))->move(810, y + 14);
    (new BreathingActivityMark(18, 1.0, std::nullopt, &window))->move(860, y + 18);
    (new BreathingActivityMark(32, 1.0, std::nullopt, &window))->move(900, y + 11);
    (new BreathingActivityMark(54, 1.0, std::nullopt, &window))->move(950, y);
    (new BreathingActivityMark(32, 0.4, std::nullopt, &window))->move(1025, y + 11);
    (new BreathingActivityMark(32, 1.0, QColor(0x6E, 0xD3, 0x8B), &window))->move(1075, y + 11);

    auto *capsule = new ConnectEmberCapsule(QStringLiteral("Connect Pellumbra"), QStringLiteral("person.badge.key"), &window);
    capsule->setGeometry(QRect(QPoint(800, y + 120), capsule->sizeHint()));

    // The column that reaches lower sets the height: the long card with a 24 pixel margin, or the
    // marks and capsule, which start at y.
    window.resize(1180, std::max(card->geometry().bottom() + 24, y + 240));
    // The stage paints the photo itself; the backdrop is given the same one so that both work from
    // one picture.
    StageBackdrop::of(&window)->setPicture(photo);
    window.show();
    // Lets the events queued by showing the window run before the picture is taken. Focus is then
    // dropped, so that no control is drawn as focused.
    QCoreApplication::processEvents();
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    for (int ratio : {1, 2}) {
        // The pixel size grows with the ratio while the layout keeps its logical size: at ratio 2
        // the 1180 wide window fills 2360 pixels. The ratio has to be set before rendering, or the
        // window would cover only a quarter of the larger image. The fill is needed because a new
        // QImage starts with undefined pixels.
        QImage image(window.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::black);
        window.render(&image);
        save(image, folder, QStringLiteral("chat_text_%1@%2x.png").arg(skin).arg(ratio));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The platform must be chosen before QApplication is constructed, which is when Qt reads it;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and data go to a temporary folder, so a run neither picks up nor changes the user's
    // own under these two paths. Declared before the application, the folder is removed only after
    // the application is gone.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    QApplication app(argc, argv);
    // Still pictures: the marks and the capsule hold their breath.
    MotionPreference::shared().setReduceMotion(true);
    // Without an argument the pictures go to a folder under the current directory.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("chat-text-gallery");
    QDir().mkpath(folder);
    // Made once and used for both skins, so the sheets differ by skin and not by what lies behind
    // them.
    const QImage photo = photograph(QSize(1400, 1800));
    sheet(photo, folder, QStringLiteral("basalt"));
    sheet(photo, folder, QStringLiteral("linen-morning"));
    return 0;
}
