// The report's cache of checkpoint results: the encoding of a result, the
// entries on disk, and `torvan agent report` run with and without it.
#include "torvan_precommit/agents/entire/report/record_cache.hpp"
#include "entire/entire_fixture.hpp"
#include "support/run_torvan.hpp"
#include "torvan_precommit/agents/entire/stores/field_codec.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <tuple>

namespace entire_test {
namespace {

namespace fs = std::filesystem;
namespace detail = entire::detail;
namespace report = entire::report;
using torvan_test::run_torvan;

// A result filled with values that an encoding could easily lose: the smallest 64-bit integer, a
// NUL and a byte that is not UTF-8, a negative zero, a list that is there but empty, a model
// without a name, and a session left at its defaults. The codec test compares its parts, and the
// folder tests store it as the content of their entries.
detail::CheckpointTelemetry full_result() {
    torvan_precommit::agents::base::AgentTelemetry record;
    record.tokens = {10, 3, 4, 5, 1};
    record.api_call_count = std::numeric_limits<std::int64_t>::min();
    // The length is given because a string made from a bare literal would end at the NUL. It
    // counts five characters, the NUL, ten more and the last byte, 17 in all.
    record.model = std::string("model\0with a NUL\xff", 17);
    record.completeness = "complete";
    record.session_id_match = "explicit";
    record.subagent_tokens = torvan_precommit::agents::base::TokenCounters{1, 2, 3, 4, 5};
    // Negative zero compares equal to zero, so only the sign bit can tell whether it survived.
    record.agent_attribution = torvan_precommit::agents::base::Attribution{3, 1, -0.0};
    record.files_touched = std::vector<std::string>{"a.cpp", ""};
    // Present but empty, which must not come back as a value that is absent.
    record.skills_used = std::vector<std::string>{};
    record.torvan_tool_usage = torvan_precommit::agents::base::ToolUsage{{"torvan:findings"}};
    record.tool_breakdown =
        torvan_precommit::agents::base::ToolBreakdown{{"Bash", 2}, {"torvan:cli:sync", 1}};
    detail::CheckpointParts parts;
    parts.skills_used = {"review"};
    parts.tool_breakdown = torvan_precommit::agents::base::ToolBreakdown{{"exec_command", 7}};
    detail::SessionFigures session;
    session.agent = "Codex";
    session.label = "Claude Code";
    session.models = {{std::string("gpt-5.5"), {1, 2, 3, 4, 5}, 6}, {std::nullopt, {}, 0}};
    session.transcript = "0/full.jsonl";
    session.recognised = false;
    session.document = true;
    session.units = 211;
    session.part_start = 161;
    session.tool_calls = 9;
    session.part_tool_calls = 7;
    // The second session keeps its defaults, so absent values are encoded as well as present ones.
    parts.sessions = {session, {}};
    return {record, detail::NoRecordReason::no_usable_telemetry, "why", parts, "1.2.0"};
}

TEST(CheckpointTelemetryCodec, ReadsBackWhatItWroteAndRefusesEveryCutOrExtraByte) {
    const auto full = full_result();
    const auto bytes = detail::encode_checkpoint_telemetry(full);
    const auto back = detail::decode_checkpoint_telemetry(bytes);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->record);
    // The default handler of dump throws on bytes that are not UTF-8, and the model holds one.
    // Replacing them makes both sides printable but hides a difference in these bytes, so the
    // model is compared by itself below.
    EXPECT_EQ(torvan_precommit::agents::base::to_json(*back->record)
                  .dump(-1, ' ', false, Json::error_handler_t::replace),
              torvan_precommit::agents::base::to_json(*full.record)
                  .dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(back->record->model, full.record->model);  // the NUL and the bad byte kept
    EXPECT_TRUE(std::signbit(back->record->agent_attribution->agent_percentage));
    EXPECT_EQ(back->record->skills_used, std::vector<std::string>{});  // empty, not null
    // Encoding the decoded result again must give the same bytes. This covers what the checks
    // above do not name, such as the sessions and their models.
    EXPECT_EQ(detail::encode_checkpoint_telemetry(*back), bytes);

    // Each proper prefix, the empty one included, must be refused, so a file cut short at any
    // point is not taken for a smaller result.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_FALSE(detail::decode_checkpoint_telemetry(bytes.substr(0, cut))) << cut;
    }
    // One byte too many is refused as well: the decoder must end exactly where the data does.
    EXPECT_FALSE(detail::decode_checkpoint_telemetry(bytes + '\0'));

