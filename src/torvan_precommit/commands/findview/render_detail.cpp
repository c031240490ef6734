/*
 * Prints one finding as a block of styled lines on the console's output stream. Values taken from
 * the finding pass through the markup escape before they are joined to the tags, so brackets in
 * them show as text. An absent or false member either gets a fallback or leaves its line out, so a
 * sparse finding still prints. The severity picks the colour through severity_colour, which the
 * table view uses too.
 */
#include "torvan_precommit/commands/findview/findings.hpp"
#include "torvan_precommit/display/output/output.hpp"

namespace torvan_precommit::commands::findview::detail {

namespace {

constexpr std::size_t EVIDENCE_SHOWN = 10;

// The text form of `value`, or `fallback` when it is a false value, in the
// escape form of markup: values show as the text they are.
std::string text_or(const util::Json& value, std::string_view fallback) {
    return display::output::escape(util::is_truthy(value) ? util::text_form(value)
                                                          : std::string(fallback));
}

std::string shown(const util::Json& value) {
    return display::output::escape(util::text_form(value));
}

}  // namespace

void _render_detail(const display::output::Console& console, const util::Json& f) {
    auto member = [&f](std::string_view key) -> const util::Json& {
        return util::member_or_null(f, key);
    };

    const util::Json& severity_value = member("severity");
    // The colour must be a known style tag, because it is written into both the opening and the
    // closing tag. The returned view outlives the temporary severity text, since severity_colour
    // gives back views of literals.
    const std::string_view colour =
        severity_colour(util::is_truthy(severity_value) ? util::text_form(severity_value) : "info");
    const std::string severity = text_or(severity_value, "info");

    console.print();
    console.print("  [bold]" + text_or(member("title"), "(untitled)") + "[/bold]");

    std::string line = "  [";
    line += colour;
    line += ']' + severity + "[/";
    line += colour;
    line += "]  [bold]" + text_or(member("category"), "") +
            "[/bold]  [dim]source=" + text_or(member("source"), "(unknown)") + "[/dim]";
    console.print(line);

    // Both branches are references, so no copy is made; the camel-case name wins when both members
    // are set.
    const util::Json& slug =
        util::is_truthy(member("featureSlug")) ? member("featureSlug") : member("feature_slug");
    if (util::is_truthy(slug)) {
        console.print("  [dim]feature_slug: " + shown(slug) + "[/dim]");
    }
    if (util::is_truthy(member("primitiveType")) && util::is_truthy(member("primitiveId"))) {
        console.print("  [dim]primitive: " + shown(member("primitiveType")) + " / " +
                      shown(member("primitiveId")) + "[/dim]");
    }
    if (util::is_truthy(member("synthetic"))) {
        console.print("  [dim]synthetic drift finding (computed from PCL classification)[/dim]");
    }
    console.print();

    if (util::is_truthy(member("detail"))) {
        console.print(shown(member("detail")));
        console.print();
    }
    if (util::is_truthy(member("suggestion"))) {
        console.print("  [bold]Suggestion:[/bold] " + shown(member("suggestion")));
        console.print();
    }
    const util::Json& evidence = member("evidence");
    // Evidence that is not a list is passed over silently.
    if (evidence.is_array() && !evidence.empty()) {
        console.print("  [bold]Evidence:[/bold]");
        std::size_t count = 0;
        for (const util::Json& entry : evidence) {
            // The count is compared before it grows, so entries 0 to 9 print and the eleventh ends
            // the loop.
            if (count++ == EVIDENCE_SHOWN) {
                break;
            }
            console.print("    - " + shown(entry));
        }
        console.print();
    }
}

}  // namespace torvan_precommit::commands::findview::detail
