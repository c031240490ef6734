#include "torvan_precommit/agents/entire/report/runner.hpp"

#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/held_bounds.hpp"
#include "torvan_precommit/util/memory_budget.hpp"
#include "torvan_precommit/util/parallel_runs.hpp"

#include <spdlog/sinks/base_sink.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace torvan_precommit::agents::entire::report {

namespace {

constexpr std::chrono::milliseconds PROGRESS_TICK{100};
constexpr std::size_t NO_CHECKPOINT = static_cast<std::size_t>(-1);

// The checkpoint this worker thread is reading, for the warnings it gives.
thread_local std::size_t current_checkpoint = NO_CHECKPOINT;

// Stands in for the module logger's sinks while the workers run: warnings of
// a checkpoint are kept with it, to be shown after the report in history order
// (never onto the progress bar's line); anything else goes on as before.
class WarningCollector : public spdlog::sinks::base_sink<std::mutex> {
  public:
    WarningCollector(std::vector<spdlog::sink_ptr> passthrough, std::size_t ids)
        : passthrough_(std::move(passthrough)), warnings_(ids) {}
    std::vector<std::vector<std::string>> take() {
        std::lock_guard lock(mutex_);
        return std::move(warnings_);
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (msg.level >= spdlog::level::warn && current_checkpoint < warnings_.size()) {
            auto& list = warnings_[current_checkpoint];
            std::string text(msg.payload.data(), msg.payload.size());
            note_read_warning(text);  // kept with the checkpoint's cache entry
            if (std::find(list.begin(), list.end(), text) == list.end()) {
                list.push_back(std::move(text));
            }
            return;
        }
        for (const auto& target : passthrough_) {
            if (target->should_log(msg.level)) {
                target->log(msg);
            }
        }
    }
    void flush_() override {
        for (const auto& target : passthrough_) {
            target->flush();
        }
    }

  private:
    std::vector<spdlog::sink_ptr> passthrough_;
    std::vector<std::vector<std::string>> warnings_;
};

// Puts a collector in place of the logger's sinks for its lifetime.
class CollectedWarnings {
  public:
    CollectedWarnings(std::shared_ptr<spdlog::logger> logger, std::size_t ids)
        : logger_(std::move(logger)),
          saved_(logger_->sinks()),
          collector_(std::make_shared<WarningCollector>(saved_, ids)) {
        logger_->sinks() = {collector_};
    }
    CollectedWarnings(const CollectedWarnings&) = delete;
    CollectedWarnings& operator=(const CollectedWarnings&) = delete;
    ~CollectedWarnings() { logger_->sinks() = saved_; }
    std::vector<std::vector<std::string>> take() { return collector_->take(); }

  private:
    std::shared_ptr<spdlog::logger> logger_;
    std::vector<spdlog::sink_ptr> saved_;
    std::shared_ptr<WarningCollector> collector_;
};

// Writes to a batch child whose reader went away must show as EPIPE, not end
// the program.
void block_sigpipe_here() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// 9999-12-31T00:00:00Z: later than any price's start.
constexpr std::int64_t LAST_DAY_OF_9999 = 253402214400;

// Whether `candidate`, met later in history order, counts a checkpoint that
// `current` also carries: the oldest committer date counts it, a tie goes to
// the later in history order, and an undated commit never takes it from a
// dated one.
bool counts_before(const detail::HistoryCommit& candidate, const detail::HistoryCommit& current) {
    if (!current.committed_epoch) {
        return true;
    }
    return candidate.committed_epoch && *candidate.committed_epoch <= *current.committed_epoch;
}

// What `read` gives or, when it ran out of memory or met a line or document
// past its bound, the checkpoint unreadable with that reason: nothing of it is
// kept in the cache, the report goes on, and `renew` asks for a new reader,
// whose child may be part way through an answer.
template <typename Read>
CheckpointRead read_or_unreadable(Read&& read, std::string_view checkpoint_id, bool& renew) {
    try {
        return read();
    } catch (...) {
        auto why = detail::resource_failure_reason(std::current_exception());
        if (!why) {
            throw;
        }
        renew = true;
        base::module_logger(std::string(detail::LOGGER_NAME))
            ->debug("Checkpoint {} unreadable: {}", checkpoint_id, *why);
        CheckpointRead unreadable;
        unreadable.telemetry.reason = detail::NoRecordReason::unreadable;
        unreadable.telemetry.why = std::move(*why);
        return unreadable;
    }
}

}  // namespace

std::shared_future<std::shared_ptr<const std::optional<detail::RefIndex>>> start_listing_refs(
    const std::filesystem::path& repo_root, util::ChildGuard& guard) {
    return std::async(std::launch::async,
                      [repo_root, &guard] {
                          return std::make_shared<const std::optional<detail::RefIndex>>(
                              detail::list_all_refs(repo_root, &guard));
                      })
        .share();
}

