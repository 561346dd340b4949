#pragma once

// Classes whose inline members programs built against this library export again.
#define QMBASE_EXPORT __attribute__((visibility("default")))
