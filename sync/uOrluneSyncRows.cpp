/*
 * Looks up columns of the current row by name through a per-reader cache and converts their values
 * under shared rules. Each typed reader asks Column for the index and returns an empty or zero
 * value when the column is missing or null. Otherwise it runs the dataset's conversion through
 * Converted, so any failure surfaces as ERowValueError carrying the column and its raw text.
 */
#include "sync/uOrluneSyncRows.h"

#include "core/Text.h"

int TOrluneRowReader::Column(std::string_view AName) const {
    // A mapping reads its columns in the same order on every row: the name
    // after the last one found is tried first.
    if (FNext < FColumns.size() && FColumns[FNext].first == AName) {
        return FColumns[FNext++].second;
    }
    for (size_t i = 0; i < FColumns.size(); ++i) {
        if (FColumns[i].first == AName) {
            FNext = i + 1;
            return FColumns[i].second;
        }
    }
    // The result, -1 included, is cached below, so the dataset is asked about each name once per
    // reader.
    int index = FDataset.IsOpen() ? FDataset.FieldIndex(AName) : -1;
    FColumns.emplace_back(std::string(AName), index);
    FNext = FColumns.size();
    return index;
}

std::string RowText(const TOrluneRowReader& ARow, std::string_view AColumn) {
    int index = ARow.Column(AColumn);
    if (index < 0 || ARow.Dataset().IsNull(index)) return {};
    return core::Trim(ARow.Dataset().AsStringView(index));
}

int64_t RowInteger(const TOrluneRowReader& ARow, std::string_view AColumn) {
    int index = ARow.Column(AColumn);
    if (index < 0 || ARow.Dataset().IsNull(index)) return 0;
    return Converted(ARow, index, AColumn, [&] { return ARow.Dataset().AsInteger(index); });
}

bool RowFlag(const TOrluneRowReader& ARow, std::string_view AColumn) {
    int index = ARow.Column(AColumn);
    if (index < 0 || ARow.Dataset().IsNull(index)) return false;
    // Any non-zero integer counts as set, not only 1.
    return Converted(ARow, index, AColumn, [&] { return ARow.Dataset().AsInteger(index); }) != 0;
}

core::TDateTime RowDateTime(const TOrluneRowReader& ARow, std::string_view AColumn) {
    int index = ARow.Column(AColumn);
    if (index < 0 || ARow.Dataset().IsNull(index)) return 0;
    return Converted(ARow, index, AColumn, [&] { return ARow.Dataset().AsDateTime(index); });
}

core::Money RowCurrency(const TOrluneRowReader& ARow, std::string_view AColumn) {
    int index = ARow.Column(AColumn);
    if (index < 0 || ARow.Dataset().IsNull(index)) return {};
    return Converted(ARow, index, AColumn, [&] { return ARow.Dataset().AsMoney(index); });
}

std::string JoinIds(int64_t A, int64_t B) {
    return std::to_string(A) + "-" + std::to_string(B);
}

std::string SubscriptionStatus(bool AFlag) {
    return AFlag ? "SUBSCRIBED" : "UNSUBSCRIBED";
}
