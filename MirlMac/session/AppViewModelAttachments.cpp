// The staged attachments of each pane: drops, files and image data, the live
// and parked lists, removal and clearing with the staged copies.
#include "AppViewModel.h"

#include "agent/WorkspaceManager.h"
#include "session/AttachmentTempStore.h"
#include "session/FilePeek.h"
#include "store/ConversationStore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QPointer>

namespace {

// Stages dropped files and pictures for a session, and removes or clears them again. droppedItems
// splits a drop into items; ingestDrop hands them to attachFile or attachImageData, which both
// wait for the store in finishStaging and go through acceptStaged to appendAttachment. The
// selected session's list is m_attachments; the lists of other sessions are parked in
// m_attachmentsBySession under their IDs. Removing and clearing raise m_attachmentGeneration, and
// a staging begun under an older value is discarded when it ends.
AttachedFile attachedFile(const StagedAttachment &staged)
{
    AttachedFile file;
    file.id = staged.id;
    file.url = staged.url;
    file.displayPath = staged.displayPath;
    file.inlineContent = staged.inlineContent;
    file.byteCount = staged.byteCount;
    file.isImage = staged.isImage;
    file.mimeType = staged.mimeType;
    file.isOwnedTemp = staged.isOwnedTemp;
    file.originalByteCount = staged.originalByteCount;
    return file;
}

// The key by which paths are compared here. The cleaning works on the text alone: "/a/./b" and
// "/a//b" both become "/a/b", while a link is not followed.
QString pathOf(const QUrl &url)
{
    return QDir::cleanPath(url.toLocalFile());
}

// Sums the staged sizes, not the original ones; an empty list gives 0. The result is what the
// limits are checked against.
qint64 totalBytes(const QList<AttachedFile> &files)
{
    qint64 total = 0;
    for (const AttachedFile &file : files)
        total += file.byteCount;
    return total;
}

// The name without its extension: "Screenshot.png" gives "Screenshot".
QString withoutExtension(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The dot must come after the first character of the last path part, so a leading dot starts
    // no extension. For ".png" the slash is -1 and the dot 0; 0 > 0 fails and the whole name is
    // kept.
    return dot > slash + 1 ? name.left(dot) : name;
}

} // namespace

