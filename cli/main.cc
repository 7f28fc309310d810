// The ostrivel executable: everything it does lives in the cli library.
#include <cstdio>
#include <exception>

#include "cli/entry.h"

#ifdef OSTRIVEL_JEMALLOC
// jemalloc's options, read when it starts: huge pages for what it maps, so that a run's memory is
// faulted in 2 MiB at a time rather than 4 KiB (MALLOC_CONF still adds to them).
extern "C" {
const char* malloc_conf = "thp:always,metadata_thp:always";
}
#endif

int main(int argc, char** argv) {
  try {
    return ostrivel::cli::program_main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ostrivel: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "ostrivel: unexpected internal error\n");
  }
  return 2;
}
