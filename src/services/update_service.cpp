#include "update_service.h"

QCoro::Task<> UpdateService::initialize() {
    s_isUpdating = false;
    co_return;
}
