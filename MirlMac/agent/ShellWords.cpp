/*
 * Splits a shell command line into its simple commands without running anything, so that each can
 * be looked at word by word. A Splitter walks the text once with the position `i`: `list` collects
 * words and redirections, and hands quotes, expansions and redirection operators to helpers that
 * move `i` past what they read. A substitution is read by a second Splitter over the same text,
 * which takes over the position and the pipeline counter and gives both back. A word keeps its
 * plain text beside a glob pattern, in which a value that can't be known becomes `*`. If a helper
 * returns false, the whole split fails, so a caller gets no partial list.
 */
#include "ShellWords.h"

#include <QStringList>

namespace ShellWords {

namespace {

// The outer line is depth 0 and each substitution adds one, so sixteen nested levels are read and
// a seventeenth fails the split. The bound keeps the recursion from exhausting the stack.
constexpr int kMaxDepth = 16;

bool isBlank(QChar c)
{
    // A newline is left out on purpose: it ends the command, not just the word.
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool isNameStart(QChar c)
{
    // The ASCII limit is needed because QChar::isLetter also accepts letters of other scripts,
    // which would make a name such as `$HOMEé` run too far.
    return c == u'_' || (c.unicode() < 128 && c.isLetter());
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c.unicode() < 128 && c.isDigit());
}

// Text the shell takes literally: added to the pattern with its glob
// characters escaped.
void addQuoted(Word *word, const QString &text)
{
    // The text stays unescaped while the pattern gets the backslashes: '*.c' in quotes gives the
    // text *.c and the pattern \*.c, and leaves `glob` as it was.
    word->text += text;
    for (const QChar c : text) {
        if (c == u'*' || c == u'?' || c == u'[' || c == u']' || c == u'\\' || c == u'{' || c == u'}' || c == u',')
            word->pattern += u'\\';
        word->pattern += c;
    }
}

// An unquoted character: the glob characters keep their meaning.
void addRaw(Word *word, QChar c)
{
    word->text += c;
    word->pattern += c;
    // Closing characters and commas don't set the flag, since without an opening one they match
    // only themselves.
    if (c == u'*' || c == u'?' || c == u'[' || c == u'{')
        word->glob = true;
}

// An expansion whose value is unknown: any text could stand there.
void addUnknown(Word *word, const QString &shown)
{
    // The text gets a readable placeholder, not a value. Code that needs the real word must check
    // `expanded` first.
    word->text += shown;
    word->pattern += u'*';
    word->expanded = true;
    word->glob = true;
}

// Characters that end an unquoted word.
bool endsWord(QChar c)
{
    // The tilde case in `list` uses this too, to tell a lone `~` from the start of a longer word.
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
        // Numbers tell which commands share a pipe. In `a $(b) | c`, a takes 0, b takes 1 and c
        // gets 0 again, so numbers need not rise along the result.
        current.pipeline = nextPipeline++;
        Word word;
        // Kept apart from the word's text because '' is a real, empty argument: the quotes set
        // this flag although they add no characters.
        bool inWord = false;
        bool wantTarget = false;

        const auto endWord = [&] {
            if (!inWord)
                return;
            // The first word finished after an operator is its target and doesn't join the
            // arguments; later words do again, as in `>out echo hi`.
            if (wantTarget)
                current.redirects.append(Redirect{pendingOp, word});
            else
                current.words.append(word);
            word = Word();
            inWord = false;
            wantTarget = false;
        };
        // Ends the simple command; the next one joins its pipeline after a pipe.
        const auto endCommand = [&](bool piped) -> bool {
            endWord();
            // `endWord` clears the flag when it stores a target, so if it is still set here the
            // operator had none, as in `echo > ;`.
            if (wantTarget)
                return false;
            const int pipeline = current.pipeline;
            // Empty commands are dropped, so `;;`, blank lines and a trailing `;` add nothing. A
            // command with redirections alone is kept, because `> file` still acts on the file.
            if (!current.words.isEmpty() || !current.redirects.isEmpty())
                pending.append(current);
            current = Command();
            current.pipeline = piped ? pipeline : nextPipeline++;
            return true;
        };

        while (i < s.size()) {
            const QChar c = s.at(i);
            // Tested before the switch, where `)` would merely start a new command and a backquote
            // would open another substitution. Quoted closers don't get here, as the quote helpers
            // consume them.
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
                    // Any word before the operator has been ended, so `a&>f` gives the word a and
                    // the target f. The operator's own length, two or three, then moves the
                    // position.
                    pendingOp = peek(2) == u'>' ? QStringLiteral("&>>") : QStringLiteral("&>");
                    i += pendingOp.size();
                    wantTarget = true;
                    continue;
                }
                if (!endCommand(false))
                    return false;
                // `endCommand` doesn't move the position, so `peek` still looks past the first
                // `&`. Both `&` and `&&` start a new pipeline.
                i += peek(1) == u'&' ? 2 : 1;
                continue;
            case u'|':
                if (peek(1) == u'|') {
                    if (!endCommand(false))
                        return false;
                    i += 2;
                    continue;
                }
                // A pipe keeps the pipeline number for the next command, and `|&` does the same;
                // `||` above takes a new one.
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
                // Within a word the character is ordinary, as in `a#b`. The skip stops before the
                // newline, which still has to end the command.
                if (!inWord) {
                    while (i < s.size() && s.at(i) != u'\n')
                        ++i;
                    continue;
                }
                break;
            case u'~':
                // Only a bare `~` or one before a slash is replaced; `~name` stays as written. The
                // home path goes in as quoted text, so glob characters in it match only
                // themselves.
                if (!inWord && (i + 1 == s.size() || s.at(i + 1) == u'/' || endsWord(s.at(i + 1)))) {
                    addQuoted(&word, home);
                    inWord = true;
                    ++i;
                    continue;
                }
                break;
            case u'\\':
                if (i + 1 >= s.size())
                    return false;
                // A backslash before a newline joins two lines: both characters vanish and the
                // word goes on, so `ec\` followed by `ho` on the next line is one word.
                if (s.at(i + 1) != u'\n') {
                    addQuoted(&word, QString(s.at(i + 1)));
                    inWord = true;
                }
                i += 2;
                continue;
            case u'\'': {
                // Nothing is an escape inside single quotes, so the next quote character ends
                // them.
                const qsizetype end = s.indexOf(u'\'', i + 1);
                if (end < 0)
                    return false;
                addQuoted(&word, s.mid(i + 1, end - i - 1));
                inWord = true;
                i = end + 1;
                continue;
            }
            case u'"':
                ++i;
                // Set before the contents are read, so that an empty pair of quotes still makes a
                // word.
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
                addUnknown(&word, QStringLiteral("`…`"));
                if (!nested(u'`', depth))
                    return false;
                continue;
            default:
                break;
            }
            // Reached by ordinary characters and by the cases above that break rather than
            // continue.
            addRaw(&word, c);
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
        // Past the end this gives zero, which equals none of the characters it is compared with,
        // so callers need no length check.
        return i + ahead < s.size() ? s.at(i + ahead).unicode() : u'\0';
    }

