#ifndef KRV_WIDGETS_COMBOBOX_H
#define KRV_WIDGETS_COMBOBOX_H

// A combo box offering the variable's enumerated choices, written when the operator picks one.
//
// ComboBox.cpp holds the frame shared by every HMI widget (construction, binding accessors, the guards
// of ds2ui and ui2ds, the engineering and delayed tool tips, destruction); the control behaviour (the
// steps _ds2ui and _ui2ds, selectedItemChanged, focusInEvent and the description accessors) is in
// ComboBoxBehaviour.cpp.

#include <memory>
#include <string>

#include <QComboBox>
#include <QString>

#include <KRV/engine.h>

#include "WidgetInfo.h"

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

class QFocusEvent;
class QMouseEvent;
class QShowEvent;

namespace KRV {
namespace Widgets {

class ComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QString variableName READ variableName WRITE setVariableName NOTIFY variableChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool trace READ trace WRITE setTrace NOTIFY traceChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int refresh READ refresh WRITE setRefresh NOTIFY refreshChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString description READ description WRITE setDescription DESIGNABLE true SCRIPTABLE true STORED true)

public:
    explicit ComboBox(QWidget* parent = nullptr);
    ~ComboBox() override;

    std::shared_ptr<DataStore> dataStore();
    ComboBox& setDataStore(std::shared_ptr<DataStore> ds);
    // With trace on, writes its trace line first.
    ComboBox& setVariableName(const std::string& name);
    ComboBox& setVariableName(const QString& name);
    QString variableName() const;
    int variableIndex() const;
    const VariableDescr& variableDescr() const;
    bool trace() const;
    bool setTrace(bool value);
    int refresh() const;
    int setRefresh(int value);
    QString description() const;
    QString setDescription(const QString& text);

signals:
    void variableChanged(QString name);
    void integerVariableValueChanged(int value);
    void floatVariableValueChanged(float value);
    void traceChanged(bool value);
    void refreshChanged(int value);
    void ui2LoggerMsg(QString msg);

public slots:
    void selectedItemChanged(int index);
    void ui2ds();
    void ds2ui();
    void showTooltip();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // After the guards: show the stored value / write the shown one.
    void _ds2ui(DataStore& ds);
    void _ui2ds(DataStore& ds);

    WidgetInfoPtr m_winfo;
    bool initialized;
    QString dbStr;
    QString originalTip;
    QString oldText;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
