// history_generator [--refs] [--small] COMMITS [SEED] NAMES_FILE: writes to
// standard output a git fast-import stream of a realistic history with Entire
// checkpoints, and to NAMES_FILE the `rev:path` names of every blob `agent
// report` reads.
//
// The checkpoints go on the branch entire/checkpoints/v1, or with --refs each
// in a ref of its own, refs/entire/checkpoints/<last two characters>/<id>, its
// files at the root of the ref's tree; the same seed gives the same
// checkpoints either way. --small makes every transcript a few KB, for
// histories whose cost lies in their number of checkpoints.
//
// Most commits carry an Entire-Checkpoint trailer, a few share an id with an
// earlier commit (amends, cherry-picks), a few squash merges keep two ids as
// trailers; a checkpoint holds 1-3 sessions whose transcripts run from 20 KB
// to a few MB of text drawn from a large vocabulary with a skewed word
// frequency, so that it compresses about as real transcripts do.
#include "generator_parts.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using torvan_bench::Rng;
using torvan_bench::TOOL_CALLS;

// A vocabulary of invented but pronounceable words, the first ones common.
std::vector<std::string> make_vocabulary() {
    static constexpr std::array<std::string_view, 16> ONSETS = {
        "b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t", "v", "st", "tr"};
    static constexpr std::array<std::string_view, 6> VOWELS = {"a", "e", "i", "o", "u", "ea"};
    static constexpr std::array<std::string_view, 8> CODAS = {"",  "n",  "r",  "s",
                                                              "t", "nd", "ck", "ll"};
    // The fixed seed and separate generator make the vocabulary the same for every SEED, and
    // building it takes no draws from the caller's sequence.
    auto rng = Rng::from_seed(7);
    // Position in this list sets frequency, because append_words favours low indexes. With 2,000
    // words, "the" at index 0 is chosen whenever u is below about 0.079, so it makes up roughly 8%
    // of the text.
    std::vector<std::string> words = {"the", "a",    "to",  "of",   "and",  "in",       "is",
                                      "it",  "that", "for", "file", "test", "function", "error"};
    // Repeated spellings are not filtered out, so the list reaches exactly 2,000 entries but may
    // hold fewer distinct words.
    while (words.size() < 2000) {
        std::string word;
        const std::size_t syllables = 1 + rng.below(3);
        for (std::size_t s = 0; s < syllables; ++s) {
            word += ONSETS[rng.below(ONSETS.size())];
            word += VOWELS[rng.below(VOWELS.size())];
            word += CODAS[rng.below(CODAS.size())];
        }
        words.push_back(std::move(word));
    }
    return words;
}

const std::vector<std::string>& vocabulary() {
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const std::vector<std::string> words = make_vocabulary();
    return words;
}

// Skewed word choice: small indexes far more often (roughly Zipf).
void append_words(Rng& rng, std::string& out, std::size_t bytes) {
    // Words are plain lower-case letters and separators are spaces and full stops, so callers can
    // append the text inside a JSON string without escaping.
    const auto& words = vocabulary();
    const std::size_t start = out.size();
    // Length is counted from `start` because `out` already holds the line's JSON prefix. The loop
    // stops after the word that reaches `bytes`, so the text can run over by part of a word and
    // its separator.
    while (out.size() - start < bytes) {
        const double u = rng.unit();
        // Cubing pushes the uniform draw towards zero: u = 0.5 gives 0.125 * 2000 = index 250, so
        // half of all picks come from the first eighth of the list.
        const auto index =
            static_cast<std::size_t>(std::pow(u, 3.0) * static_cast<double>(words.size()));
        out += words[std::min(index, words.size() - 1)];
        out += rng.below(12) == 0 ? ". " : " ";
    }
}

