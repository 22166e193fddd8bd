#pragma once

namespace tsln {

// The export window's own style sheet, keyed by the object names of its widgets.
const char* exportDialogStyleSheet();

} // namespace tsln
