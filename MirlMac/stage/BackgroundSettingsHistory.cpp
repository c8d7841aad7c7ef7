/*
 * Undo and redo for the wallpaper still, built on file copies kept in one history folder. Two
 * stacks hold the paths of those copies, newest first: undo moves the still on screen to the redo
 * stack, and redo moves it back. The coroutines decode off the calling thread first, then check
 * that the object still lives and that no newer image change has raised m_imageGeneration, and
 * only then touch files, stacks and settings. Applying any other source goes through
 * pushCurrentToHistoryIfNeeded(true), which ends the redo line.
 */
#include "BackgroundSettings.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "stage/StagePhotoCredit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {
const QString kNothingToUndo = QStringLiteral("Nothing to undo.");
const QString kUndoMissing = QStringLiteral("Previous image missing from history.");
const QString kUndone = QStringLiteral("Restored previous wallpaper.");
const QString kNothingToRedo = QStringLiteral("Nothing to redo.");
const QString kRedoMissing = QStringLiteral("Image missing from redo history.");
const QString kRedone = QStringLiteral("Restored next wallpaper.");
const QString kDefaultShown = QStringLiteral("System Default: Storm Over Cozumel.");
const QString kCleared = QStringLiteral("Background hidden. Your image is still saved for next time you turn it on.");
} // namespace

// ---- History ----

void BackgroundSettings::removeHistoryFile(const QString &path) const
{
    // Paths come from background.json: only copies in our own history folder
    // are ever deleted.
    const QFileInfo info(path);
    // Cleaning the path first resolves "..": for a file given as history/../x.jpg the folder comes
    // out as the parent and the file is left alone. Files in subfolders of the history folder are
    // refused too.
    if (!info.isAbsolute() || QDir::cleanPath(info.absolutePath()) != m_historyDir)
        return;
    QFile::remove(info.absoluteFilePath());
}

// Returns a path only when the copy was made, so callers never push an entry without a file behind
// it. With the clock at 5000 ms, the prefix "wp-" gives wp-5000.jpg.
std::optional<QString> BackgroundSettings::copyIntoHistory(const QString &source, const QString &prefix) const
{
    const QString target = m_historyDir + u'/' + prefix + QString::number(m_clock->now().toMSecsSinceEpoch())
        + QStringLiteral(".jpg");
    // Two copies within one millisecond collide: the second one fails.
    if (!AtomicFile::copyPrivate(source, target))
        return std::nullopt;
    return target;
}

void BackgroundSettings::trimStack(QStringList &stack) const
{
    // New entries are prepended, so the last one is the oldest. Its file goes with it, or the
    // folder would keep copies that no stack names.
    while (stack.size() > kHistoryLimit)
        removeHistoryFile(stack.takeLast());
}

void BackgroundSettings::pushCurrentToHistoryIfNeeded(bool clearRedo)
{
    if (clearRedo && !m_redoStack.isEmpty()) {
        for (const QString &path : std::as_const(m_redoStack))
            removeHistoryFile(path);
        m_redoStack.clear();
        updateUndoRedo();
    }
    // While a video plays there is no current image path, so the fallback is the saved still.
    // Callers have to run this before they replace that file or path, because it copies whatever
    // is there now.
    const QString source = m_currentImagePath.value_or(m_currentImageFile);
    if (!QFileInfo(source).isFile())
        return;
    const auto copy = copyIntoHistory(source, QStringLiteral("wp-"));
    if (!copy)
        return;
    m_historyStack.prepend(*copy);
    trimStack(m_historyStack);
    updateUndoRedo();
    persist();
}

bool BackgroundSettings::showsDefault() const
{
    return m_customURLString == defaultStageSourceURL();
}

