// Named loggers for modules. Every logger writes through the host's sinks
// (standard error by default) at the host's level (warnings by default).
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace torvan_precommit::agents::base {

// The logger of that name, created on first use with the host's sinks and level.
std::shared_ptr<spdlog::logger> module_logger(const std::string& name);

// Sets the level of every existing and future module logger.
void set_log_level(spdlog::level::level_enum level);

// Reads TORVAN_LOG_LEVEL (trace, debug, info, warning, error, critical, off);
// an unset or unknown value gives warning.
spdlog::level::level_enum log_level_from_env();

}  // namespace torvan_precommit::agents::base
