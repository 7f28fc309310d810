#include "js/intrinsics.h"

#include <gtest/gtest.h>

#include <string>

#include "js/binding.h"
#include "js/sandbox.h"
#include "js/testing_sandbox.h"

namespace ostrivel::js {
namespace {

using testing::text_of;

Sandbox frozen_sandbox() {
  Sandbox sandbox = testing::make_sandbox();
  EXPECT_TRUE(freeze_intrinsics(sandbox.context()).has_value());
  return sandbox;
}

int64_t objects_of(Sandbox& sandbox) {
  JS_RunGC(sandbox.runtime());
  JSMemoryUsage usage;
  JS_ComputeMemoryUsage(sandbox.runtime(), &usage);
  return usage.obj_count;
}

TEST(JsIntrinsics, FreezingMakesNoLazyBuiltIn) {
  // The built-in functions of the prototypes are made when first read; a freeze that made them
  // all would add some four hundred objects to every sandbox. What it adds is the accessors of
  // the members that ordinary code shadows, two per member.
  auto sandbox = create_sandbox({}, start_run_budget({15, 0}), ModuleSource{"/", nullptr, nullptr});
  ASSERT_TRUE(sandbox.has_value());
  const int64_t before = objects_of(*sandbox);
  ASSERT_TRUE(freeze_intrinsics(sandbox->context()).has_value());
  const int64_t added = objects_of(*sandbox) - before;
  EXPECT_LT(added, 150) << "objects before: " << before;
}

TEST(JsIntrinsics, ABuiltInMadeAfterTheFreezeIsFrozen) {
  Sandbox sandbox = frozen_sandbox();
  // Each first read after the freeze: a prototype's function, a namespace object's, the object
  // of Array.prototype[Symbol.unscopables], a getter's function, a built-in's own members.
  EXPECT_EQ(
      text_of(sandbox,
              "const unscopables = Array.prototype[Symbol.unscopables]\n"
              "const size = Object.getOwnPropertyDescriptor(Map.prototype, 'size').get\n"
              "const made = [String.prototype.at, Math.hypot, JSON.parse, Reflect.apply, "
              "unscopables, size, Iterator.prototype.map, Symbol.for]\n"
              "const own = made.flatMap((v) => Reflect.ownKeys(v).map((k) => "
              "Object.getOwnPropertyDescriptor(v, k)))\n"
              "JSON.stringify([made.every(Object.isFrozen), own.every((d) => "
              "!d.configurable && !d.writable), Object.keys(unscopables).length > 5, 'x'.at(0)])"),
      "[true,true,true,\"x\"]");
  EXPECT_EQ(text_of(sandbox,
                    "'use strict'; try { String.prototype.at.extra = 1; 'kept' } catch (e) { "
                    "String(e) }"),
            "TypeError: object is not extensible");
}

TEST(JsIntrinsics, AFunctionMadeLazilyKeepsItsOwnPrototypeWritableUnlessFrozen) {
  // A function's `prototype` is made when first read too, and only an intrinsic's is frozen.
  Sandbox sandbox = frozen_sandbox();
  EXPECT_EQ(text_of(sandbox,
                    "function F() {}\nObject.preventExtensions(F)\nF.prototype.x = 1\n"
                    "JSON.stringify([F.prototype.x, Object.isFrozen(F.prototype)])"),
            "[1,false]");
}

}  // namespace
}  // namespace ostrivel::js
