// Sends, the queue of sends made while a run is live, and the copy of a
// send's attachments into the project's inbox folder.
#include "AppViewModel.h"

#include "agent/WorkspaceManager.h"
#include "harness/HarnessFiles.h"
#include "model/Conversation.h"
#include "model/RailTitle.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "platform/Text.h"
#include "session/AttachmentTempStore.h"
#include "store/ConversationStore.h"
#include "store/LiveTurnJournal.h"
#include "platform/WorkerPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace {

const QString inboxFolder = QStringLiteral(".pellumbra-inbox");
// A message carries at most this many images; further ones are only listed.
constexpr int maxImageParts = 4;
// A send that repeats a live session's latest text within this time is an echo.
constexpr qint64 echoWindowMs = 12000;
// Inline text longer than this is cut in the attachment block.
constexpr int inlineCharacterLimit = 60000;

bool isNewline(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x0B) || c == QChar(0x0C) ||
           c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029);
}

QString trimNewlines(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isNewline(text.at(start)))
        ++start;
    while (end > start && isNewline(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString lastPathComponent(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool hasImages(const ChatMessage &message)
{
    return message.imageParts && !message.imageParts->isEmpty();
}

} // namespace

void AppViewModel::send(const std::optional<QString> &composerText, const std::optional<QUuid> &sessionID)
{
    // The draft cleared, the message stored, the session running: one change
    // for the views to follow.
    const ChangeBatch batch(*this);
    const QString text = Text::trimmed(composerText.value_or(m_draft));
    const std::optional<QUuid> selected = selectedID();
    const std::optional<QUuid> target = sessionID ? sessionID : selected;
    noteNamingSkippedIfNeeded(target);

    const bool live = !target || target == selected;
    const QList<AttachedFile> staged = live ? m_attachments : m_attachmentsBySession.value(*target);
    const QList<AttachedFile> mirrored = mirrorAttachmentsIntoProject(staged, target);
    const QString content = composeUserMessage(text, mirrored);

    // The staged images are read now: clearing the attachments below deletes
    // the staged copies.
    QList<ImageSource> sources;
    bool needsCompression = false;
    for (const AttachedFile &file : staged) {
        if (!file.isImage || !file.isOwnedTemp)
            continue;
        // Read as every attachment is: never a pipe put in its place, never a secret.
        WorkspaceManager::FileBytes image;
        try {
            image = WorkspaceManager::readFileAt(file.url.toLocalFile(), file.displayPath,
                                                 AttachmentTempStore::maxItemBytes);
        } catch (const MirlError &) {
            continue;
        }
        if (image.size > AttachmentTempStore::maxItemBytes)
            continue;
        ImageSource source{image.bytes, file.mimeType.value_or(QStringLiteral("image/jpeg")), file.displayPath};
        needsCompression = needsCompression || source.data.size() > AttachmentTempStore::imageTargetBytes;
        sources.append(source);
    }

    if (content.isEmpty())
        return;

    setDraft(QString());
    clearStagedAttachments(!live, target);
    setErrorMessage(std::nullopt);
    Q_EMIT stopReadAloudRequested(target);

    PreparedSend prepared;
    prepared.ticket = ++m_nextSendTicket;
    prepared.target = target;
    prepared.message.role = MessageRole::user;
    prepared.message.content = content;
    prepared.message.createdAt = now();
    // A send that waits (for the library, for its images) is on disk before
    // this returns.
    if (needsCompression || !m_conversations->isLoaded())
        keepSend(prepared.message, target);
    if (!needsCompression) {
        prepared.imageParts = imageParts(sources);
        prepared.ready = true;
        m_preparedSends.push_back(prepared);
        deliverPreparedSends();
        return;
    }
    m_preparedSends.push_back(prepared);
    finishImageParts(prepared.ticket, sources);
}

QList<ChatImagePart> AppViewModel::imageParts(const QList<ImageSource> &sources)
{
    QList<ChatImagePart> parts;
    for (const ImageSource &source : sources) {
        if (parts.size() >= maxImageParts)
            break;
        QByteArray data = source.data;
        QString mimeType = source.mimeType;
        if (data.size() > AttachmentTempStore::imageTargetBytes) {
            const auto compressed = AttachmentTempStore::compressImage(data);
            if (!compressed)
                continue;
            data = compressed->data;
            mimeType = compressed->mimeType;
        }
        parts.append(ChatImagePart{mimeType, QString::fromLatin1(data.toBase64()), source.name});
    }
    return parts;
}

QCoro::Task<void> AppViewModel::finishImageParts(quint64 ticket, QList<ImageSource> sources)
{
    QPointer<AppViewModel> self(this);
    QFuture<QList<ChatImagePart>> building = QtConcurrent::run(workerPool(), [sources]() { return imageParts(sources); });
    const QList<ChatImagePart> parts = co_await building;
    if (gone(self))
        co_return;
    for (PreparedSend &prepared : m_preparedSends) {
        if (prepared.ticket == ticket) {
            prepared.imageParts = parts;
            prepared.ready = true;
        }
    }
    deliverPreparedSends();
}

void AppViewModel::deliverPreparedSends()
{
    // Sends leave in the order they were made, even when an earlier one
    // waited longer for its images.
    // A send made while the library loads waits for it: its session (the
    // selected one, when it named none) is only known then, and the file is
    // never written before it was read.
    if (!m_conversations->isLoaded())
        return;
    while (!m_preparedSends.empty() && m_preparedSends.front().ready) {
        const PreparedSend next = m_preparedSends.front();
        m_preparedSends.pop_front();
        deliver(next.target, next.message, next.imageParts);
    }
}

void AppViewModel::deliver(const std::optional<QUuid> &target, ChatMessage message,
                           const QList<ChatImagePart> &imageParts)
{
    // A send that waited goes out as it is now, and may name its session only now.
    message.createdAt = now();
    if (!imageParts.isEmpty())
        message.imageParts = imageParts;

    // A message that cannot be kept on disk (a full disk, a folder that
    // cannot be written) does not go: its answer could not be kept either.
    // It goes back to the composer, and nothing else changes.
    if (!m_keptSends.contains(message.id)) {
        QString error;
        if (!keepSend(message, target, &error)) {
            Q_EMIT sendReturned(target, message.content);
            setErrorMessage(QStringLiteral("Not sent: it could not be saved (%1). Your message is back in the composer.")
                                .arg(error.isEmpty() ? QStringLiteral("the disk refused the write") : error));
            return;
        }
    }

    // Nothing is saved while the library cannot be read: the send first
    // makes room for itself beside the unreadable file.
    std::optional<QString> notice;
    if (m_conversations->refusesSaves()) {
        notice = keepUnreadableLibraryAside(target, message.content);
        if (!notice)
            return;
    }
    const auto tell = qScopeGuard([&] {
        if (notice)
            setErrorMessage(*notice);
    });

    if (target && m_runningSessionIDs.contains(*target)) {
        if (isEchoOfLiveTurn(message, *target)) {
            settleSends({message}, true);
            return;
        }
        // The queue lives in memory: the message is on disk (kept above)
        // until the run takes it in.
        enqueueSend(message, *target);
        return;
    }
    // A send made while the library loaded, with no session to go to once it
    // had, goes back to the composer.
    if (!target && !selectedID()) {
        settleSends({message}, true);
        Q_EMIT sendReturned(target, message.content);
        setErrorMessage(QStringLiteral("Not sent: there is no session to send it to. Your message is back in the "
                                       "composer."));
        return;
    }
    beginAgentRun(target, message, std::nullopt, std::nullopt, ChairRunKind::work, std::nullopt);
}

std::optional<QString> AppViewModel::keepUnreadableLibraryAside(const std::optional<QUuid> &target, const QString &text)
{
    // Records of turns cut off in the unreadable file's sessions belong with
    // it: kept aside too, they are not folded into the new library (where
    // their sessions are not) nor dropped there. Sends of this run stay.
    const LiveTurnJournal::Leftovers leftovers = m_liveTurns->leftovers();
    const QString aside = m_conversations->keepUnreadableAside();
    if (aside.isEmpty()) {
        Q_EMIT sendReturned(target, text);
        setErrorMessage(QStringLiteral("Not sent: saved sessions could not be read, and their file could not be "
                                       "moved aside to start a new session. Your message is back in the composer."));
        return std::nullopt;
    }
    for (const LiveTurnJournal::Leftover &turn : leftovers.turns) {
        AtomicFile::keepAside(turn.file);
        if (QFileInfo::exists(m_liveTurns->textPath(turn.turn.turnID)))
            AtomicFile::keepAside(m_liveTurns->textPath(turn.turn.turnID));
    }
    for (const LiveTurnJournal::Leftover &send : leftovers.sends) {
        if (!m_keptSends.contains(send.turn.turnID))
            AtomicFile::keepAside(send.file);
    }
    const QString name = QFileInfo(aside).fileName();
    if (target && conversation(*target))
        return QStringLiteral("Saved sessions could not be read. Their file was kept aside as %1; sessions are "
                              "saved again from now on.")
            .arg(name);
    m_conversations->newChat();
    return QStringLiteral("Saved sessions could not be read. Their file was kept aside as %1; your message "
                          "started a new session.")
        .arg(name);
}

bool AppViewModel::keepSend(const ChatMessage &message, const std::optional<QUuid> &target, QString *error)
{
    LiveTurn send;
    send.turnID = message.id;
    send.sessionID = target.value_or(QUuid());
    ChatMessage kept = message;
    kept.imageParts.reset();
    send.steps = {kept};
    if (!m_liveTurns->keepSend(send, error))
        return false;
    m_keptSends.insert(message.id);
    return true;
}

void AppViewModel::settleSends(const QList<ChatMessage> &held, bool onRecord)
{
    if (m_keptSends.isEmpty())
        return;
    LiveTurnJournal *journal = m_liveTurns.get();
    for (const ChatMessage &message : held) {
        if (!m_keptSends.remove(message.id))
            continue;
        if (onRecord)
            journal->dropSend(message.id);
        else
            m_conversations->afterNextSave([journal, id = message.id] { journal->dropSend(id); });
    }
}

bool AppViewModel::isEchoOfLiveTurn(const ChatMessage &message, const QUuid &sessionID) const
{
    if (hasImages(message))
        return false;
    const QString text = Text::trimmed(message.content);
    if (text.isEmpty())
        return false;
    const QDateTime current = now();
    auto isRecent = [&](const QDateTime &createdAt) { return createdAt.msecsTo(current) < echoWindowMs; };

    for (const QueuedSend &entry : m_sendInbox) {
        if (entry.sessionID == sessionID && !entry.injected && !hasImages(entry.message) &&
            Text::trimmed(entry.message.content) == text && isRecent(entry.message.createdAt))
            return true;
    }

    const auto session = conversation(sessionID);
    if (!session)
        return false;
    for (auto it = session->messages.list().crbegin(); it != session->messages.list().crend(); ++it) {
        if (it->role != MessageRole::user || it->stageKind)
            continue;
        return Text::trimmed(it->content) == text && isRecent(it->createdAt);
    }
    return false;
}

void AppViewModel::enqueueSend(const ChatMessage &message, const QUuid &sessionID)
{
    m_sendInbox.append(QueuedSend{message.id, sessionID, message, false});
    announce();

    const QString text = Text::trimmed(message.content);
    const bool isSelected = selectedID() == sessionID;
    const QDateTime stamp = now();
    updateSession(sessionID, [&](Conversation &session) {
        if (RailTitle::fresh().contains(session.title) && !text.isEmpty())
            session.title = RailTitle::fromPrompt(text);
        if (!isSelected)
            session.isUnread = true;
        session.updatedAt = stamp;
    });
}

bool AppViewModel::hasUninjectedInbox(const std::optional<QUuid> &sessionID) const
{
    if (!sessionID)
        return false;
    return std::any_of(m_sendInbox.cbegin(), m_sendInbox.cend(), [&](const QueuedSend &entry) {
        return entry.sessionID == *sessionID && !entry.injected;
    });
}

QList<ChatMessage> AppViewModel::takeInbox(const std::optional<QUuid> &sessionID)
{
    QList<ChatMessage> taken;
    if (!sessionID)
        return taken;
    for (QueuedSend &entry : m_sendInbox) {
        if (entry.sessionID != *sessionID || entry.injected)
            continue;
        entry.injected = true;
        taken.append(entry.message);
    }
    if (!taken.isEmpty())
        announce();
    return taken;
}

void AppViewModel::pruneInbox(const std::optional<QUuid> &sessionID)
{
    if (!sessionID)
        return;
    QSet<QUuid> delivered;
    if (const auto session = conversation(*sessionID)) {
        for (const ChatMessage &message : session->messages.list())
            delivered.insert(message.id);
    }
    QList<ChatMessage> settled;
    const qsizetype removed = m_sendInbox.removeIf([&](const QueuedSend &entry) {
        const bool taken = entry.sessionID == *sessionID && delivered.contains(entry.message.id);
        if (taken)
            settled.append(entry.message);
        return taken;
    });
    // The session holds them now: their own records go with its next save.
    settleSends(settled, false);
    if (removed > 0)
        announce();
}

void AppViewModel::commitUninjectedInbox(const std::optional<QUuid> &sessionID)
{
    if (!sessionID)
        return;
    QList<ChatMessage> waiting;
    for (const QueuedSend &entry : m_sendInbox) {
        if (entry.sessionID == *sessionID && !entry.injected)
            waiting.append(entry.message);
    }
    for (ChatMessage message : waiting) {
        // Images are never stored; the next run puts them back on the message.
        if (hasImages(message))
            m_pendingVision.insert(message.id, *message.imageParts);
        message.imageParts.reset();
        m_conversations->appendMessage(message, *sessionID);
    }
    const qsizetype removed =
        m_sendInbox.removeIf([&](const QueuedSend &entry) { return entry.sessionID == *sessionID; });
    if (removed > 0)
        announce();
}

// ---- The project inbox ----

std::optional<QByteArray> AppViewModel::gitIgnoreWithInbox(const std::optional<QString> &current, bool fileExists)
{
    if (!current)
        return fileExists ? std::nullopt : std::optional<QByteArray>(QByteArrayLiteral(".pellumbra-inbox/\n"));
    if (current->contains(inboxFolder))
        return std::nullopt;
    return (trimNewlines(*current) + QStringLiteral("\n.pellumbra-inbox/\n")).toUtf8();
}

QList<AttachedFile> AppViewModel::mirrorAttachmentsIntoProject(const QList<AttachedFile> &files,
                                                                const std::optional<QUuid> &sessionID)
{
    const auto project = sessionProjectURL(sessionID ? sessionID : focusedSessionID());
    if (!project)
        return files;
    const QString root = QDir::cleanPath(project->toLocalFile());
    const QString inbox = HarnessFiles::child(root, inboxFolder);

    // Every write stays inside the project: a .gitignore or inbox that is a
    // symbolic link leading out of it is not written through. Failures are
    // ignored; the message goes out with what could be prepared.
    HarnessFiles::makeConfinedPath(root, inbox);
    const QString gitIgnore = HarnessFiles::child(root, QStringLiteral(".gitignore"));
    const auto updated =
        gitIgnoreWithInbox(HarnessFiles::readConfined(root, gitIgnore), HarnessFiles::entryExists(gitIgnore));
    if (updated)
        HarnessFiles::writeConfined(root, gitIgnore, *updated);

    QList<AttachedFile> mirrored;
    mirrored.reserve(files.size());
    for (AttachedFile file : files) {
        QString name = lastPathComponent(file.displayPath);
        if (name.isEmpty())
            name = file.isImage ? QStringLiteral("image.jpg") : QStringLiteral("attachment");
        const QString copyName = Encoding::uuidText(file.id).left(8) + QLatin1Char('-') + name;
        const QString destination = HarnessFiles::child(inbox, copyName);
        if (!HarnessFiles::entryExists(destination) && (file.isOwnedTemp || file.url.isLocalFile())) {
            // The copy is written from a handle of the project folder and only
            // where nothing is yet: never through a link swapped in meanwhile.
            // A project's own file is read from the held project folder: a
            // link planted in its place since it was attached is not
            // followed out of the project.
            // Any other file is read as every attachment is: never a pipe or
            // a device (which would hold up the send), never a secret.
            const QString path = file.url.toLocalFile();
            const std::shared_ptr<const WorkspaceManager> project =
                file.isOwnedTemp ? nullptr : projectHolding(path, sessionID);
            try {
                const WorkspaceManager::FileBytes source =
                    project ? project->readFile(path, AttachmentTempStore::maxItemBytes)
                            : WorkspaceManager::readFileAt(path, file.displayPath, AttachmentTempStore::maxItemBytes);
                if (source.size <= AttachmentTempStore::maxItemBytes)
                    HarnessFiles::writeNewConfined(root, destination, source.bytes);
            } catch (const MirlError &) {
            }
        }
        file.displayPath = inboxFolder + QLatin1Char('/') + copyName;
        mirrored.append(file);
    }
    return mirrored;
}

QString AppViewModel::composeUserMessage(const QString &draft, const QList<AttachedFile> &attachments)
{
    if (attachments.isEmpty())
        return draft;
    QString message = draft.isEmpty() ? QStringLiteral("Use the attached files as context.") : draft;
    message += QStringLiteral("\n\n---\n**Attached files** (paths relative to the open project):");
    for (const AttachedFile &file : attachments) {
        message += QStringLiteral("\n\n### `") + file.displayPath + QStringLiteral("`");
        if (file.isImage) {
            message += QStringLiteral("\n_(image staged ") + QString::number(file.byteCount) +
                       QStringLiteral(" B from ") + QString::number(file.originalByteCount) +
                       QStringLiteral(" B original; path `") + file.displayPath +
                       QStringLiteral("` — also sent as vision on this turn)_");
        } else if (file.inlineContent) {
            QString text = *file.inlineContent;
            if (Text::characterCount(text) > inlineCharacterLimit)
                text = Text::prefix(text, inlineCharacterLimit) + QStringLiteral("\n…(truncated)");
            message += QStringLiteral("\n```\n") + text + QStringLiteral("\n```");
        } else {
            message += QStringLiteral("\n_(not inlined; ") + QString::number(file.byteCount) +
                       QStringLiteral(" bytes; use `read_file` on `") + file.displayPath + QStringLiteral("`)_");
        }
    }
    return message;
}
