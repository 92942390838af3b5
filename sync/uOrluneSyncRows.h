// Reading the current row of a Retail Pro query by column name, with the
// rules every pass shares for missing, null and unconvertible values. The
// row mappings and the passes of the sync coordinator read rows through it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/DateTime.h"
#include "core/Errors.h"
#include "core/Money.h"
#include "rpro/uOrluneDataAccess.h"

// A value of the current row that cannot be converted (a date that is not a
// date, an amount out of range); the message names the column. Column and
// Value tell which column and its raw text, for the row set aside.
using TRowValueErrorBase = core::EConvertError;
class ERowValueError : public TRowValueErrorBase {
  public:
    explicit ERowValueError(const std::string& AMessage, std::string AColumn = {},
                            std::string AValue = {})
        : TRowValueErrorBase(AMessage), FColumn(std::move(AColumn)), FValue(std::move(AValue)) {}
    const char* ClassName() const noexcept override { return "ERowValueError"; }
    const std::string& Column() const { return FColumn; }
    const std::string& Value() const { return FValue; }

  private:
    std::string FColumn;
    std::string FValue;
};

// Reads columns of the current row of one dataset by name. A column's index
// is looked up once per name and kept, so reading every row stays cheap.
class TOrluneRowReader {
  public:
    explicit TOrluneRowReader(const rpro::TOrluneDataset& ADataset) : FDataset(ADataset) {}
    const rpro::TOrluneDataset& Dataset() const { return FDataset; }
    // The column's index, or -1 when the result has no such column.
    int Column(std::string_view AName) const;

  private:
    const rpro::TOrluneDataset& FDataset;
    mutable std::vector<std::pair<std::string, int>> FColumns;
    mutable size_t FNext = 0;
};

// Runs AConvert, the conversion of one value of the row; a failure other
// than ERowValueError becomes an ERowValueError that names AColumn (a value
// computed from several columns has no raw text).
template <class F>
auto Converted(std::string_view AColumn, F AConvert) -> decltype(AConvert()) {
    try {
        return AConvert();
    } catch (const ERowValueError&) {
        throw;
    } catch (const std::exception& e) {
        throw ERowValueError("column " + std::string(AColumn) + ": " + e.what(),
                             std::string(AColumn));
    }
}

// The same for the value of the column at AIndex of the current row, whose
// raw text the error keeps.
template <class F>
auto Converted(const TOrluneRowReader& ARow, int AIndex, std::string_view AColumn, F AConvert)
    -> decltype(AConvert()) {
    try {
        return AConvert();
    } catch (const ERowValueError&) {
        throw;
    } catch (const std::exception& e) {
        std::string raw;
        try {
            raw = std::string(ARow.Dataset().AsStringView(AIndex));
        } catch (const std::exception&) {
            // The message still names the column.
        }
        throw ERowValueError("column " + std::string(AColumn) + ": " + e.what(),
                             std::string(AColumn), std::move(raw));
    }
}

// "" when the column is missing or null; otherwise its text trimmed.
std::string RowText(const TOrluneRowReader& ARow, std::string_view AColumn);
// The readers below raise ERowValueError for a value that cannot be
// converted.
// 0 when missing or null; otherwise its integer value.
int64_t RowInteger(const TOrluneRowReader& ARow, std::string_view AColumn);
// True only when the column exists, is not null and is not 0.
bool RowFlag(const TOrluneRowReader& ARow, std::string_view AColumn);
// 0 when missing or null; otherwise the database's local time, unchanged.
core::TDateTime RowDateTime(const TOrluneRowReader& ARow, std::string_view AColumn);
// 0 when missing or null; otherwise the exact fixed-point amount.
core::Money RowCurrency(const TOrluneRowReader& ARow, std::string_view AColumn);
// "1-5" for 1 and 5.
std::string JoinIds(int64_t A, int64_t B);
// "SUBSCRIBED" or "UNSUBSCRIBED".
std::string SubscriptionStatus(bool AFlag);
