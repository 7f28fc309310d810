#pragma once
/// server: the `server` command's JSON-RPC 2.0 connection over standard input and standard
/// output: the two framings, the message records and their JSON text, the connection loop with
/// its method tables, the MCP methods, and the LSP methods with their document URIs and
/// diagnostics. Uses core, engine (its project loading too) and report.

#include "server/exercise.h"
#include "server/framing.h"
#include "server/json.h"
#include "server/message.h"
#include "server/serve.h"
#include "server/server_error.h"
#include "server/uri.h"