ReadPlan plan_reads(const std::vector<detail::HistoryCommit>& history) {
    ReadPlan plan;
    std::unordered_map<std::string, std::size_t> index;
    const auto id_of = [&](const std::string& id) {
        const auto [it, fresh] = index.try_emplace(id, plan.ids.size());
        if (fresh) {
            plan.ids.push_back(id);
        }
        return it->second;
    };
    // Each distinct trailer value names a checkpoint of its own; a single
    // value is, trimmed alike, the id the single-commit lookup finds.
    std::unordered_map<std::string, std::size_t> carrier;  // counted id -> counting commit
    for (std::size_t c = 0; c < history.size(); ++c) {
        for (const auto& id : history[c].trailer_values) {
            const auto [it, first] = carrier.try_emplace(id, c);
            if (!first && counts_before(history[c], history[it->second])) {
                it->second = c;
            }
        }
    }
    plan.commits.reserve(history.size());
    for (std::size_t c = 0; c < history.size(); ++c) {
        const auto& commit = history[c];
        ReadPlan::CommitNeeds needs;
        if (!commit.checkpoint_id.empty()) {
            needs.own = id_of(commit.checkpoint_id);
        }
        for (const auto& id : commit.trailer_values) {
            ReadPlan::CommitNeeds::Counted entry{id_of(id), std::nullopt};
            const auto counting = carrier.at(id);
            if (counting != c) {
                entry.shared_with = history[counting].hash;
            }
            needs.counted.push_back(std::move(entry));
        }
        plan.commits.push_back(std::move(needs));
    }
    plan.counted_epoch.assign(plan.ids.size(), 0);
    for (const auto& [id, counting] : carrier) {
        // An undated commit's checkpoint is priced at the newest prices.
        plan.counted_epoch[index.at(id)] =
            history[counting].committed_epoch.value_or(LAST_DAY_OF_9999);
    }
    return plan;
}

CommitResult assemble_commit(const detail::HistoryCommit& commit,
                             const ReadPlan::CommitNeeds& needs, const ReadPlan& plan,
                             const std::vector<detail::CheckpointTelemetry>& telemetry) {
    return assemble_commit(commit, needs, plan, telemetry, {});
}

namespace {

// The result of one commit, each figure of a checkpoint taken by `take(id,
// record, reason, part)`.
template <typename Take>
CommitResult assemble_with(const detail::HistoryCommit& commit, const ReadPlan::CommitNeeds& needs,
                           const ReadPlan& plan, const std::vector<PricingInputs>& pricing,
                           Take&& take) {
    CommitResult result;
    result.hash = commit.hash;
    result.committed_at = commit.committed_at;
    result.committed_epoch = commit.committed_epoch;
    result.author_name = commit.author_name;
    result.author_email = commit.author_email;
    result.checkpoint_id = commit.checkpoint_id;
    if (needs.own) {
        take(*needs.own, result.record, result.reason, result.part);
    } else {
        result.reason = NoRecordReason::no_trailer;
    }
    for (const auto& counted : needs.counted) {
        CheckpointResult checkpoint;
        checkpoint.id = plan.ids[counted.id];
        take(counted.id, checkpoint.record, checkpoint.reason, checkpoint.part);
        checkpoint.shared_with = counted.shared_with;
        if (counted.id < plan.counted_epoch.size()) {
            checkpoint.counted_epoch = plan.counted_epoch[counted.id];
        }
        if (counted.id < pricing.size()) {
            checkpoint.pricing = pricing[counted.id];
        }
        result.checkpoints.push_back(std::move(checkpoint));
    }
    return result;
}

// Each id's figures as read, and who takes which: every use but the last a
// copy, made on the worker that read them (most commits use their checkpoint
// twice, as their own and as counted), the last the read figures themselves.
// The k-th use in history order takes the k-th copy, so that no two commits
// take the same and commits can be put together in any order, side by side.
class FigureShares {
  public:
    explicit FigureShares(const ReadPlan& plan)
        : read_(plan.ids.size()), copies_(plan.ids.size()), uses_(plan.ids.size(), 0) {
        first_slot_.reserve(plan.commits.size());
        for (const auto& needs : plan.commits) {
            first_slot_.push_back(ranks_.size());
            if (needs.own) {
                ranks_.push_back(uses_[*needs.own]++);
            }
            for (const auto& counted : needs.counted) {
                ranks_.push_back(uses_[counted.id]++);
            }
        }
    }

