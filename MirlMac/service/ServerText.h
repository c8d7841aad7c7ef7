#pragma once
#include <QString>
#include <QStringList>

// Texts that come from a server (error bodies, error descriptions) on their
// way to the user. A server may echo what it was sent, credentials included.
namespace ServerText {

// `text` with every occurrence of each secret, as it is and percent-encoded,
// replaced by "…". Empty secrets are ignored.
QString scrubbed(QString text, const QStringList &secrets);

} // namespace ServerText
