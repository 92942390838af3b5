// The two engines behind TOrluneConnection and TOrluneDataset: an open
// connection creates cursors, a cursor walks one result forward. Only the
// data-access layer (uOrluneDataAccess.cpp) and the backend sources use this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/DateTime.h"

namespace rpro {

enum class TValueKind { vkNull, vkInteger, vkFloat, vkText, vkDateTime };

// One executed statement positioned on a row (or at its end).
class IDbCursor {
  public:
    virtual ~IDbCursor() = default;
    virtual bool Eof() const = 0;
    // Moves to the next row; throws EDatabaseError when the fetch fails.
    virtual void Next() = 0;
    virtual int FieldCount() const = 0;
    // Column names in lower case.
    virtual const std::string& FieldName(int index) const = 0;
    // Index of a lower-case column name, -1 when missing.
    virtual int FieldIndexLower(std::string_view lowerName) const = 0;

    virtual TValueKind Kind(int index) const = 0;
    // Valid for vkInteger.
    virtual int64_t IntegerValue(int index) const = 0;
    // Valid for vkFloat.
    virtual double FloatValue(int index) const = 0;
    // Text of any non-null value: decimal text for numbers, the date-time
    // text for vkDateTime.
    virtual std::string_view TextValue(int index) const = 0;
    // Valid for vkDateTime.
    virtual core::TDateTime DateTimeValue(int index) const = 0;
};

class IDbConnectionBackend {
  public:
    virtual ~IDbConnectionBackend() = default;
    // Executes a query and positions the cursor on its first row. Throws
    // EDatabaseError with the engine's message when the statement fails.
    virtual std::unique_ptr<IDbCursor> Execute(const std::string& sql) = 0;
};

// Connects to a SQLite file (read-only) with the Oracle compatibility layer.
std::unique_ptr<IDbConnectionBackend> OpenSqliteBackend(const std::string& file);
// Connects through the ODBC driver manager.
std::unique_ptr<IDbConnectionBackend> OpenOdbcBackend(const std::string& odbcConnectionString);

// "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.fff]]" (blank or "T"); false otherwise.
bool ParseDbDateTimeText(std::string_view text, core::TDateTime& value);
// "yyyy-mm-dd hh:nn:ss" plus ".zzz" when there are milliseconds.
std::string FormatDbDateTime(core::TDateTime value);

}  // namespace rpro
