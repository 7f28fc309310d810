#pragma once
/// config: the configuration of a project. It evaluates the config module in a sandbox through
/// a synthetic entry module and the config prelude, reads the prelude's JSON strictly into the
/// raw records, validates them into a `ResolvedConfig` with defaults, and computes the ruleset
/// and config digests that key the result cache. Uses core and js.

#include "config/config_error.h"
#include "config/digest.h"
#include "config/entry.h"
#include "config/json_reader.h"
#include "config/load.h"
#include "config/raw_config.h"
#include "config/resolve.h"
