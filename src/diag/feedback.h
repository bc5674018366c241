// Feedback files: small enciphered reports (.fbk) left in the data folder,
// one per reported event, naming the model and what was handled. The
// library only writes them; something else collects them.
//
// Each is written as a plain UTF-16 file (<model>.raw, <model>_pre.raw),
// enciphered with the feedback key into the .fbk file, and the plain file
// deleted. A plain file left by an interrupted attempt collects the next
// report's line too. Called on the caller's thread; not for concurrent use
// on the same model.
#ifndef KFP_DIAG_FEEDBACK_H_
#define KFP_DIAG_FEEDBACK_H_

#include <string>

namespace kfp {

// Set by the pre-index stage: 1 names feedback files by the caller's
// (Type1) model, 0 by the board's Type2 model.
// The feedback files and the pre-index fetch name the machine by its Type1
// model. Owned here; set (never cleared) through Fb_UseType1Model() by the
// pre-index exports.
extern volatile int g_bUseType1;
void Fb_UseType1Model();

// One item feedback file "<model>-<tag>.fbk", or "<model>-<tag>-N.fbk" with
// the first free N from 1 when that exists. `text` is the zip-path content.
// 1, or 0 when the plain file cannot be created; a cipher failure still
// gives 1 (and no .fbk).
int SaveFeedbackFile(const char16_t* text, const char16_t* model, const char16_t* tag);

// The pre-index feedback file "<model>_pre.fbk", replaced on every call;
// `rt_text` is the pre-index's RT value. 1 or 0 as above.
int SavePreIdxFeedbackFile(const char16_t* model, const char16_t* rt_text);

// The file-name part of a tag: each of \ / : * ? " < > | becomes "_".
std::u16string Fb_CleanTag(const char16_t* tag);

}  // namespace kfp

#endif  // KFP_DIAG_FEEDBACK_H_
