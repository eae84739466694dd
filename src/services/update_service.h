#pragma once

#include <QCoroTask>

// The launcher's self-update. No instances; the in-flight flag is process-wide.
class UpdateService {
public:
    UpdateService() = delete;

    // Clears the in-flight flag before the first screen is shown. Cannot fail.
    static QCoro::Task<> initialize();

    static bool isUpdating() { return s_isUpdating; }

private:
    static inline bool s_isUpdating = false;
};
