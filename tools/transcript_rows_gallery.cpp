// Renders each kind of transcript row (user, reply with footer, status with
// tool calls, folded tool steps opened, lane report, compaction marker, the
// finished chrome, a reply being read aloud) over a generated stage picture,
// under a dark and a light skin, with bubbles drawn and without, into PNG
// files: transcript_rows_gallery <output folder>.
#include "GalleryPhoto.h"
#include "GalleryStage.h"
#include "chat/views/CompactionMarkerRow.h"
#include "chat/views/FoldedTools.h"
#include "chat/views/MessageRow.h"
#include "speech/ReadAloud.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// Reads one message aloud, forever; enough to show the speaking look.
class StillReader final : public ReadAloud
{
public:
    // Starts out as the null id, which matches no message because make gives each one a fresh id.
    // The sheet later sets it to the reply that should look as if it were being read.
    QUuid speaking;
    bool isSpeaking() const override { return true; }
    bool isPaused() const override { return false; }
    std::optional<QUuid> activeMessageID() const override { return speaking; }
    std::optional<QString> lastError() const override { return std::nullopt; }
    // The controls do nothing, so no call from a row can change the state that the getters report.
    void toggle(const QString &, const QUuid &, const std::optional<QUuid> &) override {}
    void speak(const QString &, const std::optional<QUuid> &, const std::optional<QUuid> &) override {}
    void pause() override {}
    void resume() override {}
    void rewind() override {}
    void stop() override {}
    void stop(const std::optional<QUuid> &) override {}
    void previewSample() override {}
    void clearError() override {}
};

// The time is counted back from now, so the age stays the same on every run: 5400 seconds is
// always an hour and a half ago. Leaving out calls gives a message with no tool call list at all,
// which is not the same as an empty one.
ChatMessage make(MessageRole role, const QString &content, std::optional<QList<ToolCallRecord>> calls = std::nullopt,
                 qint64 ageSeconds = 300)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.content = content;
    m.toolCalls = std::move(calls);
    m.createdAt = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds);
    return m;
}

// The arguments are passed on as raw JSON text, unparsed. Each record gets its own random id.
ToolCallRecord call(const char *name, const char *arguments)
{
    return ToolCallRecord{QUuid::createUuid().toString(QUuid::WithoutBraces), QString::fromLatin1(name),
                          QString::fromLatin1(arguments)};
}

// Gives every row handlers that can be called but do nothing.
MessageRow::Actions actions()
{
    MessageRow::Actions a;
    a.onCopy = [] {};
    a.onSpeak = [] {};
    a.onRewind = [] {};
    a.onPin = [] {};
    return a;
}

bool save(const QImage &image, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    const bool ok = image.save(path);
    QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << '\n';
    return ok;
}

