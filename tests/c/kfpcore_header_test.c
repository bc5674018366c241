/* The public header as a C caller sees it: strict C11, warnings as errors.
 * Its record checks are static assertions, so compiling this file checks
 * the layout; the run checks a few values a C caller relies on. */
#include "kfpcore.h"

#include <stdio.h>

int main(void) {
  int failures = 0;
  if (sizeof(KFP_WCHAR) != 2) ++failures;
  if (KFP_OK != 1u) ++failures;
  if (sizeof(MACHINE_IDENTITY) != 1672) ++failures;
  if (failures != 0) fprintf(stderr, "kfpcore.h: %d check(s) failed in C\n", failures);
  return failures == 0 ? 0 : 1;
}
