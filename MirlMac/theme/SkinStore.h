#pragma once
#include "UISkin.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <optional>

class UserDefaults;

// The one store of skins: bundled packs, the user's own packs and the two
// built-in skins, each loaded pack corrected for legible contrast, listed by
// name. Publishes the applied skin (remembered under "uiSkinID") and keeps an
// undo/redo history of applied skins for this run. Main thread only.
class SkinStore : public QObject
{
    Q_OBJECT
public:
    // The app-wide store over the bundled ":/skins" packs, the user's skin
    // folder (<data>/skins) and the shared preferences; created on first use.
    static SkinStore &shared();
    // Drops the shared store so the next `shared()` loads anew (tests).
    static void resetShared();

    // A store over the given pack folders. `defaults` null means the shared
    // preferences, looked up at each use. Loads at once.
    SkinStore(QString bundleFolder, QString userFolder, UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    static constexpr int kHistoryLimit = 40;
    static QString userSkinsFolder();

    // Every loaded skin, sorted by name.
    const QList<UISkin> &skins() const { return m_skins; }
    QString selectedID() const { return m_selectedID; }
    // Ids of applied skins, oldest first; at most 40.
    const QStringList &history() const { return m_history; }
    int historyIndex() const { return m_historyIndex; }

    // The skin to draw with: the selected one, else "default", else the
    // built-in Steel palette. Never fails.
    UISkin current() const;
    QList<UISkin> darkSkins() const;
    QList<UISkin> lightSkins() const;
    bool canRedo() const;

    // Builds `skins` from the pack files and the built-ins and repairs the selection.
    void reload();
    // Selects a skin by id; an id that names no skin does nothing.
    void apply(const QString &id, bool recordHistory);
    void undo();
    void redo();
    // Applies a random skin other than the selected one, drawn from `from`
    // (all skins when absent), and returns the skin now current.
    std::optional<UISkin> surpriseMe(const std::optional<QList<UISkin>> &from = std::nullopt);

    // Stable sort by the locale's case-insensitive order of names.
    static void sortByName(QList<UISkin> &skins);

Q_SIGNALS:
    // Sent whenever one of the four published values is assigned, and once
    // more at the end of every `apply`.
    void changed();
    void skinsChanged();
    void selectedIDChanged();
    void historyChanged();
    void historyIndexChanged();

private:
    UserDefaults &defaults() const;
    void setSkins(QList<UISkin> skins);
    void setSelectedID(const QString &id);
    void setHistory(QStringList history);
    void setHistoryIndex(int index);
    bool hasSkin(const QString &id) const;

    QString m_bundleFolder;
    QString m_userFolder;
    UserDefaults *m_defaults = nullptr;
    QList<UISkin> m_skins;
    QString m_selectedID;
    QStringList m_history;
    int m_historyIndex = -1;
};
