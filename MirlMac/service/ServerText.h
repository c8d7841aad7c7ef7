#pragma once
#include <QString>
#include <QStringList>

// Texts that come from a server (error bodies, error descriptions) on their
// way to the user. A server may echo what it was sent, credentials included.
namespace ServerText {

// `text` with every occurrence of each secret, as it is and percent-encoded,
// replaced by "…". Values shorter than eight characters are no credentials
// and are left alone, so that ordinary words survive.
QString scrubbed(QString text, const QStringList &secrets);

} // namespace ServerText
