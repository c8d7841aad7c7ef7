/*
 * Keeps the state behind the Imagine screen and the rules for changing it: options, selection,
 * edit sources, video mode, video sound and the save banner. Changes mostly pass through assign(),
 * which emits changed() only on a real difference; option setters also write the preference that
 * the constructor applies at the next start. Selection and sources are held as ids and looked up
 * in m_items on each call, so an id whose item is gone yields nothing. The constructor must settle
 * clock and library before it loads the gallery and the recovered prompt, since both go through
 * the library.
 */
#include "imagine/ImagineStore.h"

#include "imagine/ImagineLibrary.h"
#include "platform/Clock.h"
#include "platform/Debouncer.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace {

// The stored raw value of an option, when it names one of its cases.
template <typename E>
std::optional<E> storedOption(const UserDefaults &defaults, const QString &key)
{
    // A missing key and a raw value that names no case both end as nullopt, and the constructor
    // then leaves that option at its default.
    const std::optional<QString> raw = defaults.string(key);
    return raw ? fromRaw<E>(*raw) : std::nullopt;
}

} // namespace

ImagineStore::ImagineStore() : ImagineStore(Environment()) {}

// Pointers in the environment are borrowed, and a given clock is held by reference, so whatever is
// passed in must outlive the store.
ImagineStore::ImagineStore(Environment environment, QObject *parent)
    : QObject(parent),
      m_defaults(environment.defaults),
      m_clock(environment.clock ? *environment.clock : Clock::system()),
      m_auth(environment.auth),
      m_client(environment.client),
      m_library(environment.library),
      m_thumbs(environment.thumbs),
      m_desktop(environment.desktop),
      m_sessionStartedAt(m_clock.now())
{
    // A client or library is built only when none was passed in. The unique_ptr then owns it,
    // while the raw pointer serves both cases.
    if (!m_client) {
        ImagineClient::Environment clientEnvironment;
        clientEnvironment.clock = &m_clock;
        m_ownClient = std::make_unique<ImagineClient>(clientEnvironment);
        m_client = m_ownClient.get();
    }
    if (!m_library) {
        m_ownLibrary = std::make_unique<ImagineLibrary>(&m_clock);
        m_library = m_ownLibrary.get();
    }
    m_bannerTimer = new Debouncer(environment.bannerDurationMs, [this] {
        // Only the banner (and status) this timer was started for is
        // cleared; a newer text set meanwhile stays.
        if (m_gallerySaveBanner == m_bannerMessage)
            assign(m_gallerySaveBanner, std::optional<QString>());
        // The flag is set for save announcements only; a reminder leaves the status line alone
        // when its banner goes.
        if (m_bannerClearsStatus && m_statusText == m_bannerMessage)
            setStatusText(std::nullopt);
    }, this);

    // The rail starts closed at every launch; the stored value is never read back.
    setGalleryExpanded(false);
    const UserDefaults &stored = defaults();
    if (const auto aspect = storedOption<ImagineAspect>(stored, aspectKey()))
        setAspect(*aspect);
    if (const auto quality = storedOption<ImagineQuality>(stored, imageModelKey()))
        setQuality(*quality);
    if (const auto renderQuality = storedOption<ImagineRenderQuality>(stored, renderQualityKey()))
        setRenderQuality(*renderQuality);
    if (const auto resolution = storedOption<ImagineResolution>(stored, resolutionKey()))
        setResolution(*resolution);
    // Limited while still 64 bits wide, so a stored 5000000000 becomes 10 instead of being cut
    // down to an unrelated int. A missing, zero or negative count leaves the default of 1.
    if (const qint64 count = stored.integer(imageCountKey()).value_or(0); count >= 1)
        setImageCount(int(std::min<qint64>(count, ImagineClient::maxCount)));
    loadLibrary();
    recoverPromptIfNeeded();
}

ImagineStore::~ImagineStore()
{
    // A job still awaiting the service stops with the store, and finds
    // itself outdated before it could touch the store again.
    ++m_runGeneration;
    // The generation is raised before this call, so a job that wakes during cancel() already fails
    // isCurrent().
    if (m_runTask)
        m_runTask->cancel();
}

ImagineStore &ImagineStore::shared()
{
    // Allocated once and never deleted, so it stays usable while other statics are torn down at
    // exit; the destructor does not run for this instance.
    static ImagineStore *store = new ImagineStore();
    return *store;
}

UserDefaults &ImagineStore::defaults() const
{
    // Resolved on each call, so without injected preferences the store follows whatever
    // UserDefaults::shared() returns at that moment.
    return m_defaults ? *m_defaults : UserDefaults::shared();
}

// ---- Published state ----

void ImagineStore::setPrompt(const QString &prompt)
{
    assign(m_prompt, prompt);
}

