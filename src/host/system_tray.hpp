#pragma once

namespace dovex::host {

// Whether an X system tray (the XEMBED notification area) is running on the
// default screen; false on a display that is not X. Main thread.
bool system_tray_present();

}  // namespace dovex::host
