// orlune-fake-cloud: a local stand-in of the Orlune cloud API for the demo and
// the tests. It answers the bulk upserts and currentIntegration over real HTTP
// (HTTPS when given a certificate and key), checks the API key, keeps what it
// received per resource by id (last write wins, with a delivery count) and
// injects faults on request, from the command line or at run time.
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileVersion.h"

namespace {

using Json = nlohmann::ordered_json;

// The text --help prints. It documents the rule members ParseRule reads and the routes main
// registers, so a new member or route needs its line here as well.
const char* kUsage = R"(usage: orlune-fake-cloud [options]

A local stand-in of the Orlune cloud GraphQL API.

Options:
  --host HOST            address to listen on (default 127.0.0.1)
  --port PORT            port to listen on; 0 picks a free one (default 0).
                         The first line on stdout is "listening on HOST:PORT".
  --api-key KEY          the accepted "X-Orlune-Api-Key" value; without it any
                         non-empty key is accepted
  --integration-id ID    the id answered for currentIntegration (default
                         "fake-integration")
  --cert FILE --key FILE serve HTTPS with this PEM certificate and key
  --dump-file FILE       write the dump (see GET /_fake/dump) to FILE on exit
  --fault RULE           add a fault rule (repeatable); RULE is a JSON object or
                         key=value pairs separated by commas, e.g.
                         "operation=customers,fault=429,retry_after=2,times=3"
  --fail-rate R          fail this fraction (0..1) of bulk upserts at random
  --seed N               seed of the random failures (default 1)
  --fail-kind KIND       fault used for random failures (default 500)
  --delay-ms N           delay every GraphQL answer by N milliseconds
  --version              print the program name and version
  --help                 this text

Fault rule members:
  operation    mutation field ("bulkUpsertExternalCustomers"), resource name
               ("customers", "variants", "orderItems", ...), "currentIntegration"
               or "*" for every GraphQL request (default "*")
  times        how many matching requests get the fault; 0 or -1 = every one
               (default 1)
  fault        429 | 5xx status (500, 502, 503, ...) | status (any code, with
               "status") | graphql | complexity | not_object | malformed |
               delay | auth (401) | hold
  retry_after  text of the Retry-After header of a 429 (default "1"; "" = none)
  delay_ms     for "delay": wait this long, then answer normally
               "hold" keeps the request unanswered until POST /_fake/release
               (or the stop), then answers it normally
  release_after  for "hold": also answer it once this many other GraphQL
               requests have been answered since it was held (0 = only
               by a release), e.g. "fault=hold,release_after=3" answers a
               request after three that came behind it
  message      text of a GraphQL error (default "Injected failure")
  above        the rule matches only bulk upserts whose list holds more than
               this many records (e.g. "fault=complexity,above=25")
  member, pattern
               the rule matches only bulk upserts holding a record whose
               member matches the pattern (as for "refuse" below), e.g.
               "fault=500,times=2,pattern=^7000000000000000123$" fails both
               attempts of the batch that holds that customer

Refusing records by content ("fault": "refuse"):
  member       the input member looked at (default "id"); a string is matched
               as it is, any other value as its JSON text
  pattern      a regular expression (ECMAScript) searched in the member; a
               bulk upsert holding a record that matches is refused as a
               GraphQL server refuses invalid input: HTTP 200, "data": null
               and one entry in "errors" per matching record, whose "path"
               is [variable, index, member] and whose "message" names the
               record's index and ends with "message". Nothing of a refused
               request is kept. Requests without a matching record pass and
               do not count toward "times", which defaults to 0 (every one)
               for this fault.
  e.g. --fault 'operation=customers,fault=refuse,member=email,pattern=^bad@'

Control endpoints:
  GET    /_fake/dump     what was received, per resource by id, with counts
  POST   /_fake/faults   add a rule (object) or rules (array); answers the list
  GET    /_fake/faults   the active rules
  DELETE /_fake/faults   remove every rule and the random failure rate
  POST   /_fake/random   {"rate": 0.2, "seed": 7, "fault": "500"}
  POST   /_fake/reset    forget everything received, answered and held so far
  GET    /_fake/last     the last GraphQL request (headers and body)
  GET    /_fake/held     {"held": requests held now, "total": held so far}
  GET    /_fake/answers  the GraphQL requests answered (any status), in the
                         order of their answers: {"answered": n,
                         "most_in_10s": the most answered in any 10 seconds,
                         "log": [{"operation", "first_id", "records",
                         "status"}, ...]}
  POST   /_fake/release  answer every held request; answers {"released": n}
Stops on SIGTERM or SIGINT.
)";

