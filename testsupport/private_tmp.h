#ifndef TESTSUPPORT_PRIVATE_TMP_H_
#define TESTSUPPORT_PRIVATE_TMP_H_

// The default runtime folder (/run/user/<uid>/orvane, else /tmp/orvane-<uid>)
// is shared by every run of every program of the user. A test of it runs its
// checks in a child with a /tmp, and a /run/user, of its own: empty memory
// file systems that only the child and its children see, and that go with
// them. So the test meets neither a real installation nor a second test run
// beside it, and leaves nothing behind, even when it is killed.
#include <functional>
#include <string>

namespace testsupport {

// Runs |checks| in such a child; |*failures| gets what they returned (the
// failures they found, one per line, "" when none), or that they ended
// without a report. False with |*why| when this system gives a process no
// mount namespace of its own (neither as root nor in a user namespace).
bool InPrivateTmp(const std::function<std::string()>& checks, std::string* failures, std::string* why);

}  // namespace testsupport

#endif  // TESTSUPPORT_PRIVATE_TMP_H_
