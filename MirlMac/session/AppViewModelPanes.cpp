// Composer parking, the two-session split, the main surfaces and the quick hide.
#include "AppViewModel.h"

#include "platform/Debouncer.h"
#include "session/StageSurfaces.h"
#include "store/ConversationStore.h"
#include "store/DraftStore.h"

#include <algorithm>

namespace {

// The drafts reach the disk this long after the last key.
constexpr int kDraftKeepMs = 700;

} // namespace

// ---- Composer parking ----

QHash<QUuid, SessionDraft> AppViewModel::collectDrafts()
{
    Q_EMIT draftsParkRequested();
    QHash<QUuid, QList<AttachedFile>> files = m_attachmentsBySession;
    if (const std::optional<QUuid> owner = m_liveAttachmentsOf ? m_liveAttachmentsOf : selectedID())
        files.insert(*owner, m_attachments);
    QHash<QUuid, SessionDraft> drafts;
    for (auto it = m_composerDraftBySession.cbegin(); it != m_composerDraftBySession.cend(); ++it)
        drafts[it.key()].text = it.value();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        drafts[it.key()].files = it.value();
    return drafts;
}

void AppViewModel::keepDraftsForNextLaunch()
{
    if (m_draftKeep)
        m_draftKeep->cancel();
    const QHash<QUuid, SessionDraft> drafts = collectDrafts();
    // After the writes of the last keys, so that none lands after this one.
    m_draftWrites.waitForDone();
    DraftStore::save(drafts);
}

void AppViewModel::draftEdited()
{
    if (!m_draftKeep)
        m_draftKeep = new Debouncer(kDraftKeepMs, [this] { keepDraftsSoon(); }, this);
    m_draftKeep->schedule();
}

void AppViewModel::keepDraftsSoon()
{
    // A failed write leaves the last one; the next key or the quit tries again.
    m_draftWrites.start([drafts = collectDrafts(), path = DraftStore::filePath()] { DraftStore::save(drafts, path); });
}

void AppViewModel::restoreKeptDrafts()
{
    const DraftStore::Loaded kept = DraftStore::load();
    for (auto it = kept.drafts.cbegin(); it != kept.drafts.cend(); ++it) {
        if (!it.value().text.isEmpty())
            m_composerDraftBySession.insert(it.key(), it.value().text);
        if (!it.value().files.isEmpty())
            m_attachmentsBySession.insert(it.key(), it.value().files);
    }
    if (kept.partlyRead)
        m_errorMessage = QStringLiteral("Some of the drafts kept at the last quit could not be read and were left out. "
                                        "The file was kept aside as %1.")
                             .arg(kept.keptAside);
    else if (!kept.keptAside.isEmpty())
        m_errorMessage = QStringLiteral("The drafts kept at the last quit could not be read. The file was kept aside as %1.")
                             .arg(kept.keptAside);
}

void AppViewModel::adoptSelectedDraftFiles()
{
    const std::optional<QUuid> selected = selectedID();
    if (!selected || m_liveAttachmentsOf || !m_attachments.isEmpty() || !m_attachmentsBySession.contains(*selected))
        return;
    m_attachments = m_attachmentsBySession.value(*selected);
    m_liveAttachmentsOf = selected;
    bumpAttachmentCounters(false);
}

void AppViewModel::parkSessionComposer(const std::optional<QUuid> &sessionID, const QString &draft)
{
    if (!sessionID)
        return;
    m_composerDraftBySession.insert(*sessionID, draft);
    if (sessionID == selectedID())
        assign(m_parkedBuildComposer, draft);
}

QString AppViewModel::takeSessionComposer(const std::optional<QUuid> &sessionID) const
{
    return sessionID ? m_composerDraftBySession.value(*sessionID) : QString();
}

void AppViewModel::restoreSessionAttachments(const std::optional<QUuid> &sessionID)
{
    assign(m_attachments, sessionID ? m_attachmentsBySession.value(*sessionID) : QList<AttachedFile>());
    m_liveAttachmentsOf = sessionID;
}

