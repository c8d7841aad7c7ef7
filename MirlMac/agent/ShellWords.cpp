#include "ShellWords.h"

#include <QStringList>

namespace ShellWords {

namespace {

constexpr int kMaxDepth = 16;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool isNameStart(QChar c)
{
    return c == u'_' || (c.unicode() < 128 && c.isLetter());
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c.unicode() < 128 && c.isDigit());
}

// Characters that end an unquoted word.
bool endsWord(QChar c)
{
    return isBlank(c) || c == u'\n' || c == u';' || c == u'&' || c == u'|' || c == u'<' || c == u'>' || c == u'('
           || c == u')';
}

class Splitter
{
public:
    Splitter(const QString &line, const QString &home) : s(line), home(home) {}

    // Splits from the current position up to `closer` (none: the end of the
    // line; ')' or '`': the end of a substitution, which is consumed).
    bool list(char16_t closer, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        Command current;
        current.pipeline = nextPipeline++;
        Word word;
        bool inWord = false;
        bool wantTarget = false;

        const auto endWord = [&] {
            if (!inWord)
                return;
            if (wantTarget)
                current.redirects.append(word.text);
            else
                current.words.append(word);
            word = Word();
            inWord = false;
            wantTarget = false;
        };
        // Ends the simple command; the next one joins its pipeline after a pipe.
        const auto endCommand = [&](bool piped) -> bool {
            endWord();
            if (wantTarget)
                return false;
            const int pipeline = current.pipeline;
            if (!current.words.isEmpty() || !current.redirects.isEmpty())
                pending.append(current);
            current = Command();
            current.pipeline = piped ? pipeline : nextPipeline++;
            return true;
        };

        while (i < s.size()) {
            const QChar c = s.at(i);
            if (closer != 0 && c == QChar(closer)) {
                ++i;
                return endCommand(false);
            }
            if (isBlank(c)) {
                endWord();
                ++i;
                continue;
            }
            switch (c.unicode()) {
            case u'\n':
            case u';':
            case u'(':
            case u')':
                // A subshell or group opens or closes: what follows is a new command.
                if (!endCommand(false))
                    return false;
                ++i;
                continue;
            case u'&':
                if (peek(1) == u'>') { // &> and &>>: both streams to a file
                    endWord();
                    i += peek(2) == u'>' ? 3 : 2;
                    wantTarget = true;
                    continue;
                }
                if (!endCommand(false))
                    return false;
                i += peek(1) == u'&' ? 2 : 1;
                continue;
            case u'|':
                if (peek(1) == u'|') {
                    if (!endCommand(false))
                        return false;
                    i += 2;
                    continue;
                }
                if (!endCommand(true))
                    return false;
                i += peek(1) == u'&' ? 2 : 1;
                continue;
            case u'<':
            case u'>':
                if (!redirection(&word, &inWord, &wantTarget, endWord, depth))
                    return false;
                continue;
            case u'#':
                if (!inWord) {
                    while (i < s.size() && s.at(i) != u'\n')
                        ++i;
                    continue;
                }
                break;
            case u'~':
                if (!inWord && (i + 1 == s.size() || s.at(i + 1) == u'/' || endsWord(s.at(i + 1)))) {
                    word.text += home;
                    inWord = true;
                    ++i;
                    continue;
                }
                break;
            case u'\\':
                if (i + 1 >= s.size())
                    return false;
                if (s.at(i + 1) != u'\n') {
                    word.text += s.at(i + 1);
                    inWord = true;
                }
                i += 2;
                continue;
            case u'\'': {
                const qsizetype end = s.indexOf(u'\'', i + 1);
                if (end < 0)
                    return false;
                word.text += s.mid(i + 1, end - i - 1);
                inWord = true;
                i = end + 1;
                continue;
            }
            case u'"':
                ++i;
                inWord = true;
                if (!doubleQuoted(&word, depth))
                    return false;
                continue;
            case u'$':
                inWord = true;
                if (!dollar(&word, depth))
                    return false;
                continue;
            case u'`':
                ++i;
                inWord = true;
                word.expanded = true;
                word.text += QStringLiteral("`…`");
                if (!nested(u'`', depth))
                    return false;
                continue;
            default:
                break;
            }
            word.text += c;
            inWord = true;
            ++i;
        }
        if (closer != 0)
            return false; // the substitution never closed
        return endCommand(false);
    }

private:
    char16_t peek(qsizetype ahead) const
    {
        return i + ahead < s.size() ? s.at(i + ahead).unicode() : u'\0';
    }

