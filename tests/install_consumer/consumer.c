/* Links the installed library and calls one export through its header. */
#include <kfpcore.h>

#include <stdio.h>

int main(void) {
  static const KFP_WCHAR older[] = u"1.0.0.5";
  static const KFP_WCHAR newer[] = u"1.0.0.10";
  int up = CompareItemByVersion(older, newer);
  int down = CompareItemByVersion(newer, older);
  if (up != 1 || down != 0) {
    fprintf(stderr, "CompareItemByVersion gave %d and %d, expected 1 and 0\n", up, down);
    return 1;
  }
  printf("kfpcore consumer: CompareItemByVersion ok\n");
  return 0;
}
