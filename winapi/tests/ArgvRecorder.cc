// A child program for tests: records its current folder, its arguments and
// its open descriptors to the file named by $ARGV_RECORD_FILE.
#include "ArgvRecord.h"

int main(int argc, char** argv) { return WriteArgvRecord(argc, argv, true); }
