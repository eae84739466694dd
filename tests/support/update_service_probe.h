#pragma once

// The self-update's private steps, reached one by one by the tests. Its pure text functions are public:
// tests call them on UpdateService itself.
#include "update/update_service.h"

#include <utility>

struct UpdateServiceProbe {
    using Manifest = UpdateService::Manifest;

    static auto fetchManifest(UpdateService::StageCallback onStage) {
        return UpdateService::fetchManifest(std::move(onStage));
    }
    static auto download(const QUrl &url, const QString &target, UpdateService::StageCallback onStage,
                         UpdateService::ProgressCallback onProgress) {
        return UpdateService::download(url, target, std::move(onStage), std::move(onProgress));
    }
    // As the update run downloads: every byte also added to `digest`, and no more than `expectedSize`.
    template <typename Digest>
    static auto download(const QUrl &url, const QString &target, UpdateService::StageCallback onStage,
                         UpdateService::ProgressCallback onProgress, Digest *digest, qint64 expectedSize) {
        return UpdateService::download(url, target, std::move(onStage), std::move(onProgress), digest,
                                       expectedSize);
    }
    static auto extractInBackground(const QString &archive, const QString &work,
                                    std::chrono::milliseconds limit = std::chrono::milliseconds{-1},
                                    qint64 maxUnpackedBytes = -1) {
        return UpdateService::extractInBackground(archive, work, limit, maxUnpackedBytes);
    }
    static auto unpack(const QString &archive, const QString &work, qint64 maxUnpackedBytes = -1,
                       const std::atomic<bool> *cancel = nullptr) {
        return UpdateService::unpack(archive, work, maxUnpackedBytes, cancel);
    }
    static auto declaredUnpackedSize(const QString &archive) {
        return UpdateService::declaredUnpackedSize(archive);
    }
    static bool canReplaceFilesIn(const QString &folder) { return UpdateService::canReplaceFilesIn(folder); }
    static auto getExtractedVersion(const QString &work) { return UpdateService::getExtractedVersion(work); }
};
