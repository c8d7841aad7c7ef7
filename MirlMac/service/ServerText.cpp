#include "ServerText.h"

#include <QUrl>

#include <algorithm>

namespace ServerText {

namespace {
constexpr qsizetype minimumLength = 8;
} // namespace

QString scrubbed(QString text, const QStringList &secrets)
{
    const QString mark = QStringLiteral("…");
    // The longest forms go first, so a secret inside another is not left in pieces.
    QStringList forms;
    for (const QString &secret : secrets) {
        // Credentials are long; a short value would match ordinary words.
        if (secret.size() < minimumLength)
            continue;
        forms.append(secret);
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        if (encoded != secret)
            forms.append(encoded);
    }
    std::sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &form : std::as_const(forms)) {
        // Percent escapes may come back in either case.
        const Qt::CaseSensitivity sensitivity = form.contains(QLatin1Char('%')) ? Qt::CaseInsensitive : Qt::CaseSensitive;
        text.replace(form, mark, sensitivity);
    }
    return text;
}

} // namespace ServerText
