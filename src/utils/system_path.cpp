/*
 * Joins a folder and a name by the running system's rules, handing Windows to winpath::join and
 * adding "/" itself elsewhere.
 */
#include "utils/system_path.h"

#include "utils/windows_path.h"

namespace syspath {

QString join(QStringView folder, QStringView name) {
#ifdef Q_OS_WIN
    return winpath::join(folder, name);
#else
    QString joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined += folder;
    if (!folder.isEmpty() && !name.isEmpty() && !folder.endsWith(u'/'))
        joined += u'/';
    joined += name;
    return joined;
#endif
}

} // namespace syspath