QString AppViewModel::switchSessionComposer(const std::optional<QUuid> &from, const std::optional<QUuid> &to,
                                            const QString &draft)
{
    parkSessionComposer(from, draft);
    // The live list is parked only while it still holds `from`'s files: a
    // switch the view model made itself has parked them already.
    if (from && m_liveAttachmentsOf.value_or(*from) == *from)
        m_attachmentsBySession.insert(*from, m_attachments);
    restoreSessionAttachments(to);
    // Text in a field that showed no session (typed while the library
    // loaded, say) is the user's latest and goes with the field to the
    // session now in view, after that session's own parked draft: neither
    // replaces the other.
    QString text = takeSessionComposer(to);
    if (!from && !draft.isEmpty()) {
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += draft;
        parkSessionComposer(to, text);
    }
    assign(m_parkedBuildComposer, text);
    return text;
}

void AppViewModel::parkPaneAttachments(const std::optional<QUuid> &boundSessionID)
{
    const std::optional<QUuid> selected = selectedID();
    if (!selected || (boundSessionID && boundSessionID != selected))
        return;
    m_attachmentsBySession.insert(*selected, m_attachments);
}

void AppViewModel::parkComposerForImagine(const std::optional<QUuid> &boundSessionID, const QString &draft)
{
    // A split pane parks under its own session: under the selected one it
    // would overwrite the focused pane's draft with the other pane's.
    const std::optional<QUuid> selected = selectedID();
    if (boundSessionID && boundSessionID != selected) {
        parkSessionComposer(boundSessionID, draft);
        return;
    }
    parkSessionComposer(selected, draft);
    assign(m_parkedBuildComposer, draft);
}

std::optional<QString> AppViewModel::composerDraftForBuild(const std::optional<QUuid> &boundSessionID,
                                                           const QString &fieldText) const
{
    // Only an empty field takes a parked draft; one holding even a space is
    // the user's and stays.
    if (!fieldText.isEmpty())
        return std::nullopt;
    const std::optional<QUuid> selected = selectedID();
    const bool ownSession = boundSessionID && boundSessionID != selected;
    const QString parked = takeSessionComposer(ownSession ? boundSessionID : selected);
    if (!parked.isEmpty())
        return parked;
    // The single composer's park belongs to the selected session only.
    if (!ownSession && !m_parkedBuildComposer.isEmpty())
        return m_parkedBuildComposer;
    return std::nullopt;
}

// ---- The split ----

void AppViewModel::openSessionInSplit(const QUuid &sessionID)
{
    enterBuild();
    const QList<Conversation> active = m_conversations->activeConversations();
    const auto isActive = [&](const QUuid &id) {
        return std::any_of(active.begin(), active.end(), [&](const Conversation &c) { return c.id == id; });
    };
    if (!isActive(sessionID))
        return;
    const std::optional<QUuid> anchor = m_splitLeftID ? m_splitLeftID : selectedID();
    if (!anchor) {
        m_conversations->select(sessionID);
        return;
    }
    if (*anchor != sessionID) {
        setSplit(*anchor, sessionID, true);
        Q_EMIT splitChromeFocusRequested(sessionID);
        focusSplitPane(sessionID);
        return;
    }
    const auto other =
        std::find_if(active.begin(), active.end(), [&](const Conversation &c) { return c.id != sessionID; });
    if (other == active.end())
        return;
    const QUuid otherID = other->id;
    setSplit(sessionID, otherID, true);
    Q_EMIT splitChromeFocusRequested(otherID);
    focusSplitPane(otherID);
}

