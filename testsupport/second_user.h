#ifndef TESTSUPPORT_SECOND_USER_H_
#define TESTSUPPORT_SECOND_USER_H_

// A second local user for tests that play an attacker of another user.
#include <sys/types.h>

#include <string>

namespace testsupport {

struct SecondUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The throwaway user "orvanepeer", made with useradd when missing. False with
// |why| when this machine does not allow it (not root, no useradd).
bool GetSecondUser(SecondUser* user, std::string* why);

// In a forked child: becomes |user| for good (groups, gid, uid). False when
// that fails.
bool BecomeSecondUser(const SecondUser& user);

}  // namespace testsupport

#endif  // TESTSUPPORT_SECOND_USER_H_