    // The commands of a substitution go after the one that holds it.
    bool nested(char16_t closer, int depth)
    {
        Splitter inner(s, home);
        inner.i = i;
        inner.nextPipeline = nextPipeline;
        if (!inner.list(closer, depth + 1))
            return false;
        i = inner.i;
        nextPipeline = inner.nextPipeline;
        later.append(inner.pending);
        later.append(inner.later);
        return true;
    }

    template<typename EndWord>
    bool redirection(Word *word, bool *inWord, bool *wantTarget, const EndWord &endWord, int depth)
    {
        const QChar c = s.at(i);
        // <(…) and >(…) run a command and stand for a file name.
        if (peek(1) == u'(') {
            i += 2;
            *inWord = true;
            word->expanded = true;
            word->text += QStringLiteral("<(…)");
            return nested(u')', depth);
        }
        // A number right before the operator names a descriptor, not a word.
        bool digits = *inWord && !word->text.isEmpty() && !word->expanded;
        for (const QChar d : std::as_const(word->text))
            digits = digits && d.isDigit();
        if (digits) {
            *word = Word();
            *inWord = false;
        } else {
            endWord();
        }
        if (*wantTarget)
            return false;
        ++i;
        // The longer operators: >> >| >& <& <> << <<- <<<.
        if (c == u'>' && (peek(0) == u'>' || peek(0) == u'|' || peek(0) == u'&'))
            ++i;
        else if (c == u'<' && (peek(0) == u'&' || peek(0) == u'>'))
            ++i;
        else if (c == u'<' && peek(0) == u'<') {
            ++i;
            if (peek(0) == u'<' || peek(0) == u'-')
                ++i;
        }
        *wantTarget = true;
        return true;
    }

    bool doubleQuoted(Word *word, int depth)
    {
        while (i < s.size()) {
            const QChar c = s.at(i);
            if (c == u'"') {
                ++i;
                return true;
            }
            if (c == u'\\' && i + 1 < s.size()) {
                const QChar next = s.at(i + 1);
                if (next == u'$' || next == u'`' || next == u'"' || next == u'\\')
                    word->text += next;
                else if (next != u'\n')
                    word->text += QString(c) + next;
                i += 2;
                continue;
            }
            if (c == u'$') {
                if (!dollar(word, depth))
                    return false;
                continue;
            }
            if (c == u'`') {
                ++i;
                word->expanded = true;
                word->text += QStringLiteral("`…`");
                if (!nested(u'`', depth))
                    return false;
                continue;
            }
            word->text += c;
            ++i;
        }
        return false;
    }

