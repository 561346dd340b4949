#ifndef TESTSUPPORT_TEMP_FOLDER_H_
#define TESTSUPPORT_TEMP_FOLDER_H_

// The folder that tests make their temporary files and folders in:
// $TMPDIR, else /tmp. scripts/test.sh gives each run a folder of its own this
// way and removes it afterwards, with whatever a killed test left there.
#include <cstdlib>
#include <string>

namespace testsupport {

inline std::string TempBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace testsupport

#endif  // TESTSUPPORT_TEMP_FOLDER_H_