    for (const auto reason :
         {detail::NoRecordReason::no_usable_telemetry, detail::NoRecordReason::not_stored_here}) {
        // Without a record the reason is what the report has to go by, so it must survive the
        // round trip.
        const detail::CheckpointTelemetry none{std::nullopt, reason, {}, std::nullopt};
        const auto decoded =
            detail::decode_checkpoint_telemetry(detail::encode_checkpoint_telemetry(none));
        ASSERT_TRUE(decoded);
        EXPECT_FALSE(decoded->record);
        EXPECT_EQ(decoded->reason, reason);
    }
}

// Decodes `bytes` as a list of sessions with an address space of a gigabyte
// more than the process holds; 0 when they were refused.
int decode_under_limit(const std::string& bytes) {
    // The first number in this file is the size of the process's address space in pages.
    // Multiplied by the page size it gives the bytes already held, to which the limit adds a
    // gigabyte.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const auto held = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // The soft and the hard limit are both lowered, which an ordinary process cannot undo. The
    // function is therefore meant for a child process that ends right after it.
    const rlimit limit{held + (std::uint64_t{1} << 30), held + (std::uint64_t{1} << 30)};
    ::setrlimit(RLIMIT_AS, &limit);
    // 3 stands for bytes that were accepted. A failed allocation that ends the process would not
    // give exit code 0 either, so 0 means refused and nothing else.
    return detail::codec::decode<std::vector<detail::SessionFigures>>(bytes) ? 3 : 0;
}

// A list whose count claims every byte left must not first reserve room for
// that many elements, each far larger in memory than its encoding: under a
// limit of a gigabyte above what the process holds, 16 MB that claim 16
// million sessions are refused rather than asking for gigabytes.
TEST(CheckpointTelemetryCodec, AListsReservationIsBoundByWhatTheBytesCanHold) {
    // 16 times 2 to the power of 20, which is 16,777,216.
    constexpr std::uint64_t CLAIMED = std::uint64_t{16} << 20;
    std::string bytes;
    for (int i = 0; i < 8; ++i) {
        // Writes the count as eight bytes, the lowest first. Of this count only the fourth byte is
        // not zero, and it is 1.
        bytes.push_back(static_cast<char>((CLAIMED >> (8 * i)) & 0xFF));
    }
    // As many zero bytes follow as the count claims. A check that only compares the count with the
    // bytes left would pass, although a session takes more than one byte.
    bytes.resize(bytes.size() + CLAIMED, '\0');
    // The statement runs in a child process, so the lowered limit does not reach the other tests.
    // _Exit leaves at once, without exit handlers.
    EXPECT_EXIT(std::_Exit(decode_under_limit(bytes)), testing::ExitedWithCode(0), "");
}

// gtest makes a new fixture for each test, so each starts with an empty folder and the same store
// and allowlist.
class RecordCacheFolder : public testing::Test {
  protected:
    detail::CheckpointStore store{
        detail::StoreKind::local_branch, "entire/checkpoints/v1", "a1/b2c3d4e5f6", {}};
    detail::SubcommandSet allowlist{"findings", "findings list", "sync"};
    torvan_test::TempDir dir;
};

TEST_F(RecordCacheFolder, AHitNeedsTheSameVersionBuildAllowlistFolderAndTree) {
    report::RecordCache cache(dir.path(), "0.1.0", allowlist);
    ASSERT_TRUE(cache.in_use());
    // "1111" takes the place of the id of the checkpoint's tree. A changed checkpoint has another
    // tree, so its old entry is no longer asked for.
    const auto key = cache.key("a1b2c3d4e5f6", store, "1111");
    // Stored without pricing inputs; the hit below must say that they are absent rather than give
    // empty ones.
    cache.store(key, {full_result(), std::nullopt, {}});
    const auto hit = cache.find(key);
    ASSERT_TRUE(hit);
    EXPECT_EQ(detail::encode_checkpoint_telemetry(hit->telemetry),
              detail::encode_checkpoint_telemetry(full_result()));
    EXPECT_FALSE(hit->pricing);

    // Each variant asks its own cache object for the key and looks it up there, as a run with that
    // version, build or allowlist would. All of them share the folder, so a miss is not due to an
    // empty one.
    const report::RecordCache newer(dir.path(), "0.2.0", allowlist);
    EXPECT_FALSE(newer.find(newer.key("a1b2c3d4e5f6", store, "1111")));
    // The same version built from other sources.
    const report::RecordCache other_build(dir.path(), "0.1.0", allowlist,
                                          report::RECORD_CACHE_LIMIT, "another build");
    EXPECT_FALSE(other_build.find(other_build.key("a1b2c3d4e5f6", store, "1111")));
    // The digest handed over is the program's own. That this finds the entry shows that the first
    // cache, made without the argument, used the same digest.
    const report::RecordCache same_build(dir.path(), "0.1.0", allowlist, report::RECORD_CACHE_LIMIT,
                                         report::build_digest());
    EXPECT_TRUE(same_build.find(same_build.key("a1b2c3d4e5f6", store, "1111")));
    // One more subcommand is enough for a miss.
    detail::SubcommandSet other = allowlist;
    other.insert("setup");
    const report::RecordCache other_list(dir.path(), "0.1.0", other);
    EXPECT_FALSE(other_list.find(other_list.key("a1b2c3d4e5f6", store, "1111")));
    EXPECT_FALSE(cache.find(cache.key("a1b2c3d4e5f6", store, "2222")));
    // The id and the tree stay the same and only the folder differs, so the folder by itself must
    // be part of what a hit needs.
    auto moved = store;
    moved.folder = "a1/other";
    EXPECT_FALSE(cache.find(cache.key("a1b2c3d4e5f6", moved, "1111")));

    // Entries are the user's alone.
    struct stat info {};
    ASSERT_EQ(::stat(report::record_cache_entries(dir.path()).c_str(), &info), 0);
    // The mask leaves the permission bits and drops the file type, which st_mode holds too.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(RecordCacheFolder, TrimmingRemovesTheOldestEntriesFirst) {
    // Each entry takes one 4 KiB block; trimming leaves room for three.
    report::RecordCache cache(dir.path(), "0.1.0", allowlist, 14000);
    std::vector<std::string> keys;
    // Six blocks of 4,096 bytes are 24,576, well over the limit of 14,000. Three take 12,288 and
    // fit, while four would take 16,384.
    for (int i = 0; i < 6; ++i) {
        keys.push_back(cache.key("a1b2c3d4e5f6", store, std::to_string(i)));
        cache.store(keys.back(), {full_result(), std::nullopt, {}});
    }
    // All written two days ago; a hit makes an entry the newest again.
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    // With one and the same time on every file, the order of writing no longer counts and only the
    // hits below tell the entries apart.
    for (const auto& entry : fs::directory_iterator(report::record_cache_entries(dir.path()))) {
        fs::last_write_time(entry.path(), two_days_ago);
    }
    // A hit sets the file's time anew. Entry 0, the first one written, is among them, so keeping
    // it shows that trimming goes by last use and not by creation.
    for (const std::size_t used : {0u, 4u, 5u}) {
        ASSERT_TRUE(cache.find(keys[used]));
    }
    cache.trim();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Entries 0, 4 and 5 were used and stay; 1, 2 and 3 are gone.
        EXPECT_EQ(cache.find(keys[i]).has_value(), i == 0 || i >= 4) << i;
    }
}

// Trimming and clearing remove only files that bear an entry's name and
// magic line: what else lies in the folder stays, byte for byte.
TEST_F(RecordCacheFolder, TrimmingAndClearingLeaveWhatIsNotAnEntry) {
    report::RecordCache cache(dir.path(), "0.1.0", allowlist, 14000);
    const auto records = report::record_cache_entries(dir.path());
    // 32 characters, the form of an entry's name. The links, folders and files below repeat one
    // letter each to get names of that form.
    const std::string name(32, 'a');
    torvan_test::TempDir outside;
    const auto target = outside.write_file("thesis.txt", "chapter one\n");
    // Each of these has at most one of the two marks of an entry, the name or the magic line. The
    // first is also far larger than the limit, so if it were counted, trimming would remove
    // entries to make room for it.
    std::map<std::string, std::string> strays{
        {"thesis.txt", std::string(100000, 't')},
        {name, "not an entry, though named as one\n"},
        {".tmp-" + name + "-1-2", "a temporary name, no magic line\n"},
        {"torvan record cache 3", "torvan record cache 3\n"},
    };
    for (const auto& [file, bytes] : strays) {
        std::ofstream(records / file, std::ios::binary) << bytes;
    }
    // The name of an entry, but a link to a file outside the folder. Neither the link nor the file
    // it points to may be touched.
    fs::create_symlink(target, records / std::string(32, 'b'));
    fs::create_directory(records / std::string(32, 'c'));
    // Ours: an entry of an older layout, and a temporary file a stopped run left.
    std::ofstream(records / std::string(32, 'd'), std::ios::binary) << "torvan record cache 2\nold";
    std::ofstream(records / (".tmp-" + std::string(32, 'e') + "-7-0"), std::ios::binary)
        << "torvan record cache 3\nhalf";

    // As in the test above, with what is not an entry the oldest of all.
    std::vector<std::string> keys;
    for (int i = 0; i < 6; ++i) {
        keys.push_back(cache.key("a1b2c3d4e5f6", store, std::to_string(i)));
        cache.store(keys.back(), {full_result(), std::nullopt, {}});
    }
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(records)) {
        // Setting the time follows a link, and would change the file outside the folder.
        if (!entry.is_symlink()) {
            fs::last_write_time(entry.path(), now - std::chrono::hours(48));
        }
    }
    // Older than the entries, so a trim that went by age alone would take these first.
    for (const auto& file : strays) {
        fs::last_write_time(records / file.first, now - std::chrono::hours(72));
    }
    // The entry of the older layout gets the same age. It bears both marks and is expected to go.
    fs::last_write_time(records / std::string(32, 'd'), now - std::chrono::hours(72));
    for (const std::size_t used : {0u, 4u, 5u}) {
        ASSERT_TRUE(cache.find(keys[used]));
    }
    cache.trim();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The same three survive as without the strays, so what is not an entry does not count
        // towards the limit.
        EXPECT_EQ(cache.find(keys[i]).has_value(), i == 0 || i >= 4) << i;
    }
    // Run after the trim and again after the clearing, since either could remove too much. The
    // file outside is read as well, to show that nothing was written through the link.
    const auto left_alone = [&] {
        for (const auto& [file, bytes] : strays) {
            EXPECT_EQ(torvan_test::read_file(records / file), bytes) << file;
        }
        EXPECT_TRUE(fs::is_symlink(records / std::string(32, 'b')));
        EXPECT_TRUE(fs::is_directory(records / std::string(32, 'c')));
        EXPECT_EQ(torvan_test::read_file(target), "chapter one\n");
    };
    left_alone();
    EXPECT_FALSE(fs::exists(records / std::string(32, 'd')));
    EXPECT_FALSE(fs::exists(records / (".tmp-" + std::string(32, 'e') + "-7-0")));

    // Clearing takes the three entries and leaves the folder, not empty.
    EXPECT_EQ(report::clear_record_cache(dir.path()), 3u);
    for (const auto& key : keys) {
        EXPECT_FALSE(cache.find(key));
    }
    left_alone();
}

