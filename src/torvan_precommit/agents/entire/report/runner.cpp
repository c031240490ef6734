#include "torvan_precommit/agents/entire/report/runner.hpp"

#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace torvan_precommit::agents::entire::report {

namespace {

constexpr std::chrono::milliseconds PROGRESS_TICK{100};

// Writes to a batch child whose reader went away must show as EPIPE, not end
// the program.
void block_sigpipe_here() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

ReadPlan plan_reads(const std::vector<detail::HistoryCommit>& history) {
    ReadPlan plan;
    std::unordered_map<std::string, std::size_t> index;
    std::unordered_map<std::string, std::string> carrier;  // counted id -> first commit
    const auto id_of = [&](const std::string& id) {
        const auto [it, fresh] = index.try_emplace(id, plan.ids.size());
        if (fresh) {
            plan.ids.push_back(id);
        }
        return it->second;
    };
    plan.commits.reserve(history.size());
    for (const auto& commit : history) {
        ReadPlan::CommitNeeds needs;
        if (!commit.checkpoint_id.empty()) {
            needs.own = id_of(commit.checkpoint_id);
        }
        // Several trailer values: each names a checkpoint of its own. One value:
        // it is the id the single-commit lookup finds.
        std::vector<std::string> counted = commit.trailer_values;
        if (counted.size() < 2) {
            counted.clear();
            if (!commit.checkpoint_id.empty()) {
                counted.push_back(commit.checkpoint_id);
            }
        }
        for (const auto& id : counted) {
            ReadPlan::CommitNeeds::Counted entry{id_of(id), std::nullopt};
            const auto [it, first] = carrier.try_emplace(id, commit.hash);
            if (!first) {
                entry.shared_with = it->second;
            }
            needs.counted.push_back(std::move(entry));
        }
        plan.commits.push_back(std::move(needs));
    }
    return plan;
}

CommitResult assemble_commit(const detail::HistoryCommit& commit,
                             const ReadPlan::CommitNeeds& needs, const ReadPlan& plan,
                             const std::vector<detail::CheckpointTelemetry>& telemetry) {
    CommitResult result;
    result.hash = commit.hash;
    result.committed_at = commit.committed_at;
    result.committed_epoch = commit.committed_epoch;
    result.checkpoint_id = commit.checkpoint_id;
    if (needs.own) {
        result.record = telemetry[*needs.own].record;
        result.reason = telemetry[*needs.own].reason;
    } else {
        result.reason = NoRecordReason::no_trailer;
    }
    for (const auto& counted : needs.counted) {
        CheckpointResult checkpoint;
        checkpoint.id = plan.ids[counted.id];
        checkpoint.record = telemetry[counted.id].record;
        checkpoint.reason = telemetry[counted.id].reason;
        checkpoint.shared_with = counted.shared_with;
        result.checkpoints.push_back(std::move(checkpoint));
    }
    return result;
}

std::vector<CommitResult> run_report(const std::vector<detail::HistoryCommit>& history,
                                     const RunSettings& settings, util::ChildGuard& guard,
                                     const RunHooks& hooks) {
    const ReadPlan plan = plan_reads(history);
    const std::size_t total = history.size();

    // Built once before the threads start; read-only afterwards.
    const detail::SubcommandSet& allowlist =
        settings.allowlist ? *settings.allowlist : detail::_known_torvan_subcommands();
    std::shared_ptr<const std::optional<std::vector<std::string>>> refs;
    if (!plan.ids.empty()) {
        refs = std::make_shared<const std::optional<std::vector<std::string>>>(
            detail::list_all_refs(settings.repo_root));
    }

    // With a cache, one listing of the branch's folders spares a read per hit.
    std::unique_ptr<const FolderIds> branch_folders;
    if (settings.cache && !plan.ids.empty()) {
        if (auto listed = list_branch_folders(settings.repo_root)) {
            branch_folders = std::make_unique<const FolderIds>(std::move(*listed));
        }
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

    std::vector<detail::CheckpointTelemetry> telemetry(plan.ids.size());
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::size_t> done_ids;
    std::exception_ptr failure;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};

    const auto work = [&] {
        block_sigpipe_here();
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
                auto result = settings.cache ? cached_telemetry_for_checkpoint(
                                                   *reader, plan.ids[id], *settings.cache,
                                                   allowlist, branch_folders.get())
                                             : detail::telemetry_for_checkpoint(
                                                   *reader, plan.ids[id], {}, nullptr, &allowlist);
                if (reader->broken()) {
                    base::module_logger(std::string(detail::LOGGER_NAME))
                        ->debug("Checkpoint {} unreadable: {}", plan.ids[id],
                                reader->last_failure());
                    result = {std::nullopt, NoRecordReason::unreadable, reader->last_failure(),
                              std::nullopt};
                    reader = fresh_reader();
                }
                telemetry[id] = std::move(result);
                {
                    std::lock_guard lock(mutex);
                    done_ids.push_back(id);
                }
                finished.notify_one();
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

    const std::size_t workers = std::min<std::size_t>(std::max(settings.jobs, 1u), plan.ids.size());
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
            results.push_back(
                assemble_commit(history[emitted], plan.commits[emitted], plan, telemetry));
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
            emit_ready();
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
    emit_ready();
    if (settings.cache) {
        settings.cache->trim();
    }
    if (hooks.on_progress) {
        hooks.on_progress(total, total);
    }
    return results;
}

}  // namespace torvan_precommit::agents::entire::report
