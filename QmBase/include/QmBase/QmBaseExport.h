#pragma once

// Classes whose inline members programs built against this library export again.
#define QMBASE_EXPORT __attribute__((visibility("default")))
// An inline member that every program including the header emits and exports.
#define QMBASE_EXPORT_INLINE __attribute__((visibility("default"), used))