void ImagineStore::setAspect(ImagineAspect aspect)
{
    assign(m_aspect, aspect);
    defaults().set(aspectKey(), toRaw(aspect));
}

void ImagineStore::setQuality(ImagineQuality quality)
{
    assign(m_quality, quality);
    defaults().set(imageModelKey(), toRaw(quality));
}

void ImagineStore::setRenderQuality(ImagineRenderQuality renderQuality)
{
    assign(m_renderQuality, renderQuality);
    defaults().set(renderQualityKey(), toRaw(renderQuality));
}

void ImagineStore::setResolution(ImagineResolution resolution)
{
    assign(m_resolution, resolution);
    defaults().set(resolutionKey(), toRaw(resolution));
}

void ImagineStore::setImageCount(int count)
{
    // The limited value is the one stored as well: a request for 25 is kept and saved as 10.
    const int clamped = std::clamp(count, ImagineClient::minCount, ImagineClient::maxCount);
    assign(m_imageCount, clamped);
    defaults().set(imageCountKey(), clamped);
}

void ImagineStore::setErrorMessage(const std::optional<QString> &message)
{
    assign(m_errorMessage, message);
}

void ImagineStore::setItems(const QList<ImagineResult> &items)
{
    assign(m_items, items);
}

void ImagineStore::setVideoDurationSeconds(int seconds)
{
    assign(m_videoDurationSeconds, seconds);
}

void ImagineStore::setStageVideoVolume(double volume)
{
    // NaN needs its own case: std::clamp would let it through, and as NaN never equals itself,
    // assign() would emit changed() on each call.
    const double clamped = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
    assign(m_stageVideoVolume, clamped);
    // Raising the volume turns the sound on; lowering it to 0 never mutes.
    if (clamped > 0.001 && m_stageVideoMuted)
        assign(m_stageVideoMuted, false);
}

void ImagineStore::setGalleryExpanded(bool expanded)
{
    assign(m_galleryExpanded, expanded);
    defaults().set(galleryExpandedKey(), expanded);
    if (expanded && m_galleryHasUnseen)
        assign(m_galleryHasUnseen, false);
}

void ImagineStore::setDidDismissEmptyHero(bool dismissed)
{
    assign(m_didDismissEmptyHero, dismissed);
}

// ---- Derived state ----

std::optional<ImagineResult> ImagineStore::itemWithID(const std::optional<QUuid> &id) const
{
    // The result is a copy, so it survives later changes to m_items. An id that is not in the
    // gallery gives nothing, just like no id.
    if (!id)
        return std::nullopt;
    for (const ImagineResult &item : m_items) {
        if (item.id == *id)
            return item;
    }
    return std::nullopt;
}

std::optional<ImagineResult> ImagineStore::selected() const
{
    return itemWithID(m_selectedID);
}

std::optional<ImagineResult> ImagineStore::referenceItem() const
{
    return itemWithID(m_referenceItemID);
}

bool ImagineStore::hasCanvasVideo() const
{
    const auto item = selected();
    return item && item->isVideo();
}

bool ImagineStore::isCanvasVideoAudioPlaying() const
{
    return hasCanvasVideo() && !m_stageVideoMuted && m_stageVideoVolume > 0.001;
}

bool ImagineStore::shouldShowEmptyHero() const
{
    return !m_didDismissEmptyHero && !m_selectedID && !m_isGenerating;
}

std::optional<ImagineResult> ImagineStore::canvasStill() const
{
    if (const auto reference = referenceItem(); reference && reference->isStill())
        return reference;
    if (const auto item = selected(); item && item->isStill())
        return item;
    return std::nullopt;
}

// ---- Canvas and options ----

void ImagineStore::select(const std::optional<QUuid> &id)
{
    // The id is stored without checking that the gallery has it. An unknown id takes the same way
    // as a video: the reference is cleared and video mode goes off.
    assign(m_selectedID, id);
    if (!id) {
        // Deselecting ends video mode but keeps the reference mark, so canvasStill() can still
        // return a still; clearCanvas() drops both.
        assign(m_videoModeArmed, false);
        return;
    }
    if (!m_didDismissEmptyHero)
        assign(m_didDismissEmptyHero, true);
    if (const auto item = itemWithID(id); item && item->isStill()) {
        // A selected still also becomes the reference. Video mode is not touched, so it survives a
        // move from one still to another.
        assign(m_referenceItemID, id);
        return;
    }
    assign(m_referenceItemID, std::optional<QUuid>());
    assign(m_videoModeArmed, false);
}

