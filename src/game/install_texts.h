#pragma once

#include <QString>

class GameInstaller;

// The texts of the game's installation as the window shows them: the install bar's two lines and the
// times in them, in Russian (the sizes in them: utils/byte_size.h).
namespace installtext {

// A time still to wait, rounded up: "40 с", "2 мин", "1 ч 5 мин".
QString timeLeft(double seconds);
// The bar's first line: what the installation is doing or needs; empty while there is nothing to show.
QString title(const GameInstaller &installer);
// The bar's second line: sizes, speed and time left; empty when there is nothing to add.
QString details(const GameInstaller &installer);

} // namespace installtext
