#include "rpro/uOrluneSqlRewriter.h"

#include <cctype>

#include "core/Text.h"

namespace rpro {

namespace {

bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' || c == '#';
}

// Walks s from pos, passing over quoted texts, and counts the depth of
// parentheses from there; at(i, c, depth) sees every other character c with
// the depth after it. Returns the first position where at is true; npos when
// there is none or a quoted text is not closed.
template <typename At>
size_t FindOutsideQuotes(std::string_view s, size_t pos, At at) {
    int depth = 0;
    for (size_t i = pos; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            const size_t close = s.find(c, i + 1);
            if (close == std::string_view::npos) return std::string_view::npos;
            i = close;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        }
        if (at(i, c, depth)) return i;
    }
    return std::string_view::npos;
}

// Position of the ")" matching the "(" at open, skipping quoted text; npos
// when unbalanced.
size_t MatchParen(std::string_view s, size_t open) {
    return FindOutsideQuotes(s, open,
                             [](size_t, char c, int depth) { return c == ')' && depth == 0; });
}

size_t SkipBlanks(std::string_view s, size_t pos) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    return pos;
}

// Matches a keyword (case-insensitive, whole word) at pos; returns the
// position after it or npos.
size_t Keyword(std::string_view s, size_t pos, std::string_view word) {
    if (pos + word.size() > s.size()) return std::string_view::npos;
    if (!core::SameText(s.substr(pos, word.size()), word)) return std::string_view::npos;
    const size_t end = pos + word.size();
    if (end < s.size() && IsIdentChar(s[end])) return std::string_view::npos;
    return end;
}

// Tries to read "keep ( dense_rank first order by <expr> [asc|desc] )" at
// pos. On success returns the position after the ")" and fills the key
// expression and direction.
size_t ReadKeep(std::string_view s, size_t pos, std::string& key, bool& descending) {
    size_t p = Keyword(s, SkipBlanks(s, pos), "keep");
    if (p == std::string_view::npos) return p;
    p = SkipBlanks(s, p);
    if (p >= s.size() || s[p] != '(') return std::string_view::npos;
    const size_t close = MatchParen(s, p);
    if (close == std::string_view::npos) return close;
    size_t q = SkipBlanks(s, p + 1);
    for (std::string_view w : {"dense_rank", "first", "order", "by"}) {
        q = Keyword(s, q, w);
        if (q == std::string_view::npos) return q;
        q = SkipBlanks(s, q);
    }
    std::string expr = core::Trim(s.substr(q, close - q));
    descending = false;
    auto endsWithWord = [&expr](std::string_view w) {
        if (expr.size() <= w.size()) return false;
        const size_t at = expr.size() - w.size();
        return core::SameText(std::string_view(expr).substr(at), w) &&
               std::isspace(static_cast<unsigned char>(expr[at - 1]));
    };
    if (endsWithWord("desc")) {
        descending = true;
        expr = core::Trim(std::string_view(expr).substr(0, expr.size() - 4));
    } else if (endsWithWord("asc")) {
        expr = core::Trim(std::string_view(expr).substr(0, expr.size() - 3));
    }
    if (expr.empty() || expr.find(',') != std::string::npos) return std::string_view::npos;
    key = expr;
    return close + 1;
}