// One injected behaviour. It is chosen by operation and, optionally, by list size or by a member
// pattern. TakeFault copies a matching rule out of rules_ and counts the stored one down, so the
// copy carries the count from before that request.
struct FaultRule {
    std::string operation = "*";
    // Positive values count down in TakeFault, and the rule is erased when the count reaches 0. A
    // value of 0 or below never enters that branch, so the rule applies forever. For example,
    // times=3 faults three matching requests and then the rule is gone.
    int64_t remaining = 1;  // <= 0: forever
    std::string fault;
    int status = 0;
    // Sent as the Retry-After header only by the "429" fault. An empty retry_after given to
    // ParseRule resets it, and then no header is sent.
    std::optional<std::string> retryAfter = std::string("1");
    int64_t delayMs = 0;
    std::string message = "Injected failure";
    // Compared with the size of the request's first array variable. With above=25, a list of 26
    // matches and a list of 25 does not. A request without a list never matches once above is 0 or
    // more.
    int64_t above = -1;        // < 0: any list
    // A value of 0 leaves only Release or StopHolding to end the hold.
    int64_t releaseAfter = 0;  // "hold": answered requests after which it goes on
    // "refuse": the member looked at and the pattern searched in it.
    std::string member = "id";
    std::string pattern;
    // Built from pattern in ParseRule only when "pattern" was given. TakeFault searches with it
    // only when pattern is non-empty.
    std::regex compiled;

    // The form GET /_fake/faults answers. "times" shows the remaining count rather than the one
    // given, so a times=3 rule that has fired once shows 2. Optional members are left out while
    // they hold their defaults.
    Json ToJson() const {
        Json j = Json::object();
        j["operation"] = operation;
        j["times"] = remaining;
        j["fault"] = fault;
        if (status) j["status"] = status;
        if (retryAfter) j["retry_after"] = *retryAfter;
        if (delayMs) j["delay_ms"] = delayMs;
        j["message"] = message;
        if (above >= 0) j["above"] = above;
        if (releaseAfter > 0) j["release_after"] = releaseAfter;
        // Member and pattern are shown for refuse rules and also for any other fault that a
        // pattern narrows.
        if (fault == "refuse" || !pattern.empty()) {
            j["member"] = member;
            j["pattern"] = pattern;
        }
        return j;
    }
};

// Resource name per mutation field.
const std::map<std::string, std::string>& ResourceByField() {
    // Built once on first use. The keys are the full field names OperationOf extracts, and the
    // values are the resource names that rules and the dump use.
    static const std::map<std::string, std::string> m = {
        {"bulkUpsertExternalCustomers", "customers"},
        {"bulkUpsertExternalProducts", "products"},
        {"bulkUpsertExternalProductVariants", "variants"},
        {"bulkUpsertExternalOrders", "orders"},
        {"bulkUpsertExternalOrderItems", "orderItems"},
        {"bulkUpsertExternalLocations", "locations"},
        {"bulkUpsertExternalUsers", "users"},
        {"bulkUpsertExternalRefunds", "refunds"},
    };
    return m;
}

