#ifndef KRV_WIDGETS_CHECKBOX_H
#define KRV_WIDGETS_CHECKBOX_H

// A check box for a boolean, written on every click of the operator.
//
// CheckBox.cpp holds the frame shared by every HMI widget (construction, binding accessors, the guards
// of ds2ui and ui2ds, the engineering and delayed tool tips, show handling, destruction); the control
// behaviour (the steps _ds2ui and _ui2ds and the slot contentsEdited) is in CheckBoxBehaviour.cpp.

#include <memory>
#include <string>

#include <QCheckBox>
#include <QString>

#include <KRV/engine.h>

#include "WidgetInfo.h"

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

class QMouseEvent;
class QShowEvent;

namespace KRV {
namespace Widgets {

class CheckBox : public QCheckBox {
    Q_OBJECT
    Q_PROPERTY(QString variableName READ variableName WRITE setVariableName NOTIFY variableChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool trace READ trace WRITE setTrace NOTIFY traceChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int refresh READ refresh WRITE setRefresh NOTIFY refreshChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool descriptionAppend READ descriptionAppend WRITE setDescriptionAppend DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool descriptionPrepend READ descriptionPrepend WRITE setDescriptionPrepend DESIGNABLE true SCRIPTABLE true STORED true)

public:
    explicit CheckBox(QWidget* parent = nullptr);
    ~CheckBox() override;

    std::shared_ptr<DataStore> dataStore();
    CheckBox& setDataStore(std::shared_ptr<DataStore> ds);
    CheckBox& setVariableName(const std::string& name);
    CheckBox& setVariableName(const QString& name);
    QString variableName() const;
    int variableIndex() const;
    const VariableDescr& variableDescr() const;
    bool trace() const;
    bool setTrace(bool value);
    int refresh() const;
    int setRefresh(int value);
    bool descriptionAppend() const;
    bool setDescriptionAppend(bool value);
    bool descriptionPrepend() const;
    bool setDescriptionPrepend(bool value);

signals:
    void variableChanged(QString name);
    void traceChanged(bool value);
    void refreshChanged(int value);
    void ui2LoggerMsg(QString msg);

public slots:
    void contentsEdited(bool state);
    void ui2ds();
    void ds2ui();
    void showTooltip();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // After the guards: show the stored value / write the shown one.
    void _ds2ui(DataStore& ds);
    void _ui2ds(DataStore& ds);

    WidgetInfoPtr m_winfo;
    QString dbStr;
    QString originalTip;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
