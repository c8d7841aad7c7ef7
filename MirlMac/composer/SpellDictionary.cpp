/*
 * Judges words and proposes replacements by combining a Hunspell engine, a set of personal words
 * and a cache of earlier verdicts. The engine is opened in the constructor or on a worker, and in
 * the latter case it is installed by a call queued to the application's thread. Until an engine
 * exists, words count as known and no guesses are given, so text is not marked as wrong. Adding a
 * word saves the file before the set in memory changes, then signals listeners.
 */
#include "SpellDictionary.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/WorkerPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <hunspell.h>
#include <algorithm>

struct SpellDictionary::Engine
{
    Hunhandle *handle = nullptr;
    ~Engine()
    {
        if (handle)
            Hunspell_destroy(handle);
    }
};

namespace {

// The hunspell engine over the two files; nothing when either is missing.
Hunhandle *openEngine(const SpellDictionary::Paths &paths)
{
    // A null result is stored as it is and makes isAvailable() false, which the other methods
    // check before using the handle.
    if (!QFileInfo::exists(paths.affix) || !QFileInfo::exists(paths.dictionary))
        return nullptr;
    return Hunspell_create(QFile::encodeName(paths.affix).constData(), QFile::encodeName(paths.dictionary).constData());
}

} // namespace

SpellDictionary::SpellDictionary(Paths paths, QObject *parent) : SpellDictionary(std::move(paths), Load::now, parent) {}

SpellDictionary::SpellDictionary(Paths paths, Load load, QObject *parent)
    : QObject(parent), m_engine(std::make_unique<Engine>()), m_paths(std::move(paths))
{
    if (load == Load::now) {
        m_engine->handle = openEngine(m_paths);
    } else {
        // The engine is made on the worker and handed to this object on its
        // thread; when this object went first, the engine is let go there.
        m_ready = false;
        // The paths are copied into the task, because this object may be destroyed while the files
        // are still loading.
        workerPool()->start([self = QPointer<SpellDictionary>(this), paths = m_paths] {
            Hunhandle *handle = openEngine(paths);
            // The call is addressed to the application object so that it still runs when the
            // dictionary is gone. With the dictionary as its context, Qt would drop the call and
            // the engine would never be freed.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, handle] {
                    if (!self) {
                        if (handle)
                            Hunspell_destroy(handle);
                        return;
                    }
                    self->m_engine->handle = handle;
                    self->m_known.clear();
                    // Set before the signals go out, so a slot that asks again already finds the
                    // engine ready.
                    self->m_ready = true;
                    Q_EMIT self->ready();
                    Q_EMIT self->wordsChanged();
                },
                Qt::QueuedConnection);
        });
    }
    // Read here in both load modes, so personal words do not wait for the worker. A file that
    // cannot be opened leaves the set empty; trimming also removes a carriage return at the end of
    // a line.
    QFile words(m_paths.personalWords);
    if (words.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : words.readAll().split('\n')) {
            const QString word = QString::fromUtf8(line).trimmed();
            if (!word.isEmpty())
                m_personal.insert(word);
        }
    }
}

// Defined here, where Engine is a complete type, as the unique_ptr needs it to be in order to
// delete it.
SpellDictionary::~SpellDictionary() = default;

SpellDictionary::Paths SpellDictionary::defaultPaths()
{
    return {QStringLiteral("/usr/share/hunspell/en_US.aff"), QStringLiteral("/usr/share/hunspell/en_US.dic"),
            QDir(AppPaths::configDir()).filePath(QStringLiteral("spelling-words.txt"))};
}

SpellDictionary &SpellDictionary::shared()
{
    // Created on first use and never deleted, so no destructor runs for it at exit.
    static SpellDictionary *dictionary = new SpellDictionary(defaultPaths(), Load::onWorker);
    return *dictionary;
}

bool SpellDictionary::isAvailable() const
{
    return m_engine->handle != nullptr;
}

// Rejects what is unlikely to be prose: "a" is too short, "v2" has a digit and "--" has no letter.
bool SpellDictionary::isCheckable(const QString &word)
{
    if (word.size() < 2)
        return false;
    bool letter = false;
    for (const QChar c : word) {
        if (c.isDigit() || c == u'_' || c == u'@' || c == u'/')
            return false;
        letter = letter || c.isLetter();
    }
    return letter;
}