void AppViewModel::selectSessionFromRail(const QUuid &sessionID)
{
    enterBuild();
    if (!isSessionSplit()) {
        // The staged files stay with the session they were staged in, however
        // they were staged; the new session's come back.
        const std::optional<QUuid> from = selectedID();
        if (from != sessionID) {
            if (from)
                m_attachmentsBySession.insert(*from, m_attachments);
            m_conversations->select(sessionID);
            if (selectedID() == sessionID) {
                m_attachments = m_attachmentsBySession.value(sessionID);
                m_liveAttachmentsOf = sessionID;
                bumpAttachmentCounters(false);
            }
            return;
        }
        m_conversations->select(sessionID);
        return;
    }
    if (m_splitLeftID == sessionID)
        assign(m_focusedPaneIsRight, false);
    else if (m_splitRightID == sessionID)
        assign(m_focusedPaneIsRight, true);
    else if (m_focusedPaneIsRight)
        assign(m_splitRightID, std::optional<QUuid>(sessionID));
    else
        assign(m_splitLeftID, std::optional<QUuid>(sessionID));
    focusSplitPane(sessionID);
}

void AppViewModel::closeSplitPane(bool closingRight)
{
    if (closingRight) {
        if (const std::optional<QUuid> left = m_splitLeftID) {
            Q_EMIT splitChromeFocusRequested(*left);
            if (m_focusedPaneIsRight)
                focusSplitPane(*left);
        }
    } else if (const std::optional<QUuid> right = m_splitRightID) {
        // The left pane's live list is not parked: the closed pane's session
        // keeps whatever it had parked before.
        m_conversations->select(*right);
        restoreSessionAttachments(right);
        bumpAttachmentCounters(false);
    }
    setSplit(std::nullopt, std::nullopt, false);
}

void AppViewModel::reconcileSplit()
{
    const QList<Conversation> &all = m_conversations->conversations();
    const auto stored = [&](const std::optional<QUuid> &id) {
        return std::any_of(all.begin(), all.end(), [&](const Conversation &c) { return c.id == *id; });
    };
    if (m_splitLeftID && !stored(m_splitLeftID))
        closeSplitPane(false);
    else if (m_splitRightID && !stored(m_splitRightID))
        closeSplitPane(true);
}

void AppViewModel::setSplit(const std::optional<QUuid> &left, const std::optional<QUuid> &right, bool focusRight)
{
    assign(m_splitLeftID, left);
    assign(m_splitRightID, right);
    assign(m_focusedPaneIsRight, focusRight);
}

// ---- Surfaces ----

void AppViewModel::setStageSurfaces(StageSurfaces *surfaces)
{
    m_stageSurfaces = surfaces;
}

void AppViewModel::enterBuild()
{
    assign(m_stageMode, StageMode::build);
}

void AppViewModel::enterImagine()
{
    assign(m_stageMode, StageMode::imagine);
    if (m_stageSurfaces && m_stageSurfaces->galleryExpanded())
        m_stageSurfaces->setGalleryExpanded(false);
}

void AppViewModel::openImagineFromTitlebar()
{
    if (m_stageMode == StageMode::imagine) {
        if (m_stageSurfaces)
            m_stageSurfaces->setGalleryExpanded(!m_stageSurfaces->galleryExpanded());
        return;
    }
    enterImagine();
    if (m_stageSurfaces)
        m_stageSurfaces->setGalleryExpanded(true);
}

void AppViewModel::openImagineGallery()
{
    openImagineFromTitlebar();
}

void AppViewModel::bossSafeHide()
{
    if (m_stageSurfaces && m_stageSurfaces->wallpaperEnabled())
        m_stageSurfaces->setWallpaperEnabled(false);
    assign(m_wallpaperPanelExpanded, false);
    if (m_stageSurfaces)
        m_stageSurfaces->hideImagine();
}

bool AppViewModel::isBossSafeHidden() const
{
    if (!m_stageSurfaces)
        return true;
    return !m_stageSurfaces->wallpaperEnabled() && m_stageSurfaces->canvasEmpty()
        && !m_stageSurfaces->galleryExpanded();
}
