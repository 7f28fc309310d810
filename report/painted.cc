/*
 * Each coloured piece ends with a full reset, so its colour cannot reach later text.
 */
#include "report/painted.h"

namespace ostrivel::report {

void fmt_painted(std::string& out, const Painted& painted) {
  if (!painted.enabled) {
    out += painted.text;
    return;
  }
  out += "\x1b[";
  out += painted.code;
  out += 'm';
  out += painted.text;
  out += "\x1b[0m";
}

}  // namespace ostrivel::report
