/*
 * Free helpers that each HMI widget calls from its own methods: the guards that decide whether a
 * store-to-screen or screen-to-store step runs, trace output, the engineering tool tip and the
 * audit text.
 */
#include "WidgetFrame.h"

#include <cassert>
#include <iostream>

#include <QPoint>
#include <QToolTip>
#include <QWidget>

#include "EngineRunner.h"
#include "common.h"

namespace KRV {
namespace Widgets {

std::string on_off(bool value)
{
    return value ? "ON" : "OFF";
}

void trace_line(const WidgetInfo& winfo, const std::string& text)
{
    if (winfo.trace())
        std::cout << winfo.tag() << " " << text << std::endl;
}

std::shared_ptr<DataStore> ds2ui_guard(const WidgetInfoPtr& m_winfo)
{
    assert(m_winfo);
    // Launch happens before the binding test, so even an unbound widget's redraw starts the engine
    // runner for whatever store the binding returns.
    EngineRunnerProvider::Launch(m_winfo->dataStore());
    return ui2ds_guard(m_winfo);
}

bool binding_initialized(const WidgetInfoPtr& m_winfo)
{
    assert(m_winfo);
    // isInitialized may ask the host for the default store, so this test can bring up the file
    // dialog.
    if (!m_winfo->isInitialized())
        return false;
    assert(m_winfo->isInitialized());
    return true;
}

std::shared_ptr<DataStore> ui2ds_guard(const WidgetInfoPtr& m_winfo)
{
    if (!binding_initialized(m_winfo))
        return std::shared_ptr<DataStore>();
    std::shared_ptr<DataStore> ds_p = m_winfo->dataStore();
    assert(ds_p);
    return ds_p;
}

QString engineering_tool_tip(const WidgetInfo& winfo)
{
    const VariableDescr& vd = winfo.vdescr();
    QString tip;
    // Remote variables lead with their remote address; local ones lead with the fixed text.
    if (vd.isRemote())
        tip = QString::number(vd.remote.address()) + " ";
    else
        tip = "local Var. ";
    // The 64-bit cast keeps the doubling from overflowing int. For example, index 12 gives
    // "QXW=24".
    tip += string_to_qs(vd.name) + " " + winfo.description() + " QXW=" +
           QString::number(2 * static_cast<int64_t>(vd.index));
    return tip;
}

bool show_engineering_tool_tip(QWidget* widget, const WidgetInfo& winfo, QString& dbStr, const QString& originalTip)
{
    if (!winfo.isInitialized())
        return false;
    if (dbStr.isEmpty())
        dbStr = engineering_tool_tip(winfo);
    // The level is checked on every show, so a login or logout switches the tip the next time the
    // widget appears. dbStr itself is built only once.
    widget->setToolTip(winfo.accessLevel() >= ENGINEERING_TOOL_TIP_LEVEL ? dbStr : originalTip);
    return true;
}

bool delayed_tool_tip_due(const WidgetInfo& winfo)
{
    return winfo.accessLevel() >= ENGINEERING_TOOL_TIP_LEVEL;
}

void show_tool_tip_at(QWidget* widget, const QString& text)
{
    // The tip is placed at the widget's top-left corner, mapped to global coordinates.
    QToolTip::showText(widget->mapToGlobal(QPoint(0, 0)), text);
}

// For example, "Speed", "Pump speed", "10" and "12" give "Speed\tPump speed\t10\t12".
QString ui2logger_msg(const std::string& name, const QString& description, const QString& previousValue,
                      const QString& newValue)
{
    // One pass: a percent sign inside one of the texts is not taken for a place marker of the next.
    return QString("%0\t%1\t%2\t%3").arg(string_to_qs(name), description, previousValue, newValue);
}

} // namespace Widgets
} // namespace KRV
