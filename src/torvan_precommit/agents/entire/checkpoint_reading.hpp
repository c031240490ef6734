// Reading one checkpoint through an ObjectReader: where it is stored, its
// metadata and its transcripts. Both readers (one git call per read, batch)
// share this code.
#pragma once

#include "torvan_precommit/agents/entire/lines.hpp"
#include "torvan_precommit/agents/entire/object_reader.hpp"
#include "torvan_precommit/util/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::detail {

// Where a checkpoint's files are: a revision, the checkpoint folder inside its
// tree, and the files below that folder.
struct CheckpointStore {
    std::string rev;                 // what git is handed before the ":" of every read
    std::string folder;              // "<shard>/<rest>" on the branch, "" in a ref's own tree
    std::vector<std::string> files;  // every file below the folder, relative to it

    // The tree path of `name` inside the checkpoint folder.
    std::string path(std::string_view name) const;
};

// The store that holds the checkpoint, or nullopt when none does.
std::optional<CheckpointStore> find_checkpoint(ObjectReader& reader,
                                               std::string_view checkpoint_id);

// A file of the store parsed as one JSON document of any kind; nullopt when it
// is missing, unreadable, not valid JSON or the literal null.
std::optional<util::Json> read_json(ObjectReader& reader, std::string_view rev,
                                    std::string_view path, const GitLimits& limits);

// A file of the store, trimmed and split into lines; nullopt when it is
// missing or unreadable.
std::optional<TranscriptLines> read_lines(ObjectReader& reader, std::string_view rev,
                                          std::string_view path, const GitLimits& limits);

// The checkpoint metadata object (composed in the current layout), or nullopt.
std::optional<util::Json> read_checkpoint_metadata(ObjectReader& reader,
                                                   const CheckpointStore& store,
                                                   const GitLimits& limits);

// All session transcripts of the checkpoint joined into one list of lines, or
// nullopt when none was read.
std::optional<TranscriptLines> read_transcript_lines(ObjectReader& reader,
                                                     const CheckpointStore& store,
                                                     std::string_view checkpoint_id,
                                                     const GitLimits& limits);

}  // namespace torvan_precommit::agents::entire::detail
