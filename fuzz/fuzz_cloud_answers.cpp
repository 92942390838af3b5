// Harness: the cloud service's answers. The input is the body of an answer
// (its first byte picks the HTTP status and the Retry-After header); it is
// read through the real client (TOrluneClient::Execute), the operations'
// status reading and lookups (TOrluneGraphQL), and every record decoder of
// TOrluneJson applied to each object of the answer.
//
// Properties:
// - the client, the upserts, the status reading and CurrentIntegrationId
//   raise nothing outside the EOrluneError family; the lookups nothing
//   outside that family and core::EConvertError (a date member that is not
//   ISO 8601); the decoders and encoders nothing but core::EConvertError;
// - every date a decoder yields is written by DateTimeToIso as a text that
//   IsoToDateTime reads back to the same millisecond;
// - every decoded record encodes to its input object (or is refused with
//   core::EConvertError), the JSON text sent for it is pure ASCII and
//   parses back to the same document, and the text writers of the upserts
//   and of the dry-run files write that same object.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/Orlune.Client.h"
#include "api/Orlune.GraphQL.h"
#include "api/Orlune.Json.h"
#include "api/Orlune.JsonWriter.h"
#include "api/Orlune.Types.h"
#include "fuzz/FuzzSupport.h"

using fuzzsupport::Check;
using fuzzsupport::Fail;
using fuzzsupport::Show;

namespace {

// Answers every post with the fuzzed status, header and body.
class FixedAnswer : public IHttpClient {
  public:
    explicit FixedAnswer(THttpPostResponse AAnswer) : FAnswer(std::move(AAnswer)) {}
    THttpPostResponse Post(const THttpPostRequest&) override { return FAnswer; }

  private:
    THttpPostResponse FAnswer;
};

// The rate budget and the 429 back-off ask for waits; none is taken.
class NoWait : public IOrluneWaiter {
  public:
    core::TDateTime NowUtc() override { return FNow; }
    void Sleep(int64_t AMilliseconds) override {
        FNow = core::IncMilliseconds(FNow, AMilliseconds);
    }

  private:
    core::TDateTime FNow = core::EncodeDateTime(2024, 3, 5, 12, 0, 0, 0);
};

void CheckDate(core::TDateTime value, const char* what) {
    if (value == 0) return;
    const std::string text = DateTimeToIso(value);
    core::TDateTime back = 0;
    try {
        back = IsoToDateTime(text);
    } catch (const std::exception& e) {
        Fail(std::string("a decoded ") + what + " is written as a text that does not read back",
             text + " (" + e.what() + ")");
    }
    Check(fuzzsupport::SameMillisecond(value, back),
          std::string("a decoded ") + what + " changes when written and read back",
          text + ": " + Show(value) + " -> " + Show(back));
}

void CheckSent(const TOrluneJsonValue& input) {
    const std::string text = OrluneJsonToText(input);
    for (unsigned char c : text)
        Check(c >= 0x20 && c < 0x80, "the JSON text sent is not ASCII without controls", text);
    const auto back = TOrluneJsonValue::parse(text, nullptr, false);
    Check(!back.is_discarded(), "the JSON text sent does not parse", text);
    Check(back == input, "the JSON text sent does not parse to the document", text);
}

// Encodes a record; only core::EConvertError may refuse it.
template <typename Encode, typename Record>
void CheckEncodes(Encode encode, const Record& record) {
    TOrluneJsonValue input;
    try {
        input = encode(record);
    } catch (const core::EConvertError&) {
        return;
    } catch (const std::exception& e) {
        Fail("an encoder raised outside core::EConvertError", e.what());
    }
    CheckSent(input);
    // The text writers of the upserts and the dry-run files write the same
    // input object.
    const std::vector<Record> rows{record};
    std::string wire, file;
    try {
        TOrluneJsonWriter wireOut(wire, TOrluneJsonWriter::TStyle::jsWire);
        WriteInputs(wireOut, rows);
        TOrluneJsonWriter fileOut(file, TOrluneJsonWriter::TStyle::jsFile);
        WriteInputs(fileOut, rows);
    } catch (const std::exception& e) {
        Fail("a text writer raised for a record its encoder takes", e.what());
    }
    Check(wire == "[" + OrluneJsonToText(input) + "]",
          "the upserts' text writer and the encoder disagree", wire);
    const auto back = TOrluneJsonValue::parse(file, nullptr, false);
    Check(!back.is_discarded() && back.size() == 1 && back[0] == input,
          "the dry-run text writer and the encoder disagree", file);
}

void CheckCustomer(const TOrluneCustomer& r) {
    for (auto d : {r.EmailMarketingConsentAt, r.SmsMarketingConsentAt, r.CreatedAt, r.UpdatedAt})
        CheckDate(d, "customer date");
    CheckEncodes(CustomerToInput, r);
}

void CheckProduct(const TOrluneProduct& r) {
    for (auto d : {r.CreatedAt, r.UpdatedAt}) CheckDate(d, "product date");
    CheckEncodes(ProductToInput, r);
}

void CheckPurchase(const TOrlunePurchase& r) {
    for (auto d : {r.ProcessedAt, r.CancelledAt, r.CreatedAt, r.UpdatedAt})
        CheckDate(d, "purchase date");
    if (r.ProcessedAt != 0) CheckEncodes(OrderToInput, r);  // else "now" is sent
    for (const auto& item : r.LineItems) CheckEncodes(OrderItemToInput, item);
}

// Runs one decoder on an object; the decoded record is checked only when
// the decoder finished.
template <typename Record, typename Parse, typename Verify>
void Decode(const TOrluneJsonValue* obj, Parse parse, Verify verify) {
    Record r;
    try {
        parse(obj, r);
    } catch (const core::EConvertError&) {
        return;
    } catch (const std::exception& e) {
        Fail("a decoder raised outside core::EConvertError", e.what());
    }
    verify(r);
}

void DecodeAll(const TOrluneJsonValue* obj) {
    Decode<TOrluneCustomer>(obj, TOrluneJson::ParseCustomer, CheckCustomer);
    Decode<TOrluneProduct>(obj, TOrluneJson::ParseProduct, CheckProduct);
    Decode<TOrlunePurchase>(obj, TOrluneJson::ParsePurchase, CheckPurchase);
    Decode<TOrluneStaff>(obj, TOrluneJson::ParseStaff, [](const TOrluneStaff& r) {
        for (auto d : {r.CreatedAt, r.UpdatedAt, r.DeletedAt}) CheckDate(d, "staff date");
        CheckEncodes(UserToInput, r);
    });
    Decode<TOrluneLocation>(obj, TOrluneJson::ParseLocation, [](const TOrluneLocation& r) {
        for (auto d : {r.CreatedAt, r.UpdatedAt}) CheckDate(d, "location date");
        CheckEncodes(LocationToInput, r);
    });
    Decode<TOrluneVariant>(obj, TOrluneJson::ParseVariant, [](const TOrluneVariant& r) {
        for (auto d : {r.CreatedAt, r.UpdatedAt}) CheckDate(d, "variant date");
        CheckEncodes(VariantToInput, r);
    });
    Decode<TOrluneRefund>(obj, TOrluneJson::ParseRefund, [](const TOrluneRefund& r) {
        for (auto d : {r.ProcessedAt, r.CreatedAt, r.UpdatedAt}) CheckDate(d, "refund date");
        CheckEncodes(RefundToInput, r);
    });
    Decode<TOrluneLineItem>(obj, TOrluneJson::ParseLineItem,
                            [](const TOrluneLineItem& r) { CheckEncodes(OrderItemToInput, r); });
}

// The objects a decoder may meet in an answer: the answer itself, its
// "data" and every member of "data" (the lookups decode those).
void DecodeEveryObject(const TOrluneJsonValue& answer) {
    if (!answer.is_object()) return;
    DecodeAll(&answer);
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_object()) return;
    DecodeAll(&*data);
    for (const auto& member : data->items())
        if (member.value().is_object()) DecodeAll(&member.value());
}

