// Shared fixture of the catalogue tests: a machine with known models, OS
// name, language, locale and nation, a scratch folder for documents and the
// captured trace.
#ifndef KFP_TESTS_CATALOGUE_CATALOGUE_TEST_ENV_H_
#define KFP_TESTS_CATALOGUE_CATALOGUE_TEST_ENV_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state/identity_state.h"
#include "catalogue/environment.h"
#include "catalogue/item.h"
#include "catalogue/parser.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/wrappers.h"
#include "support/catalogue_fixtures.h"
#include "support/census.h"
#include "support/faults.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace kfptest {

// The fields are public so that a test can change the answers between two parses. last_mode keeps
// the mode of the latest OS name request and stays -1 while there has been none.
class FixtureEnvironment : public kfp::DefaultCatalogueEnvironment {
 public:
  std::u16string os = kfp::Widen(kCatOsName);
  uint16_t language = 1041;
  int32_t last_mode = -1;
  std::u16string CatalogueOsName(int32_t mode) override {
    last_mode = mode;
    return os;
  }
  uint16_t UiLanguage() override { return language; }
};

class CatalogueTest : public testing::Test {
 protected:
  void SetUp() override {
    kfptest::ResetModuleState();
    SetModels(kCatType1Model, kCatType2Model);
    SetLocale(1041, 122);
    locale_scope_.reset(new ScopedFaults(&locale_));
    kfp::SetCatalogueEnvironment(&env_);
    CensusNoteInjection("catalogue environment");
    CensusNoteInjection("identity");
    kfp::g_bDebugFile = 1;
  }
  void TearDown() override {
    kfp::g_bDebugFile = 0;
    kfp::SetCatalogueEnvironment(nullptr);
    locale_scope_.reset();
    kfptest::ResetModuleState();
  }

  // The machine's locale as the catalogue sees it: the system LCID and the
  // user's nation.
  void SetLocale(uint32_t lcid, uint32_t geo) {
    locale_.Drop(FaultOp::kSystemDefaultLcid).Drop(FaultOp::kUserGeoNation);
    locale_.AnswerFrom(FaultOp::kSystemDefaultLcid, 1, lcid)
        .AnswerFrom(FaultOp::kUserGeoNation, 1, geo);
  }

  // Everything but the models is zeroed. Each model is stored narrow and wide, and the two must
  // agree, since code may read either one.
  static void SetModels(const char* type1, const char* type2) {
    MACHINE_IDENTITY& id = kfp::g_MachineIdentity;
    memset(&id, 0, sizeof id);
    kfp::CopyCut(id.Type1ModelA, 64, type1);
    kfp::CopyCut(id.Type1Model, 64, kfp::Widen(type1));
    kfp::CopyCut(id.Type2ModelA, 64, type2);
    kfp::CopyCut(id.Type2Model, 64, kfp::Widen(type2));
  }

  std::u16string Write(const std::string& bytes, const char16_t* name = u"model.idx") {
    std::u16string path = folder_ / name;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(WriteBytes(path, bytes));
    return path;
  }

  // Parses a document on the calling thread against the module's identity
  // and applies the board-model decision as the library does; the hotfix
  // entries land in hotfixes_.
  kfp::UpdateItemList Parse(const std::string& document, int32_t mode = 1) {
    kfp::UpdateItemList list;
    bool board = false;
    // The temporary path lives until the whole call has ended, so the c_str() pointer stays valid
    // throughout the parse. hotfixes_ is not emptied here between calls.
    EXPECT_EQ(kfp::ParsingUpdateItem(Write(document).c_str(), &list, mode, &hotfixes_,
                                     kfp::g_MachineIdentity, &board),
              KFP_OK);
    // Applied once the parse has returned, so the document is judged against the identity as it
    // was before.
    if (board) kfp::ApplyBoardModel();
    return list;
  }

  // Compares whole lines, prefix included: the text must carry its trailing newline, and a part of
  // a line does not match.
  bool Has(const std::string& text) {
    const auto& lines = rec_.process.narrow_lines;
    return std::find(lines.begin(), lines.end(), "<kfpcore> " + text) != lines.end();
  }
  // Wide lines are recorded apart from narrow ones, so a message traced through the narrow call is
  // not found here.
  bool HasW(const std::u16string& text) {
    const auto& lines = rec_.process.wide_lines;
    return std::find(lines.begin(), lines.end(), u"<kfpcore> " + text) != lines.end();
  }

  ScopedRecording rec_;
  FaultPlan locale_;
  std::unique_ptr<ScopedFaults> locale_scope_;
  FixtureEnvironment env_;
  ScratchFolder folder_;
  std::vector<INSTALLED_HOTFIX> hotfixes_;
};

inline std::u16string U(const std::string& s) { return kfp::FromUtf8(s); }

}  // namespace kfptest

#endif