// Copies sql, giving every position outside a quoted text that starts a
// word to rewriteAt(sql, i, out): it appends its rewrite to out and returns
// the position after what it replaced, or npos to keep the character.
template <typename RewriteAt>
std::string RewriteOutsideQuotes(std::string_view sql, RewriteAt rewriteAt) {
    std::string out;
    out.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'') {
            const size_t close = sql.find('\'', i + 1);
            const size_t end = close == std::string_view::npos ? sql.size() : close + 1;
            out.append(sql.substr(i, end - i));
            i = end;
            continue;
        }
        if (i == 0 || !IsIdentChar(sql[i - 1])) {
            const size_t after = rewriteAt(sql, i, out);
            if (after != std::string_view::npos) {
                i = after;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

std::string RewriteKeep(std::string_view sql) {
    return RewriteOutsideQuotes(sql, [](std::string_view s, size_t i, std::string& out) {
        if (Keyword(s, i, "max") == std::string_view::npos) return std::string_view::npos;
        const size_t open = SkipBlanks(s, i + 3);
        if (open >= s.size() || s[open] != '(') return std::string_view::npos;
        const size_t close = MatchParen(s, open);
        if (close == std::string_view::npos) return std::string_view::npos;
        std::string key;
        bool descending = false;
        const size_t after = ReadKeep(s, close + 1, key, descending);
        if (after == std::string_view::npos) return std::string_view::npos;
        out += descending ? "orlune_keep_first_desc(" : "orlune_keep_first_asc(";
        out += RewriteKeep(s.substr(open + 1, close - open - 1));
        out += ", ";
        out += key;
        out += ")";
        return after;
    });
}

// Reads an identifier (letters, digits, "_", "$", "#", and "." between
// parts) at pos; returns the position after it, npos when there is none.
size_t ReadName(std::string_view s, size_t pos, std::string& name) {
    size_t end = pos;
    while (end < s.size() && (IsIdentChar(s[end]) || (s[end] == '.' && end > pos))) ++end;
    if (end == pos || s[end - 1] == '.') return std::string_view::npos;
    name = std::string(s.substr(pos, end - pos));
    return end;
}

// Reads "[as] <name>" after the blanks at pos, a name without "."; returns
// the position after it, npos when there is none.
size_t ReadAlias(std::string_view s, size_t pos, std::string& name) {
    pos = SkipBlanks(s, pos);
    if (const size_t as = Keyword(s, pos, "as"); as != std::string_view::npos) {
        pos = SkipBlanks(s, as);
    }
    pos = ReadName(s, pos, name);
    if (pos == std::string_view::npos || name.find('.') != std::string::npos) {
        return std::string_view::npos;
    }
    return pos;
}

// Position of the first occurrence of the word (whole, case-insensitive) at
// or after pos outside quotes, and outside parentheses unless anyDepth;
// npos when there is none.
size_t FindTopLevelKeyword(std::string_view s, size_t pos, std::string_view word,
                           bool anyDepth = false) {
    return FindOutsideQuotes(s, pos, [&](size_t i, char c, int depth) {
        return c != '(' && c != ')' && (depth == 0 || anyDepth) &&
               (i == 0 || !IsIdentChar(s[i - 1])) && Keyword(s, i, word) != std::string_view::npos;
    });
}

// One row per key, joined:
//   left join ( select <columns>, row_number() over ( partition by <key>
//               order by <order> ) <rn> from <table> [where <filter>] ) <a>
//     on <a>.<key> = <outer key> and <a>.<rn> = 1
// numbers every row of the table before keeping the first of each key. The
// same row is found per outer row by its row id:
//   left join <table> <a> on <a>.rowid = ( select rowid from <table>
//     where <key> = <outer key> [and ( <filter> )] order by <order> limit 1 )
// which reads only that key's rows through the key's index. Any other form
// (another join condition, a select with joins or grouping) is left as it is.
// Reads the construct at pos (the "left" keyword); on success returns the
// position after "= 1" and fills the replacement text.
size_t ReadFirstRowJoin(std::string_view s, size_t pos, std::string& replacement) {
    constexpr size_t npos = std::string_view::npos;
    size_t p = Keyword(s, pos, "left");
    if (p == npos) return npos;
    p = Keyword(s, SkipBlanks(s, p), "join");
    if (p == npos) return npos;
    p = SkipBlanks(s, p);
    if (p >= s.size() || s[p] != '(') return npos;
    const size_t close = MatchParen(s, p);
    if (close == npos) return npos;
    const std::string_view inner = s.substr(p + 1, close - p - 1);
    size_t q = Keyword(inner, SkipBlanks(inner, 0), "select");
    if (q == npos) return npos;
    // The numbering: the last item of the select list.
    const size_t rowNumber = FindTopLevelKeyword(inner, q, "row_number");
    if (rowNumber == npos) return npos;
    q = SkipBlanks(inner, rowNumber + 10);
    if (q >= inner.size() || inner[q] != '(') return npos;
    q = SkipBlanks(inner, q + 1);
    if (q >= inner.size() || inner[q] != ')') return npos;
    q = Keyword(inner, SkipBlanks(inner, q + 1), "over");
    if (q == npos) return npos;
    q = SkipBlanks(inner, q);
    if (q >= inner.size() || inner[q] != '(') return npos;
    const size_t overClose = MatchParen(inner, q);
    if (overClose == npos) return npos;
    size_t w = SkipBlanks(inner, q + 1);
    for (std::string_view word : {"partition", "by"}) {
        w = Keyword(inner, w, word);
        if (w == npos) return npos;
        w = SkipBlanks(inner, w);
    }
    std::string key;
    w = ReadName(inner, w, key);
    if (w == npos || key.find('.') != std::string::npos) return npos;
    w = SkipBlanks(inner, w);
    for (std::string_view word : {"order", "by"}) {
        w = Keyword(inner, w, word);
        if (w == npos) return npos;
        w = SkipBlanks(inner, w);
    }
    const std::string order = core::Trim(inner.substr(w, overClose - w));
    if (order.empty()) return npos;
    std::string rn;
    q = ReadAlias(inner, overClose + 1, rn);
    if (q == npos) return npos;
    // One table, an optional filter, nothing else.
    q = Keyword(inner, SkipBlanks(inner, q), "from");
    if (q == npos) return npos;
    std::string table;
    q = ReadName(inner, SkipBlanks(inner, q), table);
    if (q == npos) return npos;
    q = SkipBlanks(inner, q);
    std::string filter;
    if (q < inner.size()) {
        const size_t where = Keyword(inner, q, "where");
        if (where == npos) return npos;
        filter = core::Trim(inner.substr(where));
        for (std::string_view word : {"group", "order", "having", "union", "intersect", "minus",
                                      "except", "limit", "fetch"}) {
            if (FindTopLevelKeyword(filter, 0, word) != npos) return npos;
        }
        if (filter.empty()) return npos;
    }
    // The join condition.
    std::string alias;
    p = ReadAlias(s, close + 1, alias);
    if (p == npos) return npos;
    p = Keyword(s, SkipBlanks(s, p), "on");
    if (p == npos) return npos;
    std::string name;
    p = ReadName(s, SkipBlanks(s, p), name);
    if (p == npos || !core::SameText(name, alias + "." + key)) return npos;
    p = SkipBlanks(s, p);
    if (p >= s.size() || s[p] != '=') return npos;
    std::string outerKey;
    p = ReadName(s, SkipBlanks(s, p + 1), outerKey);
    // The outer key names a column of another table of the outer query.
    const size_t dot = outerKey.rfind('.');
    if (p == npos || dot == std::string::npos ||
        core::SameText(std::string_view(outerKey).substr(0, dot), alias) ||
        core::SameText(std::string_view(outerKey).substr(0, dot), table)) {
        return npos;
    }
    p = Keyword(s, SkipBlanks(s, p), "and");
    if (p == npos) return npos;
    p = ReadName(s, SkipBlanks(s, p), name);
    if (p == npos || !core::SameText(name, alias + "." + rn)) return npos;
    p = SkipBlanks(s, p);
    if (p >= s.size() || s[p] != '=') return npos;
    p = SkipBlanks(s, p + 1);
    if (p >= s.size() || s[p] != '1' || (p + 1 < s.size() && IsIdentChar(s[p + 1]))) return npos;
    ++p;
    // Nothing may follow that still reads the numbering.
    if (FindTopLevelKeyword(s, p, alias + "." + rn, true) != npos) return npos;

    replacement = "left join " + table;
    replacement += ' ';
    replacement += alias;
    replacement += " on ";
    replacement += alias;
    replacement += ".rowid = ( select rowid from ";
    replacement += table;
    replacement += " where ";
    replacement += key;
    replacement += " = ";
    replacement += outerKey;
    if (!filter.empty()) {
        replacement += " and ( ";
        replacement += filter;
        replacement += " )";
    }
    replacement += " order by ";
    replacement += order;
    replacement += " limit 1 )";
    return p;
}

std::string RewriteFirstRowJoins(std::string_view sql) {
    return RewriteOutsideQuotes(sql, [](std::string_view s, size_t i, std::string& out) {
        if (s[i] != 'l' && s[i] != 'L') return std::string_view::npos;
        std::string replacement;
        const size_t after = ReadFirstRowJoin(s, i, replacement);
        if (after != std::string_view::npos) out += replacement;
        return after;
    });
}

// "where rownum = 1" at the end of the text (optionally followed by "and
// <condition>") becomes "limit 1" after the rest.
std::string RewriteRownum(std::string_view sql) {
    const std::string lower = core::LowerCase(sql);
    size_t pos = 0;
    while ((pos = lower.find("rownum", pos)) != std::string::npos) {
        if ((pos > 0 && IsIdentChar(lower[pos - 1])) ||
            (pos + 6 < lower.size() && IsIdentChar(lower[pos + 6]))) {
            pos += 6;
            continue;
        }
        // rownum = 1
        size_t p = SkipBlanks(lower, pos + 6);
        if (p >= lower.size() || lower[p] != '=') return std::string(sql);
        p = SkipBlanks(lower, p + 1);
        if (p >= lower.size() || lower[p] != '1' ||
            (p + 1 < lower.size() && IsIdentChar(lower[p + 1]))) {
            return std::string(sql);
        }
        const size_t condEnd = p + 1;
        // The word before: "where" or "and".
        size_t b = pos;
        while (b > 0 && std::isspace(static_cast<unsigned char>(lower[b - 1]))) --b;
        size_t w = b;
        while (w > 0 && IsIdentChar(lower[w - 1])) --w;
        const std::string_view before = std::string_view(lower).substr(w, b - w);
        std::string head, tail;
        if (before == "where") {
            const size_t next = SkipBlanks(lower, condEnd);
            const size_t afterAnd = Keyword(lower, next, "and");
            if (afterAnd != std::string::npos) {
                head = std::string(sql.substr(0, w)) + "where " +
                       std::string(sql.substr(SkipBlanks(lower, afterAnd)));
            } else {
                head = core::TrimRight(sql.substr(0, w)) + " " + std::string(sql.substr(next));
            }
        } else if (before == "and") {
            head = std::string(sql.substr(0, w)) + std::string(sql.substr(condEnd));
        } else {
            return std::string(sql);
        }
        return core::TrimRight(head) + " limit 1";
    }
    return std::string(sql);
}

}  // namespace

std::string RewriteOracleSqlForSqlite(std::string_view sql) {
    return RewriteRownum(RewriteKeep(RewriteFirstRowJoins(sql)));
}

}  // namespace rpro