// A FIFO, a folder or a link at an entry's name is no entry: a lookup neither
// waits on it nor reads through it, and storing leaves it in place.
TEST_F(RecordCacheFolder, WhatIsNotARegularFileAtAnEntrysNameIsPassedOver) {
    report::RecordCache cache(dir.path(), "0.1.0", allowlist);
    const auto records = report::record_cache_entries(dir.path());
    torvan_test::TempDir outside;
    const std::vector<std::string> kinds{"fifo", "folder", "link"};
    for (const auto& kind : kinds) {
        // The kind takes the place of the tree's id and gives each round a key, and so a file
        // name, of its own.
        const auto key = cache.key("a1b2c3d4e5f6", store, kind);
        report::RecordCache writer(dir.path(), "0.1.0", allowlist);
        // A proper entry is stored first and then taken away, so that what is planted next stands
        // at the very name a lookup of this key opens.
        writer.store(key, {full_result(), std::nullopt, {}});
        // The entry's bytes, planted elsewhere, behind a link.
        const auto entry = records / report::entry_name(key);
        // These are the bytes of a valid entry. Read through the link they would give a hit, so a
        // miss shows that the link was not followed.
        const auto bytes = torvan_test::read_file(entry);
        fs::remove(entry);
        if (kind == "fifo") {
            // Opening a FIFO to read waits until someone opens it to write, which nobody does
            // here. A plain open would hang the test.
            ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
        } else if (kind == "folder") {
            fs::create_directory(entry);
        } else {
            fs::create_symlink(outside.write_file(kind, bytes), entry);
        }
        EXPECT_FALSE(cache.find(key)) << kind;
        cache.store(key, {full_result(), std::nullopt, {}});
        // symlink_status looks at the link itself; status would follow it and report the regular
        // file behind it.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(entry))) << kind;
        EXPECT_FALSE(cache.find(key)) << kind;
        if (kind == "link") {
            // Had the store written through the link, it would have changed this file.
            EXPECT_EQ(torvan_test::read_file(outside.path() / kind), bytes);
        }
    }
}

// The digest of the build changes with one line of one source, and with the
// compiler's flags, and is the same for the same sources.
TEST(BuildDigest, FollowsEveryLineOfTheSources) {
    torvan_test::TempDir tree;
    tree.write_file("src/a.cpp", "int a() { return 1; }\n");
    tree.write_file("src/b.hpp", "int a();\n");
    tree.write_file("list.txt", "src/a.cpp\nsrc/b.hpp\n");
    // Runs the CMake script as a program of its own, on a small tree and its list of sources, and
    // cuts the digest out of the C++ file it writes. The extra text takes the place of the
    // compiler and its flags.
    const auto digest_of = [&](const std::string& extra) {
        const auto out = tree.path() / "build_digest.cpp";
        const auto run =
            torvan_test::run_command({"cmake", "-DROOT=" + tree.path().string(),
                                      "-DLIST=" + (tree.path() / "list.txt").string(),
                                      "-DEXTRA=" + extra, "-DOUT=" + out.string(), "-P",
                                      std::string(TORVAN_SOURCE_DIR) + "/cmake/SourceDigest.cmake"},
                                     tree.path());
        EXPECT_EQ(run.exit_status, 0) << run.err;
        const auto text = torvan_test::read_file(out);
        const auto start = text.find("return \"");
        EXPECT_NE(start, std::string::npos) << text;
        // The text searched for is eight characters long, and the 64 behind it are the digest.
        // When it is missing, an empty string is returned, as adding 8 to npos would give a wrong
        // position.
        return start == std::string::npos ? std::string() : text.substr(start + 8, 64);
    };
    const auto first = digest_of("GNU 12.2.0 Release -O2");
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    EXPECT_EQ(digest_of("GNU 12.2.0 Release -O2"), first);
    EXPECT_NE(digest_of("GNU 12.2.0 Release -O3"), first);
    // One digit changes and the length stays the same, so a digest of sizes would not notice.
    tree.write_file("src/a.cpp", "int a() { return 2; }\n");
    const auto changed = digest_of("GNU 12.2.0 Release -O2");
    EXPECT_NE(changed, first);
    // The old text is back in a file written anew, and the first digest must return: it goes by
    // content and not by the file's time.
    tree.write_file("src/a.cpp", "int a() { return 1; }\n");
    EXPECT_EQ(digest_of("GNU 12.2.0 Release -O2"), first);

    // The program's own is one of these.
    const auto own = report::build_digest();
    EXPECT_EQ(own.size(), 64u);
    EXPECT_EQ(own.find_first_not_of("0123456789abcdef"), std::string_view::npos) << own;
}

TEST(BranchFolders, ParsedFromLsTreeOutputTreesOnly) {
    using namespace std::string_literals;
    // The "s" suffix keeps the NULs, which would end an ordinary string. The pieces are joined
    // into one literal after their escapes are read, so "\0" does not run into the digits of the
    // next piece. The last record has no NUL behind it and still counts.
    const auto output =
        "040000 tree 1111111111111111111111111111111111111111\ta1\0"s
        "040000 tree 2222222222222222222222222222222222222222\ta1/b2 c3\td4\0"s
        "100644 blob 3333333333333333333333333333333333333333\ta1/file\0"s
        "040000 tree\0"s  // cut short: passed over
        "040000 tree 4444444444444444444444444444444444444444\ta1/b2/0"s;
    const auto folders = report::parse_folder_ids(output);
    // The blob and the record without an id are missing here. Only the first tab ends the id, so
    // the second one stays in the name "a1/b2 c3\td4".
    const report::FolderIds expected{{"a1", std::string(40, '1')},
                                     {"a1/b2 c3\td4", std::string(40, '2')},
                                     {"a1/b2/0", std::string(40, '4')}};
    EXPECT_EQ(folders, expected);
}

// A history with records, a shared checkpoint, one without a trailer and one
// with nothing usable.
// The checkpoints a run took from the cache, as its debug lines tell.
std::size_t cache_hits(const torvan_test::CommandRun& run) {
    // Counts messages that are written at the debug log level only, so the run must have been
    // given that level, as env() does. At another level the count would be 0 however many hits
    // there were.
    std::size_t count = 0;
    for (std::size_t at = run.err.find("from the report cache"); at != std::string::npos;
         at = run.err.find("from the report cache", at + 1)) {
        ++count;
    }
    return count;
}

