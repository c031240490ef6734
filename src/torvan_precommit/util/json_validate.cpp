/*
 * Validates JSON piece by piece as a state machine, copying out only the raw text of chosen root
 * members or, when the root is no object, of the whole document. The feeding loop picks a handler
 * by the current step, and each handler returns where it stopped, or a null pointer once the text
 * has failed. What is needed to resume lives in the scanner, so a piece may end inside an escape,
 * a number or a UTF-8 character. Two shared hooks at the start and end of a value decide what is
 * copied. Finishing comes after the last piece and parses the copies into the result.
 */
#include "torvan_precommit/util/json_validate.hpp"

#include "torvan_precommit/util/json_chars.hpp"
#include "torvan_precommit/util/json_object_builder.hpp"
#include "torvan_precommit/util/json_reader.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvan_precommit::util {

namespace {

// An escape writes at most six bytes per byte of the name it stands for.
constexpr std::size_t RAW_BYTES_PER_NAME_BYTE = 6;

const char* skip_space(const char* p, const char* end) {
    while (p < end && is_json_space(*p)) {
        ++p;
    }
    return p;
}

bool is_hex(char c) {
    return json_hex_value(c) >= 0;
}

// A byte that a string holds as it is: not a quote, a backslash, a control
// character or part of a multi-byte character.
bool is_plain(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

// The first byte at or after `p` that is not plain. Strings are most of a
// large metadata file, so they are passed sixteen bytes at a time.
const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // Only full blocks are loaded, so nothing past `end` is read. The byte loop below takes the
    // remaining fifteen bytes at most, or the whole run where SSE2 is absent.
    while (end - p >= 16) {
        __m128i bytes;
        std::memcpy(&bytes, p, sizeof bytes);
        // Compared as signed bytes, control characters and bytes from 0x80 up
        // are both below the space.
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            _mm_cmplt_epi8(bytes, space));
        const int mask = _mm_movemask_epi8(stops);
        if (mask != 0) {
            // Bit i of the mask stands for byte i, so the lowest set bit is the first stop: a mask
            // of 0b101000 gives p + 3.
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    while (p < end && is_plain(*p)) {
        ++p;
    }
    return p;
}

}  // namespace

JsonMemberScanner::JsonMemberScanner(std::span<const std::string_view> keys, int max_depth)
    : keys_(keys), max_depth_(max_depth) {
    std::size_t longest = 0;
    for (const auto key : keys) {
        longest = std::max(longest, key.size());
    }
    key_limit_ = longest * RAW_BYTES_PER_NAME_BYTE + 2;
}

void JsonMemberScanner::feed(std::string_view bytes) {
    if (step_ == Step::failed || bytes.empty()) {
        return;
    }
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    // The start pointers are good only within one piece. A value or name begun earlier goes on at
    // the first byte of this one; its earlier bytes are already in kept_ or key_text_.
    if (keeping_) {
        keep_from_ = p;
    }
    if (reading_root_key_) {
        key_from_ = p;
    }
    while (p < end) {
        switch (step_) {
            case Step::in_string:
                p = string_body(p, end);
                break;
            case Step::in_number:
                p = number_body(p, end);
                break;
            case Step::in_literal:
                p = literal_body(p, end);
                break;
            default:
                p = structure(p, end);
                break;
        }
        if (p == nullptr) {
            return;
        }
    }
    // What is being kept goes on in the next piece.
    if (keeping_) {
        kept_.append(keep_from_, static_cast<std::size_t>(end - keep_from_));
        keep_from_ = nullptr;
    }
    if (reading_root_key_) {
        keep_key_bytes(key_from_, end);
        key_from_ = nullptr;
    }
}

std::optional<Json> JsonMemberScanner::finish() {
    if (step_ == Step::in_number) {
        // A number ends with the text when its last part is complete.
        switch (number_) {
            case NumberPart::zero:
            case NumberPart::integer:
            case NumberPart::fraction:
            case NumberPart::exponent:
                // feed() has already copied the digits and cleared keep_from_, so a null end makes
                // value_done() append nothing. If a bracket is still open, as in `[12`, the step
                // becomes comma_or_close and the check below rejects the text.
                value_done(nullptr);
                break;
            default:
                fail();
                break;
        }
    }
    if (step_ != Step::done) {
        fail();
        return std::nullopt;
    }
    if (!root_is_object_) {
        return read_json(root_text_, nullptr, max_depth_);
    }
    // Each kept value was one level down in the document.
    const int member_depth = std::max(max_depth_, 1) - 1;
    detail::ObjectBuilder object;
    for (auto& [name, text] : members_) {
        auto value = read_json(text, nullptr, member_depth);
        if (!value) {
            return std::nullopt;  // not reached: the scan has read it
        }
        object.add(std::move(name), std::move(*value));
    }
    members_.clear();
    return object.into_object();
}

// Ends the scan for good and drops what was collected. The null result travels up through the
// handlers to feed(), which stops on it before it touches the buffers again.
const char* JsonMemberScanner::fail() {
    step_ = Step::failed;
    keeping_ = false;
    reading_root_key_ = false;
    kept_ = {};
    members_ = {};
    root_text_ = {};
    return nullptr;
}

const char* JsonMemberScanner::structure(const char* p, const char* end) {
    // Token after token while the piece lasts: a token cut by the piece's end
    // leaves its step for the next piece.
    while (p != nullptr && p < end) {
        p = skip_space(p, end);
        if (p == end) {
            return p;
        }
        // token() is never entered with a string, number or literal under way: their handlers stop
        // early only at the piece's end or on failure, and both end this loop.
        p = token(p, end);
    }
    return p;
}

const char* JsonMemberScanner::token(const char* p, const char* end) {
    const char c = *p;
    switch (step_) {
        case Step::value:
            return start_value(p, end);
        case Step::value_or_close:
            // A `]` is accepted here but not in Step::value, which is how `[]` passes while `[1,]`
            // fails. The steps key_or_close and key make the same difference for objects.
            return c == ']' ? close(p, c) : start_value(p, end);
        case Step::key_or_close:
            if (c == '}') {
                return close(p, c);
            }
            return member(p, end);
        case Step::key:
            return member(p, end);
        case Step::colon:
            if (c != ':') {
                return fail();
            }
            step_ = Step::value;
            return p + 1;
        case Step::comma_or_close:
            if (c == ',') {
                // open_ cannot be empty here, because value_done() sets this step only while a
                // bracket is open. The new step is set before white space is skipped, so a piece
                // that ends right after the comma leaves the right expectation behind.
                if (open_.back() == '[') {
                    step_ = Step::value;
                    p = skip_space(p + 1, end);
                    return p == end ? p : start_value(p, end);
                }
                step_ = Step::key;
                p = skip_space(p + 1, end);
                return p == end ? p : member(p, end);
            }
            if (c == ']' || c == '}') {
                return close(p, c);
            }
            return fail();
        default:
            return fail();  // something after the document's value
    }
}

const char* JsonMemberScanner::member(const char* p, const char* end) {
    if (*p != '"') {
        return fail();
    }
    string_is_key_ = true;
    after_backslash_ = false;
    key_has_escape_ = false;
    step_ = Step::in_string;
    if (open_.size() == 1) {  // only an object root has names at this level
        ++member_count_;
        reading_root_key_ = true;
        key_from_ = p;
        key_text_.clear();
        key_too_long_ = false;
    }
    // The usual run of a member (name, colon, value) straight through; a piece
    // that ends on the way leaves the step reached.
    p = string_body(p + 1, end);
    // A name cut by the piece's end leaves the step at in_string; only Step::colon says that the
    // closing quote was reached.
    if (p == nullptr || step_ != Step::colon) {
        return p;
    }
    p = skip_space(p, end);
    if (p == end) {
        return p;
    }
    if (*p != ':') {
        return fail();
    }
    step_ = Step::value;
    p = skip_space(p + 1, end);
    return p == end ? p : start_value(p, end);
}

const char* JsonMemberScanner::start_value(const char* p, const char* end) {
    const char c = *p;
    switch (c) {
        case '{':
        case '[':
            // open_ holds the containers around this one. With a limit of 2, the brackets of `[[`
            // see sizes 0 and 1 and pass, and a third sees 2 and fails. The first test also keeps
            // a negative limit from turning into a huge unsigned one.
            if (max_depth_ < 1 || open_.size() >= static_cast<std::size_t>(max_depth_)) {
                return fail();
            }
            // This must come before the push, so that the depth recorded leaves out the value's
            // own bracket. close() pops before it calls value_done(), which makes the two depths
            // match.
            begin_value(p);
            open_.push_back(c);
            step_ = c == '{' ? Step::key_or_close : Step::value_or_close;
            return p + 1;
        case '"':
            begin_value(p);
            string_is_key_ = false;
            after_backslash_ = false;
            step_ = Step::in_string;
            return string_body(p + 1, end);
        case 't':
        case 'f':
        case 'n':
            begin_value(p);
            literal_ = c == 't' ? "rue" : c == 'f' ? "alse" : "ull";
            step_ = Step::in_literal;
            return literal_body(p + 1, end);
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            begin_value(p);
            number_ = c == '-'   ? NumberPart::minus
                      : c == '0' ? NumberPart::zero
                                 : NumberPart::integer;
            step_ = Step::in_number;
            return number_body(p + 1, end);
        default:
            return fail();
    }
}

const char* JsonMemberScanner::close(const char* p, char bracket) {
    const char opener = bracket == ']' ? '[' : '{';
    if (open_.empty() || open_.back() != opener) {
        return fail();
    }
    open_.pop_back();
    value_done(p + 1);
    return p + 1;
}

const char* JsonMemberScanner::string_body(const char* p, const char* end) {
    while (p < end) {
        if (after_backslash_) {
            if (*p == 'u') {
                hex_left_ = 4;
            } else if (json_short_escape_value(*p) == '\0') {
                return fail();
            }
            after_backslash_ = false;
            ++p;
            continue;
        }
        if (hex_left_ != 0) {
            if (!is_hex(*p)) {
                return fail();
            }
            --hex_left_;
            ++p;
            continue;
        }
        if (utf8_left_ != 0) {
            const auto byte = static_cast<unsigned char>(*p);
            if (byte < utf8_low_ || byte > utf8_high_) {
                return fail();
            }
            // The narrowed range holds for the first continuation byte only. After E0 the next
            // byte must be A0 to BF, but the one after it may be anything from 80 to BF.
            utf8_low_ = 0x80;
            utf8_high_ = 0xBF;
            --utf8_left_;
            ++p;
            continue;
        }
        p = skip_plain(p, end);
        if (p == end) {
            return p;
        }
        const auto byte = static_cast<unsigned char>(*p);
        ++p;
        if (byte == '"') {
            if (!string_is_key_) {
                value_done(p);
            } else {
                if (reading_root_key_) {
                    // `p` is already past the closing quote, so the raw name has both its quotes
                    // when key_done() strips or decodes it.
                    keep_key_bytes(key_from_, p);
                    reading_root_key_ = false;
                    key_done();
                }
                step_ = Step::colon;
            }
            return p;
        }
        if (byte == '\\') {
            after_backslash_ = true;
            key_has_escape_ = true;
        } else if (byte < 0x20 || !start_character(byte)) {
            return fail();  // control characters must be escaped; UTF-8 must be valid
        }
    }
    return p;
}

// The narrowed ranges shut out overlong forms (after E0 and F0) and code points above U+10FFFF
// (after F4). A branch sets only the bound that differs from 80 to BF, relying on string_body() to
// restore both after a continuation byte. Stray continuation bytes, C0, C1 and F5 upwards reach
// the last branch.
bool JsonMemberScanner::start_character(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        utf8_left_ = 1;
    } else if (lead == 0xE0) {
        utf8_left_ = 2;
        utf8_low_ = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        utf8_left_ = 2;
    } else if (lead == 0xED) {  // no encoded surrogates
        utf8_left_ = 2;
        utf8_high_ = 0x9F;
    } else if (lead == 0xF0) {
        utf8_left_ = 3;
        utf8_low_ = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        utf8_left_ = 3;
    } else if (lead == 0xF4) {
        utf8_left_ = 3;
        utf8_high_ = 0x8F;
    } else {
        return false;
    }
    return true;
}

