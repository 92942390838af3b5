// rpro9-sample-db: writes a deterministic sample Retail Pro 9 database (SQLite)
// for the demo, the tests and the benchmarks, and changes rows of one so that
// an incremental sync has something to pick up.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/Text.h"
#include "platform/CommandLine.h"
#include "platform/FileVersion.h"
#include "tools/rpro9-sample-db/uSampleDatabase.h"

namespace {

// Printed to stdout for --help, and to stderr after an unknown option or when no FILE is given.
const char* const Usage =
    "Usage:\n"
    "  rpro9-sample-db [--customers N] [--styles N] [--items N] [--invoices N]\n"
    "                  [--returns N] [--seed N] [--oracle-sql FILE] FILE\n"
    "  rpro9-sample-db --touch-customers ID,ID,... [--touch-invoices ID,ID,...]\n"
    "                  --at \"yyyy-mm-dd hh:nn:ss\" FILE\n"
    "\n"
    "Creates FILE (replacing it) as a SQLite database holding the Retail Pro 9\n"
    "tables the connector reads (subsidiary, currency, store, controller,\n"
    "version, customer, cust_address, employee, invn_style, invn_sbs,\n"
    "invn_sbs_price, invoice, invc_item) with keys and indexes. The same options\n"
    "and seed always give the same data.\n"
    "\n"
    "Options:\n"
    "  --customers N   customers (default 40)\n"
    "  --styles N      styles (default 12; at least 1)\n"
    "  --items N       items, spread over the styles (default 40; raised to --styles when "
    "smaller)\n"
    "  --invoices N    sales invoices, about three lines each (default 30)\n"
    "  --returns N     return invoices (default 5)\n"
    "  --seed N        seed of the generator (default 1)\n"
    "  --oracle-sql F  also write the data as an Oracle script (CREATE TABLE,\n"
    "                  INSERT, CREATE INDEX) to F\n"
    "  --touch-customers IDS, --touch-invoices IDS\n"
    "                  do not create: set modified_date of the listed customers\n"
    "                  (cust_sid) and invoices (invc_sid) of the existing FILE to\n"
    "                  the time given with --at, so that the next incremental\n"
    "                  sync reads them again\n"
    "  --at TIME       the new modified_date, \"yyyy-mm-dd hh:nn:ss\"\n"
    "  --version       print the program name and version\n"
    "  --help          this text\n"
    "\n"
    "Ids: customer n has cust_sid 7000000000000000000 + n, item n item_sid\n"
    "8100000000000000000 + n, style n style_sid 8000000000000000000 + n, sales\n"
    "invoice n invc_sid 9000000000000000000 + n, return n 9100000000000000000 + n.\n"
    "Dates are stored as text \"yyyy-mm-dd hh:nn:ss\" (database local time).\n"
    "\n"
    "The same change by hand:\n"
    "  sqlite3 FILE \"update customer set modified_date = '2030-01-01 00:00:00'\n"
    "                where cust_sid in (7000000000000000001)\"\n";

// Accepts only whole numbers from min up to 100000000. The upper bound keeps every accepted value
// inside int, so the static_cast in main's count lambda cannot overflow. For example, "--styles 0"
// fails because its min is 1.
bool ParseCount(const char* text, long long min, long long& out) {
    const auto v = core::ParseInt(text);
    if (!v || *v < min || *v > 100000000) return false;
    out = *v;
    return true;
}

// Appends rather than replaces, so giving --touch-customers twice joins both lists. One part that
// does not parse rejects the whole option, and a text that yields no ids returns false.
bool ParseIds(const std::string& text, std::vector<int64_t>& out) {
    for (const std::string& part : core::Split(text, ',')) {
        const auto v = core::ParseInt(part);
        if (!v) return false;
        out.push_back(*v);
    }
    return !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
    // UTF-8 arguments on every system: a folder or file name may hold any
    // character.
    platform::Utf8CommandLine commandLine(argc, argv);
    // From here on argc and argv come from commandLine, so the loop below sees the UTF-8 form of
    // every argument.
    argc = commandLine.Argc();
    argv = commandLine.Argv();
    // Filled only by the size, seed and --oracle-sql options; touch mode never reads it.
    rpro::TSampleDbOptions opt;
    std::string file, at;
    std::vector<int64_t> touchCustomers, touchInvoices;
    // Set by either touch option. It switches the run from creating FILE to updating it, whatever
    // size options were also given.
    bool touch = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value by advancing i, so the loop does not read
        // it again as an option or FILE. An option that ends the command line exits with status 2.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        long long n = 0;
        // Parses into n and only then narrows into the int target. A bad or too small number ends
        // the program with status 2, so target is written only on success.
        auto count = [&](const char* name, long long min, int& target) {
            if (!ParseCount(value(name), min, n)) {
                std::fprintf(stderr, "%s: expected a number of at least %lld\n", name, min);
                std::exit(2);
            }
            target = static_cast<int>(n);
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("rpro9-sample-db %s\n", OrluneEmbeddedFileVersion());
            return 0;
        } else if (arg == "--customers") {
            count("--customers", 0, opt.Customers);
        } else if (arg == "--styles") {
            count("--styles", 1, opt.Styles);
        } else if (arg == "--items") {
            count("--items", 1, opt.Items);
        } else if (arg == "--invoices") {
            count("--invoices", 0, opt.Invoices);
        } else if (arg == "--returns") {
            count("--returns", 0, opt.Returns);
        } else if (arg == "--seed") {
            // The seed passes the same int range check, so only 0..100000000 is accepted before it
            // is widened to uint32_t.
            int seed = 0;
            count("--seed", 0, seed);
            opt.Seed = static_cast<uint32_t>(seed);
        } else if (arg == "--oracle-sql") {
            opt.OracleSqlFile = value("--oracle-sql");
        } else if (arg == "--touch-customers" || arg == "--touch-invoices") {
            touch = true;
            // Chooses the list by the option's name, so both touch options share one parse and one
            // error path.
            auto& list = arg == "--touch-customers" ? touchCustomers : touchInvoices;
            if (!ParseIds(value(arg.c_str()), list)) {
                std::fprintf(stderr, "%s: expected ids separated by \",\"\n", arg.c_str());
                return 2;
            }
        } else if (arg == "--at") {
            at = value("--at");
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "Unknown option %s\n\n%s", arg.c_str(), Usage);
            return 2;
        } else if (file.empty()) {
            file = arg;
        } else {
            std::fprintf(stderr, "Only one FILE may be given\n");
            return 2;
        }
    }
    // Exit status 2 marks usage errors, 1 marks a failure while opening or writing, and 0 marks
    // success.
    if (file.empty()) {
        std::fputs(Usage, stderr);
        return 2;
    }
    try {
        if (touch) {
            // --at is checked only here, so in create mode a given --at is ignored.
            if (at.empty()) {
                std::fprintf(stderr, "--at is required with --touch-customers/--touch-invoices\n");
                return 2;
            }
            rpro::TouchSampleRows(file, touchCustomers, touchInvoices, at);
            std::printf("Touched %zu customers and %zu invoices in %s (modified_date %s)\n",
                        touchCustomers.size(), touchInvoices.size(), file.c_str(), at.c_str());
            return 0;
        }
        // Raising Items here keeps CreateSampleDatabase's check (items at least styles) from
        // rejecting the run. For example, --styles 12 --items 5 writes 12 items.
        if (opt.Items < opt.Styles) opt.Items = opt.Styles;
        const rpro::TSampleDbSummary s = rpro::CreateSampleDatabase(file, opt);
        std::printf(
            "Wrote %s: %lld customers (%lld addresses), %lld styles, %lld items, %lld invoices "
            "(%lld lines), %lld returns; local controller sbs %d store %d\n",
            file.c_str(), static_cast<long long>(s.Customers), static_cast<long long>(s.Addresses),
            static_cast<long long>(s.Styles), static_cast<long long>(s.Items),
            static_cast<long long>(s.Invoices), static_cast<long long>(s.InvoiceLines),
            static_cast<long long>(s.Returns), s.LocalSbsNo, s.LocalStoreNo);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rpro9-sample-db: %s\n", e.what());
        return 1;
    }
}
