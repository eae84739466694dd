// ISO 8601 reading: any text either is refused or gives an instant that writes out and reads back as
// the same instant; what is written is always the canonical UTC form.
#include "fuzz_support.h"
#include "utils/iso8601.h"

#include <QRegularExpression>

namespace {

// The local time zone matters for texts without a zone; one with daylight saving time makes the
// repeated and skipped local hours reachable. Set before Qt first reads the zone.
const bool kZoneSet = [] {
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", "Europe/Berlin");
    return true;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)kZoneSet;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const std::optional<iso8601::Instant> instant = iso8601::parse(text);
    if (!instant)
        return 0;
    FUZZ_CHECK(instant->microsecond >= 0 && instant->microsecond <= 999, text);

    const QString written = iso8601::format(*instant);
    static const QRegularExpression canonical(QStringLiteral(
        R"(^([0-9]{4}|-[0-9]{4}|[+-][0-9]{6,})-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}([0-9]{3})?Z$)"));
    FUZZ_CHECK(canonical.match(written).hasMatch(), text + QStringLiteral(" → ") + written);

    const std::optional<iso8601::Instant> again = iso8601::parse(written);
    if (!again) {
        // Only an instant whose UTC year needs more than six digits (a zone offset can push a year
        // at the edge over) is written in a form that cannot be read back.
        const qsizetype yearDigits = written.indexOf(u'-', 1) - 1;
        FUZZ_CHECK(yearDigits > 6, text + QStringLiteral(" → ") + written);
        return 0;
    }
    FUZZ_CHECK(*again == *instant,
               text + QStringLiteral(" → ") + written + QStringLiteral(" → ") + iso8601::format(*again));
    // Writing is a function of the instant alone.
    FUZZ_CHECK(iso8601::format(*again) == written, written);
    return 0;
}
