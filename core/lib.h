#pragma once
/// core: the values every layer passes around (rule ids, severities, dates, positions, project
/// paths, violations), the text helpers, the suppression directive word search, rule gates and
/// glob sets, project file discovery and the git changed-file listing. Uses nothing of ours.

#include "core/card.h"
#include "core/civil_date.h"
#include "core/directive.h"
#include "core/discovery.h"
#include "core/gates.h"
#include "core/git.h"
#include "core/glob.h"
#include "core/position.h"
#include "core/result.h"
#include "core/rule_id.h"
#include "core/severity.h"
#include "core/text.h"
#include "core/violation.h"
