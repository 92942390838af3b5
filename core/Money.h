// Fixed-point money: a signed 64-bit count of ten-thousandths (four decimal
// places), exact under addition and subtraction. Read from the database as
// decimal text so that no binary floating point sits on the way to an amount.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

class Money {
  public:
    constexpr Money() = default;
    static constexpr Money FromRaw(int64_t tenThousandths) {
        Money m;
        m.raw_ = tenThousandths;
        return m;
    }
    static constexpr Money FromUnits(int64_t units) { return FromRaw(units * 10000); }
    // Nearest ten-thousandth, half to even.
    static Money FromDouble(double value);
    // Decimal text ("-12.3456"; the exponent form "1e2" of printed doubles
    // is read as well); digits past the fourth decimal are rounded half to
    // even. nullopt when not a number or when the amount lies beyond what
    // 64 bits of ten-thousandths hold.
    static std::optional<Money> Parse(std::string_view text);

    constexpr int64_t Raw() const { return raw_; }
    double ToDouble() const { return static_cast<double>(raw_) / 10000.0; }
    // Whole hundredths, rounded half to even (0.125 -> 12, 0.135 -> 14, -1.005 -> -100).
    int64_t ToCentsHalfEven() const;
    // Shortest decimal text: "12.5", "-3", "0.0001".
    std::string ToString() const;

    constexpr Money operator+(Money o) const { return FromRaw(raw_ + o.raw_); }
    constexpr Money operator-(Money o) const { return FromRaw(raw_ - o.raw_); }
    constexpr Money operator-() const { return FromRaw(-raw_); }
    Money& operator+=(Money o) {
        raw_ += o.raw_;
        return *this;
    }
    Money& operator-=(Money o) {
        raw_ -= o.raw_;
        return *this;
    }
    constexpr auto operator<=>(const Money&) const = default;

  private:
    int64_t raw_ = 0;
};

// Integer division of a by b (b > 0) rounded half to even.
int64_t DivRoundHalfEven(int64_t a, int64_t b);

// A double rounded to the nearest integer, ties to even (banker's rounding).
// Values beyond the 64-bit range saturate; a NaN gives 0.
int64_t RoundHalfEven(double value);

}  // namespace core
