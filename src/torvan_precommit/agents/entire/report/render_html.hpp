// The HTML form of the report: one self-contained page (style, script and
// charts inline, nothing fetched) with the same figures as the json form.
#pragma once

#include "torvan_precommit/agents/entire/report/report.hpp"

#include <string>
#include <vector>

namespace torvan_precommit::agents::entire::report {

struct PageOptions {
    // The period of the time charts (page_period), and whether it was chosen
    // for the span rather than asked for with --by.
    Period period = Period::week;
    bool period_chosen = false;
    std::string time_zone{};
    std::string version{};  // of torvan, named at the foot of the page
};

// `summary` is made with `options.period`, so its periods are the page's.
std::string render_html(const ReportRange& range, const Summary& summary,
                        const std::vector<CommitResult>& commits, const PageOptions& options,
                        const LocalTime& to_local = local_time);

// The Content-Security-Policy every page carries: nothing from any network or
// file, the page's own inline style and script by their hashes, no form, no
// base URL. (A policy in a meta element cannot refuse framing.)
std::string page_security_policy();

}  // namespace torvan_precommit::agents::entire::report
