/*
 * Turns a failure of an Imagine request into the sentence the screen shows. The kind picks a fixed
 * text or the stored payload, except for a bad status, whose text is worked out from the status
 * code and the reply body. That work is a chain of tests in which the first match wins, so the
 * order of the tests decides what the user reads.
 */
#include "imagine/ImagineClientError.h"

#include "platform/Json.h"
#include "platform/Text.h"

namespace {

// The comparison is case-sensitive, so callers pass text already in lower case along with
// lower-case needles.
bool containsAny(const QString &text, std::initializer_list<QStringView> needles)
{
    for (QStringView needle : needles) {
        if (text.contains(needle))
            return true;
    }
    return false;
}

} // namespace

QString ImagineClientError::description() const
{
    switch (m_kind) {
    case Kind::badStatus:
        return message(m_status, m_payload);
    case Kind::videoFailed:
        return m_payload.isEmpty() ? QStringLiteral("Video generation failed.") : m_payload;
    case Kind::notAuthenticated:
        return QStringLiteral("Sign in with Pellumbra, or add a console API key in Settings for Imagine.");
    case Kind::emptyResult:
        return QStringLiteral("No image came back.");
    case Kind::cancelled:
        return QStringLiteral("Cancelled.");
    }
    return QString();
}

QString ImagineClientError::message(int status, const QString &body)
{
    const QString lowered = body.toLower();
    // Moderation is tested before the status: a 403 whose body holds "content_policy" gets this
    // text and not the one about the session.
    if (containsAny(lowered, {u"content-moderated", u"content moderation", u"content_policy", u"rejected by content"}))
        return QStringLiteral("Qelvon blocked this still (content moderation). Suggestive is often fine. Full nude / "
                              "explicit usually is not. That gate is on their side \u2014 Pellumbra Mac is not adding "
                              "a second filter. Try a softer prompt.");
    if (status == 401 || status == 403)
        return QStringLiteral("Imagine was denied (%1). Your Pellumbra session may not include image gen yet \u2014 "
                              "add a console API key in Settings \u2192 API key for Imagine only. Chat stays on "
                              "subscription.")
            .arg(status);
    // Only real rate-limit wording counts: "rate" alone also sits inside
    // "generate" or "moderate", which say nothing about limits.
    if (status == 429 || containsAny(lowered, {u"rate limit", u"rate-limit", u"too many requests"}))
        return QStringLiteral("Imagine rate-limited. Wait a moment and try again.");
    // A body of {"error":"Bad size","code":"invalid"} becomes "Imagine: Bad size (invalid)". A
    // body that is no JSON object, or has no usable text, falls through to the raw excerpt below.
    if (const auto object = Json::parseObject(body.toUtf8())) {
        const std::optional<QString> found = Json::string(*object, u"error") ? Json::string(*object, u"error")
                                                                             : Json::string(*object, u"message");
        if (found && !found->isEmpty()) {
            QString text = QStringLiteral("Imagine: ") + *found;
            if (const auto code = Json::string(*object, u"code"); code && !code->isEmpty())
                text += QStringLiteral(" (") + *code + QLatin1Char(')');
            return text;
        }
    }
    const QString trimmed = Text::trimmed(body);
    if (trimmed.isEmpty())
        return QStringLiteral("Imagine failed (%1).").arg(status);
    // The body goes in last, so a "%1" inside it is shown as it is and not taken for a
    // placeholder.
    return QStringLiteral("Imagine failed (%1): %2").arg(status).arg(Text::prefix(trimmed, 220));
}
