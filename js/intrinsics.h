#pragma once
/// Frozen intrinsics: the built-ins that every rule of a sandbox calls, made unchangeable once
/// the config is evaluated, so that no rule's code changes what another rule's calls do.

#include "core/result.h"
#include "js/js_error.h"

struct JSContext;

namespace ostrivel::js {

/// Freezes every object reachable from the standard bindings of the global object and from the
/// engine's own prototypes (the constructors, their prototypes and statics, `Math`, `JSON`,
/// `Reflect`, the iterator, generator and async prototypes, `%TypedArray%`, `%ThrowTypeError%`
/// and what else they reach), and makes those bindings non-writable and non-configurable. The
/// global object itself stays extensible, and what rule code added to it stays as it is. A
/// built-in that the engine makes when it is first read (most functions of the prototypes) is
/// not made here: it is frozen when it is made (`JS_FreezeObjectLazily`, our QuickJS patch).
///
/// An assignment that would have made an own property on an ordinary object but for an
/// inherited built-in (`o.toString = f`, `e.message = m`, `f.bind = g`) keeps working: before
/// the freeze, those prototype members become accessors whose getter gives the built-in and
/// whose setter defines the property on the object assigned to; assigned on the prototype
/// itself, or on a primitive, the setter throws the engine's read-only TypeError. The other
/// members of a frozen object throw that TypeError when assigned, as strict code does.
///
/// The engine's failure when an object refuses to be frozen (only rule code can make one so).
Result<void, EvalFailure> freeze_intrinsics(JSContext* ctx);

}  // namespace ostrivel::js
