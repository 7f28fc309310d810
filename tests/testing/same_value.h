#pragma once
/// Test helper: a script that defines `globalThis.same(a, b)`, whether two JavaScript values are
/// the same down to what a program can see of them: type, `Object.is` for primitives, and for
/// objects their prototype, array-ness and own keys in order, each with its descriptor's flags
/// and value compared the same way.

#include <string_view>

namespace ostrivel::testing {

inline constexpr std::string_view kSameValueScript = R"(
  globalThis.same = (a, b) => {
    if (typeof a !== typeof b) return false
    if (a === null || typeof a !== 'object') return Object.is(a, b)
    if (Array.isArray(a) !== Array.isArray(b)) return false
    if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false
    const ka = Reflect.ownKeys(a), kb = Reflect.ownKeys(b)
    if (ka.length !== kb.length) return false
    for (let i = 0; i < ka.length; i++) {
      if (ka[i] !== kb[i]) return false
      const da = Object.getOwnPropertyDescriptor(a, ka[i])
      const db = Object.getOwnPropertyDescriptor(b, kb[i])
      if (da.writable !== db.writable || da.enumerable !== db.enumerable ||
          da.configurable !== db.configurable || !same(da.value, db.value)) return false
    }
    return true
  })";

}  // namespace ostrivel::testing
