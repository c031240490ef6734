// A validating JSON scanner that builds nothing while it reads: it decides
// whether a text is valid JSON under the general reader's rules (depth limit
// included) and keeps only the text of the few top-level members a caller
// chose, which are then read on their own, small. Its working memory is those
// members, a bracket per level of nesting and a member name; the text itself
// may arrive in pieces of any size (a pipe from git, or one whole buffer).
#pragma once

#include "torvan_precommit/util/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvan_precommit::util {

class JsonMemberScanner {
  public:
    // `keys` (the names of the members to keep) must outlive the scanner.
    explicit JsonMemberScanner(std::span<const std::string_view> keys,
                               int max_depth = JSON_MAX_DEPTH);

    // The next bytes of the text, in order. Once the text is known to be
    // invalid, the rest is ignored.
    void feed(std::string_view bytes);

    // Ends the text: nullopt when it is not valid JSON, else what parse_json()
    // of the whole text followed by picking the chosen members gives: for an
    // object, a new object of its chosen members in the document's order (a
    // repeated name keeps its first place and its last value); any other
    // document whole.
    std::optional<Json> finish();

    // After a finish() that gave an object: how many members the document's
    // object has, chosen or not (repeated names counted each time).
    std::size_t member_count() const { return member_count_; }

  private:
    enum class Step : std::uint8_t {
        value,           // a value must start here
        value_or_close,  // after '[': a value or ']'
        key_or_close,    // after '{': a member name or '}'
        key,             // after ',' in an object: a member name
        colon,           // after a member name
        comma_or_close,  // after a value inside a container
        done,            // after the document's value: only white space
        in_string,
        in_number,
        in_literal,
        failed,
    };
    enum class NumberPart : std::uint8_t {
        minus,     // after '-': a digit must follow
        zero,      // a leading 0: may end, or go on with '.' or an exponent
        integer,   // in the digits of the integer part
        dot,       // after '.': a digit must follow
        fraction,  // in the digits after '.'
        exp_mark,  // after 'e': a sign or a digit must follow
        exp_sign,  // after the exponent's sign: a digit must follow
        exponent,  // in the exponent's digits
    };

    const char* structure(const char* p, const char* end);
    const char* token(const char* p, const char* end);
    const char* member(const char* p, const char* end);
    const char* start_value(const char* p, const char* end);
    const char* close(const char* p, char bracket);
    const char* string_body(const char* p, const char* end);
    // Sets up the continuation bytes due after a lead byte; false for a byte
    // that leads no valid UTF-8 sequence.
    bool start_character(unsigned char lead);
    const char* number_body(const char* p, const char* end);
    const char* literal_body(const char* p, const char* end);
    void begin_value(const char* at);
    void value_done(const char* at);
    void key_done();
    void keep_key_bytes(const char* from, const char* to);
    const char* fail();

    std::span<const std::string_view> keys_;
    int max_depth_;
    std::size_t key_limit_ = 0;  // longer raw names cannot decode to a chosen one

    Step step_ = Step::value;
    std::vector<char> open_;  // the open brackets, '{' or '['
    bool root_is_object_ = false;
    std::size_t member_count_ = 0;

    // The token being read.
    bool string_is_key_ = false;
    bool after_backslash_ = false;
    std::uint8_t hex_left_ = 0;      // hex digits still due in a \u escape
    std::uint8_t utf8_left_ = 0;     // continuation bytes still due
    unsigned char utf8_low_ = 0x80;  // the range of the next continuation byte
    unsigned char utf8_high_ = 0xBF;
    NumberPart number_ = NumberPart::integer;
    std::string_view literal_;  // the rest of true, false or null still due

    // A top-level member name being read (raw, quotes included).
    bool reading_root_key_ = false;
    const char* key_from_ = nullptr;
    std::string key_text_;
    bool key_has_escape_ = false;
    bool key_too_long_ = false;
    bool key_chosen_ = false;

    // The value being kept: a chosen member's, or a document that is no object.
    bool keeping_ = false;
    std::size_t keep_depth_ = 0;  // open brackets around the kept value
    const char* keep_from_ = nullptr;
    std::string kept_;
    // The chosen members read so far, in the document's order: name, raw value.
    std::vector<std::pair<std::string, std::string>> members_;
    std::string root_text_;
};

}  // namespace torvan_precommit::util