    // On the worker that read `id`.
    void keep(std::size_t id, detail::CheckpointTelemetry read) {
        read_[id] = std::move(read);
        if (uses_[id] > 1) {
            copies_[id].assign(uses_[id] - 1, read_[id]);
        }
    }

    // Commit `c`'s result; each commit is put together once.
    CommitResult commit(std::size_t c, const std::vector<detail::HistoryCommit>& history,
                        const ReadPlan& plan, const std::vector<PricingInputs>& pricing) {
        std::size_t slot = first_slot_[c];
        return assemble_with(history[c], plan.commits[c], plan, pricing,
                             [&](std::size_t id, auto& record, auto& reason, auto& part) {
                                 const std::size_t rank = ranks_[slot++];
                                 auto& figures =
                                     rank + 1 == uses_[id] ? read_[id] : copies_[id][rank];
                                 reason = figures.reason;
                                 record = std::move(figures.record);
                                 part = std::move(figures.parts);
                             });
    }

  private:
    std::vector<detail::CheckpointTelemetry> read_;
    std::vector<std::vector<detail::CheckpointTelemetry>> copies_;
    std::vector<std::size_t> uses_;        // per id
    std::vector<std::size_t> first_slot_;  // per commit: its first use in ranks_
    std::vector<std::size_t> ranks_;       // per use, in history order: which use of its id
};

}  // namespace

CommitResult assemble_commit(const detail::HistoryCommit& commit,
                             const ReadPlan::CommitNeeds& needs, const ReadPlan& plan,
                             const std::vector<detail::CheckpointTelemetry>& telemetry,
                             const std::vector<PricingInputs>& pricing) {
    return assemble_with(commit, needs, plan, pricing,
                         [&telemetry](std::size_t id, auto& record, auto& reason, auto& part) {
                             record = telemetry[id].record;
                             reason = telemetry[id].reason;
                             part = telemetry[id].parts;
                         });
}