// A repository with seven commits that touch five checkpoint ids. Three of them can be cached:
// a1b2 and b2c3, which have records, and aa00, which has nothing usable. 0123 is not stored, and
// c3d4 reads a session from a1b2's folder. That is where the count of 3 in the tests comes from.
class CachedReport : public testing::Test {
  protected:
    void SetUp() override {
        const std::string transcript =
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"torvan findings list"}},{"type":"tool_use","name":"Read"}]}})"
            "\n";
        // b2c3 names an Entire version torvan was not tested with.
        for (const auto& [id, input, version] :
             std::vector<std::tuple<std::string, int, std::string>>{
                 {"a1b2c3d4e5f6", 100, "0.8.1"}, {"b2c3d4e5f6a1", 200, "1.2.0"}}) {
            // The first two characters of the id name the outer folder and the rest the inner one.
            const auto folder = id.substr(0, 2) + "/" + id.substr(2);
            files[folder + "/metadata.json"] =
                R"({"cli_version": ")" + version +
                R"(", "files_touched": ["a.cpp"], "sessions": [{"metadata": "/)" + folder +
                R"(/0/metadata.json", "transcript": "/)" + folder +
                R"(/0/full.jsonl"}], "token_usage": {"input_tokens": )" + std::to_string(input) +
                R"(, "output_tokens": 5, "api_call_count": 2}, "initial_attribution": {"agent_lines": 3, "human_added": 1, "agent_percentage": 75.0}})";
            files[folder + "/0/metadata.json"] =
                R"({"model": "claude-opus-4-6", "session_id": "s"})";
            files[folder + "/0/full.jsonl"] = transcript;
        }
        files["aa/0000000000/metadata.json"] = R"({"token_usage": {"input_tokens": 0}})";
        // Its session lies in another checkpoint's folder, outside its own tree.
        files["c3/d4e5f6a1b2/metadata.json"] =
            R"({"sessions": [{"metadata": "/a1/b2c3d4e5f6/0/metadata.json"}], "token_usage": {"input_tokens": 9}})";
        repo.checkpoints(files);
        repo.commit_for("a1b2c3d4e5f6");
        repo.commit("Plain commit");
        repo.commit_for("b2c3d4e5f6a1");
        // The same checkpoint a second time. It is one entry and one hit, although two commits
        // name it.
        repo.commit_for("a1b2c3d4e5f6");
        repo.commit_for("aa0000000000");
        repo.commit_for("0123456789ab");  // not stored here
        repo.commit_for("c3d4e5f6a1b2");
    }

    // Each test has a cache folder of its own, and the debug level makes the hits countable.
    std::vector<std::string> env() const {
        return {"XDG_CACHE_HOME=" + cache.path().string(), "TORVAN_LOG_LEVEL=debug"};
    }
    fs::path entries() const { return report::record_cache_entries(cache.path() / "torvan"); }
    // Counts whatever lies in the folder, temporary files included, so a leftover from a run would
    // show. A folder that does not exist gives 0, as the error code takes the place of an
    // exception.
    std::size_t entry_count() const {
        std::error_code error;
        std::size_t count = 0;
        for (fs::directory_iterator it(entries(), error), end; !error && it != end;
             it.increment(error)) {
            ++count;
        }
        return count;
    }
    static std::size_t hits(const torvan_test::CommandRun& run) { return cache_hits(run); }

    // Kept after SetUp so that a test can change or add a file and write the checkpoints again.
    FileTree files;
    CheckpointRepo repo;
    torvan_test::TempDir cache;
};

// The plain report with its commits and days, and the three formats for programs. Each form has at
// least two words, since a failure message below prints the second.
const std::vector<std::vector<std::string>> EVERY_FORM = {
    {"--commits", "--by", "day"}, {"--format", "json"}, {"--format", "jsonl"}, {"--format", "csv"}};