void ImagineStore::addEditSource(const QUuid &id)
{
    const auto item = itemWithID(id);
    if (!item || item->isVideo() || m_editSourceIDs.contains(id))
        return;
    // Four added sources plus the canvas still make the five in the message. Only added ids are
    // counted here, whether or not a canvas still is set.
    if (m_editSourceIDs.size() >= maxFurtherEditSources) {
        setErrorMessage(QStringLiteral("Imagine 2.0 takes up to 5 source stills."));
        return;
    }
    m_editSourceIDs.append(id);
    Q_EMIT changed();
    // The count includes the canvas still: with A on the canvas and B and C added, it reads 3.
    setStatusText(QStringLiteral("Edit sources: %1").arg(stillSourcesForEdit().size()));
}

void ImagineStore::clearEditSources()
{
    if (m_editSourceIDs.isEmpty())
        return;
    m_editSourceIDs.clear();
    Q_EMIT changed();
}

QList<ImagineResult> ImagineStore::stillSourcesForEdit() const
{
    // The canvas still leads the list, and appears once even if it was also added as a source.
    QList<QUuid> ids;
    if (const auto still = canvasStill())
        ids.append(still->id);
    for (const QUuid &id : m_editSourceIDs) {
        if (!ids.contains(id))
            ids.append(id);
    }
    QList<ImagineResult> sources;
    for (const QUuid &id : ids.mid(0, ImagineClient::maxEditSources)) {
        if (const auto item = itemWithID(id); item && item->isStill())
            sources.append(*item);
    }
    return sources;
}

bool ImagineStore::armVideoMode()
{
    if (!canvasStill()) {
        setErrorMessage(QStringLiteral("Put a still on the canvas first (click one in Gallery), then Video."));
        return false;
    }
    assign(m_videoModeArmed, true);
    setErrorMessage(std::nullopt);
    setStatusText(QStringLiteral("Video mode \u00b7 describe the motion, then Sparkle (or film again)"));
    logEvent(QStringLiteral("video mode armed"));
    return true;
}

void ImagineStore::disarmVideoMode()
{
    if (!m_videoModeArmed)
        return;
    assign(m_videoModeArmed, false);
    // Recognises the hint from armVideoMode() by its words, so any other status stays. Rewording
    // that hint means changing this test too.
    if (m_statusText && m_statusText->contains(u"Video mode"))
        setStatusText(std::nullopt);
}

void ImagineStore::toggleStageVideoMuted()
{
    if (!hasCanvasVideo())
        return;
    assign(m_stageVideoMuted, !m_stageVideoMuted);
    // Turning the sound on at a barely audible level would seem to do nothing: a volume of 0.03 is
    // lifted to 0.5, while 0.2 is kept.
    if (!m_stageVideoMuted && m_stageVideoVolume < 0.05)
        setStageVideoVolume(0.5);
    setStatusText(m_stageVideoMuted ? QStringLiteral("Canvas video muted") : QStringLiteral("Canvas video sound on"));
    logEvent(m_stageVideoMuted ? QStringLiteral("canvas video mute") : QStringLiteral("canvas video unmute"));
}

void ImagineStore::noteGallerySave(const QString &kind)
{
    assign(m_galleryHasUnseen, true);
    // The pulse rises on each announcement, so a second save with the same text still gives views
    // something to notice, where assign() would stay silent.
    ++m_gallerySavePulse;
    Q_EMIT changed();
    const QString message = kind + QStringLiteral(" saved to Gallery \u00b7 photo chip or titlebar stack");
    assign(m_gallerySaveBanner, std::optional<QString>(message));
    setStatusText(message);
    startBannerTimer(message, true);
}

void ImagineStore::noteGalleryReminder(const QString &message)
{
    ++m_gallerySavePulse;
    Q_EMIT changed();
    assign(m_gallerySaveBanner, std::optional<QString>(message));
    startBannerTimer(message, false);
}

void ImagineStore::startBannerTimer(const QString &message, bool clearStatus)
{
    // Both fields are set before the timer starts because its callback reads them to tell its own
    // texts from newer ones.
    m_bannerMessage = message;
    m_bannerClearsStatus = clearStatus;
    m_bannerTimer->schedule();
}

void ImagineStore::clearCanvas()
{
    assign(m_selectedID, std::optional<QUuid>());
    assign(m_referenceItemID, std::optional<QUuid>());
    assign(m_videoModeArmed, false);
    setStatusText(QStringLiteral("Canvas cleared \u00b7 still stays in Gallery \u00b7 next Sparkle is a fresh still"));
}

void ImagineStore::bossSafeHide()
{
    // Unlike clearCanvas(), this leaves the reference mark and video mode as they are.
    assign(m_selectedID, std::optional<QUuid>());
    setGalleryExpanded(false);
    setStatusText(std::nullopt);
}

void ImagineStore::logEvent(const QString &message)
{
    m_library->logEvent(message);
}

void ImagineStore::saveIndex()
{
    // Hands over the whole list, so callers change m_items first and save afterwards.
    m_library->saveIndex(m_items);
}
