#pragma once
// The main window's content over the application model.

class QWidget;

namespace QuorvelVardle {

class AppModel;

QWidget* makeMainContent(AppModel& model, QWidget* window);

} // namespace QuorvelVardle
