/*
 * Compares names letter by letter with only ASCII A to Z folded to lower case, so IsClass accepts
 * any such spelling of GetClassName(); a null name never matches.
 */
#include "RuDede/DMBase.h"

namespace DM {

DMBase::~DMBase() = default;

bool DMBase::NameEquals(const wchar_t* a, const wchar_t* b) {
  if (!a || !b) return false;
  for (;; ++a, ++b) {
    wchar_t ca = *a, cb = *b;
    if (ca >= L'A' && ca <= L'Z') ca = ca - L'A' + L'a';
    if (cb >= L'A' && cb <= L'Z') cb = cb - L'A' + L'a';
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

bool DMBase::IsClass(const wchar_t* name) const { return NameEquals(name, GetClassName()); }

}  // namespace DM