QList<AppViewModel::DroppedItem> AppViewModel::droppedItems(const QMimeData &mimeData)
{
    QList<DroppedItem> items;
    // Local files win: a drop that offers both files and image bytes yields the files alone.
    for (const QUrl &url : mimeData.urls()) {
        if (url.isLocalFile())
            items.append(DroppedItem{url, {}, {}});
    }
    if (!items.isEmpty())
        return items;

    // Image bytes, in the order of preference of their types.
    static const std::pair<QString, QString> imageTypes[] = {
        {QStringLiteral("image/png"), QStringLiteral("png")},   {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
        {QStringLiteral("image/gif"), QStringLiteral("gif")},   {QStringLiteral("image/webp"), QStringLiteral("webp")},
        {QStringLiteral("image/tiff"), QStringLiteral("tiff")},
    };
    // The first type present ends the search, so one picture offered in several formats becomes
    // one item, with its bytes passed on unchanged.
    for (const auto &[type, extension] : imageTypes) {
        if (mimeData.hasFormat(type))
            return {DroppedItem{{}, mimeData.data(type), extension}};
    }
    // A picture offered in none of the types above is encoded as PNG. If the encoding writes
    // nothing, the item has empty data, which ingestDrop accepts without staging it.
    if (mimeData.hasImage()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        qvariant_cast<QImage>(mimeData.imageData()).save(&buffer, "png");
        return {DroppedItem{{}, png, QStringLiteral("png")}};
    }
    return items;
}

// Returns whether the drop held a local file or an image, not whether something was attached: a
// lone folder gives true, an empty list false.
bool AppViewModel::ingestDrop(const QList<DroppedItem> &items, const std::optional<QUuid> &pane)
{
    if (items.isEmpty())
        return false;
    // Every staging this drop starts carries the generation it began under, so
    // a removal or clearing made meanwhile wins.
    const quint64 generation = m_attachmentGeneration;
    bool took = false;
    for (const DroppedItem &item : items) {
        if (item.fileURL.isLocalFile()) {
            took = true;
            const QFileInfo info(item.fileURL.toLocalFile());
            if (!info.exists() || info.isDir())
                continue; // a dropped folder is ignored without a message
            // The task is not awaited. It runs on by itself after the drop has returned, so
            // several items may be in preparation at once.
            attachFile(item.fileURL, pane, generation);
        } else if (!item.imageExtension.isEmpty()) {
            took = true;
            if (item.imageData.isEmpty())
                continue;
            attachImageData(item.imageData, QStringLiteral("Screenshot.") + item.imageExtension, pane, generation);
        } else {
            continue;
        }
        // Reached when a staging was started for the item; the skipped ones continue past it, so a
        // drop of folders alone does not move the focus.
        if (pane)
            focusSplitPane(*pane);
    }
    return took;
}

// The arguments are taken by value because the coroutine can outlive its caller's variables. Gives
// true once the file is in the list, false for a duplicate, a refusal or a failure.
QCoro::Task<bool> AppViewModel::attachFile(QUrl url, std::optional<QUuid> pane, std::optional<quint64> generation)
{
    if (generation && *generation != m_attachmentGeneration)
        co_return false;

    // Settled before the wait, since the selection may change while the file is prepared.
    const std::optional<QUuid> target = pane ? pane : selectedID();
    // A file of a project is read from the held project folder, and a link
    // in it that leads out of the project is refused: a command may have
    // planted one where a project file was. Others are resolved through the
    // workspace, which follows links into the project.
    const QString dropped = pathOf(url);
    QString chosen = dropped;
    std::optional<ConfinedLocation> confined;
    if (const std::shared_ptr<const WorkspaceManager> project = projectHolding(dropped, target)) {
        try {
            confined = project->confine(dropped);
            chosen = confined->path();
        } catch (const WorkspaceError &error) {
            setErrorMessage(error.kind() == WorkspaceError::Kind::pathOutsideWorkspace
                                ? FilePeek::leavesProject(relativePath(url, target).value_or(dropped))
                                : error.description());
            co_return false;
        }
    } else if (m_workspace->rootPath()) {
        // A refusal is not reported here. Staging goes on without a confined location, and with
        // the dropped path if resolvePath was what threw.
        try {
            chosen = m_workspace->resolvePath(dropped);
            confined = m_workspace->confine(dropped);
        } catch (const WorkspaceError &) {
        }
    }

    // The duplicate check uses the chosen path rather than the dropped one, so it has to follow
    // the resolution above.
    const QList<AttachedFile> list = attachmentsForPane(target);
    for (const AttachedFile &file : list) {
        if (pathOf(file.url) == chosen)
            co_return false;
    }
    // Where relativePath gives nothing, the bare file name is shown: "/tmp/notes.txt" becomes
    // "notes.txt".
    const QString displayPath =
        relativePath(QUrl::fromLocalFile(chosen), target).value_or(QFileInfo(chosen).fileName());

    // The count and total are those of this moment; acceptStaged checks them again against the
    // list it finds after the wait.
    QCoro::Task<StagedAttachment> staging =
        m_attachmentStore->stageFile(chosen, displayPath, list.size(), totalBytes(list), confined);
    const bool staged = co_await finishStaging(std::move(staging), pane, target);
    co_return staged;
}

QCoro::Task<bool> AppViewModel::attachImageData(QByteArray data, QString suggestedName, std::optional<QUuid> pane,
                                                std::optional<quint64> generation)
{
    if (generation && *generation != m_attachmentGeneration)
        co_return false;
    if (data.isEmpty())
        co_return false;

    const std::optional<QUuid> target = pane ? pane : selectedID();
    const QList<AttachedFile> list = attachmentsForPane(target);

    // The same picture dropped again is not staged twice. Size and name
    // only narrow the candidates: the bytes decide.
    const QString stem = withoutExtension(suggestedName);
    std::optional<QByteArray> digest;
    for (const AttachedFile &file : list) {
        if (file.originalByteCount != data.size() || !file.displayPath.contains(stem))
            continue;
        // Computed at most once, and only when a candidate has passed the cheap checks.
        if (!digest)
            digest = AttachmentTempStore::digest(data);
        // digest holds a value by now, so a staged file that has no digest to give does not match.
        if (m_attachmentStore->sourceDigest(file.url) == digest)
            co_return false;
    }

    QCoro::Task<StagedAttachment> staging =
        m_attachmentStore->stageImage(data, suggestedName, list.size(), totalBytes(list));
    const bool staged = co_await finishStaging(std::move(staging), pane, target);
    co_return staged;
}

// The common end of both kinds of staging. pane is what the caller named, target the session it
// stood for at the start; acceptStaged needs both.
QCoro::Task<bool> AppViewModel::finishStaging(QCoro::Task<StagedAttachment> staging, std::optional<QUuid> pane,
                                              std::optional<QUuid> target)
{
    // The staging was started just now, under the current generation.
    const quint64 startGeneration = m_attachmentGeneration;
    // The model may be destroyed during the wait. After it, no member may be touched until
    // gone(self) has been asked, which is why the catch block only notes the failure.
    QPointer<AppViewModel> self(this);
    StagedAttachment staged;
    std::optional<QString> failure;
    try {
        staged = co_await std::move(staging);
    } catch (const MirlError &error) {
        failure = error.description();
    }
    if (gone(self))
        co_return false;
    if (failure) {
        // A failure of an item that was cleared or removed meanwhile is no longer of interest and
        // stays silent.
        if (m_attachmentGeneration == startGeneration)
            setErrorMessage(failure);
        co_return false;
    }
    co_return acceptStaged(staged, pane, target, startGeneration);
}

// Nothing in here waits, so the checks and the append see the same list. Each refusal deletes the
// staged copy if there is one.
bool AppViewModel::acceptStaged(const StagedAttachment &staged, const std::optional<QUuid> &pane,
                                const std::optional<QUuid> &target, quint64 startGeneration)
{
    const AttachedFile file = attachedFile(staged);
    // Cleared or removed while the item was being prepared: it is not added.
    if (m_attachmentGeneration != startGeneration) {
        deleteStagedCopy(file);
        return false;
    }
    // Another staging for the same pane may have finished meanwhile.
    const QList<AttachedFile> list = attachmentsForPane(target);
    // An attachment without its own copy points at the source file, so an equal path means the
    // same file. There is no copy to delete on this return.
    if (!file.isOwnedTemp) {
        for (const AttachedFile &existing : list) {
            if (pathOf(existing.url) == pathOf(file.url))
                return false;
        }
    }
    // Two stagings started from the same list may each fit alone but not together; the one that
    // finishes second is refused here.
    try {
        const qint64 charge = file.isImage ? AttachmentTempStore::imageCharge(file.originalByteCount)
                                           : AttachmentTempStore::fileCharge(file.byteCount);
        AttachmentTempStore::checkLimits(list.size(), 0, totalBytes(list), charge);
    } catch (const MirlError &error) {
        deleteStagedCopy(file);
        setErrorMessage(error.description());
        return false;
    }
    // A call without a pane goes to the session that was selected when it
    // started, even when the selection moved on meanwhile.
    appendAttachment(file, pane || target == selectedID() ? pane : target);
    return true;
}

// For the selected session the live list counts, even if a parked entry exists: an append without
// a pane updates the live list alone.
QList<AttachedFile> AppViewModel::attachmentsForPane(const std::optional<QUuid> &pane) const
{
    if (!pane || pane == selectedID())
        return m_attachments;
    return m_attachmentsBySession.value(*pane);
}

void AppViewModel::appendAttachment(const AttachedFile &record, const std::optional<QUuid> &pane)
{
    if (!pane || pane == selectedID()) {
        m_attachments.append(record);
        // The parked entry is replaced by the whole live list, so the two agree again.
        if (pane)
            m_attachmentsBySession.insert(*pane, m_attachments);
    } else {
        m_attachmentsBySession[*pane].append(record);
    }
    // Adding leaves the generation alone. Otherwise, in a drop of three files, the first to finish
    // would discard the other two.
    bumpAttachmentCounters(false);
}

// Goes from cheap to costly: size, then path, then digest. Two pictures without a digest are not
// taken for the same.
bool AppViewModel::isSameImage(const AttachedFile &a, const AttachedFile &b) const
{
    if (!a.isImage || !b.isImage || a.originalByteCount != b.originalByteCount)
        return false;
    if (pathOf(a.url) == pathOf(b.url))
        return true;
    const auto digestA = m_attachmentStore->sourceDigest(a.url);
    return digestA && digestA == m_attachmentStore->sourceDigest(b.url);
}

// The guard protects the user's own file, which an attachment without a staged copy points at.
void AppViewModel::deleteStagedCopy(const AttachedFile &file) const
{
    if (file.isOwnedTemp)
        QFile::remove(file.url.toLocalFile());
}

// Works in three steps: collect the item's paths from every list, find its pictures in the
// target's list, then filter all lists. The live and parked lists can hold the same item, so one
// list is not enough.
void AppViewModel::removeAttachment(const QUuid &attachmentID, const std::optional<QUuid> &pane)
{
    // The paths of the item wherever it is staged.
    QSet<QString> paths;
    auto notePath = [&](const QList<AttachedFile> &list) {
        for (const AttachedFile &file : list) {
            if (file.id == attachmentID) {
                paths.insert(pathOf(file.url));
                return;
            }
        }
    };
    notePath(m_attachments);
    for (const QList<AttachedFile> &parked : std::as_const(m_attachmentsBySession))
        notePath(parked);

    const std::optional<QUuid> selected = selectedID();
    const std::optional<QUuid> target = pane ? pane : selected;
    const bool targetParked = target && m_attachmentsBySession.contains(*target);
    const QList<AttachedFile> reference = targetParked ? m_attachmentsBySession.value(*target) : m_attachments;

    // In the target's own list, a second staging of the same picture goes too.
    QList<AttachedFile> twins;
    for (const AttachedFile &file : reference) {
        if (file.isImage && (file.id == attachmentID || paths.contains(pathOf(file.url))))
            twins.append(file);
    }
    auto doomed = [&](const AttachedFile &file, bool ownList) {
        if (file.id == attachmentID || paths.contains(pathOf(file.url)))
            return true;
        // Equal content counts in the target's own list alone; the same picture staged separately
        // for another session stays.
        return ownList && std::any_of(twins.cbegin(), twins.cend(),
                                      [&](const AttachedFile &twin) { return isSameImage(twin, file); });
    };
    auto filter = [&](QList<AttachedFile> &list, bool ownList) {
        // The predicate also deletes the copy. Where two lists share one, the second deletion
        // finds no file and changes nothing.
        list.removeIf([&](const AttachedFile &file) {
            if (!doomed(file, ownList))
                return false;
            deleteStagedCopy(file);
            return true;
        });
    };

    filter(m_attachments, !target || target == selected);
    // keys() returns a separate list, so the entries can be changed during the loop.
    for (const QUuid &key : m_attachmentsBySession.keys())
        filter(m_attachmentsBySession[key], key == target);
    // Raised even when nothing matched, which discards the stagings still in progress.
    bumpAttachmentCounters(true);
}

void AppViewModel::clearAttachments()
{
    for (const AttachedFile &file : std::as_const(m_attachments))
        deleteStagedCopy(file);
    m_attachments.clear();
    bumpAttachmentCounters(true);

    // The rest of the staging folder is emptied, but the copies other
    // sessions still have staged stay: clearing one pane leaves the others whole.
    QSet<QString> parkedCopies;
    const std::optional<QUuid> selected = selectedID();
    for (auto it = m_attachmentsBySession.cbegin(); it != m_attachmentsBySession.cend(); ++it) {
        // This is the session being cleared, so its parked copies are not spared.
        if (it.key() == selected)
            continue;
        for (const AttachedFile &file : it.value()) {
            if (file.isOwnedTemp)
                parkedCopies.insert(pathOf(file.url));
        }
    }
    m_attachmentStore->purgeAllExcept(parkedCopies);
}

// Clears one session, the selected one by default, and leaves the copies of the others alone.
void AppViewModel::clearStagedAttachments(bool usingParked, const std::optional<QUuid> &sessionID)
{
    Q_UNUSED(usingParked)
    const std::optional<QUuid> selected = selectedID();
    const std::optional<QUuid> target = sessionID ? sessionID : selected;
    const bool live = !target || target == selected;

    QList<AttachedFile> items = target ? m_attachmentsBySession.value(*target) : QList<AttachedFile>();
    if (live)
        items += m_attachments;
    // For the selected session the live and parked lists may name the same copy; each path is
    // handled once.
    QSet<QString> seen;
    for (const AttachedFile &file : std::as_const(items)) {
        const QString path = pathOf(file.url);
        if (seen.contains(path))
            continue;
        seen.insert(path);
        deleteStagedCopy(file);
    }
    // The entry stays as an empty list, so removeAttachment still finds one for this session.
    if (target)
        m_attachmentsBySession.insert(*target, {});
    if (live)
        m_attachments.clear();
    bumpAttachmentCounters(true);
}

// The generation tells stagings in progress that they are outdated; the epoch moves on every
// change, additions included. Both are set before announce.
void AppViewModel::bumpAttachmentCounters(bool generation)
{
    if (generation)
        ++m_attachmentGeneration;
    ++m_attachmentEpoch;
    announce();
}
