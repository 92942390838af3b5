// JSON text written straight into a string, without a document in between:
// the input objects of the bulk upserts and the dry-run files are encoded
// member by member by the encoders of Orlune.Types, through this writer or,
// where a document is wanted, through the document builder beside it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

class TOrluneJsonWriter {
  public:
    enum class TStyle : uint8_t {
        // The text the service receives: pure ASCII; every character below
        // 32 or above 127 written as \uXXXX (upper-case hex, UTF-16 code
        // units, surrogate pairs above U+FFFF), the short escapes \b \t \n
        // \f \r \" \\ and "/" written as "\/"; invalid UTF-8 becomes U+FFFD.
        jsWire,
        // The text of the dry-run files: UTF-8 kept as it is, "/" plain, the
        // short escapes \b \t \n \f \r \" \\, other characters below 32 as
        // \u00xx (lower-case hex); invalid UTF-8 becomes U+FFFD.
        jsFile,
    };

    // Appends to AOut, which must outlive the writer.
    TOrluneJsonWriter(std::string& AOut, TStyle AStyle) : FOut(AOut), FStyle(AStyle) {}

    void BeginObject() {
        Separate();
        FOut += '{';
        FComma = false;
    }
    void EndObject() {
        FOut += '}';
        FComma = true;
    }
    void BeginArray() {
        Separate();
        FOut += '[';
        FComma = false;
    }
    void EndArray() {
        FOut += ']';
        FComma = true;
    }
    // A member's name; its value follows.
    void Key(std::string_view AName) {
        Separate();
        AppendString(AName);
        FOut += ':';
        FComma = false;
    }
    void String(std::string_view AValue) {
        Separate();
        AppendString(AValue);
        FComma = true;
    }
    void Integer(int64_t AValue);
    void Unsigned(uint64_t AValue);
    void Boolean(bool AValue) {
        Separate();
        FOut += AValue ? "true" : "false";
        FComma = true;
    }
    // A value already in JSON text.
    void Raw(std::string_view AText) {
        Separate();
        FOut += AText;
        FComma = true;
    }

    std::string& Out() { return FOut; }
    TStyle Style() const { return FStyle; }

  private:
    void Separate() {
        if (FComma) FOut += ',';
    }
    void AppendString(std::string_view AValue);

    std::string& FOut;
    TStyle FStyle;
    bool FComma = false;
};

// The same calls as TOrluneJsonWriter, building a document (members in
// insertion order) instead of text.
class TOrluneJsonBuilder {
  public:
    using TValue = nlohmann::ordered_json;

    void BeginObject() { FStack.push_back(Add(TValue::object())); }
    void EndObject() { FStack.pop_back(); }
    void BeginArray() { FStack.push_back(Add(TValue::array())); }
    void EndArray() { FStack.pop_back(); }
    void Key(std::string_view AName) { FKey.assign(AName); }
    void String(std::string_view AValue) { Add(TValue(std::string(AValue))); }
    void Integer(int64_t AValue) { Add(TValue(AValue)); }
    void Unsigned(uint64_t AValue) { Add(TValue(AValue)); }
    void Boolean(bool AValue) { Add(TValue(AValue)); }

    // The document built so far.
    TValue Take() { return std::move(FRoot); }

  private:
    // Places a value in the open object (under the last key) or array, or
    // as the root; gives its address, which stays valid while it is open
    // (only the innermost open value grows).
    TValue* Add(TValue AValue);

    TValue FRoot;
    std::vector<TValue*> FStack;
    std::string FKey;
};