    // $'…', $"…", $(…), $((…)), ${…}, $NAME and the special parameters.
    bool dollar(Word *word, int depth)
    {
        const char16_t next = peek(1);
        if (next == u'\'') {
            i += 2;
            return ansiQuoted(word);
        }
        if (next == u'"') {
            i += 2;
            return doubleQuoted(word, depth);
        }
        if (next == u'(' && peek(2) == u'(') {
            // Arithmetic: no command runs unless a substitution sits inside,
            // and that one is split like any other.
            i += 3;
            word->expanded = true;
            word->text += QStringLiteral("$((…))");
            int open = 2;
            while (i < s.size() && open > 0) {
                const QChar c = s.at(i);
                if (c == u'$' && peek(1) == u'(' && peek(2) != u'(') {
                    i += 2;
                    if (!nested(u')', depth))
                        return false;
                    continue;
                }
                if (c == u'(')
                    ++open;
                else if (c == u')')
                    --open;
                ++i;
            }
            return open == 0;
        }
        if (next == u'(') {
            i += 2;
            word->expanded = true;
            word->text += QStringLiteral("$(…)");
            return nested(u')', depth);
        }
        if (next == u'{') {
            int open = 1;
            qsizetype j = i + 2;
            for (; j < s.size() && open > 0; ++j) {
                if (s.at(j) == u'{')
                    ++open;
                else if (s.at(j) == u'}')
                    --open;
            }
            if (open != 0)
                return false;
            const QString inner = s.mid(i + 2, j - i - 3);
            if (inner == QLatin1String("HOME")) {
                word->text += home;
            } else {
                word->expanded = true;
                word->text += QStringLiteral("${") + inner + QLatin1Char('}');
            }
            i = j;
            return true;
        }
        if (isNameStart(QChar(next))) {
            qsizetype j = i + 1;
            while (j < s.size() && isNameChar(s.at(j)))
                ++j;
            const QString name = s.mid(i + 1, j - i - 1);
            if (name == QLatin1String("HOME")) {
                word->text += home;
            } else {
                word->expanded = true;
                word->text += QLatin1Char('$') + name;
            }
            i = j;
            return true;
        }
        if (next != 0 && QStringLiteral("@*#?$!-0123456789").contains(QChar(next))) {
            word->expanded = true;
            word->text += QLatin1Char('$') + QChar(next);
            i += 2;
            return true;
        }
        word->text += u'$';
        ++i;
        return true;
    }

    // The body of $'…' with its backslash escapes decoded.
    bool ansiQuoted(Word *word)
    {
        while (i < s.size()) {
            const QChar c = s.at(i);
            if (c == u'\'') {
                ++i;
                return true;
            }
            if (c != u'\\' || i + 1 >= s.size()) {
                word->text += c;
                ++i;
                continue;
            }
            const QChar e = s.at(i + 1);
            i += 2;
            switch (e.unicode()) {
            case u'n': word->text += u'\n'; break;
            case u't': word->text += u'\t'; break;
            case u'r': word->text += u'\r'; break;
            case u'a': word->text += u'\a'; break;
            case u'b': word->text += u'\b'; break;
            case u'e':
            case u'E': word->text += QChar(0x1b); break;
            case u'f': word->text += u'\f'; break;
            case u'v': word->text += u'\v'; break;
            case u'x':
            case u'u':
            case u'U': {
                const int width = e == u'x' ? 2 : e == u'u' ? 4 : 8;
                qsizetype j = i;
                while (j < s.size() && j - i < width && isHex(s.at(j)))
                    ++j;
                if (j == i) {
                    word->text += QStringLiteral("\\") + e;
                    break;
                }
                const char32_t code = char32_t(s.mid(i, j - i).toUInt(nullptr, 16));
                word->text += QString::fromUcs4(&code, 1);
                i = j;
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') {
                    qsizetype j = i - 1;
                    while (j < s.size() && j - (i - 1) < 3 && s.at(j) >= u'0' && s.at(j) <= u'7')
                        ++j;
                    word->text += QChar(char16_t(s.mid(i - 1, j - i + 1).toUInt(nullptr, 8)));
                    i = j;
                } else {
                    word->text += e; // \\ \' \" and any other escaped character
                }
                break;
            }
        }
        return false;
    }

    static bool isHex(QChar c)
    {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    }

public:
    const QString &s;
    const QString home;
    qsizetype i = 0;
    int nextPipeline = 0;
    QList<Command> pending; // this level's commands
    QList<Command> later;   // the commands of substitutions met at this level
};

} // namespace

std::optional<QList<Command>> split(const QString &line, const QString &home)
{
    Splitter splitter(line, home);
    if (!splitter.list(0, 0))
        return std::nullopt;
    QList<Command> commands = splitter.pending;
    commands.append(splitter.later);
    return commands;
}

} // namespace ShellWords