// The words of a report command: the form first, then what a single run adds, such as --no-cache
// or a number of jobs. Progress is turned off so that it does not mix with the output a test
// compares.
std::vector<std::string> report_words(const std::vector<std::string>& form,
                                      std::vector<std::string> extra = {}) {
    std::vector<std::string> words{"agent", "report", "--no-progress"};
    words.insert(words.end(), form.begin(), form.end());
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

TEST_F(CachedReport, EveryFormIsTheSameByteForByteWithAndWithoutTheCache) {
    // The cache is not emptied between the forms. Only the first form's second run fills it, and
    // the later forms find the same three entries, so an entry does not depend on the form.
    for (const auto& form : EVERY_FORM) {
        const auto fresh = run_torvan(report_words(form, {"--no-cache"}), repo.path(), env());
        ASSERT_EQ(fresh.exit_status, 0) << fresh.err;
        EXPECT_EQ(hits(fresh), 0u);
        const auto filling = run_torvan(report_words(form), repo.path(), env());
        // Two jobs may finish in any order; the output must still be the same as with the default.
        const auto hitting = run_torvan(report_words(form, {"-j", "2"}), repo.path(), env());
        EXPECT_EQ(filling.out, fresh.out);
        EXPECT_EQ(hitting.out, fresh.out);
        // Its warning every time, whether read afresh or taken from the cache.
        for (const auto* run : {&fresh, &filling, &hitting}) {
            EXPECT_NE(run->err.find("Warning: Entire checkpoint cli_version '1.2.0' may be "
                                    "incompatible"),
                      std::string::npos)
                << run->err;
        }
        // The two with records and the one with nothing usable; the one not
        // stored here has no tree to be keyed by, and the one that reads
        // another's folder depends on more than its own tree.
        EXPECT_EQ(hits(hitting), 3u) << hitting.err;
        EXPECT_EQ(entry_count(), 3u);
    }
}

// The branch's listing tells a checkpoint that is not there; a name git would
// read otherwise than the listing spells it is left to git, and a shard named
// like pathspec magic is listed as it is.
TEST_F(CachedReport, IdsOfEveryShapeGiveWhatGitWouldSay) {
    // Git takes a path that begins with ":!" as a pattern to leave out, so asking git for this
    // folder by its plain name would not find it. The id ":!1234567890" leads to this shard.
    files[":!/1234567890/metadata.json"] = R"({"token_usage": {"input_tokens": 7}})";
    repo.checkpoints(files);
    // Some of these hold slashes or dots that git would resolve and a plain comparison of names
    // would not. One differs from a stored id in its last character, and one leads into a
    // session's folder.
    for (const auto* id : {"a1b2c3d4e5f6/", "a1/b2c3d4e5f6", "./a1b2c3d4e5f6", "a1b2c3d4e5f6/.",
                           "a1b2c3d4e5f7", "c3d4e5f6a1b2/0", ":!1234567890"}) {
        repo.commit_for(id);
    }
    const auto fresh =
        run_torvan(report_words({"--format", "json"}, {"--no-cache"}), repo.path(), env());
    ASSERT_EQ(fresh.exit_status, 0) << fresh.err;
    // The first round fills the cache and the second reads from it, and both must agree with the
    // run that did without.
    for (int run = 0; run < 2; ++run) {
        const auto cached = run_torvan(report_words({"--format", "json"}), repo.path(), env());
        EXPECT_EQ(cached.out, fresh.out) << run;
    }
}

TEST_F(CachedReport, AChangedCheckpointIsReadAgain) {
    const auto words = report_words({"--format", "jsonl"});
    ASSERT_EQ(run_torvan(words, repo.path(), env()).exit_status, 0);
    // A new model for a1b2's session, which c3d4 reads as well.
    files["a1/b2c3d4e5f6/0/metadata.json"] = R"({"model": "gpt-5.5", "session_id": "s"})";
    // The session's file lies in a1b2's folder, so a1b2's tree has a new id and its entry no
    // longer fits. c3d4 reads that file from outside its own tree, and it would show the old model
    // if its result were kept.
    repo.checkpoints(files);
    const auto cached = run_torvan(words, repo.path(), env());
    const auto fresh =
        run_torvan(report_words({"--format", "jsonl"}, {"--no-cache"}), repo.path(), env());
    EXPECT_EQ(cached.out, fresh.out);
    EXPECT_NE(fresh.out.find(R"("model":"gpt-5.5")"), std::string::npos) << fresh.out;
    EXPECT_EQ(hits(cached), 2u);  // b2c3 and aa00, unchanged
}

TEST_F(CachedReport, ADamagedEntryIsIgnoredAndWrittenAgain) {
    const auto words = report_words({"--format", "json"});
    const auto first = run_torvan(words, repo.path(), env());
    ASSERT_EQ(first.exit_status, 0) << first.err;
    std::map<fs::path, std::string> intact;
    for (const auto& entry : fs::directory_iterator(entries())) {
        intact[entry.path()] = torvan_test::read_file(entry.path());
    }
    // Three entries, one for each kind of damage below.
    ASSERT_EQ(intact.size(), 3u);
    // One cut short, one with a byte changed, one emptied.
    int n = 0;
    for (const auto& [path, bytes] : intact) {
        std::string damaged = bytes;
        if (n == 0) {
            damaged.resize(bytes.size() / 2);
        } else if (n == 1) {
            // Flips a single bit in the middle and leaves the size as it was, so a check of the
            // length would not find it.
            damaged[bytes.size() / 2] = static_cast<char>(damaged[bytes.size() / 2] ^ 0x01);
        } else {
            damaged.clear();
        }
        // Written straight into the file, without changing its name, so the next run looks at the
        // damaged entry.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
        ++n;
    }
    const auto second = run_torvan(words, repo.path(), env());
    EXPECT_EQ(second.out, first.out);
    // None of the three may be served, not even the one that differs by a bit.
    EXPECT_EQ(hits(second), 0u);
    // The entries come back byte for byte, so what is written follows from the checkpoint alone
    // and holds nothing that changes from run to run.
    for (const auto& [path, bytes] : intact) {
        EXPECT_EQ(torvan_test::read_file(path), bytes) << path;
    }
    EXPECT_EQ(hits(run_torvan(words, repo.path(), env())), 3u);
}

TEST_F(CachedReport, TwoReportsAtOnceShareTheCache) {
    const auto words = report_words({"--format", "jsonl"}, {"-j", "3"});
    const auto reference =
        run_torvan(report_words({"--format", "jsonl"}, {"--no-cache"}), repo.path(), env());
    ASSERT_EQ(reference.exit_status, 0);
    // In the first round both runs find the cache empty and may write the same entries at the same
    // moment. In the later rounds they read what is there.
    for (int round = 0; round < 3; ++round) {
        torvan_test::CommandRun a;
        torvan_test::CommandRun b;
        // The thread writes only to its own result, and join comes before that result is read.
        std::thread other([&] { a = run_torvan(words, repo.path(), env()); });
        b = run_torvan(words, repo.path(), env());
        other.join();
        EXPECT_EQ(a.out, reference.out);
        EXPECT_EQ(b.out, reference.out);
    }
    EXPECT_EQ(entry_count(), 3u);  // no temporary file left behind
    EXPECT_EQ(hits(run_torvan(words, repo.path(), env())), 3u);
}

// What a folder holds: each name below it with its kind, mode and bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Looks at a link itself and not at what it points to, so a link swapped for its target
        // would show as a change.
        const auto status = fs::symlink_status(entry.path());
        // The path is taken relative to the folder given, so two snapshots of the same place have
        // the same keys.
        auto& what = seen[fs::relative(entry.path(), folder).string()];
        what = std::to_string(static_cast<int>(status.type())) + " " +
               std::to_string(static_cast<int>(status.permissions()));
        // Only regular files are read. Reading a FIFO would wait, and a folder has no bytes of its
        // own.
        if (fs::is_regular_file(status)) {
            what += " " + torvan_test::read_file(entry.path());
        }
    }
    return seen;
}

// A cache folder that is not private is not used, and says so once: each of
// these plants a folder (and in it a file named and made as an entry) that
// must come out of two reports as it went in.
TEST_F(CachedReport, AFolderThatIsNotPrivateIsLeftAloneAndNamed) {
    const auto reference =
        run_torvan(report_words({"--format", "json"}, {"--no-cache"}), repo.path(), env());
    ASSERT_EQ(reference.exit_status, 0) << reference.err;
    // One way in which the cache folder is not private. The plant function builds it, given the
    // place of the cache folder and a private folder with two files in it. The refused path and
    // the reason are the parts of the warning that differ.
    struct Case {
        std::string name;
        std::string refused;  // the folder named, from the cache folder on
        std::string reason;
        std::function<void(const fs::path& torvan, const fs::path& elsewhere)> plant;
    };
    // Sets the mode itself, because folders are otherwise created with what the umask leaves. A
    // folder that was open by chance would give a warning other than the one a case expects.
    const auto private_folder = [](const fs::path& folder) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
    };
    const std::vector<Case> cases{
        {"records a link to another folder", "torvan/records", "is a symbolic link",
         [&](const fs::path& torvan, const fs::path& elsewhere) {
             private_folder(torvan);
             fs::create_directory_symlink(elsewhere, torvan / "records");
         }},
        {"the cache folder a link", "torvan", "is a symbolic link",
         [&](const fs::path& torvan, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, torvan);
         }},
        {"records writable by the group", "torvan/records",
         "is open to group or others (chmod 700 makes it private)",
         [&](const fs::path& torvan, const fs::path& elsewhere) {
             private_folder(torvan);
             // Here the prepared folder itself has to be the one refused, so it is moved into
             // place. The link left at its old path lets the snapshots look at the same files
             // before and after.
             fs::rename(elsewhere, torvan / "records");
             fs::create_directory_symlink(torvan / "records", elsewhere);
             fs::permissions(torvan / "records", fs::perms::owner_all | fs::perms::group_all);
         }},
        {"the cache folder readable by others", "torvan",
         "is open to group or others (chmod 700 makes it private)",
         [&](const fs::path& torvan, const fs::path& elsewhere) {
             fs::rename(elsewhere, torvan);
             fs::create_directory_symlink(torvan, elsewhere);
             fs::permissions(
                 torvan, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         }},
        {"records another user's", "torvan/records", "belongs to another user",
         [&](const fs::path& torvan, const fs::path& elsewhere) {
             private_folder(torvan);
             fs::rename(elsewhere, torvan / "records");
             fs::create_directory_symlink(torvan / "records", elsewhere);
             // Gives the folder to another user id, which only root may do. The loop below leaves
             // this case out for other users.
             ASSERT_EQ(::chown((torvan / "records").c_str(), ::geteuid() + 4242, ::getegid()), 0)
                 << "changing the owner needs root";
         }},
        {"records a file", "torvan/records", "is not a folder",
         [&](const fs::path& torvan, const fs::path& elsewhere) {
             private_folder(torvan);
             // A hard link makes both names the same file, so anything written to "records" would
             // show in the snapshot of the other folder.
             fs::create_hard_link(elsewhere / "thesis.txt", torvan / "records");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reason == "belongs to another user" && ::geteuid() != 0) {
            continue;  // only root can give a folder away
        }
        torvan_test::TempDir home;
        const auto torvan = home.path() / "torvan";
        const auto elsewhere = home.path() / "elsewhere";
        private_folder(elsewhere);
        std::ofstream(elsewhere / "thesis.txt") << "chapter one\n";
        // Has the name and the magic line of an entry. Trimming or clearing would take it if the
        // folder were used after all.
        std::ofstream(elsewhere / std::string(32, 'a')) << "torvan record cache 3\nplanted";
        c.plant(torvan, elsewhere);
        // Taken after the planting, so that the changes of mode and owner are part of what must
        // stay.
        const auto before = snapshot(elsewhere);
        const std::string said =
            "Warning: The report cache is not used: " + (home.path() / c.refused).string() + " " +
            c.reason + "; the report runs without it.\n";
        for (int run = 0; run < 2; ++run) {
            const auto report = run_torvan(report_words({"--format", "json"}), repo.path(),
                                           {"XDG_CACHE_HOME=" + home.path().string()});
            // The report still succeeds: a cache that cannot be used costs time and changes
            // nothing in the output.
            EXPECT_EQ(report.exit_status, 0) << report.err;
            EXPECT_EQ(report.out, reference.out);
            const auto at = report.err.find(said);
            EXPECT_NE(at, std::string::npos) << report.err;
            // Searching on from behind the first place found shows that the warning is given once
            // in a run.
            EXPECT_EQ(report.err.find(said, at + 1), std::string::npos) << report.err;
        }
        const auto cleared = run_torvan({"agent", "report", "--clear-cache"}, repo.path(),
                                        {"XDG_CACHE_HOME=" + home.path().string()});
        // Clearing was asked for by name, so unlike a report it ends with an error when the folder
        // is refused.
        EXPECT_EQ(cleared.exit_status, 1) << cleared.err;
        EXPECT_EQ(snapshot(elsewhere), before);
    }
}

