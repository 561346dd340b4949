/*
 * Finds the local user "orvanepeer", or makes it with useradd when it is missing, which needs
 * root. A test reads its ids, and a forked child then drops to that user.
 */
#include "second_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {

namespace {

const char kUserName[] = "orvanepeer";

bool Lookup(SecondUser* user) {
  struct passwd* pw = ::getpwnam(kUserName);
  if (!pw) return false;
  user->uid = pw->pw_uid;
  user->gid = pw->pw_gid;
  // A user with the caller's own effective uid (root here) counts as not found, so the test never
  // plays itself.
  return user->uid != ::geteuid();
}

}  // namespace

bool GetSecondUser(SecondUser* user, std::string* why) {
  if (::geteuid() != 0) {
    *why = "needs root to act as a second local user";
    return false;
  }
  // Test programs run side by side and may race to make the user: look again
  // after each try.
  for (int tries = 0; tries < 5; ++tries) {
    if (Lookup(user)) return true;
    int rc = std::system("useradd --system --no-create-home --shell /usr/sbin/nologin "
                         "orvanepeer >/dev/null 2>&1");
    (void)rc;
    if (Lookup(user)) return true;
    ::usleep(200 * 1000);
  }
  *why = "could not make the second local user with useradd";
  return false;
}

bool BecomeSecondUser(const SecondUser& user) {
  // The uid is dropped last, because once root's uid is gone, setgroups and setgid would fail.
  return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

}  // namespace testsupport