// Walks the number grammar part by part, with number_ carrying the position across pieces.
// `-0.5e+3` goes through minus, zero, dot, fraction, exp_mark, exp_sign and exponent.
const char* JsonMemberScanner::number_body(const char* p, const char* end) {
    while (p < end) {
        const char c = *p;
        switch (number_) {
            case NumberPart::minus:
                if (!is_json_digit(c)) {
                    return fail();
                }
                number_ = c == '0' ? NumberPart::zero : NumberPart::integer;
                ++p;
                break;
            case NumberPart::dot:
                if (!is_json_digit(c)) {
                    return fail();
                }
                number_ = NumberPart::fraction;
                ++p;
                break;
            case NumberPart::exp_mark:
                if (c == '+' || c == '-') {
                    number_ = NumberPart::exp_sign;
                    ++p;
                    break;
                }
                [[fallthrough]];
            case NumberPart::exp_sign:
                if (!is_json_digit(c)) {
                    return fail();
                }
                number_ = NumberPart::exponent;
                ++p;
                break;
            case NumberPart::zero:
            case NumberPart::integer:
            case NumberPart::fraction:
            case NumberPart::exponent: {
                // A leading zero takes no further digits. In `01` the number ends after the 0, and
                // the 1 then fails because a comma, a closing bracket or the end must follow a
                // value.
                if (number_ != NumberPart::zero) {
                    while (p < end && is_json_digit(*p)) {
                        ++p;
                    }
                    // More digits may come in the next piece, so the number stays open; if none
                    // comes, finish() closes it.
                    if (p == end) {
                        return p;
                    }
                }
                const char next = *p;
                if (next == '.' &&
                    (number_ == NumberPart::zero || number_ == NumberPart::integer)) {
                    number_ = NumberPart::dot;
                    ++p;
                    break;
                }
                if ((next == 'e' || next == 'E') && number_ != NumberPart::exponent) {
                    number_ = NumberPart::exp_mark;
                    ++p;
                    break;
                }
                // Whatever follows is not part of the number; what comes after
                // a value decides whether it may stand there.
                value_done(p);
                return p;
            }
        }
    }
    return p;
}

