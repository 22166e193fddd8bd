#pragma once

namespace tsln {

// The program's one version: the application object, the window title, the about box and the
// live-link window all show this.
inline constexpr char kAppVersion[] = "0.4";
// The version as the title and the about box show it, with the release stage.
inline constexpr char kAppVersionLabel[] = "v0.4 ALPHA";

} // namespace tsln
