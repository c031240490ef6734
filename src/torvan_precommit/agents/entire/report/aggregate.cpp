// The totals of a report: every distinct checkpoint counted once, by the
// first commit in history order that links it.
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace torvan_precommit::agents::entire::report {

namespace {

// Counts keyed by name, kept in first-seen order so that ties stay stable.
class OrderedCounter {
  public:
    // try_emplace stores the position the new row is about to take, so it has to run before the
    // push_back. A name seen again keeps its place and only gains count: a 2, b 5, a 1 leaves a at
    // 3 ahead of b at 5.
    void add(const std::string& name, std::int64_t count) {
        const auto [it, fresh] = index_.try_emplace(name, rows_.size());
        if (fresh) {
            rows_.push_back({name, 0, false});
        }
        rows_[it->second].count += count;
    }
    // Callable only on an expiring counter, because the rows are moved out and the index then
    // holds positions of rows that are gone.
    std::vector<NameCount> most_first(std::string_view product_prefix) && {
        for (auto& row : rows_) {
            row.product = util::starts_with(row.name, product_prefix);
        }
        // The stable sort is what keeps equal counts in first-seen order: a 3, b 5, c 3 becomes b,
        // a, c.
        std::stable_sort(rows_.begin(), rows_.end(),
                         [](const NameCount& a, const NameCount& b) { return a.count > b.count; });
        return std::move(rows_);
    }

  private:
    // Holds positions, not pointers: rows_ may reallocate as it grows, which would leave pointers
    // dangling.
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<NameCount> rows_;
};

// The weight that orders both the model rows and the author rows. The separate subagent sum takes
// no part in it.
Sum token_weight(const Totals& totals) {
    return totals.input + totals.output;
}

// The row key when periods are authors. Name and email both enter it, so two authors with the same
// name keep separate rows.
std::string author_text(const CommitResult& commit) {
    return commit.author_name + " <" + commit.author_email + ">";
}

// Unpriced tokens by model in first-seen order, found through an index so
// that many distinct models stay linear, as the model rows do.
class UnpricedRows {
  public:
    // Works part by part, since one checkpoint can hold priced and unpriced models side by side;
    // only the parts without a price leave tokens here.
    void add(const CheckpointCost& cost) {
        for (const auto& part : cost.parts) {
            if (part.usd) {
                continue;
            }
            const auto [it, fresh] = index_.try_emplace(part.model, rows_.size());
            if (fresh) {
                rows_.push_back({part.model, {}});
            }
            add_tokens(rows_[it->second].tokens, part.tokens);
            // Subagent tokens join the row of the same model, unlike in add_models, which keeps
            // them in a sum of their own.
            add_tokens(rows_[it->second].tokens, part.subagent);
        }
    }
    // Most tokens (input plus output) first; ties in first-seen order.
    std::vector<UnpricedRow> most_first() && {
        // The comparison adds with saturation, so that two very large counters cannot overflow and
        // put the heaviest row in the wrong place.
        std::stable_sort(rows_.begin(), rows_.end(),
                         [](const UnpricedRow& a, const UnpricedRow& b) {
                             return base::saturating_add(a.tokens.input, a.tokens.output) >
                                    base::saturating_add(b.tokens.input, b.tokens.output);
                         });
        return std::move(rows_);
    }

  private:
    // The key is optional because a part may name no model; all such parts share one row.
    std::unordered_map<std::optional<std::string>, std::size_t> index_;
    std::vector<UnpricedRow> rows_;
};

// Leaves totals.subagent alone: add_models adds to it separately, and add_agents does not fill it.
void add_counters(Totals& totals, const base::TokenCounters& tokens, std::int64_t api_calls) {
    totals.input += tokens.input;
    totals.output += tokens.output;
    totals.cache_read += tokens.cache_read;
    totals.cache_creation += tokens.cache_creation;
    totals.input_uncached += tokens.input_uncached;
    totals.api_calls += api_calls;
}

// Model rows in first-seen order, found through an index so that many distinct
// models stay linear.
struct ModelRows {
    std::vector<ModelRow> rows;
    std::unordered_map<std::optional<std::string>, std::size_t> index;  // model -> row

    // The returned reference holds only until the next call that adds a row, since push_back may
    // move the rows. add_models fetches it anew for each part.
    ModelRow& of(const std::optional<std::string>& model) {
        const auto [it, fresh] = index.try_emplace(model, rows.size());
        if (fresh) {
            rows.push_back({model, 0, {}, {}});
        }
        return rows[it->second];
    }
};

// The models of a checkpoint, by the rule its cost follows (split_by_model):
// each row's tokens are the tokens its cost prices, so the rows add up to the
// totals and a row's cost is its tokens' cost. A checkpoint without tokens
// counts under the record's model.
void add_models(ModelRows& models, const CheckpointResult& checkpoint) {
    // The record must be present; summarize passes over checkpoints without one before it calls
    // this.
    const auto& record = *checkpoint.record;
    const auto parts =
        checkpoint.cost ? checkpoint.cost->parts : split_by_model(record, checkpoint.part);
    if (parts.empty()) {
        ++models.of(record.model).checkpoints;
        return;
    }
    for (const auto& part : parts) {
        auto& row = models.of(part.model);
        // A checkpoint split over two models adds one to both rows, so the rows' checkpoint counts
        // can add up to more than unique_checkpoints.
        ++row.checkpoints;
        add_counters(row.totals, part.tokens, part.api_calls);
        // Turning the first operand into a Sum makes the addition run in that type and not in the
        // counters' own.
        row.totals.subagent += Sum{part.subagent.input} + part.subagent.output;
        if (checkpoint.cost) {
            row.cost.add(part);
        }
    }
}

void add_agents(std::vector<AgentRow>& agents, const detail::CheckpointParts& part) {
    for (const auto& session : part.sessions) {
        auto row = std::find_if(agents.begin(), agents.end(), [&](const AgentRow& candidate) {
            return candidate.agent == session.agent;
        });
        if (row == agents.end()) {
            agents.push_back({session.agent, {}, 0, {}, 0});
            // push_back may reallocate and invalidates the old end iterator, so the position of
            // the new row is taken afresh.
            row = agents.end() - 1;
        }
        ++row->sessions;
        for (const auto& usage : session.models) {
            add_counters(row->totals, usage.tokens, usage.api_call_count);
        }
        row->tool_calls += session.part_tool_calls;
        // Labels stay distinct and in first-seen order; a session without a label still counts in
        // the row.
        if (session.label && std::find(row->labels.begin(), row->labels.end(), *session.label) ==
                                 row->labels.end()) {
            row->labels.push_back(*session.label);
        }
    }
}

}  // namespace

// Adds the record's own counters, whatever its split by model. Summary, author, period and
// repository rows all go through here, so their totals are built the same way.
void add_record(Totals& totals, const base::AgentTelemetry& record) {
    totals.input += record.tokens.input;
    totals.output += record.tokens.output;
    totals.cache_read += record.tokens.cache_read;
    totals.cache_creation += record.tokens.cache_creation;
    totals.input_uncached += record.tokens.input_uncached;
    if (record.subagent_tokens) {
        totals.subagent += Sum{record.subagent_tokens->input} + record.subagent_tokens->output;
    }
    totals.api_calls += record.api_call_count;
}

// A record without attribution leaves the sum untouched, its checkpoint count included, so that
// count covers just the checkpoints that carry line numbers. Human-modified lines come from the
// part's committed_lines and are 0 without them.
void add_attribution(AttributionSum& sum, const base::AgentTelemetry& record,
                     const std::optional<detail::CheckpointParts>& part) {
    if (!record.agent_attribution) {
        return;
    }
    const auto& attribution = *record.agent_attribution;
    const auto* lines = part && part->committed_lines ? &*part->committed_lines : nullptr;
    const Sum modified = lines != nullptr ? lines->human_modified : 0;
    sum.agent_lines += attribution.agent_lines;
    sum.human_added += attribution.human_added;
    sum.human_modified += modified;
    // The stored total wins when there is one. Otherwise the total is built from its pieces: 30
    // agent, 10 added and 5 modified lines give 45 committed.
    sum.committed += lines != nullptr && lines->total_committed
                         ? Sum{*lines->total_committed}
                         : Sum{attribution.agent_lines} + attribution.human_added + modified;
    ++sum.checkpoints;
}

// The share of the summed lines, not a mean of shares: 90 of 100 and 0 of 300 give 22.5, where
// averaging would give 45. With nothing committed there is no share, which also avoids dividing by
// zero.
std::optional<double> AttributionSum::percentage() const {
    if (committed <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(agent_lines) / static_cast<double>(committed) * 100.0;
}

void CostSum::add(const CheckpointCost& cost) {
    for (const auto& part : cost.parts) {
        add(part);
    }
}

// The two flags are independent. Parts of 0.50, no price and 0.25 leave usd at 0.75 with both
// flags set, which tells a reader of the sum that the amount is partial.
void CostSum::add(const CostPart& part) {
    if (part.usd) {
        usd += *part.usd;
        priced = true;
    } else {
        unpriced = true;
    }
}

// Gives one line per distinct message, in the order first met. A message raised by three counted
// checkpoints names the first and ends in "and 2 more checkpoints".
std::vector<std::string> checkpoint_warnings(const std::vector<CommitResult>& commits) {
    struct Seen {
        std::string first;  // the message with the checkpoint and commit that gave it first
        std::int64_t more = 0;
    };
    std::vector<Seen> seen;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& commit : commits) {
        for (const auto& checkpoint : commit.checkpoints) {
            if (checkpoint.shared_with) {
                continue;  // its counting commit names it
            }
            for (const auto& message : checkpoint.warnings) {
                // The bare message is the key; with the checkpoint and commit already appended,
                // equal warnings would no longer match.
                const auto [it, fresh] = index.try_emplace(message, seen.size());
                if (fresh) {
                    seen.push_back(
                        {message + " (checkpoint " + checkpoint.id + ", commit " +
                             commit.hash.substr(0, 7) +
                             (commit.repository.empty() ? std::string()
                                                        : " in repository " + commit.repository) +
                             ")",
                         0});
                } else {
                    ++seen[it->second].more;
                }
            }
        }
    }
    std::vector<std::string> lines;
    lines.reserve(seen.size());
    // The tail is added only after the whole pass, when the number of repeats is final.
    for (auto& entry : seen) {
        if (entry.more > 0) {
            entry.first += " and " + std::to_string(entry.more) + " more checkpoint" +
                           (entry.more == 1 ? "" : "s");
        }
        lines.push_back(std::move(entry.first));
    }
    return lines;
}

// Fills in the costs that summarize and add_repositories merely read, so it has to run on a commit
// before they do. A checkpoint without a record is left as it was.
void price_commit(CommitResult& commit, const PriceTable& table) {
    for (auto& checkpoint : commit.checkpoints) {
        if (checkpoint.record) {
            checkpoint.cost =
                price_record(*checkpoint.record, checkpoint.part, table, checkpoint.counted_epoch);
        }
    }
}

// Uses the time zone of the process. localtime_r writes to the caller's struct, so calls do not
// overwrite each other's result as they could in localtime's shared buffer.
std::tm local_time(std::int64_t epoch) {
    std::tm local{};
    const std::time_t seconds = epoch;
    localtime_r(&seconds, &local);
    return local;
}

// Fields are padded with zeros, so for years of equal length text order is date order, which the
// map in summarize relies on.
std::string period_key(Period period, const std::tm& local) {
    const char* format = "%Y-%m-%d";
    switch (period) {
        case Period::week:
            // Week numbers need the ISO year %G: Monday 2024-12-30 belongs to 2025-W01, and %Y
            // would file it under 2024-W01.
            format = "%G-W%V";  // ISO 8601 week: Monday first, week 1 holds the first Thursday
            break;
        case Period::month:
            format = "%Y-%m";
            break;
        // Only day is meant to use the default format. summarize takes the author and repository
        // keys from the commit and asks for no key at all under none.
        case Period::day:
        case Period::none:
        case Period::author:
        case Period::repository:
            break;
    }
    // Room for the longest key: a sign, a ten-digit year, month and day take 17 characters.
    char text[32];
    const auto length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

// Makes one pass over the commits, then sorts and moves the collected rows into the result. The
// order of `commits` matters, because ties and repository rows follow what was seen first. Costs
// appear only where price_commit has already set them.
Summary summarize(const std::vector<CommitResult>& commits, Period by, const LocalTime& to_local) {
    Summary summary;
    ModelRows models;
    OrderedCounter tools;
    OrderedCounter skills;
    std::map<std::string, PeriodRow> periods;
    // The map orders its rows by key, so the order of first appearance has to be kept beside it
    // for repositories.
    std::vector<std::string> first_seen;  // the period keys in history order
    std::vector<AuthorRow> authors;
    std::unordered_map<std::string, std::size_t> author_index;
    UnpricedRows unpriced;

    for (const auto& commit : commits) {
        ++summary.commits;
        if (const auto& epoch = commit.committed_epoch) {
            // value_or lets the first dated commit stand as its own bound. Both bounds are
            // compared every time because history need not be in date order: 300, 100, 200 gives
            // 100 to 300.
            summary.first_epoch = std::min(summary.first_epoch.value_or(*epoch), *epoch);
            summary.last_epoch = std::max(summary.last_epoch.value_or(*epoch), *epoch);
        } else {
            ++summary.undated;
        }
        // Stays null when no grouping is asked for; the later steps test it before they touch a
        // period row.
        PeriodRow* period = nullptr;
        if (by != Period::none) {
            // Undated commits share a row of their own, after every period.
            const auto key = by == Period::author       ? author_text(commit)
                             : by == Period::repository ? commit.repository
                             : commit.committed_epoch
                                 ? period_key(by, to_local(*commit.committed_epoch))
                                 : std::string(UNDATED);
            const auto [at, fresh] = periods.try_emplace(key);
            if (fresh) {
                first_seen.push_back(key);
            }
            // Map nodes do not move when others are inserted, so this pointer stays good for the
            // rest of the commit.
            period = &at->second;
            period->period = key;
            ++period->commits;
        }
        // The null character keeps the two fields apart: without it, "ab" with "c" and "a" with
        // "bc" would be one author.
        const auto author_key = commit.author_name + '\0' + commit.author_email;
        const auto [author_it, new_author] = author_index.try_emplace(author_key, authors.size());
        if (new_author) {
            authors.push_back({commit.author_name, commit.author_email, 0, 0, 0, {}, {}, {}});
        }
        // This reference is good until the next commit, since the vector grows only just above.
        AuthorRow& author = authors[author_it->second];
        ++author.commits;
        if (commit.checkpoints.empty()) {
            ++summary.no_trailer;
        }
        bool with_record = false;
        bool sharing = false;
        for (const auto& checkpoint : commit.checkpoints) {
            // Set before the shared check, so a commit whose checkpoints are all counted elsewhere
            // still counts as having a record. The same commit can also count in commits_sharing.
            with_record = with_record || checkpoint.record.has_value();
            if (checkpoint.shared_with) {
                sharing = true;
                // Skipping here keeps a checkpoint linked by several commits from adding its
                // tokens, lines and cost more than once.
                continue;
            }
            if (!checkpoint.record) {
                switch (checkpoint.reason) {
                    // Adds nothing here, as no_trailer is counted per commit above.
                    case NoRecordReason::no_trailer:
                        break;
                    case NoRecordReason::not_stored_here:
                        ++summary.not_stored_here;
                        break;
                    case NoRecordReason::no_usable_telemetry:
                        ++summary.no_usable_telemetry;
                        break;
                    case NoRecordReason::unreadable:
                        // Kept by id and commit rather than as a number, so that each one can be
                        // named.
                        summary.unreadable.push_back({checkpoint.id, commit.hash});
                        break;
                }
                continue;
            }
            const auto& record = *checkpoint.record;
            ++summary.unique_checkpoints;
            add_record(summary.totals, record);
            add_attribution(summary.attribution, record, checkpoint.part);
            ++author.checkpoints;
            add_record(author.totals, record);
            add_attribution(author.attribution, record, checkpoint.part);
            if (checkpoint.cost) {
                summary.cost.add(*checkpoint.cost);
                author.cost.add(*checkpoint.cost);
                unpriced.add(*checkpoint.cost);
            }

            add_models(models, checkpoint);
            if (checkpoint.part) {
                add_agents(summary.agents, *checkpoint.part);
            }

            // Tools and skills of the checkpoint's own part, so that a session
            // stored in several checkpoints counts each call once.
            const auto& breakdown =
                checkpoint.part ? checkpoint.part->tool_breakdown : record.tool_breakdown;
            if (breakdown) {
                for (const auto& [name, count] : *breakdown) {
                    tools.add(name, count);
                }
            }
            // When the part exists its list is used even if empty; the record's list stands in
            // only for a missing part.
            const auto* used = checkpoint.part
                                   ? &checkpoint.part->skills_used
                                   : (record.skills_used ? &*record.skills_used : nullptr);
            if (used != nullptr) {
                for (const auto& skill : *used) {
                    skills.add(skill, 1);
                }
            }
            // The period row takes in the same counted checkpoints as the summary, so the rows add
            // up to its totals.
            if (period != nullptr) {
                ++period->checkpoints;
                add_record(period->totals, record);
                add_attribution(period->attribution, record, checkpoint.part);
                if (checkpoint.cost) {
                    period->cost.add(*checkpoint.cost);
                }
            }
        }
        // Once per commit, however many of its checkpoints have a record.
        if (with_record) {
            ++author.commits_with_record;
            ++summary.commits_with_record;
            if (period != nullptr) {
                ++period->commits_with_record;
            }
        }
        if (sharing) {
            ++summary.commits_sharing;
        }
    }

    // Sorting waits until the totals are final. It also breaks the positions in models.index, so
    // models.of must not be called after this.
    std::stable_sort(models.rows.begin(), models.rows.end(),
                     [](const ModelRow& a, const ModelRow& b) {
                         return token_weight(a.totals) > token_weight(b.totals);
                     });
    summary.models = std::move(models.rows);
    // Agents rank by sessions, while models and authors rank by tokens.
    std::stable_sort(summary.agents.begin(), summary.agents.end(),
                     [](const AgentRow& a, const AgentRow& b) { return a.sessions > b.sessions; });
    std::stable_sort(authors.begin(), authors.end(), [](const AuthorRow& a, const AuthorRow& b) {
        return token_weight(a.totals) > token_weight(b.totals);
    });
    summary.authors = std::move(authors);
    summary.unpriced = std::move(unpriced).most_first();
    summary.tools = std::move(tools).most_first(TORVAN_KEY_PREFIX);
    summary.skills = std::move(skills).most_first(detail::TORVAN_SKILL_PREFIX);
    // Repositories in the order they were read; authors and dates by key.
    if (by == Period::repository) {
        for (const auto& key : first_seen) {
            // first_seen gains a key exactly when the map does, so at() finds every key and no row
            // is moved out twice.
            summary.periods.push_back(std::move(periods.at(key)));
        }
    } else {
        for (auto& [key, row] : periods) {
            summary.periods.push_back(std::move(row));
        }
    }
    // A date key's year has four digits up to 9999 and five after it (the
    // last instants of 9999 are in 10000 east of UTC): the shorter key first
    // keeps the periods oldest first, the undated row after them.
    if (by != Period::author && by != Period::repository && by != Period::none) {
        // Text order would put 10000-01-01 before 9999-12-31. Ranking by length puts the
        // 10-character key before the 11-character one, and the stable sort keeps the map's order
        // among keys of equal length. The undated row takes the largest rank.
        std::stable_sort(summary.periods.begin(), summary.periods.end(),
                         [](const PeriodRow& a, const PeriodRow& b) {
                             const auto rank = [](const PeriodRow& row) {
                                 return row.period == UNDATED
                                            ? std::numeric_limits<std::size_t>::max()
                                            : row.period.size();
                             };
                             return rank(a) < rank(b);
                         });
    }
    return summary;
}

// Starts from an empty list, so a second call replaces the rows instead of doubling them. Each
// repository gets a row in the given order, with zeros if no commit belongs to it.
void add_repositories(Summary& summary, const std::vector<Repository>& repositories,
                      const std::vector<CommitResult>& commits) {
    summary.repositories.clear();
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& repository : repositories) {
        index.try_emplace(repository.name, summary.repositories.size());
        summary.repositories.push_back({repository.name, repository.origin, 0, 0, 0, {}, {}, {}});
    }
    // Per id: the first repository that links it, and whether another does.
    struct Linked {
        std::size_t first;
        bool several = false;
    };
    std::unordered_map<std::string, Linked> linked;
    for (const auto& commit : commits) {
        const auto found = index.find(commit.repository);
        // A commit of a repository outside the list adds to no row, and its links are not noted
        // either.
        if (found == index.end()) {
            continue;
        }
        auto& row = summary.repositories[found->second];
        ++row.commits;
        bool with_record = false;
        for (const auto& checkpoint : commit.checkpoints) {
            // Noted before the checks below, so shared checkpoints and those without a record
            // count as links too. An id linked from rows 0, 0 and 1 becomes `several` at the third
            // link.
            const auto [it, fresh] = linked.try_emplace(checkpoint.id, Linked{found->second});
            if (!fresh && it->second.first != found->second) {
                it->second.several = true;
            }
            with_record = with_record || checkpoint.record.has_value();
            if (checkpoint.shared_with || !checkpoint.record) {
                continue;  // counted by an earlier commit of this repository, or nothing to count
            }
            ++row.checkpoints;
            add_record(row.totals, *checkpoint.record);
            add_attribution(row.attribution, *checkpoint.record, checkpoint.part);
            if (checkpoint.cost) {
                row.cost.add(*checkpoint.cost);
            }
        }
        if (with_record) {
            ++row.commits_with_record;
        }
    }
    // Counts ids, not links: an id found in three repositories adds one.
    summary.ids_in_several_repositories = std::count_if(
        linked.begin(), linked.end(), [](const auto& entry) { return entry.second.several; });
}

}  // namespace torvan_precommit::agents::entire::report
