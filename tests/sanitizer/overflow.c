/* Overflows a signed integer. In a build with the undefined-behaviour sanitizer the report must
   end the process; a run that goes on prints "went on". */
#include <limits.h>
#include <stdio.h>

int main(int argc, char** argv) {
  (void)argv;
  volatile int big = INT_MAX;
  int sum = big + argc;
  printf("went on %d\n", sum);
  return 0;
}
