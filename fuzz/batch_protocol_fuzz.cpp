// The answers of `git cat-file --batch` as the batch reader meets them: a
// stream of header lines, each object's bytes and a line break, with the tree
// objects among them parsed into entries. Each header is checked against its
// own text, each tree against a plain reference walk of the raw format, and
// every request the reader could send is checked to be one name ended by a NUL.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/stores/batch_protocol.hpp"

namespace detail = torvan_precommit::agents::entire::detail;
using detail::BatchHeader;
using detail::TreeEntry;

namespace {

std::string header_text(const BatchHeader& header, std::string_view oid) {
    return std::string(oid) + " " + header.type + " " + std::to_string(header.size);
}

void check_header(std::string_view line, const BatchHeader& header) {
    const auto last_word = line.substr(line.rfind(' ') + 1);
    switch (header.kind) {
        case BatchHeader::Kind::missing:
            FUZZ_CHECK(last_word == "missing");
            return;
        case BatchHeader::Kind::ambiguous:
            FUZZ_CHECK(last_word == "ambiguous");
            return;
        case BatchHeader::Kind::malformed:
            FUZZ_CHECK(line.find(' ') == std::string_view::npos ||
                       (last_word != "missing" && last_word != "ambiguous"));
            return;
        case BatchHeader::Kind::object:
            break;
    }
    FUZZ_CHECK(header.oid_hex == 40 || header.oid_hex == 64);
    const auto oid = line.substr(0, header.oid_hex);
    FUZZ_CHECK(oid.find_first_not_of("0123456789abcdef") == std::string_view::npos);
    FUZZ_CHECK(!header.type.empty() && header.type.find(' ') == std::string::npos);
    // The parsed fields written out again parse to the same fields.
    const auto again = detail::parse_batch_header(header_text(header, oid));
    FUZZ_CHECK(again.kind == BatchHeader::Kind::object && again.type == header.type &&
               again.size == header.size && again.oid_hex == header.oid_hex);
}

// The raw tree format read the plain way: mode digits, a space, a name up to
// the NUL, then exactly `oid_bytes` bytes of id.
std::optional<std::vector<TreeEntry>> reference_tree(std::string_view bytes,
                                                     std::size_t oid_bytes) {
    std::vector<TreeEntry> entries;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::string mode;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '7') {
            mode.push_back(bytes[i++]);
        }
        if (mode.empty() || i >= bytes.size() || bytes[i] != ' ') {
            return std::nullopt;
        }
        ++i;
        std::string name;
        while (i < bytes.size() && bytes[i] != '\0') {
            name.push_back(bytes[i++]);
        }
        if (name.empty() || i >= bytes.size()) {
            return std::nullopt;
        }
        ++i;
        if (bytes.size() - i < oid_bytes) {
            return std::nullopt;
        }
        std::string oid;
        for (const auto byte : bytes.substr(i, oid_bytes)) {
            static constexpr char DIGITS[] = "0123456789abcdef";
            const auto value = static_cast<unsigned char>(byte);
            oid.push_back(DIGITS[value / 16]);
            oid.push_back(DIGITS[value % 16]);
        }
        i += oid_bytes;
        entries.push_back({name, mode == "40000", oid});
    }
    return entries;
}

void check_tree(std::string_view bytes, std::size_t oid_bytes) {
    const auto entries = detail::parse_tree_object(bytes, oid_bytes);
    const auto expected = reference_tree(bytes, oid_bytes);
    FUZZ_CHECK(entries.has_value() == expected.has_value());
    if (!entries) {
        return;
    }
    FUZZ_CHECK(entries->size() == expected->size());
    for (std::size_t i = 0; i < entries->size(); ++i) {
        FUZZ_CHECK((*entries)[i].name == (*expected)[i].name);
        FUZZ_CHECK((*entries)[i].is_folder == (*expected)[i].is_folder);
        FUZZ_CHECK((*entries)[i].oid == (*expected)[i].oid);
    }
}

void check_request(std::string_view rev, std::string_view path) {
    const auto request = detail::batch_request(rev, path);
    const std::string name = std::string(rev) + ":" + std::string(path);
    // The child reads names ended by a NUL: any name without one can be asked for.
    const bool askable = name.find('\0') == std::string::npos;
    FUZZ_CHECK(request.has_value() == askable);
    if (request) {
        FUZZ_CHECK(*request == name + std::string(1, '\0'));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view stream = torvan_fuzz::as_text(data, size);

    // Every tree shape, whatever the stream around it: the whole input as a
    // tree of SHA-1 and of SHA-256 ids.
    check_tree(stream, 20);
    check_tree(stream, 32);

    // The stream, answer by answer, as the reader consumes it.
    while (!stream.empty()) {
        const auto end = stream.find('\n');
        const auto line = stream.substr(0, end);
        check_request(line.substr(0, line.find(':')), line.substr(line.find(':') + 1));
        const auto header = detail::parse_batch_header(line);
        check_header(line, header);
        if (end == std::string_view::npos) {
            break;
        }
        stream.remove_prefix(end + 1);
        if (header.kind != BatchHeader::Kind::object) {
            if (header.kind == BatchHeader::Kind::malformed) {
                break;  // the reader gives up on the child here
            }
            continue;
        }
        if (stream.size() <= header.size || stream[header.size] != '\n') {
            break;
        }
        const auto content = stream.substr(0, header.size);
        if (header.type == "tree") {
            check_tree(content, header.oid_hex / 2);
        }
        stream.remove_prefix(header.size + 1);
    }
    return 0;
}
