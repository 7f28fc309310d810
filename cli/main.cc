// The ostrivel executable: everything it does lives in the cli library.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("ostrivel %s\n", OSTRIVEL_VERSION);
    return 0;
  }
  std::fprintf(stderr, "ostrivel: no command is available yet\n");
  return 2;
}
