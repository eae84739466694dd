/*
 * Lets a test run single steps of the self-update, from fetching the manifest to building the
 * install script, without going through the whole update. Every function hands its arguments to
 * the UpdateService function of the same name and returns its result by value; the struct keeps no
 * state and adds no checks.
 */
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
    // Both defaults are passed on as -1, so the service itself decides what a missing limit means.
    static auto extractInBackground(const QString &archive, const QString &work,
                                    std::chrono::milliseconds limit = std::chrono::milliseconds{-1},
                                    qint64 maxUnpackedBytes = -1) {
        return UpdateService::extractInBackground(archive, work, limit, maxUnpackedBytes);
    }
    // The cancel flag is borrowed, not owned: the test has to keep it alive for as long as
    // unpacking may read it.
    static auto unpack(const QString &archive, const QString &work, qint64 maxUnpackedBytes = -1,
                       const std::atomic<bool> *cancel = nullptr) {
        return UpdateService::unpack(archive, work, maxUnpackedBytes, cancel);
    }
    static auto declaredUnpackedSize(const QString &archive) {
        return UpdateService::declaredUnpackedSize(archive);
    }
    static auto getExtractedVersion(const QString &work) { return UpdateService::getExtractedVersion(work); }
    // The separator can be replaced so that a script can be built for paths that use another one.
    static auto makeInstallScript(const QString &exeName, qint64 pid, const QString &source,
                                  const QString &target, QChar separator = QLatin1Char('\\')) {
        return UpdateService::makeInstallScript(exeName, pid, source, target, separator);
    }
    static auto escapePowerShell(QStringView text) { return UpdateService::escapePowerShell(text); }
    static auto compareVersions(QStringView a, QStringView b) { return UpdateService::compareVersions(a, b); }
    static auto versionParts(QStringView text) { return UpdateService::versionParts(text); }
};