std::vector<CommitResult> run_report(const std::vector<detail::HistoryCommit>& history,
                                     const RunSettings& settings, util::ChildGuard& guard,
                                     const RunHooks& hooks) {
    const ReadPlan plan = plan_reads(history);
    const std::size_t total = history.size();

    // Built once before the threads start; read-only afterwards.
    const detail::SubcommandSet& allowlist =
        settings.allowlist ? *settings.allowlist : detail::_known_torvan_subcommands();
    std::shared_ptr<const std::optional<detail::RefIndex>> refs;
    if (!plan.ids.empty()) {
        refs = settings.refs.valid()
                   ? settings.refs.get()
                   : std::make_shared<const std::optional<detail::RefIndex>>(
                         detail::list_all_refs(settings.repo_root, &guard, settings.idle_limit));
    }

    // With a cache, one listing of the branch's folders spares a read per hit.
    std::optional<FolderIds> listed;
    const FolderIds* branch_folders = nullptr;
    if (settings.cache && !plan.ids.empty()) {
        // The started listing is used where it is: a copy of some ten
        // thousand paths would cost more than most of the hits.
        if (settings.branch_folders.valid()) {
            const auto& started = settings.branch_folders.get();
            branch_folders = started ? &*started : nullptr;
        } else {
            listed = list_branch_folders(settings.repo_root, &guard, settings.idle_limit);
            branch_folders = listed ? &*listed : nullptr;
        }
    }

    // Checkpoints in refs of their own with no local branch beside them: one
    // read tells, and no lookup then asks git for the branch.
    bool branch_absent = false;
    if (!plan.ids.empty() && branch_folders == nullptr && refs && *refs &&
        (*refs)->holds_checkpoint_refs()) {
        branch_absent =
            checkpoint_branch_absent(settings.repo_root, guard, refs, settings.idle_limit);
    }

    std::vector<std::vector<std::size_t>> commits_of_id(plan.ids.size());
    std::vector<std::size_t> pending(total, 0);
    for (std::size_t c = 0; c < total; ++c) {
        std::vector<std::size_t> ids;
        if (plan.commits[c].own) {
            ids.push_back(*plan.commits[c].own);
        }
        for (const auto& counted : plan.commits[c].counted) {
            ids.push_back(counted.id);
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        pending[c] = ids.size();
        for (const auto id : ids) {
            commits_of_id[id].push_back(c);
        }
    }

    FigureShares figures(plan);
    std::vector<PricingInputs> pricing(settings.read_pricing ? plan.ids.size() : 0);
    auto collected = std::make_unique<CollectedWarnings>(
        base::module_logger(std::string(detail::LOGGER_NAME)), plan.ids.size());
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::size_t> done_ids;
    std::exception_ptr failure;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};

    const std::size_t workers = std::min<std::size_t>(std::max(settings.jobs, 1u), plan.ids.size());
    util::MemoryBudget line_memory(settings.line_memory / std::max<std::size_t>(workers, 1));
    const auto work = [&] {
        block_sigpipe_here();
        util::MemoryShare memory(&line_memory);
        detail::GitLimits limits;
        limits.memory = &memory;
        if (settings.read_pricing && settings.request_bands) {
            limits.request_bands = &*settings.request_bands;
        }
        const auto fresh_reader = [&] {
            return std::make_unique<detail::BatchObjectReader>(settings.repo_root, guard, refs,
                                                               settings.idle_limit);
        };
        auto reader = fresh_reader();
        try {
            for (;;) {
                const std::size_t id = next.fetch_add(1);
                if (id >= plan.ids.size() || stop) {
                    break;
                }
                current_checkpoint = id;
                bool renew = false;
                auto read = read_or_unreadable(
                    [&] {
                        return settings.cache
                                   ? cached_read_checkpoint(*reader, plan.ids[id], *settings.cache,
                                                            allowlist, settings.read_pricing,
                                                            branch_folders, limits, branch_absent)
                                   : read_checkpoint(*reader, plan.ids[id], allowlist,
                                                     settings.read_pricing, limits, branch_absent);
                    },
                    plan.ids[id], renew);
                if (renew || reader->broken()) {
                    reader = fresh_reader();
                }
                if (settings.read_pricing && read.pricing) {
                    pricing[id] = std::move(*read.pricing);
                }
                figures.keep(id, std::move(read.telemetry));
                // Only the first id of a batch wakes the collecting thread: it
                // takes all that came meanwhile, and a wake-up for each of
                // thousands of cached results would cost more than reading them.
                bool first_of_batch = false;
                {
                    std::lock_guard lock(mutex);
                    first_of_batch = done_ids.empty();
                    done_ids.push_back(id);
                }
                if (first_of_batch) {
                    finished.notify_one();
                }
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure) {
                failure = std::current_exception();
            }
            stop = true;
            finished.notify_one();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    std::vector<CommitResult> results;
    results.reserve(total);
    std::size_t done_commits = 0;
    for (std::size_t c = 0; c < total; ++c) {
        done_commits += pending[c] == 0 ? std::size_t{1} : std::size_t{0};
    }
    std::size_t emitted = 0;
    const auto emit_ready = [&] {
        while (emitted < total && pending[emitted] == 0) {
            results.push_back(figures.commit(emitted, history, plan, pricing));
            results.back().repository = settings.repository;

            if (hooks.on_commit) {
                hooks.on_commit(results.back());
            }
            ++emitted;
        }
    };

    try {
        for (std::size_t i = 0; i < workers; ++i) {
            threads.emplace_back(work);
        }
        std::size_t ids_done = 0;
        while (ids_done < plan.ids.size()) {
            std::deque<std::size_t> batch;
            {
                std::unique_lock lock(mutex);
                finished.wait_for(lock, PROGRESS_TICK,
                                  [&] { return !done_ids.empty() || failure != nullptr; });
                if (failure) {
                    break;
                }
                batch.swap(done_ids);
            }
            for (const auto id : batch) {
                ++ids_done;
                for (const auto c : commits_of_id[id]) {
                    if (--pending[c] == 0) {
                        ++done_commits;
                    }
                }
            }
            // Streamed, each commit goes out as soon as it can; otherwise the
            // commits are put together side by side at the end.
            if (hooks.on_commit) {
                emit_ready();
            }
            if (hooks.on_progress) {
                hooks.on_progress(done_commits, total);
            }
        }
    } catch (...) {
        stop = true;
        for (auto& thread : threads) {
            thread.join();
        }
        throw;
    }
    for (auto& thread : threads) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    const auto warnings = collected->take();
    collected.reset();
    if (hooks.on_commit) {
        emit_ready();
    } else {
        constexpr std::size_t FEWEST_A_THREAD = 256;
        results.resize(total);
        util::in_parallel_runs(total, static_cast<unsigned>(workers), FEWEST_A_THREAD,
                               [&](std::size_t begin, std::size_t end) {
                                   for (std::size_t c = begin; c < end; ++c) {
                                       results[c] = figures.commit(c, history, plan, pricing);
                                       results[c].repository = settings.repository;
                                   }
                               });
    }
    if (settings.cache) {
        settings.cache->trim();
    }
    if (hooks.on_progress) {
        hooks.on_progress(total, total);
    }
    for (std::size_t c = 0; c < results.size(); ++c) {
        const auto& counted = plan.commits[c].counted;
        for (std::size_t k = 0; k < counted.size() && k < results[c].checkpoints.size(); ++k) {
            results[c].checkpoints[k].warnings = warnings[counted[k].id];
        }
    }
    return results;
}

}  // namespace torvan_precommit::agents::entire::report
