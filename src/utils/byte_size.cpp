#include "utils/byte_size.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace bytesize {

namespace {

// `value` (at least 1) in tenths, rounded to the nearest tenth with ties away from zero, decided on the
// exact binary value of the double: value = mantissa * 2^exponent, so tenths = mantissa * 10 * 2^exponent.
std::uint64_t roundedTenths(double value) {
    int exponent = 0;
    const double fraction =
        std::frexp(value, &exponent); // value = fraction * 2^exponent, fraction in [0.5, 1)
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    const std::uint64_t scaled = mantissa * 10; // below 2^57
    // Values here stay below 2^34 (2^63 bytes in ГБ), so an integer value shifts without overflow.
    if (exponent >= 0)
        return scaled << exponent;
    const int shift = -exponent; // at most 52, as the value is at least 1
    const std::uint64_t whole = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    return rest >= half ? whole + 1 : whole;
}

} // namespace

QString text(qint64 bytes) {
    static const QString units[] = {QStringLiteral("Б"), QStringLiteral("КБ"), QStringLiteral("МБ"),
                                    QStringLiteral("ГБ")};
    if (bytes <= 0)
        return QStringLiteral("0 Б");
    const double count = double(bytes);
    const int index = std::clamp(int(std::floor(std::log(count) / std::log(1024.0))), 0, 3);
    const std::uint64_t tenths = roundedTenths(count / std::pow(1024.0, index));
    return QStringLiteral("%1.%2 %3").arg(tenths / 10).arg(tenths % 10).arg(units[index]);
}

} // namespace bytesize
