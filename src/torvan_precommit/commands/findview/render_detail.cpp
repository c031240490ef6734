#include "torvan_precommit/commands/findview/findings.hpp"
#include "torvan_precommit/display/output/output.hpp"

namespace torvan_precommit::commands::findview::detail {

namespace {

constexpr std::size_t EVIDENCE_SHOWN = 10;

std::string text_or(const util::Json& value, std::string_view fallback) {
    return util::is_truthy(value) ? util::text_form(value) : std::string(fallback);
}

}  // namespace

void _render_detail(const util::Json& f) {
    auto& console = display::output::console;
    auto member = [&f](std::string_view key) -> const util::Json& {
        return util::member_or_null(f, key);
    };

    const std::string severity = text_or(member("severity"), "info");
    const std::string_view colour = severity_colour(severity);

    console.print();
    console.print("  [bold]" + text_or(member("title"), "(untitled)") + "[/bold]");

    std::string line = "  [";
    line += colour;
    line += ']' + severity + "[/";
    line += colour;
    line += "]  [bold]" + text_or(member("category"), "") +
            "[/bold]  [dim]source=" + text_or(member("source"), "(unknown)") + "[/dim]";
    console.print(line);

    const util::Json& slug =
        util::is_truthy(member("featureSlug")) ? member("featureSlug") : member("feature_slug");
    if (util::is_truthy(slug)) {
        console.print("  [dim]feature_slug: " + util::text_form(slug) + "[/dim]");
    }
    if (util::is_truthy(member("primitiveType")) && util::is_truthy(member("primitiveId"))) {
        console.print("  [dim]primitive: " + util::text_form(member("primitiveType")) + " / " +
                      util::text_form(member("primitiveId")) + "[/dim]");
    }
    if (util::is_truthy(member("synthetic"))) {
        console.print("  [dim]synthetic drift finding (computed from PCL classification)[/dim]");
    }
    console.print();

    if (util::is_truthy(member("detail"))) {
        console.print(util::text_form(member("detail")));
        console.print();
    }
    if (util::is_truthy(member("suggestion"))) {
        console.print("  [bold]Suggestion:[/bold] " + util::text_form(member("suggestion")));
        console.print();
    }
    const util::Json& evidence = member("evidence");
    if (evidence.is_array() && !evidence.empty()) {
        console.print("  [bold]Evidence:[/bold]");
        std::size_t shown = 0;
        for (const util::Json& entry : evidence) {
            if (shown++ == EVIDENCE_SHOWN) {
                break;
            }
            console.print("    - " + util::text_form(entry));
        }
        console.print();
    }
}

}  // namespace torvan_precommit::commands::findview::detail