// JSON text; invalid UTF-8 (a raw request body, a header, an option) is
// written as U+FFFD instead of failing the answer.
std::string JsonText(const Json& v, int indent = -1) {
    return v.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Lets rule members arrive as JSON strings or numbers alike: 3 and "3" both give "3". Other values
// become their JSON text, so true gives "true".
std::string TextOf(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    return JsonText(v);
}

// Numbers are read with stoll or stoi on the member's text. Text that is not a number throws, and
// main or the POST /_fake/faults route turn that into an error message. The checks run in order,
// so the first problem found is the one reported.
FaultRule ParseRule(const Json& j) {
    if (!j.is_object()) throw std::runtime_error("a fault rule must be a JSON object");
    FaultRule r;
    if (j.contains("operation")) r.operation = TextOf(j["operation"]);
    if (j.contains("times")) r.remaining = std::stoll(TextOf(j["times"]));
    if (!j.contains("fault")) throw std::runtime_error("a fault rule needs \"fault\"");
    r.fault = TextOf(j["fault"]);
    if (j.contains("status")) r.status = std::stoi(TextOf(j["status"]));
    if (j.contains("retry_after")) {
        const std::string ra = TextOf(j["retry_after"]);
        if (ra.empty())
            r.retryAfter.reset();
        else
            r.retryAfter = ra;
    }
    if (j.contains("delay_ms")) r.delayMs = std::stoll(TextOf(j["delay_ms"]));
    if (j.contains("message")) r.message = TextOf(j["message"]);
    if (j.contains("above")) r.above = std::stoll(TextOf(j["above"]));
    if (j.contains("release_after")) r.releaseAfter = std::stoll(TextOf(j["release_after"]));
    // regex_match needs the whole text to match. Any three digits pass here, e.g. "999", and the
    // range check at the end then decides. A text like "5xx" is refused at once.
    static const std::regex kKnown(
        "429|[0-9]{3}|status|graphql|complexity|not_object|malformed|delay|auth|hold|refuse");
    if (!std::regex_match(r.fault, kKnown))
        throw std::runtime_error("unknown fault \"" + r.fault + "\"");
    if (r.fault == "status" && r.status == 0)
        throw std::runtime_error("fault \"status\" needs \"status\"");
    if (r.fault == "refuse" && !j.contains("pattern"))
        throw std::runtime_error("fault \"refuse\" needs \"pattern\"");
    if (j.contains("pattern")) {
        r.pattern = TextOf(j["pattern"]);
        if (j.contains("member")) r.member = TextOf(j["member"]);
        // A record refused for its content stays refused.
        if (r.fault == "refuse" && !j.contains("times")) r.remaining = 0;
        try {
            // The pattern is compiled here once, so a bad pattern fails when the rule is added
            // rather than on a later request.
            r.compiled = std::regex(r.pattern, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            throw std::runtime_error("bad pattern \"" + r.pattern + "\": " + e.what());
        }
    }
    // The status a numeric or "status" fault answers with must be one HTTP can carry.
    const bool numeric =
        r.fault == "status" || std::isdigit(static_cast<unsigned char>(r.fault[0]));
    const int code = r.fault == "status" ? r.status : numeric ? std::stoi(r.fault) : 0;
    // For example, "fault=status,status=700" or "fault=099" (code 99) is refused here, while
    // "fault=status,status=418" passes.
    if (numeric && (code < 100 || code > 599))
        throw std::runtime_error("HTTP status " + std::to_string(code) + " is out of range");
    return r;
}

// "a=1,b=2" or a JSON object.
FaultRule ParseRuleText(const std::string& text) {
    // A text starting with '{' is taken as JSON. Anything else is split at every comma, so a
    // pattern that contains a comma needs the JSON form. Each value stays a string, which TextOf
    // passes through unchanged.
    if (!text.empty() && text.front() == '{') return ParseRule(Json::parse(text));
    Json j = Json::object();
    size_t start = 0;
    // For "fault=429,times=3" the first piece ends at the comma at index 9. The next search finds
    // none, so that piece runs to the end at 17, and start becomes 18 and ends the loop. Empty
    // pieces from ",," or a trailing comma are skipped. An empty text gives an empty object, which
    // ParseRule refuses for lacking "fault".
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string pair = text.substr(start, comma - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            if (eq == std::string::npos) throw std::runtime_error("expected key=value: " + pair);
            // Only the first '=' splits the pair, so "pattern=a=b" stores "a=b". A key given twice
            // keeps its last value.
            j[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
        start = comma + 1;
    }
    return ParseRule(j);
}

// deliveries counts every upsert of an id. record holds the last item received for it.
struct Stored {
    int64_t deliveries = 0;
    Json record;
};

// Keeps the rules, the received records and the hold state. mu_ guards the rules, the records, the
// counters and the answer log. holdMu_ and holdCv_ guard holding. Reset is the only method that
// holds both locks, and it takes mu_ before holdMu_.
class FakeCloud {
  public:
    // The public members are set by main before the server starts and are read by Serve without a
    // lock. When apiKey is empty, any non-empty key is accepted.
    std::string apiKey;
    std::string integrationId = "fake-integration";
    // The sleep comes before the key check, so even requests answered 401 are delayed.
    int64_t delayMs = 0;

    // Rules are tried in the order they were added, so an earlier matching rule shadows later ones
    // for the same request.
    void AddRule(FaultRule r) {
        std::lock_guard<std::mutex> g(mu_);
        rules_.push_back(std::move(r));
    }
    // The random generator is reseeded here, so the same seed and the same sequence of eligible
    // requests give the same failures. A rate of 1 or more fails every bulk upsert, because the
    // draw is below 1.
    void SetRandom(double rate, uint32_t seed, std::string kind) {
        std::lock_guard<std::mutex> g(mu_);
        randomRate_ = rate;
        rng_.seed(seed);
        randomKind_ = std::move(kind);
    }
    // randomKind_, the generator state and any held requests are left as they are.
    void ClearFaults() {
        std::lock_guard<std::mutex> g(mu_);
        rules_.clear();
        randomRate_ = 0;
    }
    // Keeps the calling request until a release (or the stop) comes, or,
    // with AReleaseAfter above 0, until that many other requests have been
    // answered.
    void Hold(int64_t AReleaseAfter) {
        std::unique_lock<std::mutex> g(holdMu_);
        // The generation and the answer count are taken on entry. A Release bumps releases_, which
        // ends only the holds that began before it; a request held later waits for the next
        // release.
        const uint64_t generation = releases_;
        const int64_t answered = answeredForHolds_;
        ++held_;
        ++heldTotal_;
        // With releaseAfter=3, the wait ends once three answers have been counted since this hold
        // began; the held request's own answer is counted only after it leaves. holdStopping_ is
        // never cleared, so after StopHolding every later hold returns at once.
        holdCv_.wait(g, [&] {
            return releases_ != generation || holdStopping_ ||
                   (AReleaseAfter > 0 && answeredForHolds_ - answered >= AReleaseAfter);
        });
        --held_;
    }
    int64_t Release() {
        std::lock_guard<std::mutex> g(holdMu_);
        // The number held at the call. The woken threads decrement held_ only as they leave, so
        // /_fake/held may still show them for a moment.
        const int64_t released = held_;
        ++releases_;
        holdCv_.notify_all();
        return released;
    }
    void StopHolding() {
        std::lock_guard<std::mutex> g(holdMu_);
        holdStopping_ = true;
        holdCv_.notify_all();
    }
    // What GET /_fake/answers shows.
    Json Answers() {
        std::lock_guard<std::mutex> g(mu_);
        size_t most = 0;
        // A sliding window over answerTimes_, which is in order because each time is taken under
        // mu_. For times 0, 4, 9 and 12 s, at 12 the window drops 0 (12 is 10 or more) and keeps
        // 4, 9 and 12, giving 3. Times exactly 10 s apart never share a window.
        for (size_t first = 0, last = 0; last < answerTimes_.size(); ++last) {
            while (answerTimes_[last] - answerTimes_[first] >= std::chrono::seconds(10)) ++first;
            most = std::max(most, last - first + 1);
        }
        Json out = Json::object();
        out["answered"] = answerTimes_.size();
        out["most_in_10s"] = most;
        out["log"] = answerLog_;
        return out;
    }

    Json Held() {
        std::lock_guard<std::mutex> g(holdMu_);
        return Json::object({{"held", held_}, {"total", heldTotal_}});
    }

    // The rules, the random rate and the held requests survive. held_ still counts requests held
    // now, and only the running total is cleared.
    void Reset() {
        std::lock_guard<std::mutex> g(mu_);
        resources_.clear();
        requests_.clear();
        faultsServed_ = 0;
        last_ = Json::object();
        answerTimes_.clear();
        answerLog_ = Json::array();
        std::lock_guard<std::mutex> h(holdMu_);
        heldTotal_ = 0;
    }
    Json Rules() {
        std::lock_guard<std::mutex> g(mu_);
        Json a = Json::array();
        for (const auto& r : rules_) a.push_back(r.ToJson());
        return a;
    }
    Json Last() {
        std::lock_guard<std::mutex> g(mu_);
        return last_;
    }

    // Every known resource is listed, even one that is empty. Ids appear in the order of their
    // first arrival. "requests" counts only successful answers per operation, and "faults" counts
    // every fault served except delay and hold.
    Json Dump() {
        std::lock_guard<std::mutex> g(mu_);
        Json out = Json::object();
        Json req = Json::object();
        for (const auto& [op, n] : requests_) req[op] = n;
        out["requests"] = req;
        out["faults"] = faultsServed_;
        Json res = Json::object();
        for (const auto& [field, name] : ResourceByField()) {
            (void)field;
            Json items = Json::object();
            auto it = resources_.find(name);
            if (it != resources_.end()) {
                for (const auto& id : it->second.order) {
                    const Stored& s = it->second.byId.at(id);
                    Json e = Json::object();
                    e["deliveries"] = s.deliveries;
                    e["record"] = s.record;
                    items[id] = e;
                }
            }
            res[name] = items;
        }
        out["resources"] = res;
        return out;
    }

    // Serves a GraphQL request and counts its answer, whatever its status,
    // at the moment it leaves.
    void HandleGraphQL(const httplib::Request& req, httplib::Response& res) {
        // Serve fills the note only as far as it got. A request turned away for its key or body is
        // logged with an empty operation and 0 records.
        TAnswerNote note;
        Serve(req, res, note);
        {
            std::lock_guard<std::mutex> g(mu_);
            // The time is taken under mu_, which keeps answerTimes_ in the order Answers relies
            // on.
            answerTimes_.push_back(std::chrono::steady_clock::now());
            Json entry = Json::object();
            entry["operation"] = note.operation;
            entry["first_id"] = note.firstId;
            entry["records"] = note.records;
            entry["status"] = res.status;
            answerLog_.push_back(std::move(entry));
        }
        {
            std::lock_guard<std::mutex> g(holdMu_);
            // The count rises only after the answer is logged. Holders waiting for releaseAfter
            // are notified after holdMu_ is let go.
            ++answeredForHolds_;
        }
        holdCv_.notify_all();
    }

  private:
    struct TAnswerNote {
        std::string operation;
        std::string firstId;
        int64_t records = 0;
    };

    // Runs the request through its steps in order: record the request, delay, check the key, check
    // the body, apply any fault, then answer currentIntegration or store an upsert.
    void Serve(const httplib::Request& req, httplib::Response& res, TAnswerNote& ANote) {
        {
            std::lock_guard<std::mutex> g(mu_);
            // Stored before any check, so /_fake/last shows even a request that is then answered
            // 401 or 400.
            Json last = Json::object();
            last["path"] = req.path;
            last["api_key"] = req.get_header_value("X-Orlune-Api-Key");
            last["content_type"] = req.get_header_value("Content-Type");
            last["user_agent"] = req.get_header_value("User-Agent");
            last["accept_charset"] = req.get_header_value("Accept-Charset");
            last["body"] = req.body;
            last_ = last;
        }
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

        const std::string key = req.get_header_value("X-Orlune-Api-Key");
        if (key.empty() || (!apiKey.empty() && key != apiKey)) {
            Reply(res, 401, R"({"errors":[{"message":"invalid API key"}]})");
            return;
        }
        // allow_exceptions is false, so invalid JSON yields a discarded value. That value is not
        // an object, so it is answered 400.
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("query") || !body["query"].is_string()) {
            Reply(res, 400, R"({"errors":[{"message":"request body must be {\"query\": ...}"}]})");
            return;
        }
        const std::string query = body["query"].get<std::string>();
        const std::string op = OperationOf(query);
        ANote.operation = op;
        // The list of inputs: the first variable that is an array.
        const Json* list = nullptr;
        std::string variable;
        if (body.contains("variables") && body["variables"].is_object()) {
            // ordered_json keeps the body's member order, so the first array variable is the first
            // one in the request text.
            for (const auto& [name, value] : body["variables"].items()) {
                if (value.is_array()) {
                    list = &value;
                    variable = name;
                    ANote.records = static_cast<int64_t>(value.size());
                    if (!value.empty() && value[0].is_object() && value[0].contains("id"))
                        ANote.firstId = TextOf(value[0]["id"]);
                    break;
                }
            }
        }

        std::vector<size_t> refused;
        // This runs before the operation is dispatched, so "*" rules also hit currentIntegration
        // and unknown operations.
        std::optional<FaultRule> fault = TakeFault(op, list, refused);
        if (fault && fault->fault == "refuse") {
            Refuse(*fault, variable, *list, refused, res);
            return;
        }
        if (fault) {
            // delay and hold then fall through to the normal answer. Every other fault answers in
            // place of it.
            if (fault->fault == "delay") {
                std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
            } else if (fault->fault == "hold") {
                Hold(fault->releaseAfter);
            } else {
                ServeFault(*fault, res);
                return;
            }
        }

        if (op == "currentIntegration") {
            Json data = Json::object();
            data["currentIntegration"] = Json::object({{"id", integrationId}});
            Answer(res, op, data);
            return;
        }
        auto field = ResourceByField().find(op);
        // An operation that is not a known upsert gets HTTP 200 with a GraphQL error, and nothing
        // is stored.
        if (field == ResourceByField().end()) {
            Reply(res, 200,
                  R"({"errors":[{"message":"Cannot query this field on the fake cloud"}]})");
            return;
        }
        if (!list) {
            Reply(res, 200, R"({"errors":[{"message":"Variable list of inputs is required"}]})");
            return;
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            // The resource entry is created on its first upsert.
            Resource& r = resources_[field->second];
            for (const auto& item : *list) {
                // Items without an "id" share the empty id. Three such items in one list leave one
                // entry with 3 deliveries and the last item.
                const std::string id =
                    item.is_object() && item.contains("id") ? TextOf(item["id"]) : std::string();
                // A new id is appended to order. A repeated one, even within the same list, adds a
                // delivery and replaces the record.
                auto [it, inserted] = r.byId.try_emplace(id);
                if (inserted) r.order.push_back(id);
                it->second.deliveries++;
                it->second.record = item;
            }
        }
        Json data = Json::object();
        data[op] = Json::object({{"status", "OK"}});
        Answer(res, op, data);
    }

    struct Resource {
        std::vector<std::string> order;
        std::map<std::string, Stored> byId;
    };

    // Takes the first run of "bulkUpsertExternal" and the letters after it. An unlisted name such
    // as bulkUpsertExternalFoo comes back as it is and gets the "Cannot query" error.
    // currentIntegration is checked only when no upsert name is found.
    static std::string OperationOf(const std::string& query) {
        static const std::regex kUpsert("bulkUpsertExternal[A-Za-z]+");
        std::smatch m;
        if (std::regex_search(query, m, kUpsert)) return m.str();
        if (query.find("currentIntegration") != std::string::npos) return "currentIntegration";
        return "unknown";
    }

    static bool Matches(const std::string& ruleOp, const std::string& op) {
        // A rule names a field exactly, "*", or a resource name: "customers" matches
        // bulkUpsertExternalCustomers.
        if (ruleOp == "*" || ruleOp == op) return true;
        auto it = ResourceByField().find(op);
        return it != ResourceByField().end() && it->second == ruleOp;
    }

    // The member's text as a refuse rule searches it.
    static std::string MemberText(const Json& record, const std::string& member) {
        // A record lacking the member gives empty text, so a pattern such as "^$" also refuses
        // those records.
        if (!record.is_object() || !record.contains(member)) return std::string();
        const Json& v = record[member];
        return v.is_string() ? v.get<std::string>() : JsonText(v);
    }

    // The first rule that applies to the request takes effect; for a
    // "refuse" rule, refused receives the indexes of the matching records.
    std::optional<FaultRule> TakeFault(const std::string& op, const Json* list,
                                       std::vector<size_t>& refused) {
        std::lock_guard<std::mutex> g(mu_);
        for (auto it = rules_.begin(); it != rules_.end(); ++it) {
            if (!Matches(it->operation, op)) continue;
            // Requests without a list never match a rule that has an above limit.
            if (it->above >= 0 && (!list || static_cast<int64_t>(list->size()) <= it->above))
                continue;
            if (!it->pattern.empty()) {
                // Cleared for each pattern rule, so indexes from a rule that matched nothing do
                // not carry over to the next.
                refused.clear();
                if (list) {
                    for (size_t i = 0; i < list->size(); ++i) {
                        if (std::regex_search(MemberText((*list)[i], it->member), it->compiled))
                            refused.push_back(i);
                    }
                }
                if (refused.empty()) continue;
            }
            // The rule is copied before the count drops. erase is followed at once by return, so
            // the iterator is not used afterwards.
            FaultRule r = *it;
            if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
            // Only faults that change the answer are counted, so delay and hold are left out.
            if (r.fault != "delay" && r.fault != "hold") faultsServed_++;
            return r;
        }
        // Random failures come only when no rule applied, and only for known bulk upserts. The
        // random rule keeps the default members: retry_after "1" and message "Injected failure".
        if (randomRate_ > 0 && ResourceByField().count(op)) {
            std::uniform_real_distribution<double> d(0.0, 1.0);
            if (d(rng_) < randomRate_) {
                FaultRule r;
                r.fault = randomKind_;
                faultsServed_++;
                return r;
            }
        }
        return std::nullopt;
    }

    // The answer of a GraphQL server to input it finds invalid: no data, one
    // error per refused record, each naming the record's place in the list.
    static void Refuse(const FaultRule& f, const std::string& variable, const Json& list,
                       const std::vector<size_t>& refused, httplib::Response& res) {
        Json errors = Json::array();
        for (size_t index : refused) {
            const std::string place = variable + "[" + std::to_string(index) + "]." + f.member;
            Json err = Json::object();
            // The message quotes the member's JSON text, or null when it is missing, and ends with
            // the rule's message. For index 2 of variable "inputs", the place reads
            // "inputs[2].id".
            err["message"] = "Variable \"$" + variable + "\" got invalid value " +
                             JsonText(list[index].is_object() && list[index].contains(f.member)
                                          ? list[index][f.member]
                                          : Json()) +
                             " at \"" + place + "\"; " + f.message;
            err["path"] = Json::array({variable, index, f.member});
            err["extensions"] = Json::object({{"code", "BAD_USER_INPUT"}});
            errors.push_back(err);
        }
        Json body = Json::object();
        body["errors"] = errors;
        body["data"] = nullptr;
        Reply(res, 200, JsonText(body));
    }

    // Serves every fault except refuse, delay and hold, which Serve handles. The last branch
    // covers three-digit codes other than 429 and the "status" fault. It sends a plain-text body
    // under the application/json content type.
    void ServeFault(const FaultRule& f, httplib::Response& res) {
        if (f.fault == "429") {
            if (f.retryAfter) res.set_header("Retry-After", *f.retryAfter);
            Reply(res, 429, R"({"errors":[{"message":"Too many requests"}]})");
        } else if (f.fault == "auth") {
            Reply(res, 401, R"({"errors":[{"message":"invalid API key"}]})");
        } else if (f.fault == "graphql" || f.fault == "complexity") {
            Json err = Json::object();
            err["message"] =
                f.fault == "complexity" ? "Query complexity exceeded: " + f.message : f.message;
            Json body = Json::object();
            body["errors"] = Json::array({err});
            body["data"] = nullptr;
            Reply(res, 200, JsonText(body));
        } else if (f.fault == "not_object") {
            Reply(res, 200, "[]");
        } else if (f.fault == "malformed") {
            // Truncated JSON sent with status 200.
            Reply(res, 200, "{\"data\": {");
        } else {
            const int status = f.fault == "status" ? f.status : std::stoi(f.fault);
            Reply(res, status, "Injected HTTP " + std::to_string(status));
        }
    }

    // requests_ counts only the successful answers given here, which is what the dump shows.
    void Answer(httplib::Response& res, const std::string& op, const Json& data) {
        {
            std::lock_guard<std::mutex> g(mu_);
            requests_[op]++;
        }
        Json body = Json::object();
        body["data"] = data;
        Reply(res, 200, JsonText(body));
    }

    static void Reply(httplib::Response& res, int status, const std::string& body) {
        res.status = status;
        res.set_content(body, "application/json");
    }

    std::mutex mu_;
    std::vector<FaultRule> rules_;
    double randomRate_ = 0;
    std::string randomKind_ = "500";
    std::mt19937 rng_{1};
    std::map<std::string, Resource> resources_;
    std::map<std::string, int64_t> requests_;
    int64_t faultsServed_ = 0;
    Json last_ = Json::object();
    std::vector<std::chrono::steady_clock::time_point> answerTimes_;
    Json answerLog_ = Json::array();

    std::mutex holdMu_;
    std::condition_variable holdCv_;
    uint64_t releases_ = 0;
    int64_t held_ = 0;
    int64_t heldTotal_ = 0;
    bool holdStopping_ = false;
    int64_t answeredForHolds_ = 0;
};