// A visibility above zero draws bubbles over the photo, while zero or less switches to a flat
// stage. The skin is applied first because the background colour and the rows made below depend on
// it.
void sheet(const QImage &photo, const QString &folder, const QString &skin, double visibility)
{
    SkinStore::shared().apply(skin, false);
    // Declared before the window so that it outlives the rows, which keep a pointer to it and are
    // deleted with the window.
    StillReader reader;
    // With bubbles the wallpaper is on: the dusk picture, dark under the
    // text. Without, the stage is the skin's flat background, and its
    // luminance decides between the skin's inks and the fixed dark ones.
    QImage picture = photo;
    double floor = 0.18;
    if (visibility <= 0) {
        const QColor bg = MirlTheme::bg();
        picture = QImage(photo.size(), QImage::Format_RGB32);
        picture.fill(bg);
        // The weights add up to 1, so the result runs from 0 for black to 1 for white, and a grey
        // with all channels at 0.1 gives 0.1.
        floor = 0.2126 * bg.redF() + 0.7152 * bg.greenF() + 0.0722 * bg.blueF();
    }
    GalleryStage window(picture);
    window.resize(760, 1180);
    const QList<ToolCallRecord> calls{call("run_shell", "{\"command\":\"cmake --build build\"}"),
                                      call("read_file", "{\"path\":\"Sources/App/notes.txt\"}"),
                                      call("str_replace", "{\"path\":\"Sources/App/plan.txt\"}")};
    const int width = 680;
    int y = 24;
    // Rows with wrapped text know their height only for a given width, so that is asked for first
    // and the size hint is the fallback. A row 100 high placed at y = 24 moves y on to 142.
    const auto place = [&](QWidget *w) {
        const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
        w->setGeometry(40, y, width, h);
        y += h + 18;
    };
    const auto row = [&](const ChatMessage &m, bool finished = false, std::optional<LaneDeskPulse> desk = std::nullopt,
                         bool pinned = false) {
        // The window becomes the parent and owns the row, so nothing here deletes it.
        auto *r = new MessageRow(nullptr, &reader, &window);
        MessageRow::Row data;
        data.message = m;
        data.isFinishedTurn = finished;
        data.laneDesk = desk;
        data.isPinned = pinned;
        // Content and stage are set before place, because the height measured there depends on
        // them.
        r->setRow(data, actions());
        r->setStage(visibility, floor);
        place(r);
        return r;
    };
    row(make(MessageRole::user, QStringLiteral("Can you fix the failing build and tell me what broke?")));
    row(make(MessageRole::assistant, QString(), calls));
    auto *steps = new FoldedTools(calls, {QStringLiteral("Looking at the build log first."),
                                          QStringLiteral("The linker misses one source file.")},
                                  &window);
    // Opened before it is placed; otherwise the folded height would be measured and the next row
    // would cover the steps.
    steps->setOpen(true);
    steps->setFloorLuminance(floor);
    place(steps);
    const ChatMessage reply = make(MessageRole::assistant,
                                   QStringLiteral("The build failed because plan.cpp was missing from the target. "
                                                  "I added it to the source list, rebuilt, and all 214 tests pass now."),
                                   std::nullopt, 5400);
    // Set before the row is built, so that the row finds its own message to be the active one from
    // the start.
    reader.speaking = reply.id;
    row(reply, false, std::nullopt, true);
    ChatMessage report = make(MessageRole::user, QStringLiteral("Lane report from Docs.\n\nAll pages written and the index rebuilt."));
    // The message keeps the user role; it is the stage kind that marks it as a lane report.
    report.stageKind = StageKind::laneReport;
    row(report);
    place(new CompactionMarkerRow(make(MessageRole::compaction, QStringLiteral("Context compacted: 48 messages folded")), &window));
    row(make(MessageRole::assistant, QStringLiteral("Done. Anything else?"), std::nullopt, 20), true);
    LaneDeskPulse pulse;
    pulse.running = 2;
    pulse.waitingNames = {QStringLiteral("Docs"), QStringLiteral("Tests")};
    row(make(MessageRole::assistant, QStringLiteral("Two lanes are still at work."), std::nullopt, 20), true, pulse);

    StageBackdrop::of(&window)->setPicture(picture);
    // y already includes the gap of 18 after the last row, so 6 more makes a bottom margin of 24,
    // equal to the one at the top.
    window.resize(760, y + 6);
    window.show();
    QCoreApplication::processEvents();
    // Nothing holds the keyboard focus, so no focus ring shows.
    if (QWidget *focused = window.focusWidget())
        focused->clearFocus();
    // Lets the loss of focus take effect before the window is rendered.
    QCoreApplication::processEvents();
    for (int ratio : {1, 2}) {
        // At ratio 2 a window 760 wide gives an image 1520 pixels wide. The device pixel ratio set
        // next keeps the drawing in window coordinates, so the layout is the same and only the
        // detail is finer.
        QImage image(window.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::black);
        window.render(&image);
        save(image, folder,
             QStringLiteral("transcript_rows_%1_%2@%3x.png")
                 .arg(skin, visibility > 0 ? QStringLiteral("bubbles") : QStringLiteral("plain"))
                 .arg(ratio));
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Work in a throwaway home so the real preferences and skin folder stay untouched.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    // The rows are widgets, so this needs a full QApplication, built after the environment
    // variables above are in place.
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("transcript-rows-gallery");
    QDir().mkpath(folder);
    const QImage photo = photograph(QSize(900, 1400));
    // Two skins, each with and without bubbles and each at two ratios, make eight files.
    for (const QString &skin : {QStringLiteral("basalt"), QStringLiteral("linen-morning")}) {
        sheet(photo, folder, skin, 0.62);
        sheet(photo, folder, skin, 0);
    }
    return 0;
}