// Builds the transcript as one JSON object per line. Lines are only ever added whole, so the
// result ends in a newline and passes `target` by less than one line.
std::string transcript(Rng& rng, std::size_t target) {
    std::string out;
    // The extra room covers the last line's overshoot. The longest kind, a tool result, stays
    // under 9,000 bytes, so the string does not reallocate while it grows.
    out.reserve(target + 20000);
    for (std::size_t n = 0; out.size() < target; ++n) {
        if (rng.below(2) == 0) {
            out +=
                R"({"parentUuid":"a1","isSidechain":false,"type":"assistant","uuid":"u)" +
                std::to_string(n) +
                R"(","timestamp":"2026-01-06T10:00:00.000Z","message":{"role":"assistant","model":"claude-opus-4-6","content":[{"type":"text","text":")";
            append_words(rng, out, 100 + rng.below(1500));
            out += R"("})";
            // One assistant line in three carries one to three tool calls. They follow the text
            // block in the same content array, which is why each is preceded by a comma and the
            // array is closed only afterwards.
            if (rng.below(3) == 0) {
                for (std::size_t i = 0, calls = 1 + rng.below(3); i < calls; ++i) {
                    out += ',';
                    out += TOOL_CALLS[rng.below(TOOL_CALLS.size())];
                }
            }
            out += R"(],"usage":{"input_tokens":4,"output_tokens":310}}})";
        } else {
            out +=
                R"({"type":"user","uuid":"r)" + std::to_string(n) +
                R"(","message":{"role":"user","content":[{"tool_use_id":"toolu_01","type":"tool_result","content":")";
            append_words(rng, out, 500 + rng.below(8000));
            out += R"(","is_error":false}]}})";
        }
        out += '\n';
    }
    return out;
}

// 20 KB to 1.5 MB, evenly on a log scale; one in fifty 3-4 MB.
std::size_t transcript_size(Rng& rng, bool small) {
    if (small) {
        return 2000 + rng.below(3000);
    }
    if (rng.below(50) == 0) {
        return 3000000 + rng.below(1000000);
    }
    return static_cast<std::size_t>(20000.0 * std::pow(75.0, rng.unit()));
}

std::string hex_id(Rng& rng) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 12; ++i) {
        id += HEX[rng.below(16)];
    }
    return id;
}

// fast-import reads exactly the announced number of bytes, so content may hold newlines or
// anything else. The count leaves out the final newline, which the format allows as an optional
// separator.
void emit_data(std::string_view bytes) {
    std::cout << "data " << bytes.size() << "\n" << bytes << "\n";
}

// Blobs and commits share this counter because fast-import marks form a single namespace. It is
// incremented before use, so marks start at 1 and 0 is free to mean "no commit yet".
int mark_counter = 0;

// Writes the blob to the stream at once and returns its mark. It must therefore be called before
// the commit that refers to the mark is begun.
int blob(std::string_view bytes) {
    const int mark = ++mark_counter;
    std::cout << "blob\nmark :" << mark << "\n";
    emit_data(bytes);
    return mark;
}

}  // namespace

