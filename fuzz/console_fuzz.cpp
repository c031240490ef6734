// The console's markup and escaping: any bytes printed as text or as a message,
// with and without styles, reach the stream terminal-safe, and so does the
// rendered markup itself.
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "terminal_check.hpp"
#include "torvan_precommit/display/output/output.hpp"

namespace output = torvan_precommit::display::output;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = torvan_fuzz::as_text(data, size);
    for (const bool styled : {false, true}) {
        std::ostringstream out;
        std::ostringstream err;
        {
            output::Console console;
            console.redirect({&out, &err, styled, styled});
            console.print(text);
            console.error(text);
            console.warning(text);
            console.success(text);
        }
        torvan_fuzz::check_terminal_safe(out.str(), styled);
        torvan_fuzz::check_terminal_safe(err.str(), styled);
    }
    torvan_fuzz::check_terminal_safe(output::detail::render_markup(text, false), false);
    torvan_fuzz::check_terminal_safe(output::detail::render_markup(text, true), true);
    return 0;
}
