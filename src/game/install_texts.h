#pragma once

#include <QString>

class GameInstaller;

// The texts of the game's installation as the window shows them: the install bar's two lines and the
// times in them, in Russian (the sizes in them: utils/byte_size.h).
namespace installtext {

// A time still to wait, rounded up: "40 с", "2 мин", "1 ч 5 мин".
QString timeLeft(double seconds);
// How far a download is: "858.0 МБ из 1.0 ГБ (83 %)", the percentage rounded down, so that 100 % means
// every byte.
QString doneOfTotal(qint64 done, qint64 total);
// The bar's first line: what the installation is doing or needs; empty while there is nothing to show.
QString title(const GameInstaller &installer);
// The bar's second line: the size to download; the release's whole download, done of total with the
// percentage, the speed and the time left; the bytes checked of all; empty when there is nothing to add.
QString details(const GameInstaller &installer);

} // namespace installtext
