#pragma once

// Classes of this library that programs built against it export again.
#define DM_EXPORT __attribute__((visibility("default")))
