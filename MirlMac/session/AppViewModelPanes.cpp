// Composer parking, the two-session split, the main surfaces and the quick hide.
#include "AppViewModel.h"

#include "session/StageSurfaces.h"
#include "store/ConversationStore.h"

#include <algorithm>

// ---- Composer parking ----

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
}

QString AppViewModel::switchSessionComposer(const std::optional<QUuid> &from, const std::optional<QUuid> &to,
                                            const QString &draft)
{
    parkSessionComposer(from, draft);
    if (from)
        m_attachmentsBySession.insert(*from, m_attachments);
    restoreSessionAttachments(to);
    const QString text = takeSessionComposer(to);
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
