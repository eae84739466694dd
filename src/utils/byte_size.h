#pragma once

#include <QString>
#include <QtGlobal>

// Sizes as the launcher writes them, wherever it shows one: the start-up screen's download, the game's
// install bar and file check, and the free-space failures of the game's installation and the self-update.
namespace bytesize {

// `bytes` as "0 Б" when it is 0 or less, otherwise with exactly one decimal after a point and the unit of
// the power of 1024 that the value reaches, "Б", "КБ", "МБ" or "ГБ" at most: "1.0 Б", "1023.0 Б",
// "1.5 КБ", "1024.0 КБ" for 1 048 575 (the unit is chosen before the rounding), "1.0 МБ", "1024.0 ГБ" for
// 2^40. Ties on the exact double value round away from zero ("1.3 КБ" for 1280); no digit grouping.
QString text(qint64 bytes);

} // namespace bytesize
