/*
 * Loads skin packs from two folders into one list and tracks which skin is applied. reload builds
 * the list and repairs the selection; apply, undo, redo and surpriseMe change the selection by id,
 * and current turns that id back into a skin. After the constructor's first read of the selection,
 * state changes go through the private setters, which assign and then signal. The history is a
 * list with an index into it: undo and redo move the index, while a recorded apply cuts and
 * extends the list.
 */
#include "SkinStore.h"

#include "ChromeLaw.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <memory>

namespace {

const QString kSelectionKey = QStringLiteral("uiSkinID");

std::unique_ptr<SkinStore> &sharedSlot()
{
    static std::unique_ptr<SkinStore> instance;
    return instance;
}

// Notes and catalogues that may sit beside packs without being packs.
bool isSkippedName(const QFileInfo &info)
{
    // Only the last suffix is cut off, so "README.json" is skipped but "readme.old.json" counts as
    // a pack.
    const QString base = info.completeBaseName().toLower();
    return base == u"color-presets" || base == u"readme" || base == u"design-catalog";
}

bool isPackFile(const QFileInfo &info)
{
    return info.suffix().toLower() == u"json" && !isSkippedName(info);
}

std::optional<UISkin> readPack(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return UISkin::fromBytes(file.readAll());
}

} // namespace

SkinStore &SkinStore::shared()
{
    auto &slot = sharedSlot();
    if (!slot)
        slot = std::make_unique<SkinStore>(QStringLiteral(":/skins"), userSkinsFolder());
    return *slot;
}

void SkinStore::resetShared()
{
    // Destroys the store, so references obtained earlier from shared() dangle after this.
    sharedSlot().reset();
}

QString SkinStore::userSkinsFolder()
{
    return QDir(AppPaths::dataDir()).filePath(QStringLiteral("skins"));
}

SkinStore::SkinStore(QString bundleFolder, QString userFolder, UserDefaults *defaults, QObject *parent)
    : QObject(parent), m_bundleFolder(std::move(bundleFolder)), m_userFolder(std::move(userFolder)), m_defaults(defaults)
{
    // The remembered selection is taken as it is; reload repairs (and writes)
    // it only when it names no loaded skin.
    m_selectedID = this->defaults().string(kSelectionKey).value_or(QStringLiteral("default"));
    // The selection has to be read before this call, which checks it against the loaded skins. The
    // history is seeded afterwards so that its first entry is the repaired id.
    reload();
    setHistory({m_selectedID});
    setHistoryIndex(0);
}

UserDefaults &SkinStore::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::shared();
}

UISkin SkinStore::current() const
{
    // A listener may ask while reload has replaced the list but not yet repaired the selection;
    // the id then matches nothing and "default" stands in.
    for (const UISkin &skin : m_skins)
        if (skin.id == m_selectedID)
            return skin;
    for (const UISkin &skin : m_skins)
        if (skin.id == u"default")
            return skin;
    return UISkin::steel();
}

QList<UISkin> SkinStore::darkSkins() const
{
    QList<UISkin> result;
    std::copy_if(m_skins.cbegin(), m_skins.cend(), std::back_inserter(result), [](const UISkin &s) { return !s.isLight(); });
    sortByName(result);
    return result;
}

QList<UISkin> SkinStore::lightSkins() const
{
    QList<UISkin> result;
    std::copy_if(m_skins.cbegin(), m_skins.cend(), std::back_inserter(result), [](const UISkin &s) { return s.isLight(); });
    sortByName(result);
    return result;
}

bool SkinStore::canRedo() const
{
    // With three entries, index 1 can redo and index 2, the newest, cannot.
    return m_historyIndex >= 0 && m_historyIndex < m_history.size() - 1;
}

void SkinStore::sortByName(QList<UISkin> &skins)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Skins arrive in load order, and the stable sort keeps that order where names compare equal.
    std::stable_sort(skins.begin(), skins.end(),
                     [&](const UISkin &a, const UISkin &b) { return collator.compare(a.name, b.name) < 0; });
}

