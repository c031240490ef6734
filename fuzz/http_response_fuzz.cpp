// The HTTP response handling: a status, a redirect location and a body, as the
// client has them once a transfer ended, and the request URL built from a base
// URL and a project id. The answer is a JSON value or RuntimeError, whose
// message stays one line of visible text.
#include <string>

#include "fuzz_support.hpp"
#include "terminal_check.hpp"
#include "torvan_precommit/protocol/http_client.hpp"

namespace protocol = torvan_precommit::protocol;

namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    torvan_fuzz::ByteReader bytes(torvan_fuzz::as_text(data, size));
    const long status = bytes.value<std::uint16_t>() % 700;
    const auto parts = torvan_fuzz::split(bytes.rest(), "\n----\n", 3);
    const std::string location(parts[0]);
    const std::string body(parts.size() > 1 ? parts[1] : parts[0]);
    try {
        (void)protocol::detail::read_response(status, location.empty() ? nullptr : location.c_str(),
                                              body);
        FUZZ_CHECK(status < 300);
    } catch (const protocol::RuntimeError& e) {
        const std::string_view message = e.what();
        FUZZ_CHECK(message.find('\n') == std::string_view::npos);
        torvan_fuzz::check_terminal_safe(message, false);
    }

    // The request URL for a base URL and a project id of outside origin.
    if (parts.size() > 2) {
        const std::string base(parts[1]);
        const std::string project(parts[2]);
        try {
            const std::string url = protocol::detail::findings_url(base, project, {});
            FUZZ_CHECK(url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0);
            // curl writes percent escapes in lower case.
            FUZZ_CHECK(lower(url).find(lower("/api/agent/projects/" +
                                             protocol::detail::escape_path_segment(project) +
                                             "/findings")) != std::string::npos);
            // No white space or control character (a host may be non-ASCII).
            for (const char c : url) {
                FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 &&
                           static_cast<unsigned char>(c) != 0x7F);
            }
            FUZZ_CHECK(base.find('\0') == std::string::npos);
        } catch (const protocol::RuntimeError&) {
        }
    }
    return 0;
}