const char* JsonMemberScanner::literal_body(const char* p, const char* end) {
    while (p < end && !literal_.empty()) {
        if (*p != literal_.front()) {
            return fail();
        }
        literal_.remove_prefix(1);
        ++p;
    }
    // A literal is complete with its last letter, so unlike a number it needs no following byte
    // and no closing in finish().
    if (literal_.empty()) {
        value_done(p);
    }
    return p;
}

// Decides whether the value starting at `at` is copied, judging by the brackets already open
// around it. In `{"a":[1]}` with `a` chosen, copying starts at `[` with keep_depth_ 1; the inner 1
// sees two open brackets and changes nothing.
void JsonMemberScanner::begin_value(const char* at) {
    if (open_.empty()) {
        if (*at == '{') {
            // An object root is not copied itself; its chosen members are collected one at a time
            // instead.
            root_is_object_ = true;
            return;
        }
        keep_depth_ = 0;  // a document that is no object is kept whole
    } else if (open_.size() == 1 && root_is_object_ && key_chosen_) {
        keep_depth_ = 1;
    } else {
        return;
    }
    keeping_ = true;
    keep_from_ = at;
    kept_.clear();
}

// `at` is one past the value's last byte. The depth test tells the kept value's end from that of
// values inside it: in `{"a":[1]}` the 1 ends at depth 2 and copying goes on, while `]` ends at
// depth 1 and completes the text.
void JsonMemberScanner::value_done(const char* at) {
    if (keeping_ && open_.size() == keep_depth_) {
        // The two are equal when the value ended exactly with the previous piece, whose bytes
        // feed() has already appended.
        if (at != keep_from_) {
            kept_.append(keep_from_, static_cast<std::size_t>(at - keep_from_));
        }
        keeping_ = false;
        keep_from_ = nullptr;
        if (keep_depth_ == 0) {
            root_text_ = std::move(kept_);
        } else {
            // A repeated name keeps its first place and its last value, so
            // only the last text is kept.
            const auto same = std::find_if(members_.begin(), members_.end(), [&](const auto& kept) {
                return kept.first == key_text_;
            });
            if (same != members_.end()) {
                same->second = std::move(kept_);
            } else {
                // key_text_ still holds the decoded name of this member, because names deeper down
                // are checked but never stored.
                members_.emplace_back(key_text_, std::move(kept_));
            }
        }
        kept_ = {};
    }
    step_ = open_.empty() ? Step::done : Step::comma_or_close;
}

void JsonMemberScanner::key_done() {
    // Cleared first, so that a name given up as too long does not inherit the choice made for the
    // member before it.
    key_chosen_ = false;
    if (key_too_long_) {
        return;
    }
    if (key_has_escape_) {
        auto decoded = read_json(key_text_, nullptr, 1);
        if (!decoded || !decoded->is_string()) {
            return;  // not reached: the scan has read the name
        }
        key_text_ = std::move(decoded->get_ref<std::string&>());
    } else {
        key_text_ = key_text_.substr(1, key_text_.size() - 2);
    }
    key_chosen_ = std::find(keys_.begin(), keys_.end(), key_text_) != keys_.end();
}

void JsonMemberScanner::keep_key_bytes(const char* from, const char* to) {
    if (key_too_long_ || from == to) {
        return;
    }
    const auto count = static_cast<std::size_t>(to - from);
    // Checked before appending, so even a huge name never takes more than key_limit_ bytes here.
    // key_done() then leaves it unchosen, while the scan goes on validating it.
    if (key_text_.size() + count > key_limit_) {
        key_too_long_ = true;
        key_text_.clear();
        return;
    }
    key_text_.append(from, count);
}

}  // namespace torvan_precommit::util
