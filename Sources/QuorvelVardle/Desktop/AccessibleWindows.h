#pragma once
// What assistive technology sees of the application's windows. The toolkit
// leaves popup windows out of the application's children, so a screen
// reader would never find the tray's popover: a popup made one of the
// application's windows here is listed among them while it shows (a tray
// item's popup, the suite's shared item's too, is listed so by itself). The
// application's own top-level windows (the main window, the settings
// window, the popover) are frames, named by their titles, where the toolkit
// would make them plain fillers.

class QWidget;

namespace QuorvelVardle::AccessibleWindows {

// Installs the interfaces and the one handler of what assistive technology
// is told (Platform/Qt/AccessibleEvents.h); once the application object
// exists, before any window is made.
void install();

// Lists `popup` among the application's windows while it shows (for as long
// as it lives); before it first shows.
void exposePopup(QWidget* popup);

// Makes `window`, a plain widget made a top-level window, a frame.
void exposeWindow(QWidget* window);

} // namespace QuorvelVardle::AccessibleWindows
