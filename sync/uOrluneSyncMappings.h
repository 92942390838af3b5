// The row mappings of the sync passes: each turns the current row of one
// Retail Pro query into the cloud record it stands for. The passes of the
// sync coordinator call them once per row; the tests call them directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/Orlune.Types.h"
#include "core/Money.h"
#include "sync/uOrluneSyncRows.h"

TOrluneLocation MapStoreRow(const TOrluneRowReader& ARow);
TOrluneStaff MapEmployeeRow(const TOrluneRowReader& ARow);
// The employee's full name split at its first blank: first name before it,
// last name after it (both trimmed); a name without a blank is all last name.
void SplitFullName(std::string_view AFullName, std::string& AFirst, std::string& ALast);
TOrluneCustomer MapCustomerRow(const TOrluneRowReader& ARow);
TOrluneProduct MapStyleRow(const TOrluneRowReader& ARow);
TOrluneVariant MapItemRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency);
TOrlunePurchase MapInvoiceRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency);
TOrluneLineItem MapInvoiceLineRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency);
// A returned line; the times are left for the caller (they come from the
// invoice row for negative lines, from the return invoice for return lines).
TOrluneRefund MapRefundLineRow(const TOrluneRowReader& ARow, std::string_view ADefaultCurrency);
// An amount rounded to a whole number, halves to the even neighbour, and
// raised to 1 when below 1 (quantities of lines and refunds).
int32_t RoundQuantity(core::Money AQty);
