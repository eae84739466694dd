#include "servers/master_list.h"

#include "net/failure_words.h"
#include "servers/master_list_reader.h"
#include "utils/background.h"

#include <QCoroFuture>
#include <QFuture>
#include <QJsonArray>
#include <QJsonValue>
#include <QPromise>

#include <algorithm>
#include <memory>

namespace {

using Reply = std::expected<https::Response, https::Failure>;

using ShapedResult = std::expected<MasterListService::Shaped, QString>;

QFuture<ShapedResult> readAside(Reply reply, std::chrono::milliseconds limit, QList<ServerEntry> previous,
                                MasterListService::Shape shape) {
    auto promise = std::make_shared<QPromise<ShapedResult>>();
    QFuture<ShapedResult> future = promise->future();
    promise->start();
    runInBackground([promise, reply = std::move(reply), limit, previous = std::move(previous),
                     shape = std::move(shape)]() mutable {
        MasterListService::Result servers = MasterListService::read(reply, limit, previous);
        if (servers) {
            MasterListService::Shaped read{std::move(*servers), {}};
            if (shape)
                read.shaped = shape(read.servers);
            promise->addResult(ShapedResult(std::move(read)));
        } else {
            promise->addResult(ShapedResult(std::unexpected(std::move(servers.error()))));
        }
        promise->finish();
        previous = {}; // let go of here, with the entries that are no longer shared
    });
    return future;
}

} // namespace

MasterListService::Settings &MasterListService::settings() {
    static Settings instance;
    return instance;
}

QUrl MasterListService::address() {
    QUrl url = settings().origin;
    url.setPath(QStringLiteral("/api/servers"));
    return url;
}

MasterListService::Result MasterListService::read(const Reply &reply, std::chrono::milliseconds limit,
                                                  const QList<ServerEntry> &previous) {
    if (!reply)
        return std::unexpected(errortext::network(reply.error(), limit));
    if (reply->status != 200)
        return std::unexpected(QStringLiteral("API вернул HTTP ") + QString::number(reply->status));
    // An answer of plain servers, as servers write them, is read straight from its text; any other is
    // parsed first.
    std::optional<QList<ServerEntry>> entries;
    if (const std::optional<QByteArrayView> bytes = https::utf8Body(*reply))
        entries = MasterListReader::fromPlainArray(*bytes, previous);
    if (!entries) {
        std::optional<QJsonValue> value = https::decodeJson(*reply);
        if (!value)
            return std::unexpected(QStringLiteral("ответ не разобран как JSON"));
        if (!value->isArray())
            return std::unexpected(QStringLiteral("Ожидался список серверов"));
        QJsonArray array = value->toArray();
        value.reset(); // the array alone holds the parsed answer, and the entries let go of it
        entries = MasterListReader::fromArray(std::move(array), previous);
    }
    QList<ServerEntry> servers = std::move(*entries);
    // The unchanged servers written in compact JSON are the entries of the list before already; those
    // kept as they came (which JSON cannot write) are compared as objects.
    const qsizetype common = std::min(servers.size(), previous.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (servers[i] == previous[i])
            servers[i] = previous[i];
    }
    return servers;
}

https::Request MasterListService::request() {
    https::Request request;
    request.url = address();
    request.headers = {
        {"Accept", "application/json"}, {"Connection", "close"}, {"User-Agent", https::kUserAgent}};
    request.timeout = settings().timeout;
    request.maxBodySize = settings().maxAnswerSize;
    return request;
}

QCoro::Task<std::expected<MasterListService::Shaped, QString>>
MasterListService::fetch(QList<ServerEntry> previous, Shape shape) {
    https::Request sent = request();
    const std::chrono::milliseconds limit = sent.timeout;
    Reply reply = co_await https::exchangeAside(std::move(sent));
    co_return co_await readAside(std::move(reply), limit, std::move(previous), std::move(shape));
}
