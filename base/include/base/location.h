#ifndef BASE_LOCATION_H_
#define BASE_LOCATION_H_

namespace tracked_objects {

// Where a task was posted from: function name, source file and line. The
// strings are not copied; they must outlive the location (literals do).
class Location {
 public:
  Location(const char* function_name, const char* file_name, int line_number)
      : function_name_(function_name), file_name_(file_name), line_number_(line_number) {}
  Location() : function_name_("Unknown"), file_name_("Unknown"), line_number_(-1) {}

  const char* function_name() const { return function_name_; }
  const char* file_name() const { return file_name_; }
  int line_number() const { return line_number_; }

 private:
  const char* function_name_;
  const char* file_name_;
  int line_number_;
};

}  // namespace tracked_objects

#define FROM_HERE ::tracked_objects::Location(__FUNCTION__, __FILE__, __LINE__)
// For tags that name the function with its class, e.g. "IPC_HostMgr::CreateHost".
#define FROM_HERE_WITH_EXPLICIT_FUNCTION(function_name) \
  ::tracked_objects::Location(function_name, __FILE__, __LINE__)

#endif  // BASE_LOCATION_H_