// A FIFO at an entry's name neither holds the report up nor is replaced.
TEST_F(CachedReport, AFifoAtAnEntrysNameIsPassedOver) {
    const auto words = report_words({"--format", "json"});
    const auto first = run_torvan(words, repo.path(), env());
    ASSERT_EQ(first.exit_status, 0) << first.err;
    // Whichever entry the iterator gives first; the test does not depend on which it is.
    const auto entry = fs::directory_iterator(entries())->path();
    fs::remove(entry);
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    for (int run = 0; run < 2; ++run) {
        const auto again = run_torvan(words, repo.path(), env());
        EXPECT_EQ(again.exit_status, 0) << again.err;
        EXPECT_EQ(again.out, first.out);
        // The two other entries are still served. The checkpoint behind the FIFO is read from git
        // on each run, as nothing can be stored at its name.
        EXPECT_EQ(hits(again), 2u) << again.err;
        EXPECT_EQ(fs::status(entry).type(), fs::file_type::fifo);
    }
}

// A checkpoint whose manifest lists a transcript that is not there warns on
// every run: the cached runs print what the first printed, on both streams,
// byte for byte, in every form. So do they after a first run that gave no
// warnings at all (which then keeps nothing that would lack them).
TEST_F(CachedReport, ACachedRunPrintsWhatAFreshOneDoesOnBothStreams) {
    // The manifest names a transcript that is never added to the files, and this is what the
    // warning is about. The session's metadata is there, so the checkpoint still has a model.
    files["e5/f6a1b2c3d4/metadata.json"] =
        R"({"sessions": [{"metadata": "/e5/f6a1b2c3d4/0/metadata.json", "transcript": "/e5/f6a1b2c3d4/0/full.jsonl"}], "token_usage": {"input_tokens": 4}})";
    files["e5/f6a1b2c3d4/0/metadata.json"] = R"({"model": "claude-opus-4-6"})";
    repo.checkpoints(files);
    repo.commit_for("e5f6a1b2c3d4");
    // No log level is set, so the debug lines, which differ between a fresh and a cached run, stay
    // out of the streams compared.
    const std::vector<std::string> quiet{"XDG_CACHE_HOME=" + cache.path().string()};
    // At this level the warnings are not printed. A result kept by such a run must not silence
    // them in later ones.
    const std::vector<std::string> silent{"XDG_CACHE_HOME=" + cache.path().string(),
                                          "TORVAN_LOG_LEVEL=error"};
    for (const auto& form : EVERY_FORM) {
        SCOPED_TRACE(testing::PrintToString(form));
        // Each form starts with an empty cache, so the silent run below is the first to meet it
        // every time.
        ASSERT_EQ(run_torvan({"agent", "report", "--clear-cache"}, repo.path(), quiet).exit_status,
                  0);
        const auto fresh = run_torvan(report_words(form, {"--no-cache"}), repo.path(), quiet);
        ASSERT_EQ(fresh.exit_status, 0) << fresh.err;
        EXPECT_NE(fresh.err.find("Warning: Entire manifest listed 1 transcript(s) but none were "
                                 "readable for checkpoint e5f6a1b2c3d4"),
                  std::string::npos)
            << fresh.err;
        EXPECT_NE(fresh.err.find("Warning: Entire checkpoint cli_version '1.2.0' may be"),
                  std::string::npos)
            << fresh.err;
        ASSERT_EQ(run_torvan(report_words(form), repo.path(), silent).exit_status, 0);
        for (int run = 0; run < 3; ++run) {
            // The first two runs use one job and the last uses three, so the order of the warnings
            // must not depend on how the work was shared out.
            const auto cached =
                run_torvan(report_words(form, {"-j", run == 2 ? "3" : "1"}), repo.path(), quiet);
            EXPECT_EQ(cached.exit_status, fresh.exit_status) << run;
            EXPECT_EQ(cached.out, fresh.out) << run;
            EXPECT_EQ(cached.err, fresh.err) << run;
        }
        // Those runs were served by the cache, the warning's checkpoint too.
        const auto logged = run_torvan(report_words(form), repo.path(), env());
        EXPECT_NE(logged.err.find("Entire checkpoint e5f6a1b2c3d4 taken from the report cache"),
                  std::string::npos)
            << logged.err;
        // The three entries the other tests count and the one with the missing transcript.
        EXPECT_EQ(hits(logged), 4u) << logged.err;
    }
}

TEST_F(CachedReport, NoCacheReadsAfreshAndKeepsNothing) {
    const auto run =
        run_torvan(report_words({"--format", "json"}, {"--no-cache"}), repo.path(), env());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // Not even the folder is made, so the option leaves no trace on the disk.
    EXPECT_FALSE(fs::exists(entries()));
}

