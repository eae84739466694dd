/*
 * Maps the kind of a storage failure to a fixed Russian phrase; the failure's description is not
 * used.
 */
#include "utils/error_text.h"

namespace errortext {

QString storage(const localstore::Failure &failure) {
    using Kind = localstore::Failure::Kind;
    // Without a default label, compilers can warn when a new Kind has no phrase here.
    switch (failure.kind) {
    case Kind::NoAppDataFolder:
        return QStringLiteral("не найдена папка данных приложений");
    case Kind::FolderNotMade:
        return QStringLiteral("не удалось создать папку лаунчера");
    case Kind::StoreUnusable:
        return QStringLiteral("нет доступа к настройкам лаунчера");
    case Kind::StoreDamaged:
        return QStringLiteral("файл настроек лаунчера повреждён");
    case Kind::TokenNotSealed:
        return QStringLiteral("не удалось защитить данные входа");
    case Kind::FileNotWritten:
        return QStringLiteral("не удалось сохранить данные входа");
    case Kind::FileNotDeleted:
        return QStringLiteral("не удалось удалить данные входа");
    }
    // Reached only when kind holds none of the listed values, so that the function still returns a
    // text.
    return QStringLiteral("ошибка хранения данных");
}

} // namespace errortext