int main(int argc, char** argv) {
    bool in_refs = false;
    bool small = false;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        const std::string_view option = argv[arg];
        if (option == "--refs") {
            in_refs = true;
        } else if (option == "--small") {
            small = true;
        } else {
            break;
        }
    }
    argc -= arg - 1;
    argv += arg - 1;
    if (argc < 3) {
        std::cerr << "usage: history_generator [--refs] [--small] COMMITS [SEED] NAMES_FILE\n";
        return 2;
    }
    const long commits = std::atol(argv[1]);
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
    std::ofstream names(argv[argc - 1]);
    if (commits <= 0 || !names) {
        std::cerr << "history_generator: bad arguments\n";
        return 2;
    }
    std::ios::sync_with_stdio(false);
    auto rng = Rng::from_seed(seed);
    const std::string branch = "entire/checkpoints/v1";
    std::int64_t date = 1767225600;  // 2026-01-01
    int branch_tip = 0;
    int main_tip = 0;
    std::vector<std::string> earlier_ids;

    const auto new_checkpoint = [&]() {
        std::string id = hex_id(rng);
        const std::string folder = id.substr(0, 2) + "/" + id.substr(2);
        // Where the files lie in the tree that holds them: the folder on the
        // branch, the root in a ref of the checkpoint's own.
        const std::string root = in_refs ? "" : folder + "/";
        const std::string rev =
            in_refs ? "refs/entire/checkpoints/" + id.substr(id.size() - 2) + "/" + id : branch;
        const std::size_t sessions = 1 + rng.below(3);
        std::vector<std::pair<std::string, int>> files;
        std::string list;
        for (std::size_t s = 0; s < sessions; ++s) {
            const std::string session = root + std::to_string(s);
            const std::string models[] = {"claude-opus-4-6", "claude-sonnet-4-5", "gpt-5.5"};
            files.emplace_back(
                session + "/metadata.json",
                blob(R"({"session_id": "s)" + std::to_string(rng.next() % 100000) +
                     R"(", "model": ")" + models[rng.below(3)] +
                     R"(", "agent": "Claude Code", "token_usage": {"input_tokens": )" +
                     std::to_string(rng.below(5000)) + R"(, "output_tokens": )" +
                     std::to_string(rng.below(50000)) + "}}\n"));
            files.emplace_back(session + "/full.jsonl",
                               blob(transcript(rng, transcript_size(rng, small))));
            files.emplace_back(session + "/prompt.txt", blob("Make the tests pass.\n"));
            list += std::string(s ? ", " : "") + R"({"metadata": "/)" + session +
                    R"(/metadata.json", "transcript": "/)" + session + R"(/full.jsonl"})";
        }
        const std::string manifest =
            R"({"cli_version": "0.9.2", "checkpoint_id": ")" + id +
            R"(", "files_touched": ["src/a.cpp", "src/b.cpp"], "sessions": [)" + list +
            R"(], "token_usage": {"input_tokens": )" + std::to_string(rng.below(20000)) +
            R"(, "output_tokens": )" + std::to_string(rng.below(80000)) +
            R"(, "cache_read_tokens": )" + std::to_string(rng.below(5000000)) +
            R"(, "cache_creation_tokens": )" + std::to_string(rng.below(200000)) +
            R"(, "api_call_count": )" + std::to_string(1 + rng.below(200)) +
            R"(}, "initial_attribution": {"agent_lines": )" + std::to_string(rng.below(400)) +
            R"(, "human_added": )" + std::to_string(rng.below(100)) +
            R"(, "agent_percentage": 80.0}})" + "\n";
        files.emplace_back(root + "metadata.json", blob(manifest));

        const int mark = ++mark_counter;
        std::cout << "commit " << (in_refs ? rev : "refs/heads/" + branch) << "\nmark :" << mark
                  << "\ncommitter Entire <entire@example.com> " << date << " +0000\n";
        emit_data("Checkpoint: " + id + "\n");
        if (!in_refs && branch_tip != 0) {
            std::cout << "from :" << branch_tip << "\n";
        }
        for (const auto& [path, blob_mark] : files) {
            std::cout << "M 100644 :" << blob_mark << " " << path << "\n";
        }
        std::cout << "\n";
        if (!in_refs) {
            branch_tip = mark;
        }
        // What the report reads: the manifest (for the metadata, then again for
        // the transcripts), each session's metadata and each transcript.
        names << rev << ":" << root << "metadata.json\n";
        names << rev << ":" << root << "metadata.json\n";
        for (std::size_t s = 0; s < sessions; ++s) {
            names << rev << ":" << root << s << "/metadata.json\n";
        }
        for (std::size_t s = 0; s < sessions; ++s) {
            names << rev << ":" << root << s << "/full.jsonl\n";
        }
        earlier_ids.push_back(id);
        return id;
    };

    for (long c = 0; c < commits; ++c) {
        date += 1800 + static_cast<std::int64_t>(rng.below(20000));
        std::string message = "Change " + std::to_string(c) + "\n\nSome explanation.\n";
        const std::size_t kind = rng.below(100);
        if (kind < 80) {
            message += "\nEntire-Checkpoint: " + new_checkpoint() + "\n";
        } else if (kind < 83 && !earlier_ids.empty()) {
            message += "\nEntire-Checkpoint: " + earlier_ids[rng.below(earlier_ids.size())] + "\n";
        } else if (kind < 85) {
            const auto first = new_checkpoint();
            message +=
                "\nEntire-Checkpoint: " + first + "\nEntire-Checkpoint: " + new_checkpoint() + "\n";
        }
        const int mark = ++mark_counter;
        std::cout << "commit refs/heads/main\nmark :" << mark
                  << "\ncommitter Dev <dev@example.com> " << date << " +0000\n";
        emit_data(message);
        if (main_tip != 0) {
            std::cout << "from :" << main_tip << "\n";
        }
        std::cout << "M 100644 inline src/file" << (c % 20) << ".txt\n";
        emit_data("content " + std::to_string(c) + "\n");
        std::cout << "\n";
        main_tip = mark;
    }
    std::cout << "done\n";
    return 0;
}
