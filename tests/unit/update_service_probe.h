#pragma once

// The self-update's steps, reached one by one by the tests.
#include "services/update_service.h"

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
    static auto compareVersions(QStringView a, QStringView b) { return UpdateService::compareVersions(a, b); }
    static auto versionParts(QStringView text) { return UpdateService::versionParts(text); }
};
