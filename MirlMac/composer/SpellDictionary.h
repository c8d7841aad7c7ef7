#pragma once
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// The composer's spelling: the installed US English dictionary (hunspell's
// word list from the distribution) and the user's own words, kept in a file
// of the app's config folder, one a line. Answers are cached per word, so a
// paragraph checked again costs a hash lookup a word. Main thread.
class SpellDictionary : public QObject
{
    Q_OBJECT
public:
    struct Paths
    {
        QString affix;         // /usr/share/hunspell/en_US.aff
        QString dictionary;    // /usr/share/hunspell/en_US.dic
        QString personalWords; // <config>/spelling-words.txt
    };
    static constexpr int kMaxSuggestions = 5;

    // How the dictionary's word list is read: at once, or on a worker thread
    // (it takes tens of milliseconds), every word counting as known until it
    // is in; `ready` tells when.
    enum class Load { now, onWorker };

    explicit SpellDictionary(Paths paths, QObject *parent = nullptr);
    SpellDictionary(Paths paths, Load load, QObject *parent = nullptr);
    ~SpellDictionary() override;

    // The app's dictionary, created on first use; its word list is read on a
    // worker, so the first composer shown does not wait for it.
    static SpellDictionary &shared();
    static Paths defaultPaths();

    // Whether a dictionary was found and read; without one every word counts as known.
    bool isAvailable() const;
    // The word list is read (or there is none): false only while a worker reads it.
    bool isReady() const { return m_ready; }
    bool isKnown(const QString &word) const;
    QStringList suggestions(const QString &word) const;
    // Adds the word to the user's words, on disk at once; false (and nothing
    // lost) when the file cannot be written.
    bool addWord(const QString &word);
    // Whether a run of text is a word the checker should look at: letters
    // (and inner apostrophes), no digits, not a lone letter.
    static bool isCheckable(const QString &word);
    // The word that replaces `word` as it is finished, if any: an unknown
    // word whose first suggestion is one edit away (a letter added, dropped,
    // changed, or two neighbours swapped). Words with a capital after their
    // first letter (names, identifiers, abbreviations) are left as typed,
    // and a guess that is a name is not taken.
    std::optional<QString> correction(const QString &word) const;
    // The edits between two words, counting a swap of neighbours as one.
    static int editDistance(const QString &a, const QString &b);

Q_SIGNALS:
    // The user's words changed: fields check their text again.
    void wordsChanged();
    // The word list read on a worker is in (`wordsChanged` follows).
    void ready();

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
    Paths m_paths;
    QSet<QString> m_personal;
    mutable QHash<QString, bool> m_known;
    bool m_ready = true;
};
