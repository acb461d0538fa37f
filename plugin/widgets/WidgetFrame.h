#ifndef KRV_WIDGETS_WIDGETFRAME_H
#define KRV_WIDGETS_WIDGETFRAME_H

// What the eleven HMI widgets share besides their binding: the guards of ds2ui and ui2ds, the trace
// lines, the engineering tool tip, the audit texts. Each widget keeps its own class and calls these.

#include <memory>
#include <string>

#include <QString>

#include "WidgetInfo.h"
#include "engine.h"

class QWidget;

namespace KRV {
namespace Widgets {

// Access level from which a widget shows the engineering tool tip.
constexpr int ENGINEERING_TOOL_TIP_LEVEL = 4;
// Delay between a mouse release and the engineering tool tip, in milliseconds.
constexpr int DELAYED_TOOL_TIP_MS = 200;

// "ON" / "OFF": how booleans are audited.
std::string on_off(bool value);

// With the binding's trace on: its tag, a blank and text, one line on standard output.
void trace_line(const WidgetInfo& winfo, const std::string& text);

// The common guard of ds2ui(): launches the engine runner (every call, bound or not), then gives the
// store when the binding is initialized, else an empty pointer (nothing to show). Broken invariants
// stop the process ("m_winfo", "m_winfo->isInitialized()", "ds_p").
std::shared_ptr<DataStore> ds2ui_guard(const WidgetInfoPtr& m_winfo);
// The common guard of ui2ds(), without the launch: the store, or empty while unbound.
std::shared_ptr<DataStore> ui2ds_guard(const WidgetInfoPtr& m_winfo);
// The two initialization tests alone (for the widgets whose ui2ds writes nothing).
bool binding_initialized(const WidgetInfoPtr& m_winfo);

// The engineering tool tip of a bound widget: the remote address and a blank (or "local Var. "), the
// variable name, a blank, the description, " QXW=" and the variable's Modbus server address 2i:
//     40 pump_speed Pump speed QXW=24
QString engineering_tool_tip(const WidgetInfo& winfo);
// The tool-tip part of showEvent: only when bound; builds dbStr once, then the widget's tool tip becomes
// dbStr from the engineering level on, originalTip below it. True when bound (then ds2ui is due).
bool show_engineering_tool_tip(QWidget* widget, const WidgetInfo& winfo, QString& dbStr, const QString& originalTip);
// The delayed tool tip after a mouse release: true when it is due (engineering level); the widget then
// arms QTimer::singleShot(DELAYED_TOOL_TIP_MS, this, &Widget::showTooltip).
bool delayed_tool_tip_due(const WidgetInfo& winfo);
// Shows text as tool tip at the widget's top-left corner.
void show_tool_tip_at(QWidget* widget, const QString& text);

// The ui2LoggerMsg line: name, description, previous and new value, tab-separated.
QString ui2logger_msg(const std::string& name, const QString& description, const QString& previousValue,
                      const QString& newValue);

} // namespace Widgets
} // namespace KRV

#endif
