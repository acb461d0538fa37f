#ifndef KRV_WIDGETS_SPINBOX_H
#define KRV_WIDGETS_SPINBOX_H

// A spin box for an integer, written when editing finishes. Its range is its own (as the form sets it).
//
// SpinBox.cpp holds the frame shared by every HMI widget (construction, binding accessors, the guards of
// ds2ui and ui2ds, destruction); the control behaviour (the steps _ds2ui and _ui2ds, the editing slots
// and the focus, mouse and key handlers) is in SpinBoxBehaviour.cpp.

#include <memory>
#include <string>

#include <QSpinBox>
#include <QString>

#include <KRV/engine.h>

#include "WidgetInfo.h"

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

class QFocusEvent;
class QKeyEvent;
class QMouseEvent;

namespace KRV {
namespace Widgets {

class SpinBox : public QSpinBox {
    Q_OBJECT
    Q_PROPERTY(QString variableName READ variableName WRITE setVariableName NOTIFY variableChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool trace READ trace WRITE setTrace NOTIFY traceChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int refresh READ refresh WRITE setRefresh NOTIFY refreshChanged DESIGNABLE true SCRIPTABLE true STORED true)

public:
    explicit SpinBox(QWidget* parent = nullptr);
    ~SpinBox() override;

    std::shared_ptr<DataStore> dataStore();
    SpinBox& setDataStore(std::shared_ptr<DataStore> ds);
    SpinBox& setVariableName(const std::string& name);
    SpinBox& setVariableName(const QString& name);
    QString variableName() const;
    int variableIndex() const;
    const VariableDescr& variableDescr() const;
    bool trace() const;
    bool setTrace(bool value);
    int refresh() const;
    int setRefresh(int value);

signals:
    void variableChanged(QString name);
    void integerVariableValueChanged(int value);
    void floatVariableValueChanged(float value);
    void traceChanged(bool value);
    void refreshChanged(int value);

public slots:
    void contentsEdited(int value);
    void contentsEditingFinished();
    void ui2ds();
    void ds2ui();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // After the guards: show the stored value / write the shown one.
    void _ds2ui(DataStore& ds);
    void _ui2ds(DataStore& ds);

    WidgetInfoPtr m_winfo;
    bool m_edited;
    int m_original_value;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
