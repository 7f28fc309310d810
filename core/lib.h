#pragma once
/// core: the values every layer passes around (rule ids, severities, dates, positions, project
/// paths, violations), the text helpers, the suppression directive word search, rule gates and
/// glob sets, project file discovery, the git changed-file listing, fix application and atomic
/// file replacement. Uses nothing of ours.

#include "core/card.h"
#include "core/civil_date.h"
#include "core/digest.h"
#include "core/directive.h"
#include "core/discovery.h"
#include "core/file_io.h"
#include "core/fix.h"
#include "core/gates.h"
#include "core/git.h"
#include "core/glob.h"
#include "core/os_error.h"
#include "core/position.h"
#include "core/result.h"
#include "core/rule_id.h"
#include "core/severity.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "core/violation.h"
