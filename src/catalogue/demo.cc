// Severity overrides of kfpcore.dmo (module folder):
//   [Demo]
//   Counter=2
//   1=<catalogue key name>
//   2=...
#include <string>

#include "state/module.h"
#include "catalogue/item.h"
#include "base/format.h"
#include "platform/platform.h"

namespace kfp {

void ApplyDemoSeverity(UpdateItemList* list) {
  if (list == nullptr) return;
  const u16string file = ModuleFolder() + u"kfpcore.dmo";
  // Read as a signed count: a negative one names nothing.
  const int32_t counter = static_cast<int32_t>(Sys().profile->GetInt(u"Demo", u"Counter", 0, file));
  for (int32_t i = 1; i <= counter; ++i) {
    u16string name = Sys().profile->GetString(u"Demo", StrW(u"%d", i), u"", file, 257);
    if (name.empty()) continue;
    for (UPDATE_ITEM& item : *list) {
      if (name == item.wszTitle.str()) {
        item.Severity = 1;
        break;
      }
    }
  }
}

}  // namespace kfp
