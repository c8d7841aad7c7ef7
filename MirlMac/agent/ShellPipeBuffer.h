#pragma once
#include <QByteArray>
#include <QString>

// The first bytes of one output stream of a shell command. The pipe is always
// read to the end so the child never stalls on it; what lies past the cap is
// dropped.
class ShellPipeBuffer
{
public:
    static constexpr qsizetype capBytes = 200000;

    // Keeps what fits under the cap; answers the number of bytes kept.
    qsizetype append(const QByteArray &bytes);
    // The bytes so far as UTF-8; invalid sequences become U+FFFD.
    QString string() const;
    qsizetype size() const { return m_data.size(); }

private:
    QByteArray m_data;
};
