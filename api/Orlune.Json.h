// Tolerant readers of the cloud service's JSON answers and the decoders that
// turn them into the records of Orlune.Types: a missing member, a null or a
// value of the wrong kind gives a default. Used by the lookups of
// Orlune.GraphQL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/Orlune.Types.h"

class TOrluneJson {
  public:
    TOrluneJson() = delete;

    // AObj may be null or not an object (treated as "no object").
    static std::string GetStr(const TOrluneJsonValue* AObj, std::string_view AName,
                              const std::string& ADefault = {});
    static int32_t GetInt(const TOrluneJsonValue* AObj, std::string_view AName,
                          int32_t ADefault = 0);
    static bool GetBool(const TOrluneJsonValue* AObj, std::string_view AName,
                        bool ADefault = false);
    static core::Money GetCurrency(const TOrluneJsonValue* AObj, std::string_view AName,
                                   core::Money ADefault = {});
    static core::TDateTime GetDateTimeUtc(const TOrluneJsonValue* AObj, std::string_view AName);
    static std::vector<std::string> GetStrArray(const TOrluneJsonValue* AObj,
                                                std::string_view AName);

    // Each resets ARecord, then fills it from AObj (nothing when AObj is null).
    // A date member that is not ISO 8601 raises core::EConvertError.
    static void ParseCustomer(const TOrluneJsonValue* AObj, TOrluneCustomer& ARecord);
    static void ParseStaff(const TOrluneJsonValue* AObj, TOrluneStaff& ARecord);
    static void ParseLocation(const TOrluneJsonValue* AObj, TOrluneLocation& ARecord);
    static void ParseProduct(const TOrluneJsonValue* AObj, TOrluneProduct& ARecord);
    static void ParseVariant(const TOrluneJsonValue* AObj, TOrluneVariant& ARecord);
    static void ParseLineItem(const TOrluneJsonValue* AObj, TOrluneLineItem& ARecord);
    static void ParsePurchase(const TOrluneJsonValue* AObj, TOrlunePurchase& ARecord);
    static void ParseRefund(const TOrluneJsonValue* AObj, TOrluneRefund& ARecord);
};