bool SpellDictionary::isKnown(const QString &word) const
{
    // True here means "do not mark". Personal words are looked up before the cache, so an earlier
    // negative verdict cannot hide an added word.
    if (!isAvailable() || !isCheckable(word) || m_personal.contains(word))
        return true;
    if (const auto it = m_known.constFind(word); it != m_known.constEnd())
        return *it;
    // The typographic apostrophe reads as the plain one.
    QString plain = word;
    plain.replace(QChar(0x2019), QLatin1Char('\''));
    const bool known = Hunspell_spell(m_engine->handle, plain.toUtf8().constData()) != 0;
    // Cached under the spelling passed in, not the one with the plain apostrophe, because that is
    // the key the lookup above uses.
    m_known.insert(word, known);
    return known;
}

int SpellDictionary::editDistance(const QString &a, const QString &b)
{
    // Optimal string alignment over UTF-16 units; the words compared are short.
    const qsizetype n = a.size(), m = b.size();
    // d[i][j] is the cost of turning the first i units of a into the first j of b; row and column
    // 0 are pure deletions and insertions.
    QList<QList<int>> d(n + 1, QList<int>(m + 1, 0));
    for (qsizetype i = 0; i <= n; ++i)
        d[i][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j)
        d[0][j] = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours count as one edit. For "teh" and "the" the last cell would be
            // 2 by substitutions, but the swap takes d[1][1], which is 0, plus 1.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// Returns a replacement only for a likely single slip: the word must be unknown, have no capital
// after its first letter, and lie exactly one edit from the first guess. Words such as "NASA" or
// "iPhone" are left alone.
std::optional<QString> SpellDictionary::correction(const QString &word) const
{
    if (!isAvailable() || !isReady() || !isCheckable(word) || isKnown(word))
        return std::nullopt;
    for (qsizetype i = 1; i < word.size(); ++i)
        if (word.at(i).isUpper())
            return std::nullopt;
    // A capital that only starts a sentence is asked for in lower case
    // ("Teh" is "teh", whose first guess is "the"), and given back.
    const bool capitalised = word.at(0).isUpper();
    const QStringList offered = suggestions(capitalised ? word.toLower() : word);
    if (offered.isEmpty())
        return std::nullopt;
    QString best = offered.constFirst();
    // A guess that is a name ("Byz" for "xyz") is no slip of the keys.
    for (const QChar c : std::as_const(best))
        if (c.isUpper())
            return std::nullopt;
    // The capital goes back on before the distance is taken. "Teh" against "The" is one swap,
    // whereas against "the" the changed case would add to the distance.
    if (capitalised && !best.isEmpty())
        best[0] = best.at(0).toUpper();
    if (editDistance(word, best) != 1)
        return std::nullopt;
    return best;
}

QStringList SpellDictionary::suggestions(const QString &word) const
{
    QStringList out;
    if (!isAvailable() || word.isEmpty())
        return out;
    char **list = nullptr;
    const int count = Hunspell_suggest(m_engine->handle, &list, word.toUtf8().constData());
    for (int i = 0; i < count && out.size() < kMaxSuggestions; ++i)
        out.append(QString::fromUtf8(list[i]));
    // Hunspell allocated the list, so it is released with the full count even when fewer guesses
    // were copied out.
    Hunspell_free_list(m_engine->handle, &list, count);
    return out;
}

bool SpellDictionary::addWord(const QString &word)
{
    const QString trimmed = word.trimmed();
    // A blank word or one already held counts as success, without a write or a signal.
    if (trimmed.isEmpty() || m_personal.contains(trimmed))
        return true;
    QSet<QString> next = m_personal;
    next.insert(trimmed);
    QStringList lines(next.begin(), next.end());
    // A QSet has no fixed order; sorting gives the same file for the same words.
    lines.sort();
    QDir().mkpath(QFileInfo(m_paths.personalWords).absolutePath());
    // The set in memory changes only after the write succeeds, so a failure leaves it in step with
    // the old file.
    if (!AtomicFile::write(m_paths.personalWords, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()))
        return false;
    m_personal = next;
    m_known.remove(trimmed);
    Q_EMIT wordsChanged();
    return true;
}
