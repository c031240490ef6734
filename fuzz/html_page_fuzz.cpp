// The html page over arbitrary per-commit results whose every name (model,
// author, e-mail, agent, label, tool, skill, date text, range) is hostile
// text: pieces of markup, comment and script ends, quotes, line separators,
// bytes that are not UTF-8. The page stays valid UTF-8; every tag and
// attribute in it is one the page writer itself makes, every attribute value
// is quoted and every character reference is one it writes; the style and
// script are the page's own, and the data block reads back as JSON that holds
// nothing a script element could end on.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/report/page_assets.hpp"
#include "torvan_precommit/agents/entire/report/page_figures.hpp"
#include "torvan_precommit/agents/entire/report/render_html.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/utf8.hpp"

namespace base = torvan_precommit::agents::base;
namespace report = torvan_precommit::agents::entire::report;
namespace detail = torvan_precommit::agents::entire::detail;
namespace util = torvan_precommit::util;
using torvan_fuzz::ByteReader;

namespace {

// Each entry is text that means something in at least one place a name can land: running text, a
// quoted attribute value, a style or script element, or a JSON string. The table's size is taken
// where it is used, so adding an entry needs no other change, but it shifts which piece a given
// input byte selects.
constexpr std::string_view PIECES[] = {"</script>",
                                       "<script>",
                                       "<!--",
                                       "-->",
                                       "\xe2\x80\xa8",
                                       "\xe2\x80\xa9",
                                       "\"",
                                       "'",
                                       "&",
                                       "&amp;",
                                       "<",
                                       ">",
                                       "</style>",
                                       "<svg ",
                                       " onload=",
                                       "\n",
                                       "\x1b[31m",
                                       "\xff",
                                       "\xe2\x80\xae",
                                       "=",
                                       "`",
                                       "</title>",
                                       "<![CDATA[",
                                       "</textarea",
                                       "\\u003c",
                                       "\x00",
                                       "torvan:",
                                       "torvan-"};

// Text of up to a few pieces and raw bytes.
std::string name(ByteReader& bytes) {
    std::string out;
    // Zero to three parts, so an empty name is among the results.
    for (int parts = bytes.byte() % 4; parts > 0; --parts) {
        const auto pick = bytes.byte();
        if (pick % 2 == 0) {
            // The low bit has already chosen this branch, so it is dropped before indexing: pick 4
            // gives entry 2, "<!--". Without the halving only even entries could be reached, as
            // the table's length is even.
            out += PIECES[(pick / 2) % std::size(PIECES)];
        } else {
            out += bytes.bytes(bytes.byte() % 8);
        }
    }
    return out;
}

// Each flag bit turns one optional figure on, so records with any mix of present and absent
// figures reach the page. A figure whose bit is clear reads no bytes, and what follows it in the
// input shifts accordingly.
base::AgentTelemetry record(ByteReader& bytes) {
    base::AgentTelemetry r;
    const auto flags = bytes.byte();
    r.tokens.input = bytes.byte() * 1000;
    r.tokens.output = bytes.byte() * 100;
    r.tokens.input_uncached = r.tokens.input;
    r.api_call_count = bytes.byte();
    if ((flags & 1) != 0) {
        r.model = name(bytes);
    }
    r.completeness = "complete";
    r.session_id_match = "explicit";
    if ((flags & 2) != 0) {
        // The share stays 50.0 whatever the two bytes are, so it need not agree with them.
        r.agent_attribution = base::Attribution{bytes.byte(), bytes.byte(), 50.0};
    }
    if ((flags & 4) != 0) {
        r.skills_used = std::vector<std::string>{name(bytes)};
    }
    if ((flags & 8) != 0) {
        base::ToolBreakdown breakdown;
        // Counting down to and including 0 gives one to three tools, so a breakdown that is
        // present is not empty; the session and checkpoint loops stop before 0 and may add none.
        for (int i = bytes.byte() % 3; i >= 0; --i) {
            // Read in a statement of its own because the order in which call arguments are
            // evaluated is unspecified; two reads inside one call could take their bytes in a
            // different order under another compiler.
            std::string tool = name(bytes);
            breakdown.emplace_back(std::move(tool), bytes.byte());
        }
        r.tool_breakdown = std::move(breakdown);
    }
    return r;
}

// Builds either a checkpoint with only a reason for having no record, or one with a record and the
// parts derived from it. The early return leaves record, part and cost unset together.
report::CheckpointResult checkpoint(ByteReader& bytes) {
    report::CheckpointResult c;
    c.id = name(bytes);
    const auto flags = bytes.byte();
    if ((flags & 1) == 0) {
        c.reason = static_cast<report::NoRecordReason>(bytes.byte() % 4);
        return c;
    }
    c.record = record(bytes);
    detail::CheckpointParts part;
    for (int i = bytes.byte() % 3; i > 0; --i) {
        detail::SessionFigures session;
        session.agent = name(bytes);
        if ((bytes.byte() & 1) != 0) {
            session.label = name(bytes);
        }
        session.part_tool_calls = bytes.byte();
        part.sessions.push_back(std::move(session));
    }
    // Tools and skills are copied from the record rather than drawn again, so the part and the
    // record tell the same story.
    part.tool_breakdown = c.record->tool_breakdown;
    if (c.record->skills_used) {
        part.skills_used = *c.record->skills_used;
    }
    c.part = std::move(part);
    if ((flags & 2) != 0) {
        // One part at the record's model, priced or not.
        report::CostPart cost;
        cost.model = c.record->model;
        cost.tokens = c.record->tokens;
        cost.api_calls = c.record->api_call_count;
        if ((flags & 4) != 0) {
            // Dividing by 7 gives amounts with endless decimals, such as 1 / 7 = 0.142857..., up
            // to about 36.43, so the page has to round them.
            cost.usd = bytes.byte() / 7.0;
        }
        // An unpriced part and one priced at 0 both total 0.0; only the last field tells them
        // apart.
        c.cost = report::CheckpointCost{{cost}, cost.usd.value_or(0.0), cost.usd.has_value()};
    }
    if ((flags & 8) != 0) {
        c.shared_with = "0";
    }
    return c;
}

report::CommitResult commit(ByteReader& bytes, std::size_t index) {
    report::CommitResult c;
    // The index in front keeps the hashes of one page distinct: index 3 gives "3" followed by 39
    // times "a".
    c.hash = std::to_string(index) + std::string(39, 'a');
    c.author_name = name(bytes);
    c.author_email = name(bytes);
    c.committed_at = name(bytes);
    // The signed offset spans roughly 1957 to 2094, so times before 1970 occur too. The 64-bit
    // base matters: the largest sum, 3,913,483,647, does not fit in 32 bits. The date text above
    // is drawn separately and need not match.
    c.committed_epoch = std::int64_t{1'766'000'000} + bytes.value<std::int32_t>();
    // One byte value in eight leaves the commit undated.
    if ((bytes.byte() & 7) == 0) {
        c.committed_epoch.reset();
    }
    for (int i = bytes.byte() % 3; i > 0; --i) {
        c.checkpoints.push_back(checkpoint(bytes));
    }
    // The commit's own id, record and reason mirror its first checkpoint; without checkpoints they
    // keep their defaults.
    if (!c.checkpoints.empty()) {
        c.checkpoint_id = c.checkpoints.front().id;
        c.record = c.checkpoints.front().record;
        c.reason = c.checkpoints.front().reason;
    }
    return c;
}

// Upper case is needed for "viewBox". A colon or underscore ends a name, so the walk stops at it
// and refuses what follows.
bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    for (const auto w : words) {
        if (w == word) {
            return true;
        }
    }
    return false;
}

// A character reference the page writer makes.
std::size_t reference_length(std::string_view at) {
    // Zero means no match. Near the page's end substr returns what is left, so a reference cut
    // short does not match either.
    for (const std::string_view ref : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"}) {
        if (at.substr(0, ref.size()) == ref) {
            return ref.size();
        }
    }
    return 0;
}

// Walks the page as an HTML tokenizer would, checking each tag, attribute and
// text run; returns the data block's text.
std::string check_markup(std::string_view page) {
    std::string data;
    std::size_t scripts = 0;
    // The doctype is stepped over because "!" is no name character: its tag name would read as
    // empty and be refused below.
    std::size_t at = page.find('>', page.find("<!DOCTYPE html")) + 1;
    while (at < page.size()) {
        const char c = page[at];
        if (c == '&') {
            const auto length = reference_length(page.substr(at));
            FUZZ_CHECK(length > 0);
            at += length;
            continue;
        }
        if (c != '<') {
            FUZZ_CHECK(c != '>');
            ++at;
            continue;
        }
        ++at;
        const bool closing = at < page.size() && page[at] == '/';
        at += closing ? 1 : 0;
        const auto start = at;
        while (at < page.size() && name_char(page[at])) {
            ++at;
        }
        const auto tag = page.substr(start, at - start);
        // The comparison is exact, so "SCRIPT" is refused, and so is the empty name that "<!--" or
        // "<![CDATA[" yields.
        FUZZ_CHECK(one_of(
            tag, {"html", "head",     "meta",   "title",   "style",   "body",  "header", "h1",
                  "dl",   "dt",       "dd",     "main",    "section", "h2",    "h3",     "div",
                  "span", "p",        "table",  "caption", "thead",   "tbody", "tr",     "th",
                  "td",   "button",   "input",  "label",   "svg",     "g",     "rect",   "text",
                  "line", "polyline", "circle", "code",    "footer",  "script"}));
        // Attributes: a known name, a value in double quotes holding no quote
        // and no "<", each reference one of ours.
        for (;;) {
            while (at < page.size() && page[at] == ' ') {
                ++at;
            }
            // A tag left open at the page's end fails here, which also keeps the reads of page[at]
            // just below within bounds.
            FUZZ_CHECK(at < page.size());
            if (page[at] == '>' || page.substr(at, 2) == "/>") {
                at += page[at] == '>' ? 1 : 2;
                break;
            }
            const auto attribute_start = at;
            while (at < page.size() && name_char(page[at])) {
                ++at;
            }
            const auto attribute = page.substr(attribute_start, at - attribute_start);
            // Only plain spaces are skipped between attributes, so a line break, a stray quote or
            // a lone "=" gives an empty name and fails.
            FUZZ_CHECK(!attribute.empty());
            FUZZ_CHECK(one_of(
                attribute,
                {"lang",    "charset",     "http-equiv",  "content",     "name",        "class",
                 "id",      "data-figure", "data-table",  "data-series", "data-points", "data-name",
                 "viewBox", "role",        "aria-label",  "x",           "y",           "x1",
                 "x2",      "y1",          "y2",          "cx",          "cy",          "r",
                 "width",   "height",      "text-anchor", "points",      "type",        "checked",
                 "for",     "hidden",      "placeholder"}));
            // An attribute without a value, such as "hidden", ends here and the loop looks for the
            // next one.
            if (page[at] != '=') {
                continue;
            }
            FUZZ_CHECK(page.substr(at, 2) == "=\"");
            at += 2;
            // If a name's own quote got through unescaped, the value would end at it and the rest
            // of the name would be checked as attributes.
            const auto end = page.find('"', at);
            FUZZ_CHECK(end != std::string_view::npos);
            for (auto i = at; i < end; ++i) {
                FUZZ_CHECK(page[i] != '<');
                if (page[i] == '&') {
                    FUZZ_CHECK(reference_length(page.substr(i)) > 0);
                }
            }
            at = end + 1;
        }
        // Closing tags must leave here: the walk meets "</style>" and "</script>" again after
        // their content and would otherwise take them for openings.
        if (closing || (tag != "style" && tag != "script")) {
            continue;
        }
        // Raw text up to the element's end: the page's own style and script,
        // or the data block.
        const auto end = page.find(tag == "style" ? "</style>" : "</script>", at);
        FUZZ_CHECK(end != std::string_view::npos);
        const auto content = page.substr(at, end - at);
        if (tag == "style") {
            FUZZ_CHECK(content == report::html::page_style());
        } else if (++scripts == 1) {
            data = std::string(content);
        } else {
            FUZZ_CHECK(content == report::html::page_script());
        }
        // Resumes on the closing tag itself, so it passes through the same tag check as the
        // others.
        at = end;
    }
    FUZZ_CHECK(scripts == 2);
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A static initializer runs once per process, before the first page is rendered, so local
    // times do not depend on the machine's zone.
    static const bool utc = [] { return ::setenv("TZ", "UTC", 1) == 0; }();
    (void)utc;
    ByteReader bytes(torvan_fuzz::as_text(data, size));
    const auto by = static_cast<report::Period>(bytes.byte() % 5);
    const bool priced = (bytes.byte() & 1) != 0;
    report::ReportRange range;
    range.revisions = {name(bytes)};
    range.filters = {name(bytes)};
    std::string zone = name(bytes);
    std::vector<report::CommitResult> commits;
    for (std::size_t i = 0; i < 16 && !bytes.empty(); ++i) {
        commits.push_back(commit(bytes, i));
    }

    report::PageOptions options;
    // The period asked for may be replaced by another that page_period picks from the commits, so
    // the summary below has to use options.period, not by.
    options.period = report::page_period(by, commits);
    options.period_chosen = options.period != by;
    options.time_zone = std::move(zone);
    auto summary = report::summarize(commits, options.period);
    // Set from the input, not from the commits' costs, so the summary may claim prices where no
    // commit has any, and the reverse.
    summary.priced = priced;
    summary.prices = range.filters.front();
    const auto page = report::render_html(range, summary, commits, options);

    for (std::size_t at = 0; at < page.size();) {
        const auto c = static_cast<unsigned char>(page[at]);
        if (c < 0x80) {
            // Line feed is the only control character below 0x20 let through; tab, carriage return
            // and escape fail.
            FUZZ_CHECK(c >= 0x20 || c == '\n');
            ++at;
            continue;
        }
        const auto length = util::valid_utf8_sequence(std::string_view(page).substr(at));
        // A zero length marks bytes that are not UTF-8; it would also keep the loop from
        // advancing.
        FUZZ_CHECK(length > 0);
        at += length;
    }
    const auto block = check_markup(page);
    for (const std::string_view bad : {"<", ">", "&", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
        FUZZ_CHECK(block.find(bad) == std::string::npos);
    }
    // The block is parsed exactly as it stands in the page, since character references are not
    // decoded inside a script element; a "<" in a name therefore has to be written as a JSON
    // escape.
    FUZZ_CHECK(util::parse_json(block).has_value());
    return 0;
}
