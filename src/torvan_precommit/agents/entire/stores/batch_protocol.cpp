/*
 * Builds the requests for a `git cat-file --batch -z` child and decodes the bytes it answers with.
 * Nothing here touches a pipe or keeps state: the caller does the reading and writing and decides
 * what a failure means. The calls follow a fixed path: send the request, read one line, ask
 * echoed_name_lines how many more lines belong to it, then parse the joined text as a header.
 * Input of the wrong shape shows in the result, as a malformed header or nullopt.
 */
#include "torvan_precommit/agents/entire/stores/batch_protocol.hpp"

#include <algorithm>
#include <charconv>

namespace torvan_precommit::agents::entire::detail {

namespace {

bool is_hex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

BatchHeader parse_batch_header(std::string_view line) {
    // The kind starts as malformed, so an early return that sets no kind reports a line of unknown
    // shape.
    BatchHeader header;
    const auto last_space = line.rfind(' ');
    if (last_space == std::string_view::npos) {
        return header;
    }
    const auto last = line.substr(last_space + 1);
    if (last == "missing") {
        header.kind = BatchHeader::Kind::missing;
        return header;
    }
    if (last == "ambiguous") {
        header.kind = BatchHeader::Kind::ambiguous;
        return header;
    }
    const auto first_space = line.find(' ');
    if (first_space == last_space) {
        return header;
    }
    const auto oid = line.substr(0, first_space);
    const auto type = line.substr(first_space + 1, last_space - first_space - 1);
    if (!is_hex(oid) || (oid.size() != 40 && oid.size() != 64) || type.empty() ||
        type.find(' ') != std::string_view::npos) {
        return header;
    }
    std::size_t size = 0;
    const auto* end = last.data() + last.size();
    const auto parsed = std::from_chars(last.data(), end, size);
    // from_chars stops at the first non-digit without an error, so "12x" is refused only because
    // the parse did not reach the end; a number too big for size_t sets ec.
    if (last.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
        return header;
    }
    header.kind = BatchHeader::Kind::object;
    header.type = std::string(type);
    header.size = size;
    header.oid_hex = oid.size();
    return header;
}

std::optional<std::string> batch_name_request(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string request;
    request.reserve(name.size() + 1);
    request.append(name);
    request.push_back('\0');
    return request;
}

std::optional<std::string> batch_request(std::string_view rev, std::string_view path) {
    std::string name;
    name.reserve(rev.size() + path.size() + 1);
    name.append(rev);
    name.push_back(':');
    name.append(path);
    return batch_name_request(name);
}

// For the name "main:a\nb" a missing object is answered with "main:a" and then "b missing": the
// first line equals the name's first line, so one more line is due.
std::size_t echoed_name_lines(std::string_view name, std::string_view first_line) {
    const auto breaks = static_cast<std::size_t>(std::count(name.begin(), name.end(), '\n'));
    // An object's header is ruled out first, since the lines after it are content and must not be
    // taken for parts of the name.
    if (breaks == 0 || parse_batch_header(first_line).kind == BatchHeader::Kind::object) {
        return 0;
    }
    // Only the name's own first line can begin such an answer.
    return name.substr(0, name.find('\n')) == first_line ? breaks : 0;
}

std::string hex_object_id(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Without the unsigned step a byte from 0x80 up could be negative, and the shift would
        // index outside DIGITS; 0xa7 gives "a7".
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(DIGITS[byte >> 4U]);
        hex.push_back(DIGITS[byte & 0xfU]);
    }
    return hex;
}

std::optional<std::vector<TreeEntry>> parse_tree_object(std::string_view bytes,
                                                        std::size_t oid_bytes) {
    std::vector<TreeEntry> entries;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto space = bytes.find(' ', pos);
        if (space == std::string_view::npos) {
            return std::nullopt;
        }
        const auto mode = bytes.substr(pos, space - pos);
        if (mode.empty() || mode.find_first_not_of("01234567") != std::string_view::npos) {
            return std::nullopt;
        }
        const auto nul = bytes.find('\0', space + 1);
        // The id is raw bytes that may hold spaces or NULs, so it is taken by length alone.
        if (nul == std::string_view::npos || nul == space + 1 ||
            bytes.size() - nul - 1 < oid_bytes) {
            return std::nullopt;
        }
        // Trees are mode 40000; everything else (blobs, links, submodules) is not a folder.
        entries.push_back({std::string(bytes.substr(space + 1, nul - space - 1)), mode == "40000",
                           hex_object_id(bytes.substr(nul + 1, oid_bytes))});
        // With 20-byte ids the entry "100644 a" has its NUL at offset 8, so the next entry starts
        // at 29.
        pos = nul + 1 + oid_bytes;
    }
    return entries;
}

}  // namespace torvan_precommit::agents::entire::detail
