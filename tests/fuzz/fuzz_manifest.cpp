// The update manifest as fetched: any answer body and Content-Type, served over a real HTTPS exchange,
// either gives a manifest with a version and an address whose scheme is https or fails with exactly one
// text of the manifest's failures, never both. An https address without a host ("https:x") is a valid
// address here; the download is what refuses it.
//
// Input: the Content-Type on the first line, the body after it.
#include "network_fixture.h"
#include "update_service_probe.h"

#include <QCoroTask>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool prepared = [] {
        fuzz::server();
        UpdateService::settings().manifestUrl = fuzz::server().url(QStringLiteral("/launcher/version.json"));
        return true;
    }();
    (void)prepared;
    const fuzz::Answer answer = fuzz::answerOf(data, size);
    fuzz::answerWith(200, answer);

    QStringList stages;
    const auto manifest = QCoro::waitFor(
        UpdateServiceProbe::fetchManifest([&](const UpdateStage &stage) { stages.append(stage.text); }));
    const QString shown = QString::fromUtf8(answer.contentType) + QStringLiteral(" | ") + stages.join(u'|');

    if (!manifest) {
        FUZZ_CHECK(stages.size() == 1, shown);
        FUZZ_CHECK(stages.front().startsWith(QStringLiteral("Не удалось проверить обновления: ")), shown);
        return 0;
    }
    FUZZ_CHECK(stages.isEmpty(), shown);
    const QString &version = manifest->version;
    FUZZ_CHECK(!version.isEmpty(), shown);
    for (const QChar end : {version.front(), version.back()})
        FUZZ_CHECK(!end.isSpace() && end != QChar(0xFEFF), version);
    FUZZ_CHECK(manifest->url.isValid(), manifest->url.toString());
    FUZZ_CHECK(manifest->url.scheme() == QLatin1String("https"), manifest->url.toString());
    return 0;
}
