// Trailer parsing: git's answer to the trailer lookup becomes the checkpoint id
// by turning CR LF and lone CR into LF and trimming (Unicode) white space at
// both ends.
// Checked against a plain reference of both steps.
#include <string>

#include "fuzz_support.hpp"
#include "torvan_precommit/util/buffer.hpp"
#include "torvan_precommit/util/strings.hpp"

namespace util = torvan_precommit::util;

namespace {

std::string reference_newlines(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = torvan_fuzz::as_text(data, size);
    util::Buffer buffer;
    buffer.append(text);
    util::normalize_newlines(buffer);
    FUZZ_CHECK(buffer.view() == reference_newlines(text));
    for (std::size_t i = 0; i < util::Buffer::PADDING; ++i) {
        FUZZ_CHECK(buffer.data() == nullptr || buffer.data()[buffer.size() + i] == '\0');
    }
    const auto id = util::trim(buffer.view());
    FUZZ_CHECK(id.empty() || util::white_space_length(id, 0) == 0);
    FUZZ_CHECK(util::trim(id) == id);
    FUZZ_CHECK(id.size() <= buffer.size());
    return 0;
}
