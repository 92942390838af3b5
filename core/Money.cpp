#include "core/Money.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace core {

int64_t DivRoundHalfEven(int64_t a, int64_t b) {
    int64_t q = a / b;
    int64_t r = a % b;
    if (r == 0) return q;
    const int64_t twice = 2 * (r < 0 ? -r : r);
    const int sign = (a < 0) != (b < 0) ? -1 : 1;
    if (twice > b || (twice == b && (q % 2 != 0))) q += sign;
    return q;
}

int64_t RoundHalfEven(double value) {
    // Converting a double outside the 64-bit range is undefined behaviour;
    // such values saturate instead (a NaN gives 0).
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (std::isnan(value)) return 0;
    const double r = std::nearbyint(value);
    if (r >= kLimit) return std::numeric_limits<int64_t>::max();
    if (r < -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

Money Money::FromDouble(double value) {
    // Go through the shortest decimal text of the double so that 0.135 is
    // read as 0.135 and not as its binary neighbour.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    if (auto m = Parse(buf)) return *m;
    return FromRaw(RoundHalfEven(value * 10000.0));
}

std::optional<Money> Money::Parse(std::string_view text) {
    // Whole units above this cannot be held; checked before each digit so
    // that the running value never overflows either.
    constexpr int64_t kMaxWhole = std::numeric_limits<int64_t>::max() / 10000;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t end = text.size();
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    if (i == end) return std::nullopt;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        ++i;
    }
    int64_t whole = 0;
    int64_t frac = 0;
    int fracDigits = 0;
    bool anyDigit = false;
    bool seenPoint = false;
    int roundDigit = -1;         // first digit past the fourth decimal
    bool stickyNonZero = false;  // any non-zero digit after that one
    int exponent = 0;
    for (; i < end; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            if (!seenPoint) {
                if (whole > kMaxWhole) return std::nullopt;
                whole = whole * 10 + (c - '0');
            } else if (fracDigits < 4) {
                frac = frac * 10 + (c - '0');
                ++fracDigits;
            } else if (roundDigit < 0) {
                roundDigit = c - '0';
            } else if (c != '0') {
                stickyNonZero = true;
            }
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else if ((c == 'e' || c == 'E') && anyDigit) {
            // Exponent forms appear only from doubles printed with %g.
            char* stop = nullptr;
            const std::string rest(text.substr(i + 1, end - i - 1));
            exponent = static_cast<int>(std::strtol(rest.c_str(), &stop, 10));
            if (stop == rest.c_str() || *stop != '\0') return std::nullopt;
            i = end;
            break;
        } else {
            return std::nullopt;
        }
    }
    if (!anyDigit) return std::nullopt;
    if (exponent != 0) {
        const double scaled = std::strtod(std::string(text).c_str(), nullptr) * 10000.0;
        // Beyond the range of ten-thousandths the amount cannot be held.
        if (!(std::fabs(scaled) < 9.2e18)) return std::nullopt;
        return FromRaw(RoundHalfEven(scaled));
    }
    while (fracDigits < 4) {
        frac *= 10;
        ++fracDigits;
    }
    constexpr int64_t kMaxRaw = std::numeric_limits<int64_t>::max();
    if (whole > kMaxRaw / 10000 || (whole == kMaxRaw / 10000 && frac > kMaxRaw % 10000))
        return std::nullopt;
    int64_t raw = whole * 10000 + frac;
    if (roundDigit > 5 || (roundDigit == 5 && (stickyNonZero || raw % 2 != 0))) {
        if (raw == kMaxRaw) return std::nullopt;
        ++raw;
    }
    return FromRaw(negative ? -raw : raw);
}

int64_t Money::ToCentsHalfEven() const {
    return DivRoundHalfEven(raw_, 100);
}

std::string Money::ToString() const {
    const bool negative = raw_ < 0;
    const uint64_t a =
        negative ? static_cast<uint64_t>(-(raw_ + 1)) + 1 : static_cast<uint64_t>(raw_);
    const auto whole = static_cast<unsigned long long>(a / 10000);
    const auto frac = static_cast<unsigned long long>(a % 10000);
    // Formatted in one go into a fixed buffer: "-", at most 16 whole digits,
    // the point and four decimals fit easily.
    char buf[32];
    const char* sign = negative ? "-" : "";
    int n = frac == 0 ? std::snprintf(buf, sizeof buf, "%s%llu", sign, whole)
                      : std::snprintf(buf, sizeof buf, "%s%llu.%04llu", sign, whole, frac);
    if (frac != 0)
        while (buf[n - 1] == '0') --n;  // the point keeps at least one decimal
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace core
