/*
 * Tells whether a run continues or ends, with no implicit conversion to bool.
 */
#pragma once

namespace tintfold {

enum class stage_outcome { continue_run, end_run };

}  // namespace tintfold