// Runs one call of the client or the operations; ALookup allows the date
// failure of the decoders as well.
template <typename Call>
void Run(const char* name, bool ALookup, Call call) {
    try {
        call();
    } catch (const EOrluneError&) {
    } catch (const core::EConvertError& e) {
        if (!ALookup) Fail(std::string(name) + " raised core::EConvertError", e.what());
    } catch (const std::exception& e) {
        Fail(std::string(name) + " raised outside its exception family",
             core::ExceptionClassName(e) + ": " + e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::UseFixedZone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const int kStatuses[] = {200, 200, 200, 200, 200, 401, 429, 500};
    THttpPostResponse answer;
    answer.Status = kStatuses[data[0] % 8];
    if (data[0] & 0x08) answer.Header = std::to_string(data[0] >> 4);
    answer.Body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);

    TOrluneClientOptions options;
    options.Http = std::make_unique<FixedAnswer>(answer);
    options.Waiter = std::make_shared<NoWait>();
    auto client = std::make_shared<TOrluneClient>("fuzz-key", "https://fuzz.invalid/graphql",
                                                  std::move(options));
    TOrluneGraphQL operations(client);

    Run("Execute", false, [&] { client->Execute(OrluneDocuments::CurrentIntegration); });
    Run("CurrentIntegrationId", false, [&] { client->CurrentIntegrationId(); });
    Run("UpsertCustomers", false, [&] { operations.UpsertCustomers({}); });
    Run("UpsertOrders", false, [&] { operations.UpsertOrders({}); });
    Run("GetCustomerById", true, [&] { CheckCustomer(operations.GetCustomerById("1")); });
    Run("GetProductById", true, [&] { CheckProduct(operations.GetProductById("1")); });
    Run("GetPurchaseById", true, [&] { CheckPurchase(operations.GetPurchaseById("1")); });

    if (answer.Status == 200) {
        // Nested as deep as the client accepts at most.
        bool tooDeep = false;
        const auto parsed = TOrluneJsonValue::parse(
            answer.Body,
            [&tooDeep](int depth, TOrluneJsonValue::parse_event_t, TOrluneJsonValue&) {
                if (depth > 64) tooDeep = true;
                return !tooDeep;
            },
            false);
        if (!tooDeep && !parsed.is_discarded()) {
            DecodeEveryObject(parsed);
            for (const char* field : {"bulkUpsertExternalCustomers", "bulkUpsertExternalOrders"})
                Run("ReadStatus", false, [&] { TOrluneGraphQL::ReadStatus(parsed, field); });
        }
    }
    return 0;
}
