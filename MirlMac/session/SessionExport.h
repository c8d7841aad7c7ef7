#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>

struct Conversation;

// A session written out as a Markdown file for the user.
namespace SessionExport {

// The file's text: the title as a heading, a line saying where and when it
// was exported (`exportedAt` as a numeric date and a short time in
// `locale`), then one section per user and assistant message with the names
// of the tools an assistant message called, each with its outcome when it did
// not get done ("· denied"). System, tool and compaction messages, tool
// arguments and outputs, images and times are left out.
QString markdown(const Conversation &session, const QDateTime &exportedAt, const QLocale &locale = QLocale());

// The file name offered for the export: the title with every character that
// file systems or shells treat specially (/ : \ ? % * | " < >) turned into
// "-", cut to 60 characters, plus ".md".
QString suggestedFileName(const QString &title);

// `text` with each ATX heading ("# Title") outside fenced code moved `levels`
// levels down, to six at most, so a message's own headings sit below the
// section heading that holds it.
QString nestedHeadings(const QString &text, int levels);

// Writes `text` as UTF-8 to `path`, replacing any file there only once the
// whole text is written. False when it could not be written, with the
// reason in `error`.
bool write(const QString &path, const QString &text, QString *error = nullptr);

} // namespace SessionExport