// Control answers are indented by 2 for reading. GraphQL answers go through Reply compactly.
void JsonReply(httplib::Response& res, int status, const Json& j) {
    res.status = status;
    res.set_content(JsonText(j, 2), "application/json");
}

// Exits with code 2 at once, for option errors and start-up failures.
[[noreturn]] void Fail(const std::string& msg) {
    std::cerr << "orlune-fake-cloud: " << msg << "\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string cert, key, dumpFile;
    double failRate = 0;
    uint32_t seed = 1;
    std::string failKind = "500";
    FakeCloud cloud;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i past the value it returns. A missing value exits through Fail.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) Fail("missing value after " + a);
            return argv[++i];
        };
        // Catches the std::stoi and std::stod failures and the rule parse errors raised inside
        // this block. Fail itself exits and never throws.
        try {
            if (a == "--help" || a == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (a == "--version") {
                std::cout << "orlune-fake-cloud " << OrluneEmbeddedFileVersion() << "\n";
                return 0;
            } else if (a == "--host") {
                host = next();
            } else if (a == "--port") {
                port = std::stoi(next());
            } else if (a == "--api-key") {
                cloud.apiKey = next();
            } else if (a == "--integration-id") {
                cloud.integrationId = next();
            } else if (a == "--cert") {
                cert = next();
            } else if (a == "--key") {
                key = next();
            } else if (a == "--dump-file") {
                dumpFile = next();
            } else if (a == "--fault") {
                cloud.AddRule(ParseRuleText(next()));
            } else if (a == "--fail-rate") {
                failRate = std::stod(next());
            } else if (a == "--seed") {
                seed = static_cast<uint32_t>(std::stoul(next()));
            } else if (a == "--fail-kind") {
                failKind = next();
            } else if (a == "--delay-ms") {
                cloud.delayMs = std::stoll(next());
            } else {
                Fail("unknown option " + a + " (see --help)");
            }
        } catch (const std::exception& e) {
            Fail("bad value for " + a + ": " + e.what());
        }
    }
    // Applied after every option is read, so --seed and --fail-kind may come before or after
    // --fail-rate.
    if (failRate > 0) cloud.SetRandom(failRate, seed, failKind);
    if (cert.empty() != key.empty()) Fail("--cert and --key go together");

    // SIGTERM and SIGINT are taken by a watcher thread that stops the server.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before any thread is created. The server's threads inherit the mask, so only the
    // watcher's sigwait receives these signals.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<httplib::Server> server;
    if (!cert.empty()) {
        auto ssl = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!ssl->is_valid()) Fail("cannot load the certificate or key");
        server = std::move(ssl);
    } else {
        server = std::make_unique<httplib::Server>();
    }

    server->Get("/_fake/dump", [&](const httplib::Request&, httplib::Response& res) {
        JsonReply(res, 200, cloud.Dump());
    });
    server->Get("/_fake/last", [&](const httplib::Request&, httplib::Response& res) {
        JsonReply(res, 200, cloud.Last());
    });
    server->Get("/_fake/faults", [&](const httplib::Request&, httplib::Response& res) {
        JsonReply(res, 200, cloud.Rules());
    });
    server->Post("/_fake/faults", [&](const httplib::Request& req, httplib::Response& res) {
        try {
            const Json j = Json::parse(req.body);
            if (j.is_array()) {
                std::vector<FaultRule> rules;
                for (const auto& e : j) rules.push_back(ParseRule(e));
                for (auto& r : rules) cloud.AddRule(std::move(r));
            } else {
                cloud.AddRule(ParseRule(j));
            }
            JsonReply(res, 200, cloud.Rules());
        } catch (const std::exception& e) {
            JsonReply(res, 400, Json::object({{"error", e.what()}}));
        }
    });
    server->Delete("/_fake/faults", [&](const httplib::Request&, httplib::Response& res) {
        cloud.ClearFaults();
        JsonReply(res, 200, Json::array());
    });
    server->Post("/_fake/random", [&](const httplib::Request& req, httplib::Response& res) {
        try {
            const Json j = Json::parse(req.body);
            const double rate = j.value("rate", 0.0);
            const uint32_t s = j.value("seed", 1u);
            const std::string kind = j.contains("fault") ? TextOf(j["fault"]) : "500";
            ParseRule(Json::object({{"fault", kind}}));  // validates the kind
            cloud.SetRandom(rate, s, kind);
            JsonReply(res, 200, Json::object({{"rate", rate}, {"seed", s}, {"fault", kind}}));
        } catch (const std::exception& e) {
            JsonReply(res, 400, Json::object({{"error", e.what()}}));
        }
    });
    server->Get("/_fake/held", [&](const httplib::Request&, httplib::Response& res) {
        JsonReply(res, 200, cloud.Held());
    });
    server->Get("/_fake/answers", [&](const httplib::Request&, httplib::Response& res) {
        JsonReply(res, 200, cloud.Answers());
    });
    server->Post("/_fake/release", [&](const httplib::Request&, httplib::Response& res) {
        JsonReply(res, 200, Json::object({{"released", cloud.Release()}}));
    });
    server->Post("/_fake/reset", [&](const httplib::Request&, httplib::Response& res) {
        cloud.Reset();
        JsonReply(res, 200, Json::object());
    });
    // Every POST path that does not start with /_fake/ is served as GraphQL. Unregistered /_fake/
    // paths match no route.
    server->Post(R"(/(?!_fake/).*)", [&](const httplib::Request& req, httplib::Response& res) {
        cloud.HandleGraphQL(req, res);
    });

    server->set_tcp_nodelay(true);
    // Idle connections are dropped soon, so that a stop is not held up by them.
    server->set_keep_alive_timeout(1);
    // A connection serves many requests, as the cloud's front servers do
    // (the library's own default closes it after 5).
    server->set_keep_alive_max_count(1000);
    int bound = 0;
    // With port 0 the library picks a free port and returns it. A result of 0 or less means
    // binding failed.
    if (port == 0) {
        bound = server->bind_to_any_port(host);
        if (bound <= 0) Fail("cannot listen on " + host);
    } else {
        if (!server->bind_to_port(host, port))
            Fail("cannot listen on " + host + ":" + std::to_string(port));
        bound = port;
    }
    // Flushed at once so that a test reading the pipe learns the port before any request.
    std::printf("listening on %s:%d\n", host.c_str(), bound);
    std::fflush(stdout);

    std::atomic<bool> stopping{false};
    std::atomic<bool> listenDone{false};
    // Waits for a stop signal, lets held requests go, and then stops the server.
    std::thread watcher([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        stopping = true;
        // Held requests are let go, so that their threads can end.
        cloud.StopHolding();
        // A stop that comes before the server runs is repeated until it ends.
        while (!listenDone) {
            server->stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    // Blocks until stop() is called or listening fails.
    server->listen_after_bind();
    listenDone = true;

    // When the server ended on its own, the watcher is still in sigwait. A SIGTERM sent to that
    // thread wakes it, and since listenDone is already true it skips its stop loop.
    if (!stopping) {
        // The server ended on its own; let the watcher go.
        pthread_kill(watcher.native_handle(), SIGTERM);
    }
    watcher.join();

    // Written after the server and the watcher have ended, so the dump includes every request that
    // was answered.
    if (!dumpFile.empty()) {
        std::ofstream out(dumpFile, std::ios::binary | std::ios::trunc);
        out << JsonText(cloud.Dump(), 2) << "\n";
        // Checked after writing, so both a failure to open and a failed write exit with code 1.
        if (!out) {
            std::cerr << "orlune-fake-cloud: cannot write " << dumpFile << "\n";
            return 1;
        }
    }
    return 0;
}
