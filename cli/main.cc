// The ostrivel executable: everything it does lives in the cli library.
#include <cstdio>
#include <exception>

#include "cli/entry.h"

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