    // The commands of a substitution go after the one that holds it.
    bool nested(char16_t closer, int depth)
    {
        // A separate object keeps the half-read outer word and command untouched. The caller must
        // already have stepped past the opening characters.
        Splitter inner(s, home);
        inner.i = i;
        inner.nextPipeline = nextPipeline;
        if (!inner.list(closer, depth + 1))
            return false;
        i = inner.i;
        // Without handing the counter back, a later outer command could take a number used inside
        // and seem piped to it.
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
            // The word is not ended first, so in `> >(cmd)` the placeholder becomes the target of
            // the operator before it.
            addUnknown(word, c == u'<' ? QStringLiteral("<(…)") : QStringLiteral(">(…)"));
            return nested(u')', depth);
        }
        // A number right before the operator names a descriptor, not a word.
        bool digits = *inWord && !word->text.isEmpty() && !word->expanded;
        for (const QChar d : std::as_const(word->text))
            digits = digits && d.isDigit();
        // In `2>err` the 2 is dropped rather than stored as an argument, and the descriptor number
        // isn't recorded. In `a2>err` the word a2 stays an argument.
        if (digits) {
            *word = Word();
            *inWord = false;
        } else {
            endWord();
        }
        // Still set after the word was ended, this means two operators in a row, as in `> > f`.
        if (*wantTarget)
            return false;
        const qsizetype start = i;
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
        // For `2>&1` the operator is `>&` and the target is the word 1.
        pendingOp = s.mid(start, i - start);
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
                // Within double quotes a backslash escapes only these four and the newline. Before
                // another character it stays, so "\d" keeps both characters.
                if (next == u'$' || next == u'`' || next == u'"' || next == u'\\')
                    addQuoted(word, QString(next));
                else if (next != u'\n')
                    addQuoted(word, QString(c) + next);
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
                addUnknown(word, QStringLiteral("`…`"));
                if (!nested(u'`', depth))
                    return false;
                continue;
            }
            // Blanks, semicolons and glob characters are plain text here, which is why they go
            // through `addQuoted`.
            addQuoted(word, QString(c));
            ++i;
        }
        return false;
    }

    // $'…', $"…", $(…), $((…)), ${…}, $NAME and the special parameters.
    bool dollar(Word *word, int depth)
    {
        // The position is still on the `$` here; each successful branch leaves it just past what
        // it read.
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
            addUnknown(word, QStringLiteral("$((…))"));
            // Two parentheses are open already. In `$((1+(2)))` the count goes 2, 3, 2, 1, 0 and
            // the loop stops after the last one. A nested `$((` needs no case of its own, as its
            // parentheses are counted too.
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
            addUnknown(word, QStringLiteral("$(…)"));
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
            // The loop leaves `j` one past the closing brace. For `${HOME}` at position 0, `j` is
            // 7, so four characters are taken from position 2.
            const QString inner = s.mid(i + 2, j - i - 3);
            // Only the plain form has a known value; one with an operator, such as `${HOME:-x}`,
            // counts as unknown.
            if (inner == QLatin1String("HOME"))
                addQuoted(word, home);
            else
                addUnknown(word, QStringLiteral("${") + inner + QLatin1Char('}'));
            i = j;
            return true;
        }
        if (isNameStart(QChar(next))) {
            qsizetype j = i + 1;
            // The longest run of name characters is the name, so `$HOMEDIR` isn't taken for HOME,
            // while `$HOME/x` stops at the slash and the rest joins the same word.
            while (j < s.size() && isNameChar(s.at(j)))
                ++j;
            const QString name = s.mid(i + 1, j - i - 1);
            if (name == QLatin1String("HOME"))
                addQuoted(word, home);
            else
                addUnknown(word, QLatin1Char('$') + name);
            i = j;
            return true;
        }
        if (next != 0 && QStringLiteral("@*#?$!-0123456789").contains(QChar(next))) {
            addUnknown(word, QLatin1Char('$') + QChar(next));
            // These names are one character long: `$12` is `$1` followed by a literal 2.
            i += 2;
            return true;
        }
        // A `$` that starts no expansion stands for itself, as in `a$/b`.
        addQuoted(word, QStringLiteral("$"));
        ++i;
        return true;
    }

    // The body of $'…' with its backslash escapes decoded.
    bool ansiQuoted(Word *word)
    {
        QString out;
        while (i < s.size()) {
            const QChar c = s.at(i);
            if (c == u'\'') {
                ++i;
                // The decoded text is added in one piece as quoted, so a `*` made by an escape is
                // not a glob.
                addQuoted(word, out);
                return true;
            }
            if (c != u'\\' || i + 1 >= s.size()) {
                out += c;
                ++i;
                continue;
            }
            const QChar e = s.at(i + 1);
            i += 2;
            switch (e.unicode()) {
            case u'n': out += u'\n'; break;
            case u't': out += u'\t'; break;
            case u'r': out += u'\r'; break;
            case u'a': out += u'\a'; break;
            case u'b': out += u'\b'; break;
            case u'e':
            case u'E': out += QChar(0x1b); break;
            case u'f': out += u'\f'; break;
            case u'v': out += u'\v'; break;
            case u'x':
            case u'u':
            case u'U': {
                // These are upper limits: fewer digits are accepted, and reading stops at the
                // first character that isn't one.
                const int width = e == u'x' ? 2 : e == u'u' ? 4 : 8;
                qsizetype j = i;
                while (j < s.size() && j - i < width && isHex(s.at(j)))
                    ++j;
                // With no digit after it the escape stands for itself, backslash included.
                if (j == i) {
                    out += QStringLiteral("\\") + e;
                    break;
                }
                const char32_t code = char32_t(s.mid(i, j - i).toUInt(nullptr, 16));
                // A code above 0xFFFF becomes a surrogate pair, so one escape can add two QChars.
                out += QString::fromUcs4(&code, 1);
                i = j;
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') {
                    // The first digit is `e`, already passed, hence the step back. At most three
                    // are read: `\101` gives 65, the letter A.
                    qsizetype j = i - 1;
                    while (j < s.size() && j - (i - 1) < 3 && s.at(j) >= u'0' && s.at(j) <= u'7')
                        ++j;
                    out += QChar(char16_t(s.mid(i - 1, j - i + 1).toUInt(nullptr, 8)));
                    i = j;
                } else {
                    out += e; // \\ \' \" and any other escaped character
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
    // A reference, so the line must outlive the Splitter; nested ones share the same string, which
    // is why positions can be passed between them.
    const QString &s;
    const QString home;
    qsizetype i = 0;
    int nextPipeline = 0;
    QList<Command> pending; // this level's commands
    // Kept apart so that the commands of the level itself stay next to each other in `pending`.
    QList<Command> later;   // the commands of substitutions met at this level
    QString pendingOp;      // the redirection operator whose target comes next
};

} // namespace

// An empty line gives an empty list, which differs from no value: that means the line couldn't be
// read, for instance because of an open quote, a trailing backslash or a missing redirection
// target.
std::optional<QList<Command>> split(const QString &line, const QString &home)
{
    Splitter splitter(line, home);
    if (!splitter.list(0, 0))
        return std::nullopt;
    QList<Command> commands = splitter.pending;
    // Substituted commands follow all outer ones, so the list isn't in the order of running: `a
    // $(b); c` gives a, c, b.
    commands.append(splitter.later);
    return commands;
}

} // namespace ShellWords