QCoro::Task<> BackgroundSettings::undoWallpaper()
{
    if (m_historyStack.isEmpty()) {
        setStatusMessage(kNothingToUndo);
        co_return;
    }
    QPointer<BackgroundSettings> self(this);
    // Copied out by value: the worker needs its own string, and the stack may change while the
    // decode is awaited.
    const QString previous = m_historyStack.first();
    const quint64 generation = ++m_imageGeneration;
    auto decoding = offThread([previous] { return decodeFile(previous, -1); });
    const Decoded d = co_await decoding;
    // The pointer is tested first, since m_imageGeneration cannot be read once the object is gone.
    // A differing count means another image change began during the decode, and that one wins.
    if (!self || generation != m_imageGeneration)
        co_return;
    const PersistOnce once(*this);
    // Removed by path, not by position, so the entry that was decoded is the one that goes even if
    // another now stands in front.
    m_historyStack.removeOne(previous);

    if (d.image.isNull()) {
        // The entry is dropped; the still on screen and its file stay as they are.
        setStatusMessage(kUndoMissing);
        updateUndoRedo();
        persist();
        co_return;
    }
    if (QFileInfo(m_currentImageFile).isFile()) {
        if (const auto copy = copyIntoHistory(m_currentImageFile, QStringLiteral("redo-"))) {
            m_redoStack.prepend(*copy);
            trimStack(m_redoStack);
        }
        // The copy below fails when its target exists, so the old still has to be out of the way
        // first.
        QFile::remove(m_currentImageFile);
    }
    if (AtomicFile::copyPrivate(previous, m_currentImageFile))
        removeHistoryFile(previous);
    setCurrentImagePath(m_currentImageFile);
    setLoadedImage(d.image, d.luminance);
    setUseVideo(false);
    setVideoFilePath(std::nullopt);
    setIsEnabled(true);
    // showsDefault() compares this string; leaving the default's URL here would still report the
    // default as shown after an undo.
    setCustomURLString(QString());
    setStatusMessage(kUndone);
    updateUndoRedo();
    persist();
}

QCoro::Task<> BackgroundSettings::redoWallpaper()
{
    if (m_redoStack.isEmpty()) {
        setStatusMessage(kNothingToRedo);
        co_return;
    }
    QPointer<BackgroundSettings> self(this);
    const QString next = m_redoStack.first();
    const quint64 generation = ++m_imageGeneration;
    auto decoding = offThread([next] { return decodeFile(next, -1); });
    const Decoded d = co_await decoding;
    if (!self || generation != m_imageGeneration)
        co_return;
    const PersistOnce once(*this);
    m_redoStack.removeOne(next);
    // Passing false keeps the remaining redo entries, so several redos can follow one another.
    pushCurrentToHistoryIfNeeded(false);

    if (d.image.isNull()) {
        setStatusMessage(kRedoMissing);
        updateUndoRedo();
        persist();
        co_return;
    }
    QFile::remove(m_currentImageFile);
    if (AtomicFile::copyPrivate(next, m_currentImageFile))
        removeHistoryFile(next);
    setCurrentImagePath(m_currentImageFile);
    setLoadedImage(d.image, d.luminance);
    setUseVideo(false);
    setVideoFilePath(std::nullopt);
    setIsEnabled(true);
    setStatusMessage(kRedone);
    updateUndoRedo();
    persist();
}

QCoro::Task<> BackgroundSettings::restoreSystemDefaultStage()
{
    // With the default shown but nothing to undo, the restore still runs and applies the shipped
    // still again.
    if (showsDefault() && m_canUndo)
        co_return;
    QPointer<BackgroundSettings> self(this);
    const quint64 generation = ++m_imageGeneration;
    auto decoding = offThread([path = m_env.defaultStagePath] { return decodeFile(path, -1); });
    const Decoded shipped = co_await decoding;
    if (!self || generation != m_imageGeneration)
        co_return;
    const PersistOnce once(*this);
    pushCurrentToHistoryIfNeeded(true);
    setUseVideo(false);
    setVideoFilePath(std::nullopt);
    applyShipDefaultStage(shipped, Kept());
    setPhotoCredit(StagePhotoCatalog::credit(m_customURLString));
    updateUndoRedo();
    setStatusMessage(kDefaultShown);
}

QCoro::Task<> BackgroundSettings::eyeLongPressStageAction()
{
    // A toggle: the first long press brings the default, the next one undoes it. The test matches
    // the guard in restoreSystemDefaultStage(), so the branch taken does not end there at once.
    auto action = showsDefault() && m_canUndo ? undoWallpaper() : restoreSystemDefaultStage();
    co_await action;
}

void BackgroundSettings::clearBackground()
{
    // Nothing is pushed to the history and no file is deleted here.
    ++m_imageGeneration; // a still still being decoded does not come back
    const PersistOnce once(*this);
    setVideoPlaybackPaused(false);
    setIsEnabled(false);
    setLoadedImage(QImage());
    setUseVideo(false);
    setStatusMessage(kCleared);
    persist();
}