TEST_F(CachedReport, ClearCacheEmptiesItAndSaysHowMuch) {
    ASSERT_EQ(run_torvan(report_words({}), repo.path(), env()).exit_status, 0);
    ASSERT_EQ(entry_count(), 3u);
    const auto cleared = run_torvan({"agent", "report", "--clear-cache"}, repo.path(), env());
    EXPECT_EQ(cleared.exit_status, 0);
    EXPECT_EQ(cleared.out, "");
    EXPECT_NE(cleared.err.find("Emptied the report cache in " + (cache.path() / "torvan").string() +
                               ": 3 entries removed."),
              std::string::npos)
        << cleared.err;
    EXPECT_EQ(entry_count(), 0u);
    // An empty cache can be cleared again: the command succeeds and counts 0.
    const auto again = run_torvan({"agent", "report", "--clear-cache"}, repo.path(), env());
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_NE(again.err.find(": 0 entries removed."), std::string::npos) << again.err;
    EXPECT_EQ(hits(run_torvan(report_words({}), repo.path(), env())), 0u);

    // Without XDG_CACHE_HOME the cache is in HOME's .cache.
    torvan_test::TempDir home;
    // An empty XDG_CACHE_HOME counts as one that is not set. HOME points to a temporary folder, so
    // the user's own cache is not touched.
    const auto in_home = run_torvan(report_words({}), repo.path(),
                                    {"XDG_CACHE_HOME=", "HOME=" + home.path().string()});
    ASSERT_EQ(in_home.exit_status, 0) << in_home.err;
    EXPECT_TRUE(fs::is_directory(report::record_cache_entries(home.path() / ".cache" / "torvan")));
}

// A checkpoint of two sessions with their own models and sub-agent tokens
// with theirs: pricing splits its tokens by the sessions' metadata, which a
// hit must give as well, without reading any checkpoint object.
// The same checkpoints on the branch and each in a ref of its own, with the
// same commits on main. Only the transcripts' paths tell the two apart: in a
// ref they lie at the root of its tree.
class CheckpointsInRefs : public testing::Test {
  protected:
    void SetUp() override {
        // Both repositories get the same commits in the same order, since their reports are
        // compared with each other.
        for (const auto* repo : {&on_branch, &in_refs}) {
            repo->commit_for("a1b2c3d4e5f6");
            repo->commit("Plain commit");
            repo->commit_for(ULID);
            repo->commit_for("aa0000000000");
            repo->commit_for("c3d4e5f6a1b2");  // in neither
            repo->commit_for("a1b2c3d4e5f6");
        }
        FileTree branch;
        for (const auto& [id, input] :
             std::vector<std::pair<std::string, int>>{{"a1b2c3d4e5f6", 100}, {ULID, 200}}) {
            const auto folder = id.substr(0, 2) + "/" + id.substr(2);
            // Each checkpoint is built twice, with its folder in front of the paths for the branch
            // and with nothing in front for a ref. The paths inside the manifest change with it:
            // "/a1/b2c3d4e5f6/0/full.jsonl" in one and "/0/full.jsonl" in the other.
            for (const auto& root : {folder + "/", std::string()}) {
                auto& tree = root.empty() ? own[id] : branch;
                tree[root + "metadata.json"] =
                    R"({"cli_version": "0.8.1", "sessions": [{"metadata": "/)" + root +
                    R"(0/metadata.json", "transcript": "/)" + root +
                    R"(0/full.jsonl"}], "token_usage": {"input_tokens": )" + std::to_string(input) +
                    R"(, "output_tokens": 5, "api_call_count": 2}})";
                tree[root + "0/metadata.json"] =
                    R"({"model": "claude-opus-4-6", "session_id": "s"})";
                tree[root + "0/full.jsonl"] =
                    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read"}]}})"
                    "\n";
            }
        }
        branch["aa/0000000000/metadata.json"] = R"({"token_usage": {"input_tokens": 0}})";
        own["aa0000000000"]["metadata.json"] = R"({"token_usage": {"input_tokens": 0}})";
        on_branch.checkpoints(branch);
        // Each in the ref a walk of the refs picks: the shard in its own case
        // before an earlier one in the other case, else the other case.
        in_refs.ref(std::string(REFS) + "f6/a1b2c3d4e5f6", own["a1b2c3d4e5f6"]);
        // The shard is the last two characters of the id. This id ends in "HF" and its ref has
        // "hf", so it is found only if the case of the shard may differ.
        in_refs.ref(std::string(REFS) + "hf/" + ULID, own[ULID]);
        in_refs.ref(std::string(REFS) + "00/aa0000000000", own["aa0000000000"]);
        // Decoys: another case of the shard (byte order puts it first), and
        // refs whose shard or id does not match theirs.
        in_refs.ref(std::string(REFS) + "F6/a1b2c3d4e5f6",
                    {{"metadata.json", R"({"token_usage": {"input_tokens": 999999}})"}});
        // The id c3d4e5f6a1b2 needs the shard "b2". Two of these refs have another shard, and one
        // has the right shard with the id in upper case. The checkpoint must be reported as
        // missing, and the large token count would show if one of them were read.
        for (const auto* ref : {"zz/c3d4e5f6a1b2", "b2/C3D4E5F6A1B2", "b1/c3d4e5f6a1b2"}) {
            in_refs.ref(std::string(REFS) + ref,
                        {{"metadata.json", R"({"token_usage": {"input_tokens": 999999}})"}});
        }
    }

    std::vector<std::string> env(const torvan_test::TempDir& cache) const {
        return {"XDG_CACHE_HOME=" + cache.path().string(), "TORVAN_LOG_LEVEL=debug"};
    }
    // The output with each transcript's path taken relative to its
    // checkpoint's tree.
    static std::string relative_transcripts(std::string out) {
        for (const auto& folder :
             {std::string("a1/b2c3d4e5f6/"), std::string(ULID).insert(2, "/").append("/")}) {
            // The search goes on from the same position, because the erase has moved the following
            // text there.
            for (auto at = out.find(folder); at != std::string::npos; at = out.find(folder, at)) {
                out.erase(at, folder.size());
            }
        }
        return out;
    }

    static constexpr std::string_view REFS = "refs/entire/checkpoints/";
    static constexpr const char* ULID = "01KXDSREBG8S07KQ15HHD21NHF";
    CheckpointRepo on_branch;
    CheckpointRepo in_refs;
    // The tree of each checkpoint that gets a ref, by id, with its paths starting at the root.
    std::map<std::string, FileTree> own;
    // One cache for each repository, so that a hit in one cannot come from what the other stored.
    torvan_test::TempDir branch_cache;
    torvan_test::TempDir refs_cache;
};

