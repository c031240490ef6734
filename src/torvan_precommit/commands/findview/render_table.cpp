/*
 * Prints the findings as a sorted list, one styled line per row with an optional id line below it.
 * The rows are first checked and given a sort key, then sorted, and printing starts only after
 * that, so a response of the wrong shape throws before a partial list appears. severity_rank and
 * severity_colour turn severity names into an order and a colour, the second also for the detail
 * view.
 */
#include "torvan_precommit/commands/findview/findings.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/utf8.hpp"

#include <algorithm>
#include <vector>

namespace torvan_precommit::commands::findview::detail {

namespace {

constexpr std::size_t TITLE_MAX = 90;
constexpr std::size_t SEVERITY_WIDTH = 7;
constexpr std::size_t CATEGORY_WIDTH = 13;
// Rank of a severity that is null or not in SEVERITY_RANK; it must stay above the ranks listed
// there for such rows to sort last.
constexpr int UNRANKED = 99;

// The text form of `value`, or `fallback` when it is a false value.
std::string text_or(const util::Json& value, std::string_view fallback) {
    return util::is_truthy(value) ? util::text_form(value) : std::string(fallback);
}

// The first of two members that is not a false value, else null.
const util::Json& first_true(const util::Json& row, std::string_view key,
                             std::string_view old_key) {
    const util::Json& value = util::member_or_null(row, key);
    return util::is_truthy(value) ? value : util::member_or_null(row, old_key);
}

// Orders by rank, then category, then creation text, each deciding only when the ones before it
// are equal. Dates compared as text give time order only if they share one year-first format.
struct SortKey {
    int rank;
    std::string category;
    std::string created;
    // Texts compare byte by byte as unsigned values, which for UTF-8 is the
    // order of their code points.
    bool operator<(const SortKey& other) const {
        if (rank != other.rank) {
            return rank < other.rank;
        }
        if (category != other.category) {
            return category < other.category;
        }
        return created < other.created;
    }
};

SortKey sort_key(const util::Json& row) {
    const util::Json& severity = util::member_or_null(row, "severity");
    SortKey key;
    // Only null skips the lookup; any other value is looked up by its text form and gets the same
    // 99 when no name matches.
    key.rank = severity.is_null() ? UNRANKED : severity_rank(util::text_form(severity));
    key.category = text_or(util::member_or_null(row, "category"), "");
    key.created = text_or(first_true(row, "createdAt", "created_at"), "");
    return key;
}

std::string cut_title(std::string title) {
    // The limit counts code points, not bytes, so a multi-byte character is not split. A title of
    // 90 stays whole; one of 91 becomes its first 87 plus three dots, again 90.
    if (util::code_point_count(title) <= TITLE_MAX) {
        return title;
    }
    return std::string(util::first_code_points(title, TITLE_MAX - 3)) + "...";
}

}  // namespace

int severity_rank(std::string_view severity) {
    for (const auto& [name, rank] : SEVERITY_RANK) {
        if (name == severity) {
            return rank;
        }
    }
    return UNRANKED;
}

// The match is exact and case-sensitive, so "Error" gives "dim". The results are literals, so
// callers may keep the view, and each must be a tag name that render_markup knows.
std::string_view severity_colour(std::string_view severity) {
    if (severity == "error") {
        return "red";
    }
    if (severity == "warning") {
        return "yellow";
    }
    if (severity == "info") {
        return "cyan";
    }
    return "dim";
}

void _render_table(const display::output::Console& console, const util::Json& rows,
                   const util::Json& synthetic_drift_count) {
    // This message goes to standard error, so an empty result leaves the output stream empty.
    if (!util::is_truthy(rows)) {
        console.success("No findings.");
        return;
    }
    if (!rows.is_array()) {
        throw ResponseShapeError("the findings response's \"findings\" member is not a list");
    }
    // The key is built once per row instead of at each comparison. The pointer refers into `rows`,
    // so no finding is copied.
    struct Keyed {
        SortKey key;
        const util::Json* row;
    };
    std::vector<Keyed> sorted;
    sorted.reserve(rows.size());
    for (const util::Json& row : rows) {
        if (!row.is_object()) {
            throw ResponseShapeError("a finding in the findings response is not a JSON object");
        }
        sorted.push_back({sort_key(row), &row});
    }
    // Rows with equal keys keep the order of the response.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });

    console.print();
    std::string header =
        "  [bold]Findings[/bold]  [dim](" + std::to_string(rows.size()) + " total)[/dim]";
    if (util::is_truthy(synthetic_drift_count)) {
        header += "  [dim](" + display::output::escape(util::text_form(synthetic_drift_count)) +
                  " synthetic drift)[/dim]";
    }
    console.print(header);
    console.print();

    for (const Keyed& entry : sorted) {
        const util::Json& row = *entry.row;
        const std::string severity = text_or(util::member_or_null(row, "severity"), "info");
        const std::string_view colour = severity_colour(severity);
        const std::string category = text_or(util::member_or_null(row, "category"), "");
        const util::Json& slug = first_true(row, "featureSlug", "feature_slug");
        const std::string title =
            cut_title(text_or(util::member_or_null(row, "title"), "(untitled)"));
        const std::string id = text_or(util::member_or_null(row, "id"), "");

        std::string line = "  [";
        line += colour;
        line += ']';
        // Values are padded and cut as text, then escaped for the markup.
        line += display::output::escape(util::pad_right(severity, SEVERITY_WIDTH));
        line += "[/";
        line += colour;
        line += "]  [bold]";
        // Escaping before padding would count the backslashes that rendering removes: "a[b" has 3
        // characters but 4 once escaped, and its column would come out one short.
        line += display::output::escape(util::pad_right(category, CATEGORY_WIDTH));
        line += "[/bold]  ";
        line += display::output::escape(title);
        if (util::is_truthy(slug)) {
            line += "  [dim]" + display::output::escape(util::text_form(slug)) + "[/dim]";
        }
        console.print(line);
        if (!id.empty()) {
            console.print("            [dim]id: " + display::output::escape(id) + "[/dim]");
        }
    }
    console.print();
}

}  // namespace torvan_precommit::commands::findview::detail
