#pragma once

#include <QString>

#include <chrono>

// Time limits as the launcher's texts name them, in words, so that a text takes its number from the
// limit it names: whole minutes from a minute on ("3 минуты"), seconds otherwise, with the fraction a
// limit has ("15 секунд", "0.5 секунды", a point as in sizes).
namespace durationtext {

// The case the number takes in its sentence: "за 15 секунд", "данные 30 секунд", "за 1 минуту"
// (accusative); "больше 3 минут", "больше 1 минуты" (genitive).
enum class Case { Accusative, Genitive };

// `limit` in words; 0 and less read "0 секунд".
QString words(std::chrono::milliseconds limit, Case grammaticalCase = Case::Accusative);

} // namespace durationtext