TEST_F(CheckpointsInRefs, GiveTheSameReportAsOnTheBranchFirstAndCached) {
    for (const auto& form : EVERY_FORM) {
        // The branch without a cache is the measure for all the runs below, those on the branch
        // included.
        const auto reference =
            run_torvan(report_words(form, {"--no-cache"}), on_branch.path(), env(branch_cache));
        ASSERT_EQ(reference.exit_status, 0) << reference.err;
        const auto expected = relative_transcripts(reference.out);
        for (const auto* repo : {&on_branch, &in_refs}) {
            const auto& cache = repo == &in_refs ? refs_cache : branch_cache;
            const auto fresh =
                run_torvan(report_words(form, {"--no-cache"}), repo->path(), env(cache));
            const auto filling = run_torvan(report_words(form), repo->path(), env(cache));
            const auto hitting =
                run_torvan(report_words(form, {"-j", "2"}), repo->path(), env(cache));
            for (const auto* run : {&fresh, &filling, &hitting}) {
                EXPECT_EQ(run->exit_status, 0) << run->err;
                EXPECT_EQ(relative_transcripts(run->out), expected) << form[1];
            }
            // a1b2, the ULID and aa00; c3d4 is stored nowhere.
            EXPECT_EQ(cache_hits(hitting), 3u) << hitting.err;
            // Only the repository with refs has no checkpoint branch, and its message must list
            // each place that was searched. The cached run has to give it as well, since a missing
            // checkpoint is not kept as an entry.
            if (repo == &in_refs) {
                for (const auto* run : {&fresh, &hitting}) {
                    EXPECT_NE(run->err.find("c3d4e5f6a1b2 is not in this repository: no branch "
                                            "entire/checkpoints/v1 nor "
                                            "refs/remotes/origin/entire/checkpoints/v1; no folder "
                                            "c3/d4e5f6a1b2 in the branch entire/checkpoints/v1; "
                                            "no ref refs/entire/checkpoints/b2/c3d4e5f6a1b2"),
                              std::string::npos)
                        << run->err;
                }
            }
        }
    }
    // The decoys' tokens never count.
    const auto json =
        run_torvan(report_words({"--format", "json"}), in_refs.path(), env(refs_cache));
    EXPECT_EQ(json.out.find("999999"), std::string::npos) << json.out;
}

// One checkpoint whose tokens belong to three models. The sessions have 100,000 and 50,000 input
// tokens, which make up the manifest's 150,000, and the sub-agents' 20,000 are listed apart with a
// model of their own. Splitting them needs the metadata of both sessions, so a priced hit must
// hold that too.
class PricedCachedReport : public testing::Test {
  protected:
    void SetUp() override {
        const std::string folder = "d4/e5f6a1b2c3";
        files[folder + "/metadata.json"] =
            R"({"cli_version": "0.8.1", "sessions": [{"metadata": "/d4/e5f6a1b2c3/0/metadata.json", "transcript": "/d4/e5f6a1b2c3/0/full.jsonl"}, {"metadata": "/d4/e5f6a1b2c3/1/metadata.json", "transcript": "/d4/e5f6a1b2c3/1/full.jsonl"}], "token_usage": {"input_tokens": 150000, "output_tokens": 15000, "api_call_count": 3, "subagent_tokens": {"model": "claude-haiku-4-5", "input_tokens": 20000, "output_tokens": 2000}}})";
        files[folder + "/0/metadata.json"] =
            R"({"model": "claude-opus-4-6", "session_id": "s0", "token_usage": {"input_tokens": 100000, "output_tokens": 10000}})";
        files[folder + "/1/metadata.json"] =
            R"({"model": "gpt-5.5", "session_id": "s1", "token_usage": {"input_tokens": 50000, "output_tokens": 5000}})";
        // The transcripts are there but hold only an empty object, so the token figures come from
        // the metadata files.
        files[folder + "/0/full.jsonl"] = "{}\n";
        files[folder + "/1/full.jsonl"] = "{}\n";
        repo.checkpoints(files);
        repo.commit_for("d4e5f6a1b2c3");
    }

    std::vector<std::string> env() const {
        return {"XDG_CACHE_HOME=" + cache.path().string(), "TORVAN_LOG_LEVEL=debug"};
    }

    FileTree files;
    CheckpointRepo repo;
    torvan_test::TempDir cache;
};

TEST_F(PricedCachedReport, AHitPricesEachModelAsAFreshReadAndReadsNoObject) {
    for (const auto& form :
         std::vector<std::vector<std::string>>{{"--format", "json"}, {"--format", "csv"}}) {
        const auto fresh = run_torvan(report_words(form, {"--no-cache"}), repo.path(), env());
        ASSERT_EQ(fresh.exit_status, 0) << fresh.err;
        if (form[1] == "json") {
            // Each session's model and the sub-agents' own have a row of their own.
            const auto doc = Json::parse(fresh.out);
            std::vector<std::string> models;
            for (const auto& row : doc["models"]) {
                models.push_back(row["model"].get<std::string>());
                // A row without a price would hold something other than a number here.
                EXPECT_TRUE(row["cost_usd"].is_number()) << row.dump();
            }
            // Sorted because the test asks which models have a row, not in which order they come.
            std::sort(models.begin(), models.end());
            EXPECT_EQ(models,
                      (std::vector<std::string>{"claude-haiku-4-5", "claude-opus-4-6", "gpt-5.5"}));
        }
        // An entry kept without the cost estimate has no pricing inputs: the
        // priced report reads the checkpoint again and keeps them.
        ASSERT_EQ(run_torvan(report_words(form, {"--no-cost"}), repo.path(), env()).exit_status, 0);
        const auto filling = run_torvan(report_words(form), repo.path(), env());
        EXPECT_EQ(filling.out, fresh.out);
        // The entry from the run without costs must not count as a hit, even though the telemetry
        // in it would do.
        EXPECT_EQ(filling.err.find("from the report cache"), std::string::npos) << filling.err;

        // Put in place only now, so the git calls of the runs above are not among those looked at.
        FakeGit git(FakeGit::recording_real_git());
        const auto hitting = run_torvan(report_words(form), repo.path(), env());
        EXPECT_EQ(hitting.out, fresh.out);
        EXPECT_NE(hitting.err.find("from the report cache"), std::string::npos) << hitting.err;
        // cat-file is the git command that reads objects. Without it the sessions' metadata can
        // only have come from the entry.
        for (const auto& words : git.invocations(false)) {
            EXPECT_EQ(std::find(words.begin(), words.end(), "cat-file"), words.end())
                << testing::PrintToString(words);
        }
        // The next form begins with an empty cache again. Otherwise its run without costs would
        // find the priced entries, and the step from an unpriced to a priced one would not be
        // tested.
        ASSERT_EQ(run_torvan({"agent", "report", "--clear-cache"}, repo.path(), env()).exit_status,
                  0);
    }
}

TEST_F(PricedCachedReport, ACheckpointMissingFromTheBranchNeedsNoObjectEither) {
    // A commit that names a checkpoint stored nowhere. It cannot have an entry, so each run has to
    // find out anew that it is missing.
    repo.commit_for("0123456789ab");
    const auto words = report_words({"--format", "json"});
    const auto fresh =
        run_torvan(report_words({"--format", "json"}, {"--no-cache"}), repo.path(), env());
    ASSERT_EQ(fresh.exit_status, 0) << fresh.err;
    // Fills the cache for the checkpoint that does exist, so that the run recorded below has no
    // other reason to read an object.
    ASSERT_EQ(run_torvan(words, repo.path(), env()).out, fresh.out);
    FakeGit git(FakeGit::recording_real_git());
    const auto hitting = run_torvan(words, repo.path(), env());
    EXPECT_EQ(hitting.out, fresh.out);
    // The message names the folder that was looked for in the branch. The listing is enough to
    // tell that it is not there, which is why no object is read.
    EXPECT_NE(hitting.err.find("0123456789ab is not in this repository: no folder 01/23456789ab in "
                               "the branch entire/checkpoints/v1"),
              std::string::npos)
        << hitting.err;
    for (const auto& invocation : git.invocations(false)) {
        EXPECT_EQ(std::find(invocation.begin(), invocation.end(), "cat-file"), invocation.end())
            << testing::PrintToString(invocation);
    }
}

}  // namespace
}  // namespace entire_test
