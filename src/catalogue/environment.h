// What the catalogue parser asks about the running system: the catalogue
// OS name, the user-interface language, the system locale and the user's
// nation. Tests and tools install an environment of their own (usually
// derived from DefaultCatalogueEnvironment) to parse as another machine.
#ifndef KFP_CATALOGUE_ENVIRONMENT_H_
#define KFP_CATALOGUE_ENVIRONMENT_H_

#include <cstdint>
#include <string>

namespace kfp {

class CatalogueEnvironment {
 public:
  virtual ~CatalogueEnvironment() = default;
  // The OS name the catalogue's `os` lists use ("Win10(64)"), at most 127
  // characters, for run mode `blMode`. Called once per parse, on the parse
  // thread; may trace and fetch files.
  virtual std::u16string CatalogueOsName(int32_t blMode) = 0;
  // The user-interface language ID (1033 when the system lacks the call).
  virtual uint16_t UiLanguage() = 0;
  virtual uint32_t SystemLocale() = 0;  // system default LCID
  virtual uint32_t UserNation() = 0;    // geographical ID of the user's nation
};

// The machine's own answers: the OS identification's catalogue OS name and
// UI language, the platform's system locale and nation.
class DefaultCatalogueEnvironment : public CatalogueEnvironment {
 public:
  std::u16string CatalogueOsName(int32_t blMode) override;
  uint16_t UiLanguage() override;
  uint32_t SystemLocale() override;
  uint32_t UserNation() override;
};

// The environment in force; never null.
CatalogueEnvironment& CatalogueEnv();
// Installs `env` (not owned; must outlive its use); null restores the
// default. Not safe against a parse running at the same time.
void SetCatalogueEnvironment(CatalogueEnvironment* env);

}  // namespace kfp

#endif  // KFP_CATALOGUE_ENVIRONMENT_H_
