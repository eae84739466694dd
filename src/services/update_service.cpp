#include "update_service.h"

#include "https_client.h"
#include "utils/json_text.h"

#include <QJsonObject>
#include <QJsonValue>

#include <limits>

namespace {

const QString kManifestStatusText = QStringLiteral("Манифест обновления вернул HTTP ");
const QString kManifestTimeoutText = QStringLiteral("Сервер обновлений не ответил за 15 секунд");
const QString kManifestFailedText = QStringLiteral("Не удалось проверить обновления: ");
const QString kNotAnObject = QStringLiteral("Некорректный манифест");
const QString kNoVersionOrHttps = QStringLiteral("В манифесте нет версии или HTTPS-ссылки");

bool isTrimmed(QChar c) {
    return c.isSpace() || c == QChar(0xFEFF);
}

// A member's text form; absent and null are the empty text.
QString memberText(const QJsonObject &object, QLatin1String name) {
    const QJsonValue value = object.value(name);
    return value.isUndefined() || value.isNull() ? QString() : json::textForm(value);
}

} // namespace

UpdateService::Settings &UpdateService::settings() {
    static Settings instance;
    return instance;
}

QCoro::Task<> UpdateService::initialize() {
    s_isUpdating = false;
    co_return;
}

QString UpdateService::trimmedText(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

QCoro::Task<std::optional<UpdateService::Manifest>> UpdateService::fetchManifest(StageCallback onStage) {
    https::Request request;
    request.url = settings().manifestUrl;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "VeltranaLauncher/1.0"}};
    request.timeout = settings().manifestTimeout;
    const auto response = co_await https::exchange(std::move(request));
    if (!response) {
        onStage(response.error().kind == https::Failure::Kind::Timeout
                    ? kManifestTimeoutText
                    : kManifestFailedText + response.error().description);
        co_return std::nullopt;
    }
    if (response->status != 200) {
        onStage(kManifestStatusText + QString::number(response->status));
        co_return std::nullopt;
    }

    QString error;
    const std::optional<QJsonValue> document = https::decodeJson(*response, &error);
    if (!document) {
        onStage(kManifestFailedText + QStringLiteral("ответ не читается как JSON: ") + error);
        co_return std::nullopt;
    }
    if (!document->isObject()) {
        onStage(kManifestFailedText + kNotAnObject);
        co_return std::nullopt;
    }
    const QJsonObject object = document->toObject();
    const QString version = trimmedText(memberText(object, QLatin1String("version")));
    const QUrl url(memberText(object, QLatin1String("url")), QUrl::TolerantMode);
    if (version.isEmpty() || !url.isValid() || url.scheme().toLower() != QLatin1String("https")) {
        onStage(kManifestFailedText + kNoVersionOrHttps);
        co_return std::nullopt;
    }
    co_return Manifest{version, url};
}

UpdateService::Result<QList<qint64>> UpdateService::versionParts(QStringView text) {
    QList<qint64> parts;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    for (qsizetype i = 0; i < text.size();) {
        if (!(text[i] >= u'0' && text[i] <= u'9')) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        qint64 value = 0;
        bool fits = true;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            const int digit = text[i].unicode() - u'0';
            fits = fits && value <= (kMax - digit) / 10;
            if (fits)
                value = value * 10 + digit;
        }
        if (!fits)
            return std::unexpected(QStringLiteral("число %1 в версии «%2» больше 9223372036854775807")
                                       .arg(text.sliced(start, i - start), text));
        parts.append(value);
    }
    return parts;
}

UpdateService::Result<int> UpdateService::compareVersions(QStringView a, QStringView b) {
    const auto pa = versionParts(a);
    if (!pa)
        return std::unexpected(pa.error());
    const auto pb = versionParts(b);
    if (!pb)
        return std::unexpected(pb.error());
    for (qsizetype i = 0; i < std::max(pa->size(), pb->size()); ++i) {
        const qint64 x = pa->value(i, 0);
        const qint64 y = pb->value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

UpdateService::Result<bool> UpdateService::isNewerVersion(QStringView candidate, QStringView current) {
    const auto order = compareVersions(candidate, current);
    if (!order)
        return std::unexpected(order.error());
    return *order > 0;
}
