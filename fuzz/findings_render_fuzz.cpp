// The findings table and detail renderers over arbitrary findings: a JSON
// document read as the service's answer. An object is rendered as `findings
// list` and `findings show` would (its findings as the table, itself as one
// finding); an array as the table's rows. Whatever is printed is terminal-safe;
// a wrong shape may only raise ResponseShapeError.
#include <sstream>

#include "fuzz_support.hpp"
#include "terminal_check.hpp"
#include "torvan_precommit/commands/findview/findings.hpp"
#include "torvan_precommit/display/output/output.hpp"

namespace findview = torvan_precommit::commands::findview;
namespace output = torvan_precommit::display::output;
namespace util = torvan_precommit::util;
using util::Json;

namespace {

void render(const output::Console& console, const Json& value) {
    if (value.is_array()) {
        findview::detail::_render_table(console, value, 0);
        return;
    }
    if (!value.is_object()) {
        return;
    }
    const Json& findings = util::member_or_null(value, "findings");
    const Json rows = util::is_truthy(findings) ? findings : Json::array();
    try {
        findview::detail::_render_table(console, rows,
                                        util::member_or_null(value, "syntheticDriftCount"));
    } catch (const findview::ResponseShapeError&) {
    }
    findview::detail::_render_detail(console, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    torvan_fuzz::ByteReader bytes(torvan_fuzz::as_text(data, size));
    const bool styled = (bytes.byte() & 1) != 0;
    const auto parsed = util::parse_json(bytes.rest());
    if (!parsed) {
        return 0;
    }
    std::ostringstream out;
    std::ostringstream err;
    {
        output::Console console;
        console.redirect({&out, &err, styled, styled});
        try {
            render(console, *parsed);
        } catch (const findview::ResponseShapeError&) {
        }
    }
    torvan_fuzz::check_terminal_safe(out.str(), styled);
    torvan_fuzz::check_terminal_safe(err.str(), styled);
    return 0;
}