void SkinStore::reload()
{
    QList<UISkin> list;
    QSet<QString> seen;
    const auto indexOf = [&list](const QString &id) {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].id == id)
                return i;
        return qsizetype(-1);
    };
    // A skin new to the list: corrected once more and appended, unless its id was seen.
    const auto add = [&](const UISkin &skin) {
        if (seen.contains(skin.id))
            return;
        seen.insert(skin.id);
        list.append(ChromeLaw::enforceChromeLaw(skin));
    };

    // Bundled packs: the first pack with an id wins.
    if (!m_bundleFolder.isEmpty()) {
        // Sorting by file name settles which pack wins: if "a.json" and "b.json" share an id,
        // "a.json" is kept.
        const QFileInfoList files = QDir(m_bundleFolder).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &info : files) {
            if (!isPackFile(info))
                continue;
            const auto pack = readPack(info.filePath());
            if (!pack || seen.contains(pack->id))
                continue;
            seen.insert(pack->id);
            list.append(ChromeLaw::enforceChromeLaw(*pack));
        }
    }

    // The user's packs replace a skin of the same id in place, or are added.
    if (!m_userFolder.isEmpty()) {
        AppPaths::makePrivateFolder(m_userFolder); // failure only means no user packs
        const QFileInfoList files =
            QDir(m_userFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &info : files) {
            if (!isPackFile(info))
                continue;
            const auto pack = readPack(info.filePath());
            if (!pack)
                continue;
            const UISkin corrected = ChromeLaw::enforceChromeLaw(*pack);
            // Among user packs the later file wins instead, because indexOf also finds a user pack
            // added earlier in this loop.
            const qsizetype at = indexOf(corrected.id);
            if (at >= 0)
                list[at] = corrected;
            else
                add(corrected);
        }
    }

    // The built-ins come last, so a pack with the id "default" or "builder-noir" takes the place
    // of the built-in skin.
    if (indexOf(QStringLiteral("default")) < 0)
        list.prepend(UISkin::steel()); // the fallback palette, shown exactly as designed
    if (indexOf(QStringLiteral("builder-noir")) < 0)
        add(UISkin::builderNoir());

    sortByName(list);
    setSkins(std::move(list));
    // hasSkin searches m_skins, so the new list must be stored first. The repair also overwrites
    // the remembered id: a selected pack that is absent at this load is not selected again when it
    // returns.
    if (!hasSkin(m_selectedID))
        setSelectedID(QStringLiteral("default"));
}

bool SkinStore::hasSkin(const QString &id) const
{
    return std::any_of(m_skins.cbegin(), m_skins.cend(), [&](const UISkin &s) { return s.id == id; });
}

void SkinStore::apply(const QString &id, bool recordHistory)
{
    if (!hasSkin(id))
        return;
    // With history [a, b, c] and index 1, applying d keeps [a, b], appends d and ends at index 2.
    // Applying b there still drops c but adds no second b.
    if (recordHistory) {
        QStringList history = m_history;
        if (m_historyIndex >= 0 && m_historyIndex < history.size() - 1)
            history = history.mid(0, m_historyIndex + 1); // drop the redo tail
        if (history.isEmpty() || history.last() != id) {
            history.append(id);
            // A 41st entry pushes out the oldest one.
            if (history.size() > kHistoryLimit)
                history = history.mid(history.size() - kHistoryLimit);
        }
        setHistory(std::move(history));
        // The size comes from m_history because the local list has been moved from.
        setHistoryIndex(int(m_history.size()) - 1);
    }
    setSelectedID(id);
    // With this one, a recorded apply sends changed() four times and an undo three times, so
    // listeners must bear repeats.
    Q_EMIT changed();
}

void SkinStore::undo()
{
    if (m_historyIndex < 1)
        return;
    // The index moves first and apply is told not to record; recording here would cut off the
    // entries that redo needs.
    setHistoryIndex(m_historyIndex - 1);
    apply(m_history.at(m_historyIndex), false);
}

void SkinStore::redo()
{
    if (!canRedo())
        return;
    setHistoryIndex(m_historyIndex + 1);
    apply(m_history.at(m_historyIndex), false);
}

std::optional<UISkin> SkinStore::surpriseMe(const std::optional<QList<UISkin>> &from)
{
    const QList<UISkin> &pool = from ? *from : m_skins;
    QList<UISkin> candidates;
    std::copy_if(pool.cbegin(), pool.cend(), std::back_inserter(candidates),
                 [this](const UISkin &s) { return s.id != m_selectedID; });
    // A pool that is empty or holds just the selected skin changes nothing. The test also keeps a
    // zero bound away from the random generator.
    if (!candidates.isEmpty()) {
        const auto pick = QRandomGenerator::global()->bounded(qint64(candidates.size()));
        apply(candidates.at(pick).id, true);
    }
    return current();
}

void SkinStore::setSkins(QList<UISkin> skins)
{
    m_skins = std::move(skins);
    Q_EMIT skinsChanged();
    Q_EMIT changed();
}

void SkinStore::setSelectedID(const QString &id)
{
    m_selectedID = id;
    // Stored before the signals go out, so a listener that reads the preference finds the new id.
    defaults().set(kSelectionKey, id);
    Q_EMIT selectedIDChanged();
    Q_EMIT changed();
}

void SkinStore::setHistory(QStringList history)
{
    m_history = std::move(history);
    Q_EMIT historyChanged();
    Q_EMIT changed();
}

void SkinStore::setHistoryIndex(int index)
{
    m_historyIndex = index;
    Q_EMIT historyIndexChanged();
    Q_EMIT changed();
}
