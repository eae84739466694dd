#pragma once

#include "utils/local_store.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// What the player chose for the launcher's downloads in the settings: how fast they may be (the game's
// files, all connections together, and the self-update's archive, through RateLimiter::downloads()),
// and whether the game's downloads pause while the game runs. Kept in the preference store; nothing is
// cached: load() reads the store afresh.
class DownloadPreferences {
public:
    DownloadPreferences() = delete;

    // The limit in МБ/с as text with a "." ("2", "2.5"); "0" or none: no limit.
    static inline const QString kSpeedLimitKey = QStringLiteral("download.speed_limit");
    // "true" or "false"; none: true.
    static inline const QString kPauseWhilePlayingKey = QStringLiteral("download.pause_while_playing");

    // The limits a player may set, in МБ/с (1 МБ = 1024 × 1024 bytes, as the launcher writes sizes).
    static constexpr double kLeastLimit = 0.1;
    static constexpr double kMostLimit = 1000;

    struct Choices {
        double speedLimit = 0; // МБ/с; 0: no limit
        bool pauseWhilePlaying = true;
    };

    // What is stored; what is missing, cannot be read or is out of range stays at its default.
    static Choices load();
    static localstore::Result<void> save(const Choices &choices);
    // The choices' limit put in force for every download, those under way included.
    static void apply(const Choices &choices);
    // The stored limit put in force: at start, before the self-update downloads anything.
    static void applyStored() { apply(load()); }

    static qint64 bytesPerSecond(double megabytesPerSecond);
    // The limit as the player writes it: empty (or blanks) for none, otherwise a number of МБ/с from
    // kLeastLimit to kMostLimit with at most two decimals after a "," or a "." ("8", "2,5", "0.25").
    // Nothing for anything else.
    static std::optional<double> parseLimit(const QString &text);
    // The limit as the settings show it: empty for none, else with a "," ("8", "2,5").
    static QString limitText(double megabytesPerSecond);
};
