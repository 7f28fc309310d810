#pragma once
/// report: turns a run's violations into the one text a check prints: human text for a terminal
/// (optionally coloured), a JSON document for tools and hooks, a SARIF 2.1.0 log for
/// code-scanning hosts, and a markdown-like text for coding agents. Pure functions of their
/// arguments: no clock, environment, terminal or file is consulted. Uses core.

#include "report/render.h"
#include "report/sarif.h"
