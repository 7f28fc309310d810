#pragma once
/// cache: the content-addressed result cache. Owns the cache identity and the per-file keys,
/// the lookup with its validation of the files rules read, the in-memory `CacheEntry` and
/// `CacheMap`, the `.ostrivel/cache` byte format with its reader and encoder, and the atomic
/// writer of the cache file. Uses core and BLAKE3.

#include "cache/entry.h"
#include "cache/file.h"
#include "cache/format.h"
#include "cache/key.h"
#include "cache/lookup.h"
