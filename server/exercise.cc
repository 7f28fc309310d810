/*
 * Reads in-memory bytes as messages until the input ends or a read fails, counting as it goes.
 */
#include "server/exercise.h"

#include <string>

#include "server/framing.h"

namespace ostrivel::server {

ExerciseCount exercise_input(std::string_view bytes, Framing framing, size_t chunk) {
  StringSource source(std::string(bytes), chunk);
  MessageReader reader(source);
  ExerciseCount count;
  for (;;) {
    auto text = reader.read_message(framing);
    if (!text) {
      count.failed = true;
      return count;
    }
    // An empty text still counts; only a missing one ends the pass.
    if (!*text) return count;
    ++count.texts;
    count.bytes += (*text)->size();
    if (deserialize_incoming(**text)) ++count.messages;
  }
}

}  // namespace ostrivel::server
