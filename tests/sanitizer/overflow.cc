// Overflows a signed integer. In a build with the undefined-behaviour sanitizer the report must
// end the process; a run that goes on prints "went on".
#include <climits>
#include <cstdio>

int main(int argc, char** /*argv*/) {
  volatile int big = INT_MAX;
  int sum = big + argc;
  std::printf("went on %d\n", sum);
  return 0;
}
